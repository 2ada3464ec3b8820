/*
 * Turns metric names and their options into typed pool and agent fields, and turns those fields
 * back into identifier text, debug text, hash input and a stored form. One number ties it
 * together: a field's variant, taken as an index, picks its symbol, its printed name and its
 * alternative in the stored std::variant. The parsers find that index by searching the symbol
 * table, then read the token and position options the variant calls for, with tokens kept as
 * whitelist indices. The codecs copy a field into a form struct that holds just what its variant
 * carries, and rebuild the field from it. The field and parser types are made known through
 * register_metric_field_types.
 */
#include "uniswap_v3/metrics/metric_fields.hpp"

#include <array>
#include <mutex>
#include <variant>

#include "core/codecs.hpp"
#include "fields/options.hpp"

namespace dva::uv3 {

namespace {

using fields::ConfigFieldParameterError;
using fields::DynField;
using fields::OptionMatcher;
using fields::WhitelistIndex;
using PoolVariant = FieldUniswapV3::Variant;
using AgentVariant = FieldAgentUniswapV3::Variant;

// Order matters: parse_field casts the index found here straight to the variant, so "total_fees"
// at index 5 becomes variant 5. A new entry must take the same place in the enum, in kPoolNames,
// in PoolFieldForm and in the name list of its describe().
constexpr std::array<std::string_view, 8> kPoolSymbols = {
    "dex_spot",     "liquidity",      "total_volume_numeraire", "total_volume",
    "total_holdings", "total_fees", "total_value_locked",     "current_tick"};
// Printed names, index for index with kPoolSymbols; debug() uses these, while symbol() and the
// parser use the other table.
constexpr std::array<std::string_view, 8> kPoolNames = {
    "DexSpot",       "Liquidity", "TotalVolumeNumeraire", "TotalVolume",
    "TotalHoldings", "TotalFees", "TotalValueLocked",     "CurrentTick"};

// Same rule as the pool tables: the index here is the variant's value, and it has to agree with
// kAgentNames, AgentFieldForm and the names its describe() lists.
constexpr std::array<std::string_view, 15> kAgentSymbols = {
    "active_liquidity",     "liquidity",           "token_amount",    "net_position",
    "total_fees",           "fees_not_collected",  "fees_collected",  "abs_impermanent_loss",
    "perc_impermanent_loss", "static_ptf_value",   "permanent_loss",  "loss_versus_rebalancing",
    "total_fees_relative_to_lvr", "lower_bound_price", "upper_bound_price"};
constexpr std::array<std::string_view, 15> kAgentNames = {
    "ActiveLiquidity",   "Liquidity",       "TokenAmount",        "NetPosition",
    "TotalFees",         "FeesNotCollected", "FeesCollected",     "AbsImpermanentLoss",
    "PercImpermanentLoss", "StaticPtfValue", "PermanentLoss",     "LossVersusRebalancing",
    "TotalFeesRelativeToLvr", "LowerBoundPrice", "UpperBoundPrice"};

// No range check: a variant outside the enum would read past the tables that are indexed with the
// result.
template <class E>
std::size_t index_of(E v) {
  return static_cast<std::size_t>(v);
}

// The variants whose stored form has a token: indices 3, 4 and 5 of PoolFieldForm. TotalFees alone
// may go without one, which is why callers test for it separately.
bool pool_has_token(PoolVariant v) {
  return v == PoolVariant::TotalVolume || v == PoolVariant::TotalHoldings || v == PoolVariant::TotalFees;
}
// Must pick the variants stored as TokenPositionForm or OptionalTokenPositionForm (indices 2, 5
// and 6). TokenAmount requires its token; for the two fee variants it is optional. TotalFees of an
// agent takes no token, unlike the pool field of that name.
bool agent_has_token(AgentVariant v) {
  return v == AgentVariant::TokenAmount || v == AgentVariant::FeesNotCollected || v == AgentVariant::FeesCollected;
}
// The variants that make no sense without one named position, stored as LabelForm (indices 1, 13
// and 14). For the others the position is optional, and the parser leaves it empty when it is not
// given.
bool agent_needs_position(AgentVariant v) {
  return v == AgentVariant::Liquidity || v == AgentVariant::LowerBoundPrice || v == AgentVariant::UpperBoundPrice;
}

// Prints the option wrapper too, so an optional token reads "Some(...)" or "None", whereas debug()
// prints a required token bare.
std::string optional_debug(const std::optional<WhitelistIndex>& t) {
  return t ? "Some(" + t->debug() + ")" : "None";
}
std::string optional_debug(const std::optional<ArcStr>& p) { return p ? "Some(" + p->debug() + ")" : "None"; }

// The presence flag goes in first, as 1 or 0, so that an absent token and a token at position 0
// feed different input.
void feed_optional(fields::FieldHasher& h, const std::optional<WhitelistIndex>& t) {
  h.write_u64(t.has_value());
  if (t) t->hash_feed(h);
}

// Gives the option matcher's own error type the ChainedError form that the parse functions return.
ChainedError option_match_error(const ConfigFieldParameterError& e) { return e.into_error(); }

// The token option at position 0 (by name or first positional value), looked
// up in the whitelist; absent when given neither way and not required.
Result<std::optional<WhitelistIndex>, ChainedError> take_token(OptionMatcher& m, const fields::Whitelist& whitelist,
                                                               bool required) {
  std::optional<std::string_view> text;
  if (required) {
    auto r = m.take_required("token", true, 0);
    if (!r.ok()) return err(option_match_error(r.error()));
    text = r.value();
  } else {
    // Absence is no error on this path: the text stays empty and the caller gets an empty
    // optional, before the whitelist is consulted.
    auto r = m.take("token", true, 0);
    if (!r.ok()) return err(option_match_error(r.error()));
    text = r.value();
  }
  if (!text) return std::optional<WhitelistIndex>();
  DVA_TRY(WhitelistIndex index, fields::add_option_context("token", whitelist.parse_index(*text)));
  return std::optional<WhitelistIndex>(index);
}

// The token's symbol for printing; a position past the whitelist (a field
// read back against another registry) is refused.
Result<std::optional<std::string_view>, ChainedError> token_text(const fields::Whitelist& whitelist,
                                                                 const std::optional<WhitelistIndex>& t) {
  if (!t) return std::optional<std::string_view>();
  DVA_TRY(std::string_view text, fields::index_text(whitelist, *t));
  return std::optional<std::string_view>(text);
}

}  // namespace

// ---- FieldUniswapV3 -------------------------------------------------------------

std::string_view FieldUniswapV3::symbol() const noexcept { return kPoolSymbols[index_of(variant)]; }

// Gives "DexSpot" for a variant without a token, "TotalFees { token: None }" when the optional
// token is absent, and the token without "Some(...)" for the two variants that require it.
std::string FieldUniswapV3::debug() const {
  std::string out(kPoolNames[index_of(variant)]);
  if (variant == Variant::TotalFees) return out + " { token: " + optional_debug(token) + " }";
  if (pool_has_token(variant)) return out + " { token: " + (token ? token->debug() : "None") + " }";
  return out;
}

// The variant goes first, so fields of different kinds differ from the first word on. TotalFees
// feeds a presence flag before its token; the variants with a required token feed the position
// alone, as the parser never leaves it empty there.
void FieldUniswapV3::hash_feed(fields::FieldHasher& h) const {
  h.write_u64(index_of(variant));
  if (variant == Variant::TotalFees) {
    feed_optional(h, token);
  } else if (pool_has_token(variant)) {
    h.write_u64(token ? token->position : 0);
  }
}

// ---- FieldAgentUniswapV3 --------------------------------------------------------

std::string_view FieldAgentUniswapV3::symbol() const noexcept { return kAgentSymbols[index_of(variant)]; }

// Unlike the pool field, every agent field prints braces, since each has a position entry:
// "NetPosition { position: None }". Required values print bare and optional ones as "Some(...)" or
// "None", following the same split as the parser.
std::string FieldAgentUniswapV3::debug() const {
  std::string out(kAgentNames[index_of(variant)]);
  out += " { ";
  if (variant == Variant::TokenAmount) {
    out += "token: " + (token ? token->debug() : std::string("None")) + ", ";
  } else if (agent_has_token(variant)) {
    out += "token: " + optional_debug(token) + ", ";
  }
  if (agent_needs_position(variant)) {
    out += "position: " + (position ? position->debug() : std::string("None"));
  } else {
    out += "position: " + optional_debug(position);
  }
  return out + " }";
}

// Feeds variant, then token if the variant has one, then position, each optional value behind its
// flag. The flags keep the sequence unambiguous when a value is absent. Here TokenAmount's token
// is flagged too, although it is required.
void FieldAgentUniswapV3::hash_feed(fields::FieldHasher& h) const {
  h.write_u64(index_of(variant));
  if (agent_has_token(variant)) feed_optional(h, token);
  h.write_u64(position.has_value());
  if (position) h.write_str(position->as_str());
}

// ---- UniswapV3Parser -------------------------------------------------------------

std::string UniswapV3Parser::debug() const { return "UniswapV3Parser { whitelist: " + whitelist.debug() + " }"; }

// Looks the name up by linear search; running off the end leaves i equal to the table size, which
// means an unknown field. For "total_volume" the index is 3, a variant that must have a token; for
// "total_fees" it is 5, where the token may be left out.
Result<DynField, ChainedError> UniswapV3Parser::parse_field(std::string_view name, const ComposedIdentifier& id) const {
  std::size_t i = 0;
  while (i < kPoolSymbols.size() && kPoolSymbols[i] != name) ++i;
  if (i == kPoolSymbols.size()) return err(fields::unknown_field(name));
  FieldUniswapV3 f;
  f.variant = static_cast<PoolVariant>(i);
  // Variants without a token skip the matcher altogether and accept no options.
  if (!pool_has_token(f.variant)) {
    DVA_CHECK(fields::expect_no_options(id));
    return DynField::make(f);
  }
  OptionMatcher m(id);
  DVA_TRY(f.token, take_token(m, whitelist, f.variant != PoolVariant::TotalFees));
  // Has to come after the token is taken, as it judges what the matcher has left.
  if (auto rest = m.finish(); !rest.ok()) return err(option_match_error(rest.error()));
  return DynField::make(f);
}

// Both checks run before anything is written, so out is untouched when the field is of another
// type or its token is not in this parser's whitelist.
Result<void, ChainedError> UniswapV3Parser::write_field(std::string& out, const DynField& field) const {
  const FieldUniswapV3* f = field.as<FieldUniswapV3>();
  if (f == nullptr) return err(fields::parser_switched());
  DVA_TRY(const std::optional<std::string_view> token, token_text(whitelist, f->token));
  fields::write_composed_name(out, {f->symbol()}, {{"token", token}});
  return {};
}

// ---- AgentUniswapV3Parser ----------------------------------------------------------

std::string AgentUniswapV3Parser::debug() const {
  return "AgentUniswapV3Parser { whitelist: " + whitelist.debug() + " }";
}

// Follows the pool parser, but each agent field accepts a position, so the matcher is always used
// and an identifier without options is handled by the take calls. The token is taken before the
// position, and finish comes last.
Result<DynField, ChainedError> AgentUniswapV3Parser::parse_field(std::string_view name,
                                                                 const ComposedIdentifier& id) const {
  std::size_t i = 0;
  while (i < kAgentSymbols.size() && kAgentSymbols[i] != name) ++i;
  if (i == kAgentSymbols.size()) return err(fields::unknown_field(name));
  FieldAgentUniswapV3 f;
  f.variant = static_cast<AgentVariant>(i);
  OptionMatcher m(id);
  if (agent_has_token(f.variant)) {
    DVA_TRY(f.token, take_token(m, whitelist, f.variant == AgentVariant::TokenAmount));
  }
  // Without a position these variants are refused here, which is what lets LabelForm store the
  // label without an optional around it.
  if (agent_needs_position(f.variant)) {
    auto text = m.take_required_named("position");
    if (!text.ok()) return err(option_match_error(text.error()));
    f.position = ArcStr(text.value());
  } else {
    auto text = m.take("position", false, 0);
    if (!text.ok()) return err(option_match_error(text.error()));
    if (text.value()) f.position = ArcStr(*text.value());
  }
  if (auto rest = m.finish(); !rest.ok()) return err(option_match_error(rest.error()));
  return DynField::make(f);
}

// An absent token or position is passed on as an empty optional under its key. As in the pool
// parser, failures return before out is touched.
Result<void, ChainedError> AgentUniswapV3Parser::write_field(std::string& out, const DynField& field) const {
  const FieldAgentUniswapV3* f = field.as<FieldAgentUniswapV3>();
  if (f == nullptr) return err(fields::parser_switched());
  DVA_TRY(const std::optional<std::string_view> token, token_text(whitelist, f->token));
  std::optional<std::string_view> position;
  if (f->position) position = f->position->as_str();
  fields::write_composed_name(out, {f->symbol()}, {{"token", token}, {"position", position}});
  return {};
}

// Can be called repeatedly and from several threads: call_once lets one call register, and the
// others return after it has finished.
void register_metric_field_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    fields::register_field_type<FieldUniswapV3>();
    fields::register_field_type<FieldAgentUniswapV3>();
    fields::register_parser_type<UniswapV3Parser>();
    fields::register_parser_type<AgentUniswapV3Parser>();
  });
}

}  // namespace dva::uv3

// ---- stored forms ---------------------------------------------------------------

namespace {

using dva::ArcStr;
using dva::Unit;
using dva::fields::WhitelistIndex;
using dva::uv3::FieldAgentUniswapV3;
using dva::uv3::FieldUniswapV3;

// Stored form of a pool field whose token is required, so there is no way to store its absence.
struct PoolTokenForm {
  WhitelistIndex token;
};
// Stored form of the pool's TotalFees, which keeps the difference between no token and a token.
struct PoolOptionalTokenForm {
  std::optional<WhitelistIndex> token;
};
using PoolFieldForm = std::variant<Unit, Unit, Unit, PoolTokenForm, PoolTokenForm, PoolOptionalTokenForm, Unit, Unit>;

// Stored form of the agent variants that have just an optional position.
struct PositionForm {
  std::optional<ArcStr> position;
};
// Stored form of the agent variants that must name a position. It differs from PositionForm in
// being unable to hold an empty one.
struct LabelForm {
  ArcStr position;
};
// Stored form of TokenAmount: token required, position optional.
struct TokenPositionForm {
  WhitelistIndex token;
  std::optional<ArcStr> position;
};
// Stored form of FeesNotCollected and FeesCollected, where either value may be absent.
struct OptionalTokenPositionForm {
  std::optional<WhitelistIndex> token;
  std::optional<ArcStr> position;
};
using AgentFieldForm =
    std::variant<PositionForm, LabelForm, TokenPositionForm, PositionForm, PositionForm, OptionalTokenPositionForm,
                 OptionalTokenPositionForm, PositionForm, PositionForm, PositionForm, PositionForm, PositionForm,
                 PositionForm, LabelForm, LabelForm>;

// Sets the variant to the alternative at a run-time index by trying I = 0, 1, 2 and so on, and
// calls make with that alternative's type. Choosing by index is necessary because types repeat:
// Unit fills five places in PoolFieldForm, so the type alone would not say which variant is meant.
// For index 5 the walk stops at I = 5 and make returns a PoolOptionalTokenForm. An index past the
// last alternative leaves form as it was.
template <std::size_t I, class V, class F>
void emplace_at(V& form, std::size_t index, const F& make) {
  if constexpr (I < std::variant_size_v<V>) {
    if (index == I) {
      form.template emplace<I>(make.template operator()<std::variant_alternative_t<I, V>>());
      return;
    }
    emplace_at<I + 1>(form, index, make);
  }
}

}  // namespace

// These stand outside the unnamed namespace and before the describe() definitions below, which
// define members of the codecs for these types.
DVA_SERIAL_RECORD(PoolTokenForm);
DVA_SERIAL_RECORD(PoolOptionalTokenForm);
DVA_SERIAL_ENUM(PoolFieldForm);
DVA_SERIAL_RECORD(PositionForm);
DVA_SERIAL_RECORD(LabelForm);
DVA_SERIAL_RECORD(TokenPositionForm);
DVA_SERIAL_RECORD(OptionalTokenPositionForm);
DVA_SERIAL_ENUM(AgentFieldForm);

// The description is built on the first call and lives until the program ends, so handing out a
// reference is fine. The same holds for each describe() below.
const dva::serial::Record<PoolTokenForm>& dva::serial::Codec<PoolTokenForm>::describe() {
  static const Record<PoolTokenForm> r = Record<PoolTokenForm>("PoolTokenForm").field("token", &PoolTokenForm::token);
  return r;
}
const dva::serial::Record<PoolOptionalTokenForm>& dva::serial::Codec<PoolOptionalTokenForm>::describe() {
  static const Record<PoolOptionalTokenForm> r =
      Record<PoolOptionalTokenForm>("PoolOptionalTokenForm").field("token", &PoolOptionalTokenForm::token);
  return r;
}
// Variants are added in index order, and the names must line up with PoolFieldForm's alternatives:
// "TotalFees" is sixth, where PoolOptionalTokenForm stands. The enum is described under the
// field's name, not the form's.
const dva::serial::Enum<PoolFieldForm>& dva::serial::Codec<PoolFieldForm>::describe() {
  static const Enum<PoolFieldForm> e = [] {
    Enum<PoolFieldForm> out("FieldUniswapV3");
    for (std::string_view name : {"DexSpot", "Liquidity", "TotalVolumeNumeraire", "TotalVolume", "TotalHoldings",
                                  "TotalFees", "TotalValueLocked", "CurrentTick"}) {
      out.variant(std::string(name));
    }
    return out;
  }();
  return e;
}
const dva::serial::Record<PositionForm>& dva::serial::Codec<PositionForm>::describe() {
  static const Record<PositionForm> r = Record<PositionForm>("PositionForm").field("position", &PositionForm::position);
  return r;
}
const dva::serial::Record<LabelForm>& dva::serial::Codec<LabelForm>::describe() {
  static const Record<LabelForm> r = Record<LabelForm>("LabelForm").field("position", &LabelForm::position);
  return r;
}
const dva::serial::Record<TokenPositionForm>& dva::serial::Codec<TokenPositionForm>::describe() {
  static const Record<TokenPositionForm> r = Record<TokenPositionForm>("TokenPositionForm")
                                                 .field("token", &TokenPositionForm::token)
                                                 .field("position", &TokenPositionForm::position);
  return r;
}
const dva::serial::Record<OptionalTokenPositionForm>& dva::serial::Codec<OptionalTokenPositionForm>::describe() {
  static const Record<OptionalTokenPositionForm> r = Record<OptionalTokenPositionForm>("OptionalTokenPositionForm")
                                                         .field("token", &OptionalTokenPositionForm::token)
                                                         .field("position", &OptionalTokenPositionForm::position);
  return r;
}
// Fifteen names for fifteen alternatives, in the same order. Moving one without the other would
// pair a variant's name with another variant's contents, such as "LowerBoundPrice" (index 13) with
// something other than LabelForm.
const dva::serial::Enum<AgentFieldForm>& dva::serial::Codec<AgentFieldForm>::describe() {
  static const Enum<AgentFieldForm> e = [] {
    Enum<AgentFieldForm> out("FieldAgentUniswapV3");
    for (std::string_view name :
         {"ActiveLiquidity", "Liquidity", "TokenAmount", "NetPosition", "TotalFees", "FeesNotCollected",
          "FeesCollected", "AbsImpermanentLoss", "PercImpermanentLoss", "StaticPtfValue", "PermanentLoss",
          "LossVersusRebalancing", "TotalFeesRelativeToLvr", "LowerBoundPrice", "UpperBoundPrice"}) {
      out.variant(std::string(name));
    }
    return out;
  }();
  return e;
}

// The whitelist is the parser's whole stored state; the symbol tables are constants of the
// program.
const dva::serial::Record<dva::uv3::UniswapV3Parser>& dva::serial::Codec<dva::uv3::UniswapV3Parser>::describe() {
  static const Record<uv3::UniswapV3Parser> r =
      Record<uv3::UniswapV3Parser>("UniswapV3Parser").field("whitelist", &uv3::UniswapV3Parser::whitelist);
  return r;
}
const dva::serial::Record<dva::uv3::AgentUniswapV3Parser>& dva::serial::Codec<dva::uv3::AgentUniswapV3Parser>::describe() {
  static const Record<uv3::AgentUniswapV3Parser> r = Record<uv3::AgentUniswapV3Parser>("AgentUniswapV3Parser")
                                                          .field("whitelist", &uv3::AgentUniswapV3Parser::whitelist);
  return r;
}

namespace dva::serial {

// Decodes into a local form first, so a failed read leaves out as it was. The alternative's index
// then becomes the variant, the reverse of what write does.
Status Codec<FieldUniswapV3>::read(const Decoder& d, FieldUniswapV3& out) {
  PoolFieldForm form;
  DVA_CHECK(Codec<PoolFieldForm>::read(d, form));
  out.variant = static_cast<FieldUniswapV3::Variant>(form.index());
  // out may hold an earlier field, and Unit alternatives assign no token, so the old one has to be
  // cleared.
  out.token.reset();
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, PoolTokenForm>) out.token = f.token;
        if constexpr (std::is_same_v<F, PoolOptionalTokenForm>) out.token = f.token;
      },
      form);
  return {};
}
// Builds the alternative that belongs to the variant, then lets the form's codec do the writing.
// For TotalVolume (index 3) make returns a PoolTokenForm with the token; for DexSpot (index 0) it
// returns an empty Unit.
void Codec<FieldUniswapV3>::write(Encoder& e, const FieldUniswapV3& v) {
  PoolFieldForm form;
  const auto make = [&]<class F>() {
    if constexpr (std::is_same_v<F, PoolTokenForm>) {
      // The form needs some index, so a field without a token is written with a
      // default-constructed one.
      return F{v.token.value_or(WhitelistIndex{})};
    } else if constexpr (std::is_same_v<F, PoolOptionalTokenForm>) {
      return F{v.token};
    } else {
      return F{};
    }
  };
  emplace_at<0>(form, static_cast<std::size_t>(v.variant), make);
  Codec<PoolFieldForm>::write(e, form);
}
// The field shares its form's type information, as the form is what gets written.
const TypeInfo& Codec<FieldUniswapV3>::type() { return Codec<PoolFieldForm>::type(); }

// Same steps as the pool field. Each agent form has a position member, so the visitor assigns the
// position in either branch, but the token just for the two forms that have one.
Status Codec<FieldAgentUniswapV3>::read(const Decoder& d, FieldAgentUniswapV3& out) {
  AgentFieldForm form;
  DVA_CHECK(Codec<AgentFieldForm>::read(d, form));
  out.variant = static_cast<FieldAgentUniswapV3::Variant>(form.index());
  out.token.reset();
  out.position.reset();
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, LabelForm>) {
          out.position = f.position;
        } else {
          out.position = f.position;
        }
        if constexpr (std::is_same_v<F, TokenPositionForm> || std::is_same_v<F, OptionalTokenPositionForm>) {
          out.token = f.token;
        }
      },
      form);
  return {};
}
// Mirrors read: the form type chosen by the variant decides which values are kept, so a token set
// on a variant that has none is dropped. Required members missing from the field are filled with
// default values.
void Codec<FieldAgentUniswapV3>::write(Encoder& e, const FieldAgentUniswapV3& v) {
  AgentFieldForm form;
  const auto make = [&]<class F>() {
    if constexpr (std::is_same_v<F, LabelForm>) {
      return F{v.position.value_or(ArcStr())};
    } else if constexpr (std::is_same_v<F, TokenPositionForm>) {
      return F{v.token.value_or(WhitelistIndex{}), v.position};
    } else if constexpr (std::is_same_v<F, OptionalTokenPositionForm>) {
      return F{v.token, v.position};
    } else {
      return F{v.position};
    }
  };
  emplace_at<0>(form, static_cast<std::size_t>(v.variant), make);
  Codec<AgentFieldForm>::write(e, form);
}
const TypeInfo& Codec<FieldAgentUniswapV3>::type() { return Codec<AgentFieldForm>::type(); }

}  // namespace dva::serial
