/*
 * Builds the failures of metric-name resolution and turns them into message text, a debug form or
 * a chained error. The factories start from a default value and set only the members their kind
 * uses, and that kind then decides which members the readers look at. The contextual conversion
 * runs the inner one first and places it below its own message, so a chain leads from the position
 * in the condition down to the root cause.
 */
#include "microlang/field_errors.hpp"

#include "core/debug_text.hpp"

namespace dva::microlang {
namespace {

// A null first or second means the variant has no field there; the names label the texts held in
// FieldParseError::first and second.
struct VariantInfo {
  const char* name;
  const char* first;
  const char* second;
};

// Variant names and field names, in the order of FieldParseError::Kind.
constexpr VariantInfo kVariants[] = {
    {"InvalidSyntax", "metric", "error"},
    {"InvalidMetric", "metric", "context"},
    {"InvalidTimeseries", "unused", nullptr},
    {"InvalidTokenPair", "token_pair", nullptr},
    {"InvalidToken", "token", nullptr},
    {"MissingOption", "msg", nullptr},
    {"UnusedOptions", "msg", nullptr},
    {"DuplicatedOption", "msg", nullptr},
    {"NoAgentSupport", "protocol", nullptr},
    {"NotComposedMetric", "metric", nullptr},
    {"InvalidAgentMetricFormat", "metric", "agent"},
    {"UnknownAgentProtocol", "protocol", nullptr},
    {"UnknownAgentOrProtocol", "name", nullptr},
    {"UnsupportedAgentVariableOption", "name", nullptr},
    {"InvalidAgentVariable", "variable", "agent"},
    {"InvalidIdentifier", nullptr, nullptr},
    {"BadIdentifier", nullptr, nullptr},
};

}  // namespace

FieldParseError FieldParseError::invalid_identifier(ComposedIdentifierError e) {
  FieldParseError out;
  out.kind = Kind::InvalidIdentifier;
  // Kept as a typed error rather than as text, because into_error looks inside it for a syntax
  // error.
  out.identifier_error = std::move(e);
  return out;
}

FieldParseError FieldParseError::bad_identifier(RegistryFieldError e) {
  FieldParseError out;
  out.kind = Kind::BadIdentifier;
  out.registry_error = std::move(e);
  return out;
}

// Suits the kinds described by text alone: with InvalidIdentifier or BadIdentifier both optionals
// stay empty, and so does the message.
FieldParseError FieldParseError::of(Kind kind, std::string first, std::string second) {
  FieldParseError out;
  out.kind = kind;
  out.first = std::move(first);
  out.second = std::move(second);
  return out;
}

std::string FieldParseError::message() const {
  switch (kind) {
    case Kind::InvalidSyntax: return "Invalid metric syntax while parsing '" + first + "': " + second;
    // The context is printed ahead of the metric: first "p.x" and second "agent" give "Invalid
    // agent metric 'p.x'".
    case Kind::InvalidMetric: return "Invalid " + second + " metric '" + first + "'";
    case Kind::InvalidTimeseries: return "Requires a timeseries got a scalar";
    case Kind::InvalidTokenPair: return "Invalid token pair '" + first + "'";
    case Kind::InvalidToken: return "Invalid token '" + first + "'";
    case Kind::MissingOption:
    case Kind::UnusedOptions: return first;
    case Kind::DuplicatedOption: return "Duplicated option " + first;
    case Kind::NoAgentSupport: return "Agent doesn't support protocol '" + first + "'";
    case Kind::NotComposedMetric: return "Undefined local (non-composite) variable " + first;
    case Kind::InvalidAgentMetricFormat: return "Expected '" + second + ".(all|variables|<protocol_name>).<metric>' format";
    case Kind::UnknownAgentProtocol: return "Unknown agent protocol '" + first + "'";
    case Kind::UnknownAgentOrProtocol: return "Unknown agent or protocol '" + first + "'";
    case Kind::UnsupportedAgentVariableOption: return "Agent variables can't take option '" + first + "'";
    case Kind::InvalidAgentVariable: return "Invalid agent variable '" + first + "' for agent '" + second + "'";
    case Kind::InvalidIdentifier: return identifier_error ? identifier_error->message() : std::string();
    case Kind::BadIdentifier: return registry_error ? registry_error->message() : std::string();
  }
  return {};
}

ChainedError FieldParseError::into_error() const {
  ChainedError cause;
  if (kind == Kind::InvalidIdentifier && identifier_error) {
    if (const auto* syntax = std::get_if<PegSyntaxError>(&identifier_error->v)) cause = ChainedError(syntax->message());
  } else if (kind == Kind::BadIdentifier && registry_error) {
    // message() already gives the refusal's text, so the chain goes on from the refusal's source,
    // not from the refusal itself.
    cause = registry_error->into_error().source();
  }
  return ChainedError::carrying(*this, message(), std::move(cause));
}

ChainedError ContextualFieldParseError::into_error() const {
  return ChainedError::carrying(*this, message(), error.into_error());
}

std::string FieldParseError::debug() const {
  // The kind's number is the row index, so a kind added or moved in the enum needs the same change
  // in kVariants.
  const VariantInfo& v = kVariants[static_cast<int>(kind)];
  std::string out = v.name;
  // Must return before the field names are used: these two rows hold null names, and appending a
  // null pointer to a string is undefined.
  if (kind == Kind::InvalidIdentifier || kind == Kind::BadIdentifier) return out + "(" + debug_quoted(message()) + ")";
  if (kind == Kind::InvalidTimeseries) return out + " { unused: () }";
  out += std::string(" { ") + v.first + ": " + debug_quoted(first);
  if (v.second) out += std::string(", ") + v.second + ": " + debug_quoted(second);
  return out + " }";
}

}  // namespace dva::microlang
