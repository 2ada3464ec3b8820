/*
 * Supplies the descriptions from which schemas are generated for the types in the header. Each
 * describe() or type() builds a function-local static on its first call and returns a reference to
 * it, so later calls give the same object, and C++ makes that first construction thread-safe. The
 * builder chains depend on order: keyword() follows the field it constrains, and inline_schema()
 * the alternative it belongs to. Many of the key names, texts and bounds end up in generated
 * schemas that are compared with stored fixtures, so an edit here can call for new fixtures.
 */
#include "schema_test_types.hpp"

using namespace dva::serial;

namespace schema_test_types {

// Accepts a number or a text of digits. The two branches have different JSON types, so no value
// can match both, as "oneOf" demands: 1.5 matches the first, "1.5" the second, and "abc" neither.
// The generator goes unused because the body refers to no other type.
Value decimal_body(SchemaGenerator&) {
  Value number = Value::object();
  number.insert("type", Value::string("number"));
  Value text = Value::object();
  text.insert("type", Value::string("string"));
  text.insert("pattern", Value::string(sch::kDecimalPattern));
  Value o = Value::object();
  o.insert("oneOf", Value::array({std::move(number), std::move(text)}));
  return o;
}

// Asks the generator for the schema of sch::Dec instead of repeating it, so the rule for numbers
// and texts stays in one place. Amount and Ratio both use this body.
Value amount_body(SchemaGenerator& g) { return g.subschema<sch::Dec>(); }

// Describes a type whose schema comes from a function instead of a list of fields. The function is
// only stored here, not called; members of TypeInfo not set here keep their defaults.
TypeInfo custom(const char* name, const char* id, SchemaBodyFn fn) {
  TypeInfo t;
  t.kind = TypeKind::Custom;
  t.name = name;
  t.schema_id = id;
  t.schema = fn;
  return t;
}

}  // namespace schema_test_types

const TypeInfo& Codec<sch::Dec>::type() {
  static const TypeInfo t = schema_test_types::custom("Decimal", "Decimal", &schema_test_types::decimal_body);
  return t;
}
// The short name and the identifier differ here, whereas Decimal uses one text for both.
const TypeInfo& Codec<sch::Amount>::type() {
  static const TypeInfo t = schema_test_types::custom("Amount", "simulator::config::primitives::amount::Amount", &schema_test_types::amount_body);
  return t;
}

// Shares its body with Amount, so both accept the same values; only the name and identifier set
// the two apart.
const TypeInfo& Codec<sch::Ratio>::type() {
  static const TypeInfo t = schema_test_types::custom("AmountRatio", "simulator::config::primitives::amount_ratio::AmountRatio", &schema_test_types::amount_body);
  return t;
}

// Mixes fields with and without a description and plain with optional members, so one schema shows
// each combination.
const Record<sch::Bounds>& Codec<sch::Bounds>::describe() {
  static const Record<sch::Bounds> r = Record<sch::Bounds>("Bounds")
                                           .field("low", &sch::Bounds::low, "Lower bound.")
                                           .field("high", &sch::Bounds::high)
                                           .field("cap", &sch::Bounds::cap, "Optional cap.")
                                           .field("flag", &sch::Bounds::flag)
                                           .field("on", &sch::Bounds::on)
                                           .defaults();
  return r;
}

// Shares the name "Thing" with the record below. The explicit identifiers are what tell the two
// apart, so they must stay different.
const Record<sch::a::Thing>& Codec<sch::a::Thing>::describe() {
  static const Record<sch::a::Thing> r =
      Record<sch::a::Thing>("Thing").schema_id("a::Thing").field("x", &sch::a::Thing::x);
  return r;
}
// Its single key is y, a text, where the other Thing has x, a number; taking one for the other
// would therefore show in the schema.
const Record<sch::b::Thing>& Codec<sch::b::Thing>::describe() {
  static const Record<sch::b::Thing> r =
      Record<sch::b::Thing>("Thing").schema_id("b::Thing").field("y", &sch::b::Thing::y);
  return r;
}
// Brings both Things into one schema. b::Thing is met first, then a::Thing under the same name,
// then b::Thing again as a list element, which covers a name clash as well as a type seen before.
const Record<sch::Both>& Codec<sch::Both>::describe() {
  static const Record<sch::Both> r = Record<sch::Both>("Both")
                                         .field("second", &sch::Both::second)
                                         .field("first", &sch::Both::first)
                                         .field("more", &sch::Both::more);
  return r;
}

// The children are Trees again. Entering this function a second time while r is still being built
// would be undefined behaviour, so building a field must not ask for the finished description of
// its member's type.
const Record<sch::Tree>& Codec<sch::Tree>::describe() {
  static const Record<sch::Tree> r =
      Record<sch::Tree>("Tree").field("label", &sch::Tree::label).field("children", &sch::Tree::children);
  return r;
}

// The key in documents is the long name, not the member's nb. In JSON Schema "minimum" judges
// numbers only, so it has no say over an amount written as text.
const Record<sch::Poisson>& Codec<sch::Poisson>::describe() {
  static const Record<sch::Poisson> r =
      Record<sch::Poisson>("PoissonDistribution")
          .field("nb_of_users_to_simulate", &sch::Poisson::nb, "The number of user to simulate via distribution")
          .keyword("minimum", Value::floating(0.0))
          .deny_unknown_fields();
  return r;
}
// Has the same key and bound as Poisson, so the content cannot tell the two apart; the tag given
// by Freq does.
const Record<sch::Linear>& Codec<sch::Linear>::describe() {
  static const Record<sch::Linear> r =
      Record<sch::Linear>("LinearDistribution")
          .field("nb_of_users_to_simulate", &sch::Linear::nb, "The number of user to simulate via distribution")
          .keyword("minimum", Value::floating(0.0))
          .deny_unknown_fields();
  return r;
}
// The names carry no type, so they pair with the alternatives of the std::variant by position:
// "poisson" with Poisson, "linear" with Linear. Reordering one list without the other would attach
// names to the wrong records.
const Enum<sch::Freq>& Codec<sch::Freq>::describe() {
  static const Enum<sch::Freq> e =
      Enum<sch::Freq>("FrequencyDistribution")
          .variant("poisson", "A frequency_process used to simulate the frequency of simulated user transactions.")
          .variant("linear");
  return e;
}

// The names follow the order of the enumerators: "token0" stands for Token0, "token1" for Token1.
const UnitEnum<sch::BalanceUnit>& Codec<sch::BalanceUnit>::describe() {
  static const UnitEnum<sch::BalanceUnit> e = UnitEnum<sch::BalanceUnit>("BalanceUnit").variant("token0").variant("token1");
  return e;
}

const Record<sch::Params>& Codec<sch::Params>::describe() {
  static const Record<sch::Params> r = Record<sch::Params>("Params")
                                           .field("numeraire", &sch::Params::numeraire, "The numeraire.")
                                           .field("step", &sch::Params::step)
                                           .deny_unknown_fields();
  return r;
}
// Flattening puts the members of Params beside start and end, as in {"start": 0, "end": 10,
// "numeraire": "1"}; "params" is not a key itself. Since unknown keys are denied, the flattened
// ones have to count as known.
const Record<sch::ByTime>& Codec<sch::ByTime>::describe() {
  static const Record<sch::ByTime> r = Record<sch::ByTime>("ByTime")
                                           .field("start", &sch::ByTime::start)
                                           .field("end", &sch::ByTime::end)
                                           .flatten("params", &sch::ByTime::params)
                                           .deny_unknown_fields();
  return r;
}
const Record<sch::ByBlock>& Codec<sch::ByBlock>::describe() {
  static const Record<sch::ByBlock> r = Record<sch::ByBlock>("ByBlock")
                                            .field("first", &sch::ByBlock::first)
                                            .field("last", &sch::ByBlock::last)
                                            .flatten("params", &sch::ByBlock::params)
                                            .deny_unknown_fields();
  return r;
}
// Untagged, so the names given here do not appear as keys in a document. The alternatives are told
// apart by their own keys: start and end for the first, first and last for the second.
const Enum<sch::Common>& Codec<sch::Common>::describe() {
  static const Enum<sch::Common> e =
      Enum<sch::Common>("CommonConfig").schema_id("simulator::config::v1::common::CommonConfig").untagged()
          .variant("Timestamp")
          .inline_schema()
          .variant("BlockNumber")
          .inline_schema();
  return e;
}

// The pattern belongs to pool, the field just before it: "pool_a" passes and "9x" is refused. The
// label is optional and may also be null.
const Record<sch::Swap>& Codec<sch::Swap>::describe() {
  static const Record<sch::Swap> r = Record<sch::Swap>("Swap")
                                         .field("pool", &sch::Swap::pool, "The pool.")
                                         .keyword("pattern", Value::string("^[a-zA-Z_][a-zA-Z0-9_]*$"))
                                         .field("amount", &sch::Swap::amount, "The amount to swap.")
                                         .field("zero_for_one", &sch::Swap::zero_for_one)
                                         .field("label", &sch::Swap::label)
                                         .deny_unknown_fields();
  return r;
}
// Each tick is bounded on one side only. As tick_lower, -887272 passes and -887273 fails;
// tick_upper has the matching limit at the top.
const Record<sch::Mint>& Codec<sch::Mint>::describe() {
  static const Record<sch::Mint> r = Record<sch::Mint>("Mint")
                                         .field("pool", &sch::Mint::pool)
                                         .field("tick_lower", &sch::Mint::tick_lower)
                                         .keyword("minimum", Value::json_integer(-887272))
                                         .field("tick_upper", &sch::Mint::tick_upper)
                                         .keyword("maximum", Value::json_integer(887272))
                                         .field("liquidity", &sch::Mint::liquidity)
                                         .deny_unknown_fields();
  return r;
}
// Tagged by a single outer key, as in {"swap": {...}}. An object holding both "swap" and "mint"
// fails "oneOf" at the action itself.
const Enum<sch::Action>& Codec<sch::Action>::describe() {
  static const Enum<sch::Action> e = Enum<sch::Action>("Action").variant("swap", "Swap tokens.").variant("mint");
  return e;
}
// With minLength 1 an empty sender is refused. The weights may be left out, while a key not listed
// here is an error.
const Record<sch::Payload>& Codec<sch::Payload>::describe() {
  static const Record<sch::Payload> r = Record<sch::Payload>("Payload")
                                            .field("sender", &sch::Payload::sender)
                                            .keyword("minLength", Value::uinteger(1))
                                            .field("action", &sch::Payload::action, "What to do.")
                                            .field("unit", &sch::Payload::unit)
                                            .field("weights", &sch::Payload::weights)
                                            .defaults()
                                            .deny_unknown_fields();
  return r;
}

// The identifier set here also becomes part of the one formed for Pool<HistoricalState>, so
// changing it changes both.
const Record<sch::HistoricalState>& Codec<sch::HistoricalState>::describe() {
  static const Record<sch::HistoricalState> r =
      Record<sch::HistoricalState>("UniswapV3HistoricalState")
          .schema_id("simulator::config::v1::simulation_env::uniswap_v3::UniswapV3HistoricalState")
          .field("address", &sch::HistoricalState::address,
                 "The address of the real-world pool used to fetch the initial state of the simulated pool.");
  return r;
}

const Record<sch::Ticks>& Codec<sch::Ticks>::describe() {
  static const Record<sch::Ticks> r =
      Record<sch::Ticks>("Ticks").field("tick_lower", &sch::Ticks::tick_lower).field("tick_upper", &sch::Ticks::tick_upper);
  return r;
}
const Record<sch::Prices>& Codec<sch::Prices>::describe() {
  static const Record<sch::Prices> r = Record<sch::Prices>("Prices")
                                           .field("price_lower", &sch::Prices::price_lower)
                                           .field("price_upper", &sch::Prices::price_upper);
  return r;
}
// The two records have no key in common, so a document's keys show which alternative it means.
const Enum<sch::TicksOrPrices>& Codec<sch::TicksOrPrices>::describe() {
  static const Enum<sch::TicksOrPrices> e =
      Enum<sch::TicksOrPrices>("TicksOrPrices").untagged().variant("Ticks").inline_schema().variant("Prices").inline_schema();
  return e;
}
const Record<sch::ByAmount>& Codec<sch::ByAmount>::describe() {
  static const Record<sch::ByAmount> r = Record<sch::ByAmount>("ByAmount").field("amount", &sch::ByAmount::amount);
  return r;
}
const Record<sch::ByRatio>& Codec<sch::ByRatio>::describe() {
  static const Record<sch::ByRatio> r = Record<sch::ByRatio>("ByRatio").field("ratio", &sch::ByRatio::ratio);
  return r;
}
const Enum<sch::AmountOrRatio>& Codec<sch::AmountOrRatio>::describe() {
  static const Enum<sch::AmountOrRatio> e =
      Enum<sch::AmountOrRatio>("AmountOrRatio").untagged().variant("Amount").inline_schema().variant("Ratio").inline_schema();
  return e;
}
// Both choices are flattened into the same object, as in {"tick_lower": "-60", "tick_upper": "60",
// "amount": "1.5"}. An alternative of one choice thus sees the keys of the other beside its own,
// and neither these records nor MintArgs deny unknown keys.
const Record<sch::MintArgs>& Codec<sch::MintArgs>::describe() {
  static const Record<sch::MintArgs> r = Record<sch::MintArgs>("MintArgs")
                                             .field("from", &sch::MintArgs::from)
                                             .flatten("range", &sch::MintArgs::range)
                                             .flatten("size", &sch::MintArgs::size);
  return r;
}
