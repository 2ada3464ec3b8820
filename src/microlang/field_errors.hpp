// Failures to resolve a metric name into a simulator field, and the wrapper
// that says where in a condition the name stood:
//   "Unknown protocol p in 'p.x' starting at position 4"
#pragma once

#include <optional>
#include <string>

#include "core/composed_identifier.hpp"
#include "microlang/field.hpp"

namespace dva::microlang {

struct FieldParseError {
  enum class Kind : std::uint8_t {
    InvalidSyntax,                   // metric, error: "Invalid metric syntax while parsing '<metric>': <error>"
    InvalidMetric,                   // metric, context: "Invalid <context> metric '<metric>'"
    InvalidTimeseries,               // "Requires a timeseries got a scalar"
    InvalidTokenPair,                // token_pair: "Invalid token pair '<token_pair>'"
    InvalidToken,                    // token: "Invalid token '<token>'"
    MissingOption,                   // msg: the text alone
    UnusedOptions,                   // msg: the text alone
    DuplicatedOption,                // msg: "Duplicated option <msg>"
    NoAgentSupport,                  // protocol: "Agent doesn't support protocol '<protocol>'"
    NotComposedMetric,               // metric: "Undefined local (non-composite) variable <metric>"
    InvalidAgentMetricFormat,        // metric, agent: "Expected '<agent>.(all|variables|<protocol_name>).<metric>' format"
    UnknownAgentProtocol,            // protocol: "Unknown agent protocol '<protocol>'"
    UnknownAgentOrProtocol,          // name: "Unknown agent or protocol '<name>'"
    UnsupportedAgentVariableOption,  // name: "Agent variables can't take option '<name>'"
    InvalidAgentVariable,            // variable, agent: "Invalid agent variable '<variable>' for agent '<agent>'"
    InvalidIdentifier,               // the composed-name error's message
    BadIdentifier,                   // the registry's refusal's message
  };
  Kind kind = Kind::InvalidSyntax;
  std::string first;   // the variant's first text field
  std::string second;  // its second, where it has two
  std::optional<ComposedIdentifierError> identifier_error;
  std::optional<RegistryFieldError> registry_error;

  static FieldParseError invalid_identifier(ComposedIdentifierError e);
  static FieldParseError bad_identifier(RegistryFieldError e);
  static FieldParseError of(Kind kind, std::string first = {}, std::string second = {});

  std::string message() const;
  // The variant's name with its fields: InvalidAgentVariable { variable: "x", agent: "a" }.
  std::string debug() const;
  // As a general error carrying this one: the message, then the causes: the
  // syntax error an InvalidIdentifier holds, the causes of the registry's
  // refusal a BadIdentifier holds ("Error in option token:" and "Symbol DAI
  // is not allowed here"), none for the others.
  ChainedError into_error() const;
};

struct ContextualFieldParseError {
  std::string context;  // "'<identifier text>' starting at position <n>"
  FieldParseError error;

  // "<error> in <context>"
  std::string message() const { return error.message() + " in " + context; }
  // As a general error carrying this one, with the error's causes below it.
  ChainedError into_error() const;
};

}  // namespace dva::microlang
