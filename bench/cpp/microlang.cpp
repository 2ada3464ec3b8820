// Costs of the condition language on the engine's hot path.
//
// BM_EvaluateCondition: evaluate_condition of a checked condition over a
// history of 1,000 recorded fields, one evaluation per iteration (latency of
// one condition: a dependency chain of two history lookups and a comparison
// each). Arg 0: "a.b.c > 1 AND x.y < 2"; arg 1: "(p.q - 1) * 2 >= max(r.s, 0.5)".
// Goal: 10 M evaluations/s each, nothing allocated. Baseline:
// BM_HistoryLookups, the two or three bare hash lookups the conditions make.
//
// BM_WindowMean: "mean of a.b between t=t-days(7) and t" over 10,000
// records (the whole series is rebuilt with block times each time); goal
// 10,000/s.
//
// BM_ParseAndCheck: parse_and_check_condition of a 60-byte condition (arg 0),
// of one failing with a syntax error at its end (arg 1, both parses run), and
// of a condition at the nesting limit (arg 2). Goals: 200,000/s, within 3x of
// that, and under 1 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fields/field_parser.hpp"
#include "microlang/condition.hpp"

namespace {

using namespace dva;
using namespace dva::microlang;

// A field of any name, as a protocol's parser would make it.
struct NamedField {
  static constexpr std::string_view kRegisteredName = "NamedField";
  std::string name;
  std::string debug() const { return name; }
  void hash_feed(fields::FieldHasher& h) const { h.write_str(name); }
  friend bool operator==(const NamedField&, const NamedField&) = default;
};

}  // namespace

template <>
struct dva::serial::Codec<NamedField> {
  static Status read(const Decoder& d, NamedField& out) { return d.read_string(out.name); }
  static void write(Encoder& e, const NamedField& v) { e.string(v.name); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};

namespace {

class AnyNameParser;

}  // namespace

// Parsers are stored as null: they hold nothing.
template <>
struct dva::serial::Codec<AnyNameParser> {
  static Status read(const Decoder& d, AnyNameParser&) { return d.read_unit(); }
  static void write(Encoder& e, const AnyNameParser&) { e.null(); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};

namespace {

class AnyNameParser final : public fields::ParserBase<AnyNameParser> {
 public:
  static constexpr std::string_view kRegisteredName = "AnyNameParser";
  std::string debug() const override { return "AnyNameParser"; }
  Result<fields::DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier&) const override {
    return fields::DynField::make(NamedField{std::string(name)});
  }
  Result<void, ChainedError> write_field(std::string& out, const fields::DynField& field) const override {
    out += field.as<NamedField>()->name;
    return {};
  }
};


// Records end at this block; conditions are evaluated at the next one.
constexpr std::uint64_t kLast = 20'000;

struct Setup {
  clock::SimulationTime time{clock::BlockNumber(1000), std::nullopt, clock::SimulationBlockProvider{}};
  SealedParameters params;
  MetricHistory history;

  explicit Setup(std::uint64_t records_per_field = 1) {
    Parameters p = new_default_field_registry(time.timestamp_at_block(1000));
    std::vector<std::string> names = {"a.b.c", "x.y", "p.q", "r.s", "a.b"};
    for (int i = 0; i < 995; ++i) names.push_back("f.m" + std::to_string(i));
    (void)p.registry.add_agent("a");
    for (const char* protocol : {"b", "x", "p", "r", "a", "f"})
      (void)p.registry.add_protocol(protocol, std::make_unique<AnyNameParser>(), std::make_unique<AnyNameParser>());
    params = seal_parameters(std::move(p));
    for (const auto& n : names) {
      auto& list = history[params.parse_simulation_field(n).value()];
      for (std::uint64_t b = kLast + 1 - records_per_field; b <= kLast; ++b)
        list.push_back(MetricRecord{b, Decimal::from_u64(b % 7)});
    }
  }
  EvalContext at(std::uint64_t block) const { return EvalContext{time, block, params, history}; }
};

// Evaluates one initialised condition at the block after the last record.
void evaluate_repeatedly(benchmark::State& state, const Setup& setup, const char* text) {
  ConditionState cond = ConditionState::uninit(text);
  if (!initialize_condition(cond, setup.params)) state.SkipWithError("condition does not check");
  const EvalContext ctx = setup.at(kLast + 1);
  for (auto _ : state) {
    auto r = evaluate_condition(cond, setup.params, ctx);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EvaluateCondition(benchmark::State& state) {
  static const Setup setup;
  evaluate_repeatedly(state, setup,
                      state.range(0) == 0 ? "a.b.c > 1 AND x.y < 2" : "(p.q - 1) * 2 >= max(r.s, 0.5)");
}
BENCHMARK(BM_EvaluateCondition)->Arg(0)->Arg(1);

void BM_HistoryLookups(benchmark::State& state) {
  static const Setup setup;
  const SimulationField a = setup.params.parse_simulation_field("a.b.c").value();
  const SimulationField b = setup.params.parse_simulation_field("x.y").value();
  for (auto _ : state) {
    auto x = setup.history.find(a);
    auto y = setup.history.find(b);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryLookups);

void BM_WindowMean(benchmark::State& state) {
  static const Setup setup(10'000);
  evaluate_repeatedly(state, setup, "mean of a.b between t=t-days(7) and t > 0");
}
BENCHMARK(BM_WindowMean);

std::string at_depth_limit() {
  // 46 right-nested powers below a comparison: the deepest tree accepted.
  std::string s = "a.b";
  for (int i = 0; i < 23; ++i) s += " ^ x.y";
  return "(" + s + ") > 1 AND " + s + " < 2";
}

void BM_ParseAndCheck(benchmark::State& state) {
  static const Setup setup;
  static const std::string texts[] = {
      "a.b.c > 1 AND (p.q - 1) * 2 >= max(r.s, 0.5) OR NOT x.y <= 3",  // 60 bytes
      "a.b.c > 1 AND (p.q - 1) * 2 >= max(r.s, 0.5) OR NOT x.y <= ",   // fails at the end
      at_depth_limit(),
  };
  const std::string& text = texts[state.range(0)];
  for (auto _ : state) {
    auto r = parse_and_check_condition(text, setup.params);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndCheck)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
