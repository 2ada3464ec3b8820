/*
 * Converts textual field names into typed field values and back, through four parsers: global
 * values, the market spot of a token pair, per-agent values and an agent's named variables. A
 * parse_field checks the name and its options and wraps the result in a DynField; the matching
 * write_field unwraps its own type and fails on any other. Token text becomes whitelist indexes on
 * parsing and is looked up again on writing, so both directions need the same whitelist. The
 * closing part defines the stored forms of fields and parsers. Name tables, enumerators and form
 * alternatives are tied together by position, so they must be changed together.
 */
#include "fields/builtin_parsers.hpp"

#include <algorithm>
#include <variant>

#include "core/codecs.hpp"
#include "revertible/map_codec.hpp"
#include "fields/options.hpp"
#include "serial/record.hpp"

namespace dva::fields {

namespace {

// Both global tables are indexed by the numeric value of GlobalField::Variant, so their entries
// must keep the enumerators' order. A swapped pair would still compile but would write one field
// under the other's name.
constexpr std::string_view kGlobalNames[] = {"current_time", "last_update"};
constexpr std::string_view kGlobalVariants[] = {"CurrentTime", "LastUpdate"};
// Entry 0 stands apart because it is the one that takes a token; parse_field handles it on its own
// and loops over entries 1 to 4 for the rest.
constexpr std::string_view kAgentNames[] = {"wallet_holdings", "net_position", "total_holding", "pnl", "total_fees"};
constexpr std::string_view kAgentVariants[] = {"WalletHoldings", "NetPosition", "TotalHolding", "Pnl", "TotalFees"};

ChainedError option_match_error(const ConfigFieldParameterError& e) { return e.into_error(); }

}  // namespace

std::string GlobalField::debug() const { return std::string(kGlobalVariants[static_cast<int>(variant)]); }

std::string CommonField::debug() const { return "MarketSpot { pair: " + pair.debug() + " }"; }

// The token is printed for WalletHoldings alone, since parsing fills it for no other variant.
std::string AgentAnyProtocolField::debug() const {
  std::string out(kAgentVariants[static_cast<int>(variant)]);
  if (variant == Variant::WalletHoldings) out += " { token: " + token.debug() + " }";
  return out;
}

// ---- GlobalFieldParser ---------------------------------------------------------

Result<DynField, ChainedError> GlobalFieldParser::parse_field(std::string_view name,
                                                              const ComposedIdentifier& id) const {
  // The name is settled before the options are looked at, so an unknown name that also carries
  // options is reported as an unknown field.
  GlobalField f;
  if (name == kGlobalNames[0])
    f.variant = GlobalField::Variant::CurrentTime;
  else if (name == kGlobalNames[1])
    f.variant = GlobalField::Variant::LastUpdate;
  else
    return err(unknown_field(name));
  DVA_CHECK(expect_no_options(id));
  return DynField::make(f);
}

Result<void, ChainedError> GlobalFieldParser::write_field(std::string& out, const DynField& field) const {
  const GlobalField* f = field.as<GlobalField>();
  // A null result means the field holds another parser's type. The check comes before anything is
  // appended, so out is unchanged on this error.
  if (f == nullptr) return err(parser_switched());
  out += kGlobalNames[static_cast<int>(f->variant)];
  return {};
}

// ---- CommonFieldParser -----------------------------------------------------------

std::string CommonFieldParser::debug() const { return "CommonFieldParser { whitelist: " + whitelist.debug() + " }"; }

Result<DynField, ChainedError> CommonFieldParser::parse_field(std::string_view name,
                                                              const ComposedIdentifier& id) const {
  if (name != "market_spot") return err(unknown_field(name));
  // The order decides which error is reported: a missing pair first, then a pair the whitelist
  // can't parse, and last whatever finish finds wrong with the options as a whole.
  OptionMatcher m(id);
  auto text = m.take_required("pair", true, 0);
  if (!text.ok()) return err(option_match_error(text.error()));
  DVA_TRY(TokenIdPair pair, add_option_context("pair", whitelist.parse_pair(text.value())));
  if (auto rest = m.finish(); !rest.ok()) return err(option_match_error(rest.error()));
  return DynField::make(CommonField{pair});
}

Result<void, ChainedError> CommonFieldParser::write_field(std::string& out, const DynField& field) const {
  const CommonField* f = field.as<CommonField>();
  if (f == nullptr) return err(parser_switched());
  // Both symbols are looked up before out is touched, so a failed lookup leaves no half-written
  // name behind. With symbols A and B the option text becomes "A/B", base first, which is the text
  // parse_field hands back to the whitelist.
  DVA_TRY(std::string_view base, index_text(whitelist, f->pair.base));
  DVA_TRY(std::string_view quote, index_text(whitelist, f->pair.quote));
  std::string pair(base);
  pair += '/';
  pair += quote;
  write_composed_name(out, {"market_spot"}, {{"pair", pair}});
  return {};
}

// ---- AgentAnyProtocolFieldParser -------------------------------------------------

std::string AgentAnyProtocolFieldParser::debug() const {
  return "AgentAnyProtocolFieldParser { whitelist: " + whitelist.debug() + " }";
}

Result<DynField, ChainedError> AgentAnyProtocolFieldParser::parse_field(std::string_view name,
                                                                        const ComposedIdentifier& id) const {
  AgentAnyProtocolField f;
  // Same sequence as for a market spot: take the option, resolve it to a whitelist index, then
  // finish the matcher. The index is kept in the field instead of the text.
  if (name == kAgentNames[0]) {
    f.variant = AgentAnyProtocolField::Variant::WalletHoldings;
    OptionMatcher m(id);
    auto text = m.take_required("token", true, 0);
    if (!text.ok()) return err(option_match_error(text.error()));
    DVA_TRY(f.token, add_option_context("token", whitelist.parse_index(text.value())));
    if (auto rest = m.finish(); !rest.ok()) return err(option_match_error(rest.error()));
    return DynField::make(f);
  }
  // The table position becomes the variant through the cast. For example "pnl" matches at i = 3
  // and yields the enumerator with value 3. A new name needs the bound 5 raised as well as an
  // entry in both tables, or it falls through to the unknown field error.
  for (int i = 1; i < 5; ++i) {
    if (name == kAgentNames[i]) {
      f.variant = static_cast<AgentAnyProtocolField::Variant>(i);
      DVA_CHECK(expect_no_options(id));
      return DynField::make(f);
    }
  }
  return err(unknown_field(name));
}

Result<void, ChainedError> AgentAnyProtocolFieldParser::write_field(std::string& out, const DynField& field) const {
  const AgentAnyProtocolField* f = field.as<AgentAnyProtocolField>();
  if (f == nullptr) return err(parser_switched());
  const std::string_view symbol = kAgentNames[static_cast<int>(f->variant)];
  // Variants without a token leave here, because their token was never parsed and must not be
  // looked up in the whitelist.
  if (f->variant != AgentAnyProtocolField::Variant::WalletHoldings) {
    write_composed_name(out, {symbol});
    return {};
  }
  DVA_TRY(std::string_view token, index_text(whitelist, f->token));
  write_composed_name(out, {symbol}, {{"token", token}});
  return {};
}

// ---- AgentVariableParser -----------------------------------------------------------

void AgentVariables::add(const Identifier& agent, const std::vector<Identifier>& names) {
  // Merges into a copy of the agent's present list, keeping first-seen order. Since the search
  // runs over the growing list, repeats within names are dropped too: held {a, b} with names {b,
  // c, c} gives {a, b, c}.
  std::vector<Identifier> held;
  if (const auto* existing = by_agent.get(agent)) held = *existing;
  for (const auto& n : names) {
    if (std::find(held.begin(), held.end(), n) == held.end()) held.push_back(n);
  }
  // Runs even when names is empty, so an agent can be entered with no variables; has then answers
  // false for every name.
  by_agent.insert_unrecorded(agent, std::move(held));
}

// Compares keys as text in a linear scan, so callers can ask with plain string views and need not
// build an Identifier first. The cost grows with the number of agents.
bool AgentVariables::has(std::string_view agent, std::string_view name) const {
  for (const auto& entry : by_agent) {
    if (entry.key.as_str() != agent) continue;
    for (const auto& n : entry.value) {
      if (n.as_str() == name) return true;
    }
    // Keys are unique in the map, so once the agent is found without the name no later entry can
    // hold it.
    return false;
  }
  return false;
}

std::string AgentVariableParser::debug() const {
  std::string out = "AgentVariableParser { variables: {";
  bool first = true;
  for (const auto& entry : variables.by_agent) {
    if (!first) out += ", ";
    first = false;
    out += entry.key.debug() + ": {";
    for (std::size_t i = 0; i < entry.value.size(); ++i) {
      if (i > 0) out += ", ";
      out += entry.value[i].debug();
    }
    out += "}";
  }
  return out + "} }";
}

Result<DynField, ChainedError> AgentVariableParser::parse_field(std::string_view name,
                                                                const ComposedIdentifier& id) const {
  // Checks run from shape to content: no options, then three parts with "variables" in the middle,
  // then that the agent has the variable.
  DVA_CHECK(expect_no_options(id));
  // The size test must stay first, as it guards the access to components[1]. An identifier such as
  // "alice.x" has two parts and stops here, while "alice.variables.x" goes on.
  if (id.components.size() != 3 || id.components[1] != "variables") {
    return err(ChainedError(
        "Agent variable parser only supports three-part identifiers: <agent>.variables.<name>"));
  }
  const std::string_view agent = id.components[0];
  if (!variables.has(agent, name)) {
    return err(ChainedError("Agent " + std::string(agent) + " doesn't possess variable " + std::string(name)));
  }
  // AgentVariable holds an Identifier while name is plain text, so it is parsed here and a failure
  // is passed on as a ChainedError with the same text.
  auto ident = Identifier::parse(name);
  if (!ident.ok()) return err(ChainedError(ident.error().text()));
  return DynField::make(AgentVariable{std::move(ident).value()});
}

Result<void, ChainedError> AgentVariableParser::write_field(std::string& out, const DynField& field) const {
  const AgentVariable* f = field.as<AgentVariable>();
  if (f == nullptr) return err(ChainedError("Parser has been changed during runtime"));
  // Appends the variable's name alone; the field doesn't carry the agent, so the leading
  // "<agent>.variables." can't be produced here.
  out += f->name.as_str();
  return {};
}

}  // namespace dva::fields

// ---- stored forms --------------------------------------------------------------

namespace {

using dva::Unit;
using dva::fields::AgentAnyProtocolField;
using dva::fields::CommonField;
using dva::fields::GlobalField;
using dva::fields::WhitelistIndex;

// Stored shape of a market spot. The one-alternative variant built from it makes the pair sit
// under a variant name instead of directly in the field.
struct MarketSpotForm {
  dva::fields::TokenIdPair pair;
};
using CommonFieldForm = std::variant<MarketSpotForm>;
// The variant below has one alternative for each agent field, in enumerator order, with Unit for
// the four that carry no data. The codec converts between the two by index.
struct WalletHoldingsForm {
  WhitelistIndex token;
};
using AgentAnyProtocolFieldForm = std::variant<WalletHoldingsForm, Unit, Unit, Unit, Unit>;

}  // namespace

// These macros declare the codec specialisations whose describe functions are defined below, so
// they have to come first and stand outside any namespace.
DVA_SERIAL_UNIT_ENUM(GlobalField::Variant);
DVA_SERIAL_RECORD(MarketSpotForm);
DVA_SERIAL_ENUM(CommonFieldForm);
DVA_SERIAL_RECORD(WalletHoldingsForm);
DVA_SERIAL_ENUM(AgentAnyProtocolFieldForm);

// Described under the name "GlobalField" because the codec of GlobalField hands its type on to
// this one. The description is a function-local static, built once on first use, as are the others
// below.
const dva::serial::UnitEnum<GlobalField::Variant>& dva::serial::Codec<GlobalField::Variant>::describe() {
  static const UnitEnum<GlobalField::Variant> e =
      UnitEnum<GlobalField::Variant>("GlobalField").variant("CurrentTime").variant("LastUpdate");
  return e;
}
const dva::serial::Record<MarketSpotForm>& dva::serial::Codec<MarketSpotForm>::describe() {
  static const Record<MarketSpotForm> r = Record<MarketSpotForm>("MarketSpot").field("pair", &MarketSpotForm::pair);
  return r;
}
const dva::serial::Enum<CommonFieldForm>& dva::serial::Codec<CommonFieldForm>::describe() {
  static const Enum<CommonFieldForm> e = Enum<CommonFieldForm>("CommonField").variant("MarketSpot");
  return e;
}
const dva::serial::Record<WalletHoldingsForm>& dva::serial::Codec<WalletHoldingsForm>::describe() {
  static const Record<WalletHoldingsForm> r =
      Record<WalletHoldingsForm>("WalletHoldings").field("token", &WalletHoldingsForm::token);
  return r;
}
// Names are attached to the alternatives in the order they are added, so this list must follow the
// form's alternatives: the fourth, "Pnl", belongs to index 3.
const dva::serial::Enum<AgentAnyProtocolFieldForm>& dva::serial::Codec<AgentAnyProtocolFieldForm>::describe() {
  static const Enum<AgentAnyProtocolFieldForm> e = Enum<AgentAnyProtocolFieldForm>("AgentAnyProtocolField")
                                                       .variant("WalletHoldings")
                                                       .variant("NetPosition")
                                                       .variant("TotalHolding")
                                                       .variant("Pnl")
                                                       .variant("TotalFees");
  return e;
}

// A record without fields, as this parser has no state to store.
const dva::serial::Record<dva::fields::GlobalFieldParser>& dva::serial::Codec<dva::fields::GlobalFieldParser>::describe() {
  static const Record<fields::GlobalFieldParser> r = Record<fields::GlobalFieldParser>("GlobalFieldParser");
  return r;
}
const dva::serial::Record<dva::fields::CommonFieldParser>& dva::serial::Codec<dva::fields::CommonFieldParser>::describe() {
  static const Record<fields::CommonFieldParser> r =
      Record<fields::CommonFieldParser>("CommonFieldParser").field("whitelist", &fields::CommonFieldParser::whitelist);
  return r;
}
// The whitelist is stored with the parser, since the indexes inside its fields mean nothing
// without it.
const dva::serial::Record<dva::fields::AgentAnyProtocolFieldParser>&
dva::serial::Codec<dva::fields::AgentAnyProtocolFieldParser>::describe() {
  static const Record<fields::AgentAnyProtocolFieldParser> r =
      Record<fields::AgentAnyProtocolFieldParser>("AgentAnyProtocolFieldParser")
          .field("whitelist", &fields::AgentAnyProtocolFieldParser::whitelist);
  return r;
}
const dva::serial::Record<dva::fields::AgentVariableParser>& dva::serial::Codec<dva::fields::AgentVariableParser>::describe() {
  static const Record<fields::AgentVariableParser> r = Record<fields::AgentVariableParser>("AgentVariableParser")
                                                           .field("variables", &fields::AgentVariableParser::variables);
  return r;
}

namespace dva::serial {

Status Codec<GlobalField>::read(const Decoder& d, GlobalField& out) { return Codec<GlobalField::Variant>::read(d, out.variant); }
void Codec<GlobalField>::write(Encoder& e, const GlobalField& v) { Codec<GlobalField::Variant>::write(e, v.variant); }
const TypeInfo& Codec<GlobalField>::type() { return Codec<GlobalField::Variant>::type(); }

// Reads into a temporary form, so out keeps its old pair when reading fails.
Status Codec<CommonField>::read(const Decoder& d, CommonField& out) {
  CommonFieldForm form;
  DVA_CHECK(Codec<CommonFieldForm>::read(d, form));
  out.pair = std::get<0>(form).pair;
  return {};
}
void Codec<CommonField>::write(Encoder& e, const CommonField& v) {
  Codec<CommonFieldForm>::write(e, CommonFieldForm{MarketSpotForm{v.pair}});
}
const TypeInfo& Codec<CommonField>::type() { return Codec<CommonFieldForm>::type(); }

Status Codec<AgentAnyProtocolField>::read(const Decoder& d, AgentAnyProtocolField& out) {
  AgentAnyProtocolFieldForm form;
  DVA_CHECK(Codec<AgentAnyProtocolFieldForm>::read(d, form));
  out.variant = static_cast<AgentAnyProtocolField::Variant>(form.index());
  // The token is reset for the variants without one, so an out object that is reused doesn't keep
  // a token from an earlier read.
  out.token = form.index() == 0 ? std::get<0>(form).token : WhitelistIndex{};
  return {};
}
// Alternatives are chosen by index because Unit occurs four times in the form, and choosing by
// type would not compile. For TotalHolding, emplace<2> gives index 2, which read casts back to the
// same variant.
void Codec<AgentAnyProtocolField>::write(Encoder& e, const AgentAnyProtocolField& v) {
  AgentAnyProtocolFieldForm form;
  switch (v.variant) {
    case AgentAnyProtocolField::Variant::WalletHoldings: form.emplace<0>(WalletHoldingsForm{v.token}); break;
    case AgentAnyProtocolField::Variant::NetPosition: form.emplace<1>(); break;
    case AgentAnyProtocolField::Variant::TotalHolding: form.emplace<2>(); break;
    case AgentAnyProtocolField::Variant::Pnl: form.emplace<3>(); break;
    case AgentAnyProtocolField::Variant::TotalFees: form.emplace<4>(); break;
  }
  Codec<AgentAnyProtocolFieldForm>::write(e, form);
}
const TypeInfo& Codec<AgentAnyProtocolField>::type() { return Codec<AgentAnyProtocolFieldForm>::type(); }

// Stored as the bare identifier with no record around it, so the type reported is the identifier's
// own.
Result<fields::AgentVariable, Error> Codec<fields::AgentVariable>::parse(const Decoder& d) {
  DVA_TRY(Identifier name, Codec<Identifier>::parse(d));
  return fields::AgentVariable{std::move(name)};
}
const TypeInfo& Codec<fields::AgentVariable>::type() { return Codec<Identifier>::type(); }

Status Codec<fields::AgentVariables>::read(const Decoder& d, fields::AgentVariables& out) {
  return Codec<decltype(out.by_agent)>::read(d, out.by_agent);
}

void Codec<fields::AgentVariables>::write(Encoder& e, const fields::AgentVariables& v) {
  // decltype of a plain member access gives the member's declared type, without the const of v, so
  // writing picks the same codec as reading. The map is stored directly, with no wrapping object
  // for AgentVariables.
  Codec<decltype(v.by_agent)>::write(e, v.by_agent);
}

const TypeInfo& Codec<fields::AgentVariables>::type() { return Codec<decltype(fields::AgentVariables::by_agent)>::type(); }

}  // namespace dva::serial
