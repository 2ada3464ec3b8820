// The field-parser registry of one simulation: the base parser (one-part
// names), the agents, and per protocol name a parser for protocol fields
// (protocol.field) and one for agent fields (agent.protocol.field). It turns
// a composed metric name into a SimulationField by its number of parts and
// prints keys back. Agents and protocols keep their insertion order, so the
// stored form and "the first parser of a type" are deterministic.
//
// Stored form: {"base_parser": P, "agents": [names], "parsers": {"<name>":
// {"agent": P, "protocol": P}}}, or the array [base_parser, agents, parsers].
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/composed_identifier.hpp"
#include "core/identifier.hpp"
#include "core/token_symbol.hpp"
#include "engine/keys.hpp"
#include "fields/field.hpp"
#include "fields/field_parser.hpp"
#include "revertible/map.hpp"

namespace dva::fields {

struct ProtocolRegistryEntry {
  ParserBox agent;
  ParserBox protocol;
};

// "Protocol already exists <name>", "Agent already exists <name>"
struct RegistryBuildError {
  std::variant<IdentifierOrAddress, Identifier> v;
  std::string message() const;
};

// The name did not read, or the registry refused it. A name that did not
// read is shown with the rule it breaks and what it names: "\"1x\" does not
// match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ (the name of an agent)".
struct RegistryAddError {
  std::variant<IdentifierOrAddressParseError, ValidationReport, RegistryBuildError> v;
  std::string name;       // the name refused, when it did not read
  std::string_view what;  // what it names: "a protocol", "an agent"
  std::string message() const;
};

struct RegistryFieldError {
  enum class Kind : std::uint8_t { UnknownProtocol, UnknownAgent, ParseError, InvalidIdentifier };
  Kind kind = Kind::UnknownProtocol;
  ArcStr name;               // UnknownProtocol, UnknownAgent, InvalidIdentifier
  ChainedError parse_error;  // ParseError (also its source)

  // "Unknown protocol <name>", "Unknown agent <name>",
  // "Error parsing field: <parser's text>", "Invalid identifier <name>"
  std::string message() const;
  ChainedError into_error() const;
};

using AgentSet = rev::HashMap<Identifier, Unit, engine::IdentifierKeyHash>;
using ParserTable = rev::HashMap<IdentifierOrAddress, ProtocolRegistryEntry, engine::IdOrAddrKeyHash>;

class SimulatorRegistry {
 public:
  // A GlobalFieldParser as base parser, no agents, no protocols.
  SimulatorRegistry();
  explicit SimulatorRegistry(ParserBox base_parser);
  // Copies clone every parser.
  SimulatorRegistry(const SimulatorRegistry& o);
  SimulatorRegistry& operator=(const SimulatorRegistry& o);
  SimulatorRegistry(SimulatorRegistry&&) noexcept = default;
  SimulatorRegistry& operator=(SimulatorRegistry&&) noexcept = default;

  // The registry every simulation starts from: "all" (agent side an empty
  // AgentAnyProtocolFieldParser), "variables" (agent side an
  // AgentVariableParser without variables) and "common" (protocol side an
  // empty CommonFieldParser), the other sides EmptyFieldParser.
  static SimulatorRegistry with_defaults();

  const FieldParser& base_parser() const { return *base_parser_; }
  const AgentSet& agents() const { return agents_; }
  const ParserTable& parsers() const { return parsers_; }

  // Refuses a name that is not an identifier or address, or one already
  // present (the given parsers are dropped, the entry kept).
  Result<void, RegistryAddError> add_protocol(std::string_view name, ParserBox protocol, ParserBox agent);
  Result<void, RegistryAddError> add_agent(std::string_view name);
  // The stored key and its entry; a name that does not read or has no entry
  // is UnknownProtocol with the name as written.
  Result<std::pair<const IdentifierOrAddress*, const ProtocolRegistryEntry*>, RegistryFieldError> get_protocol(
      std::string_view name) const;

  Result<SimulationField, RegistryFieldError> parse_field(const ComposedIdentifier& id) const;
  // The composed name of a key. A key this registry cannot print (its
  // protocol has no entry, or its parser refuses the field object) is an
  // error: such keys come from stored forms read against another registry.
  Result<std::string, ChainedError> field_to_string(const SimulationField& f) const;
  // The composed name of a key as a user writes it, also where its protocol
  // has no entry (a key of a stored form naming a protocol that is gone):
  // the field then written by the first entry's parser, in entry order, that
  // writes it. Nothing when no parser writes the field.
  std::optional<std::string> field_name_as_written(const SimulationField& f) const;

  // Appends the tokens (each once) to the whitelists of the first
  // AgentAnyProtocolFieldParser and the first CommonFieldParser found in
  // entry order ("<Type> cannot be missing, big bug happened" without one).
  Result<void, ChainedError> extend_token_whitelists(const std::vector<std::string>& tokens);
  Result<void, ChainedError> extend_token_whitelists(const std::vector<TokenSymbol>& tokens);
  // Gives the agent the variable names in the first AgentVariableParser.
  Result<void, ChainedError> add_agent_variables(std::string_view agent, const std::vector<std::string>& names);

  // SimulatorRegistry { base_parser: ..., agents: {...}, parsers: {...} }
  std::string debug() const;

  // The first parser of type T, protocol side before agent side, in entry
  // order; nullptr without one.
  template <class T>
  T* find_parser() {
    for (const auto& entry : parsers_) {
      if (T* p = entry.value.protocol->as<T>()) return p;
      if (T* p = entry.value.agent->as<T>()) return p;
    }
    return nullptr;
  }
  template <class T>
  const T* find_parser() const {
    for (const auto& entry : parsers_) {
      if (const T* p = std::as_const(*entry.value.protocol).template as<T>()) return p;
      if (const T* p = std::as_const(*entry.value.agent).template as<T>()) return p;
    }
    return nullptr;
  }

 private:
  friend struct RegistryAccess;
  ParserBox base_parser_;
  AgentSet agents_;
  ParserTable parsers_;
};

}  // namespace dva::fields

template <>
struct dva::serial::Codec<dva::fields::SimulatorRegistry> {
  static Status read(const Decoder& d, dva::fields::SimulatorRegistry& out);
  static void write(Encoder& e, const dva::fields::SimulatorRegistry& v);
  static const TypeInfo& type();
};
