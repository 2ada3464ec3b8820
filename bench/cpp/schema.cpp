// Validation of small pool-action payloads against their compiled, generated
// schema: payloads per second, in stop-at-first-failure mode and in the
// collect-everything mode the report uses. Then the cost of a chain of
// definitions whose every level refers twice to the next (throughput of one
// value through the whole chain): it grows with the depth, where judging
// each reference anew would double it per level.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/codecs.hpp"
#include "serial/json.hpp"
#include "serial/schema/generator.hpp"
#include "serial/schema/validator.hpp"
#include "serial/serial.hpp"

namespace bench_schema {
struct Swap {
  std::string pool;
  dva::Decimal amount;
  bool zero_for_one = false;
  std::optional<dva::ArcStr> label;
};
struct Mint {
  std::string pool;
  std::int32_t tick_lower = 0;
  std::int32_t tick_upper = 0;
  dva::Decimal liquidity;
  std::optional<dva::ArcStr> label;
};
using Action = std::variant<Swap, Mint>;
// In JSON the action is an object with one member whose name selects the alternative, as in
// {"sender":"agent_2","action":{"swap":{...}}}.
struct Payload {
  std::string sender;
  Action action;
};
}  // namespace bench_schema

// These macros stand at global scope, after the types are complete and ahead of the describe()
// definitions below, which define members of the Codec specializations for these types.
DVA_SERIAL_RECORD(bench_schema::Swap);
DVA_SERIAL_RECORD(bench_schema::Mint);
DVA_SERIAL_ENUM(bench_schema::Action);
DVA_SERIAL_RECORD(bench_schema::Payload);

using namespace dva::serial;
using namespace bench_schema;

const Record<Swap>& Codec<Swap>::describe() {
  // A keyword() call follows the field it constrains, so moving a field without its keyword would
  // put the constraint on a different member. The static is built on the first call, and later
  // calls return the same description.
  static const Record<Swap> r = Record<Swap>("Swap")
                                    .field("pool", &Swap::pool, "The pool to trade on.")
                                    .keyword("pattern", Value::string("^[a-zA-Z_][a-zA-Z0-9_]*$"))
                                    .field("amount", &Swap::amount, "The amount of the input token.")
                                    .field("zero_for_one", &Swap::zero_for_one)
                                    .field("label", &Swap::label)
                                    .deny_unknown_fields();
  return r;
}
const Record<Mint>& Codec<Mint>::describe() {
  // Each tick gets one explicit bound here: tick_lower a minimum and tick_upper a maximum. The
  // generated payloads stay well inside both, with ticks from -5940 to 6000.
  static const Record<Mint> r = Record<Mint>("Mint")
                                    .field("pool", &Mint::pool)
                                    .keyword("pattern", Value::string("^[a-zA-Z_][a-zA-Z0-9_]*$"))
                                    .field("tick_lower", &Mint::tick_lower)
                                    .keyword("minimum", Value::json_integer(-887272))
                                    .field("tick_upper", &Mint::tick_upper)
                                    .keyword("maximum", Value::json_integer(887272))
                                    .field("liquidity", &Mint::liquidity)
                                    .field("label", &Mint::label)
                                    .deny_unknown_fields();
  return r;
}
const Enum<Action>& Codec<Action>::describe() {
  // The names carry no type, so they pair with the alternatives of Action by position: "swap" with
  // Swap, "mint" with Mint. Reordering the std::variant means reordering these calls too.
  static const Enum<Action> e = Enum<Action>("PoolAction").variant("swap").variant("mint");
  return e;
}
const Record<Payload>& Codec<Payload>::describe() {
  static const Record<Payload> r = Record<Payload>("Payload")
                                       .field("sender", &Payload::sender)
                                       .field("action", &Payload::action)
                                       .deny_unknown_fields();
  return r;
}

namespace {

constexpr std::size_t kPayloads = 100'000;

const std::vector<Value>& payloads() {
  // Built once, on the first call. The benchmarks fetch the reference before their timed loops, so
  // generating and parsing the texts is not measured.
  static const std::vector<Value> v = [] {
    std::vector<Value> out;
    out.reserve(kPayloads);
    for (std::size_t i = 0; i < kPayloads; ++i) {
      std::string text;
      if (i % 2 == 0) {
        // For i = 2 this gives agent_2, pool_2, amount "2.5" and zero_for_one false; for i = 4 it
        // is true. The amount is written as a string, while a mint's liquidity is a bare number,
        // so the run covers both spellings of a Decimal.
        text = R"({"sender":"agent_)" + std::to_string(i % 97) + R"(","action":{"swap":{"pool":"pool_)" +
               std::to_string(i % 7) + R"(","amount":")" + std::to_string(i) + ".5" + R"(","zero_for_one":)" +
               (i % 4 == 0 ? "true" : "false") + R"(,"label":null}}})";
      } else {
        // For i = 1 the ticks are -60 and 120 and the liquidity 1001. Only odd i come here, so i %
        // 100 is at least 1 and the literal minus sign never produces "-0".
        text = R"({"sender":"agent_)" + std::to_string(i % 97) + R"(","action":{"mint":{"pool":"pool_)" +
               std::to_string(i % 7) + R"(","tick_lower":-)" + std::to_string(60 * (i % 100)) +
               R"(,"tick_upper":)" + std::to_string(60 * (i % 100 + 1)) + R"(,"liquidity":)" +
               std::to_string(1000 + i) + R"(,"label":"lp"}}})";
      }
      out.push_back(parse_json(text).value());
    }
    return out;
  }();
  return v;
}

const CompiledSchema& schema() {
  static const CompiledSchema s = CompiledSchema::compile(SchemaGenerator::root_schema<Payload>()).value();
  return s;
}

void BM_ValidatePayloadsFirstFailure(benchmark::State& state) {
  const auto& docs = payloads();
  const CompiledSchema& s = schema();
  std::size_t valid = 0;
  for (auto _ : state)
    for (const Value& d : docs) valid += s.is_valid(d);
  // The count runs over all iterations, so three passes must give 300,000. A refused payload would
  // make the timing cover failure handling instead of full validation.
  if (valid != docs.size() * state.iterations()) state.SkipWithError("a payload was refused");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
}
BENCHMARK(BM_ValidatePayloadsFirstFailure)->Unit(benchmark::kMillisecond);

void BM_ValidatePayloadsCollectAll(benchmark::State& state) {
  const auto& docs = payloads();
  const CompiledSchema& s = schema();
  // One outcome serves every call, so the count below depends on validate() replacing the previous
  // verdict.
  ValidationOutcome out;
  std::size_t valid = 0;
  for (auto _ : state)
    for (const Value& d : docs) {
      s.validate(d, out);
      valid += out.valid();
    }
  if (valid != docs.size() * state.iterations()) state.SkipWithError("a payload was refused");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
}
BENCHMARK(BM_ValidatePayloadsCollectAll)->Unit(benchmark::kMillisecond);

// Levels 0 .. depth-1 each hold {"allOf": [ref next, ref next]}; the last
// level is {"type": "string"}, so the integer 1 fails at the end of every route.
Value shared_reference_chain(int depth) {
  Value defs = Value::object();
  for (int i = 0; i < depth; ++i) {
    Value next = Value::object();
    next.insert("$ref", Value::string("#/definitions/d" + std::to_string(i + 1)));
    Value level = Value::object();
    // Both entries are the same reference, so the routes to the leaf double per level: 4,194,304
    // at depth 22.
    level.insert("allOf", Value::array({next, next}));
    defs.insert("d" + std::to_string(i), std::move(level));
  }
  Value leaf = Value::object();
  leaf.insert("type", Value::string("string"));
  defs.insert("d" + std::to_string(depth), std::move(leaf));
  // The definitions sit at the root because the references are written as "#/definitions/...". At
  // depth 0 the loop adds nothing and d0 is the leaf itself.
  Value root = Value::object();
  root.insert("$ref", Value::string("#/definitions/d0"));
  root.insert("definitions", std::move(defs));
  return root;
}

void BM_ValidateSharedReferenceChain(benchmark::State& state) {
  const CompiledSchema s = CompiledSchema::compile(shared_reference_chain(static_cast<int>(state.range(0)))).value();
  const Value doc = Value::uinteger(1);
  ValidationOutcome out;
  for (auto _ : state) {
    s.validate(doc, out);
    // Exactly one error is expected although 2^depth routes reach the failing leaf, and also on
    // later iterations, which reuse the same outcome.
    if (out.errors.size() != 1) state.SkipWithError("the failure is not reported exactly once");
  }
  state.SetItemsProcessed(state.iterations());
}
// The second depth is twice the first, so linear growth shows as about double the time.
BENCHMARK(BM_ValidateSharedReferenceChain)->Arg(22)->Arg(44)->Unit(benchmark::kMicrosecond);

void BM_CompilePayloadSchema(benchmark::State& state) {
  // Generating the schema from the descriptions and compiling it are timed together.
  for (auto _ : state) benchmark::DoNotOptimize(CompiledSchema::compile(SchemaGenerator::root_schema<Payload>()));
}
BENCHMARK(BM_CompilePayloadSchema)->Unit(benchmark::kMicrosecond);

}  // namespace
