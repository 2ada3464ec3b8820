// The built-in parsers and their fields:
//   GlobalFieldParser            current_time, last_update (the registry's base parser)
//   CommonFieldParser            market_spot:{pair="BASE/QUOTE"} (protocol side of "common")
//   AgentAnyProtocolFieldParser  wallet_holdings:{token="X"}, net_position, total_holding, pnl,
//                                total_fees (agent side of "all")
//   AgentVariableParser          <agent>.variables.<name> (agent side of "variables")
// Their fields print with write_composed_name (options sorted by key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identifier.hpp"
#include "engine/keys.hpp"
#include "fields/field.hpp"
#include "fields/field_parser.hpp"
#include "fields/whitelist.hpp"
#include "revertible/map.hpp"
#include "serial/record.hpp"

namespace dva::fields {

// ---- fields ------------------------------------------------------------------

struct GlobalField {
  // The enumerators' numbers feed the hash, CurrentTime as 0 and LastUpdate as 1, so reordering
  // them or inserting one in front changes the hashes of existing fields.
  enum class Variant : std::uint8_t { CurrentTime, LastUpdate };
  static constexpr std::string_view kRegisteredName = "GlobalField";
  Variant variant = Variant::CurrentTime;

  std::string debug() const;
  void hash_feed(FieldHasher& h) const { h.write_u64(static_cast<std::uint64_t>(variant)); }
  friend bool operator==(const GlobalField&, const GlobalField&) = default;
};

// The one variant MarketSpot { pair }.
struct CommonField {
  static constexpr std::string_view kRegisteredName = "CommonField";
  // Holds whitelist positions for base and quote, not token texts. The same pair therefore names
  // other tokens under another whitelist, and two fields are equal when their positions are.
  TokenIdPair pair;

  std::string debug() const;
  // No variant number goes in first, unlike in GlobalField and AgentAnyProtocolField, because
  // there is a single variant to tell apart.
  void hash_feed(FieldHasher& h) const { pair.hash_feed(h); }
  friend bool operator==(const CommonField&, const CommonField&) = default;
};

// A variant plus a token that counts just for WalletHoldings. For the other variants, equality and
// hashing both ignore whatever token holds, and the two must keep agreeing on that.
struct AgentAnyProtocolField {
  enum class Variant : std::uint8_t { WalletHoldings, NetPosition, TotalHolding, Pnl, TotalFees };
  static constexpr std::string_view kRegisteredName = "AgentAnyProtocolField";
  // The default is a variant that ignores token, so a default-made field compares and hashes
  // without regard to its token.
  Variant variant = Variant::NetPosition;
  WhitelistIndex token;  // WalletHoldings only

  std::string debug() const;
  // Equal fields must feed equal data. Two Pnl fields with different leftover tokens compare
  // equal, and both feed just the number 3; a WalletHoldings field feeds 0 and then its token.
  void hash_feed(FieldHasher& h) const {
    h.write_u64(static_cast<std::uint64_t>(variant));
    if (variant == Variant::WalletHoldings) token.hash_feed(h);
  }
  // A defaulted comparison would also compare token, making two NetPosition fields unequal over a
  // value that has no meaning for them.
  friend bool operator==(const AgentAnyProtocolField& a, const AgentAnyProtocolField& b) {
    return a.variant == b.variant && (a.variant != Variant::WalletHoldings || a.token == b.token);
  }
};

// Carries the variable's name but not its agent, so the same name under two agents gives equal
// AgentVariables. It takes the agent stored in the surrounding SimulationField to tell them apart.
struct AgentVariable {
  static constexpr std::string_view kRegisteredName = "AgentVariable";
  Identifier name;

  std::string debug() const { return "AgentVariable(" + name.debug() + ")"; }
  void hash_feed(FieldHasher& h) const { h.write_str(name.as_str()); }
  friend bool operator==(const AgentVariable&, const AgentVariable&) = default;
};

// ---- parsers -----------------------------------------------------------------

class GlobalFieldParser final : public ParserBase<GlobalFieldParser> {
 public:
  static constexpr std::string_view kRegisteredName = "GlobalFieldParser";
  std::string debug() const override { return "GlobalFieldParser"; }
  Result<DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier& id) const override;
  Result<void, ChainedError> write_field(std::string& out, const DynField& field) const override;
};

class CommonFieldParser final : public ParserBase<CommonFieldParser> {
 public:
  static constexpr std::string_view kRegisteredName = "CommonFieldParser";
  // Positions in a CommonField's pair refer to this list. Reordering it while fields are still
  // held would make those fields stand for different tokens.
  Whitelist whitelist;

  std::string debug() const override;
  Result<DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier& id) const override;
  Result<void, ChainedError> write_field(std::string& out, const DynField& field) const override;
};

class AgentAnyProtocolFieldParser final : public ParserBase<AgentAnyProtocolFieldParser> {
 public:
  static constexpr std::string_view kRegisteredName = "AgentAnyProtocolFieldParser";
  // Needed for wallet_holdings, whose token is a position in this list; the other variants carry
  // no position and do not depend on it.
  Whitelist whitelist;

  std::string debug() const override;
  Result<DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier& id) const override;
  Result<void, ChainedError> write_field(std::string& out, const DynField& field) const override;
};

// Per agent, its variable names (each once), in the order they came. Stored
// as {"<agent>": ["<name>", ...], ...}.
struct AgentVariables {
  // The vector keeps the order of arrival but does not itself prevent duplicates, so code that
  // changes it directly instead of through add must keep each name single.
  rev::HashMap<Identifier, std::vector<Identifier>, engine::IdentifierKeyHash> by_agent;

  // Adds the agent's variable names not yet held.
  void add(const Identifier& agent, const std::vector<Identifier>& names);
  bool has(std::string_view agent, std::string_view name) const;
  // The name vectors compare element by element, so an agent with x, y differs from the same agent
  // with y, x even though both possess the same variables.
  friend bool operator==(const AgentVariables&, const AgentVariables&) = default;
};

class AgentVariableParser final : public ParserBase<AgentVariableParser> {
 public:
  static constexpr std::string_view kRegisteredName = "AgentVariableParser";
  // Decides which names parse: a variable has to be listed here under its agent before parse_field
  // accepts it, otherwise the "doesn't possess" error results.
  AgentVariables variables;

  std::string debug() const override;
  // "Agent variable parser only supports three-part identifiers: <agent>.variables.<name>",
  // "Agent <agent> doesn't possess variable <name>"
  Result<DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier& id) const override;
  // A foreign field: "Parser has been changed during runtime".
  Result<void, ChainedError> write_field(std::string& out, const DynField& field) const override;
};

}  // namespace dva::fields

// C++ requires a specialization to be declared before the first use that would instantiate the
// general template, so this one and those below stand in the header with their types.
template <>
struct dva::serial::Codec<dva::fields::GlobalField> {
  static Status read(const Decoder& d, dva::fields::GlobalField& out);
  static void write(Encoder& e, const dva::fields::GlobalField& v);
  static const TypeInfo& type();
};
template <>
struct dva::serial::Codec<dva::fields::CommonField> {
  static Status read(const Decoder& d, dva::fields::CommonField& out);
  static void write(Encoder& e, const dva::fields::CommonField& v);
  static const TypeInfo& type();
};
template <>
struct dva::serial::Codec<dva::fields::AgentAnyProtocolField> {
  static Status read(const Decoder& d, dva::fields::AgentAnyProtocolField& out);
  static void write(Encoder& e, const dva::fields::AgentAnyProtocolField& v);
  static const TypeInfo& type();
};
template <>
struct dva::serial::Codec<dva::fields::AgentVariable> {
  // Returns a finished value instead of filling an out parameter like the codecs above, so no
  // AgentVariable has to exist before its name has been read.
  static Result<dva::fields::AgentVariable, Error> parse(const Decoder& d);
  // The stored form is the bare name as a string, not an object with a "name" key.
  static void write(Encoder& e, const dva::fields::AgentVariable& v) { e.string(v.name.as_str()); }
  static const TypeInfo& type();
};

DVA_SERIAL_RECORD(dva::fields::GlobalFieldParser);
DVA_SERIAL_RECORD(dva::fields::CommonFieldParser);
DVA_SERIAL_RECORD(dva::fields::AgentAnyProtocolFieldParser);
DVA_SERIAL_RECORD(dva::fields::AgentVariableParser);
// Written by hand instead of as a record because the stored form is the map itself, with no
// "by_agent" key around it.
template <>
struct dva::serial::Codec<dva::fields::AgentVariables> {
  static Status read(const Decoder& d, dva::fields::AgentVariables& out);
  static void write(Encoder& e, const dva::fields::AgentVariables& v);
  static const TypeInfo& type();
};
