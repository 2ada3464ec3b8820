/*
 * Builds the descriptions that tie the test types to the names used for them in serialized data.
 * Each describe() chains a builder into a function-local static and returns a const reference to
 * it, so the chain runs once, on the first call, and the reference stays good until static
 * destruction at exit. Records bind names to member pointers, while enumerations give names alone
 * and so depend on order. The definitions carry no template<> because they are members of explicit
 * specializations.
 */
#include "test_types.hpp"

using namespace dva::serial;

const Record<st::RawIdentifier>& Codec<st::RawIdentifier>::describe() {
  static const Record<st::RawIdentifier> r = Record<st::RawIdentifier>("RawIdentifier")
                                                 .field("name", &st::RawIdentifier::name)
                                                 .field("options", &st::RawIdentifier::options)
                                                 .field("position", &st::RawIdentifier::position);
  return r;
}

const UnitEnum<st::Strategy>& Codec<st::Strategy>::describe() {
  // No enumerator is passed, so position is the only link: "hodl" stands first like Hodl,
  // "long_token" second like LongToken. Reordering either list alone would swap the meanings.
  static const UnitEnum<st::Strategy> e = UnitEnum<st::Strategy>("Strategy").variant("hodl").variant("long_token");
  return e;
}

const Record<st::Window>& Codec<st::Window>::describe() {
  static const Record<st::Window> r =
      Record<st::Window>("Window").field("begin", &st::Window::begin).field("end", &st::Window::end);
  return r;
}

const Enum<st::Expr>& Codec<st::Expr>::describe() {
  // Names must follow the order of the alternatives in st::Expr: Positional is the Unit, Literal
  // the string, Add the pair of integers and Span the Window.
  static const Enum<st::Expr> e =
      Enum<st::Expr>("NumExpr").variant("Positional").variant("Literal").variant("Add").variant("Span");
  return e;
}

const Record<st::Scaled>& Codec<st::Scaled>::describe() {
  static const Record<st::Scaled> r = Record<st::Scaled>("Scaled").field("value", &st::Scaled::value);
  return r;
}
const Record<st::Unscaled>& Codec<st::Unscaled>::describe() {
  static const Record<st::Unscaled> r = Record<st::Unscaled>("Unscaled").field("value", &st::Unscaled::value);
  return r;
}
const Enum<st::Stored>& Codec<st::Stored>::describe() {
  // Scaled and Unscaled both hold just one string called value, so only the tag tells them apart:
  // {"type":"Scaled","value":"1"} names the first alternative.
  static const Enum<st::Stored> e =
      Enum<st::Stored>("SerializedDecimal").internally_tagged("type").variant("Scaled").variant("Unscaled");
  return e;
}

const Enum<st::UintParser>& Codec<st::UintParser>::describe() {
  // With no tag in the data, the value itself has to decide: 5 suits the integer alternative, "5"
  // the string one.
  static const Enum<st::UintParser> e = Enum<st::UintParser>("UintParser").untagged().variant("Number").variant("Text");
  return e;
}

const Record<st::SimEnv>& Codec<st::SimEnv>::describe() {
  static const Record<st::SimEnv> r =
      Record<st::SimEnv>("SimulationEnv").field("seed", &st::SimEnv::seed).deny_unknown_fields();
  return r;
}
const Record<st::BackEnv>& Codec<st::BackEnv>::describe() {
  static const Record<st::BackEnv> r =
      Record<st::BackEnv>("BackTestEnv").field("token_addresses", &st::BackEnv::token_addresses).deny_unknown_fields();
  return r;
}
const Enum<st::Env>& Codec<st::Env>::describe() {
  // These names differ from the record names SimulationEnv and BackTestEnv, and their order must
  // match SimEnv, BackEnv in st::Env.
  static const Enum<st::Env> e = Enum<st::Env>("SimulationOrBacktestEnvironment")
                                     .variant("simulation_environment")
                                     .variant("backtest_environment");
  return e;
}
const Record<st::Common>& Codec<st::Common>::describe() {
  static const Record<st::Common> r = Record<st::Common>("CommonConfig").field("numeraire", &st::Common::numeraire);
  return r;
}
const Record<st::Root>& Codec<st::Root>::describe() {
  // The argument-free defaults() follows agents and applies to that field, so it must stay
  // directly after it. The environment is flattened, which puts its variant name, such as
  // "simulation_environment", beside "common" instead of under a key of its own.
  static const Record<st::Root> r = Record<st::Root>("ConfigVersion")
                                        .field("common", &st::Root::common)
                                        .field("agents", &st::Root::agents)
                                        .defaults()
                                        .flatten("simulation_or_backtest_environment", &st::Root::env)
                                        .field("spot", &st::Root::spot)
                                        .deny_unknown_fields();
  return r;
}

const Record<st::Row>& Codec<st::Row>::describe() {
  static const Record<st::Row> r = Record<st::Row>("TokenRow", "A row for tests.")
                                       .field("number", &st::Row::number, "Block number.")
                                       .field("tick", &st::Row::tick)
                                       .field("rate", &st::Row::rate)
                                       .field("symbol", &st::Row::symbol)
                                       .field("verified", &st::Row::verified)
                                       .field("decimals", &st::Row::decimals);
  return r;
}

const Record<st::WithDefaults>& Codec<st::WithDefaults>::describe() {
  // Here 7 differs from the member initializer of 0, so a defaulted count can be told from an
  // untouched one. It is written as std::uint32_t to match the member's type. No default follows
  // name.
  static const Record<st::WithDefaults> r = Record<st::WithDefaults>("WithDefaults")
                                                .field("name", &st::WithDefaults::name)
                                                .field("count", &st::WithDefaults::count)
                                                .defaults(std::uint32_t{7})
                                                .field("tags", &st::WithDefaults::tags)
                                                .defaults()
                                                .deny_unknown_fields();
  return r;
}

const Record<st::Pair>& Codec<st::Pair>::describe() {
  static const Record<st::Pair> r =
      Record<st::Pair>("Pair").tuple_struct().field("0", &st::Pair::a).field("1", &st::Pair::b);
  return r;
}
const Record<st::BlockNumber>& Codec<st::BlockNumber>::describe() {
  static const Record<st::BlockNumber> r =
      Record<st::BlockNumber>("BlockNumber").newtype_struct().field("0", &st::BlockNumber::n);
  return r;
}
const Record<st::EmptyState>& Codec<st::EmptyState>::describe() {
  static const Record<st::EmptyState> r = Record<st::EmptyState>("EmptyState").unit_struct();
  return r;
}
