// Metric keys on the hot path.
//
// BM_SimulationFieldLookup: finding a metric key in a 1,000-key map of agent
// fields with options (ConfigField with a token and a position, on a pool
// protocol), the probe key an equal but separately built key, so the lookup
// hashes and compares through the field objects. Throughput (independent
// lookups in a loop); goal: at most 25 ns each. Baseline: BM_IdentifierLookup,
// the same map keyed by the agent's name alone.
//
// BM_ParseField: a two-option metric name resolved from its text through the
// registry (composed-name parser, then the configured parser with option
// matching and whitelist lookup). Goal: at least 1 M names/s. Baseline:
// BM_ParseComposedName, the composed-name parser alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/composed_identifier.hpp"
#include "fields/config_parser.hpp"
#include "fields/metric_config.hpp"
#include "fields/options.hpp"
#include "fields/registry.hpp"
#include "engine/keys.hpp"
#include "revertible/map.hpp"

namespace {

using namespace dva;
using namespace dva::fields;

constexpr std::size_t kKeys = 1'000;

SimulationField agent_key(std::size_t i) {
  ConfigField f;
  f.index = 2;
  f.options.emplace_back(WhitelistIndex{i % 2});
  f.options.emplace_back(ArcStr("position_" + std::to_string(i % 10)));
  return SimulationField::agent_protocol_field(DynField::make(std::move(f)), IdentifierOrAddress::parse("pool").value(),
                                               Identifier::parse("agent_" + std::to_string(i / 10)).value());
}

void BM_SimulationFieldLookup(benchmark::State& state) {
  rev::HashMap<SimulationField, std::uint64_t> map;
  std::vector<SimulationField> probes;
  for (std::size_t i = 0; i < kKeys; ++i) {
    map.insert_unrecorded(agent_key(i), i);
    probes.push_back(agent_key((i * 7919) % kKeys));
  }
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.get(probes[n]));
    if (++n == kKeys) n = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SimulationFieldLookup);

void BM_IdentifierLookup(benchmark::State& state) {
  rev::HashMap<Identifier, std::uint64_t, engine::IdentifierKeyHash> map;
  std::vector<Identifier> probes;
  for (std::size_t i = 0; i < kKeys; ++i) {
    map.insert_unrecorded(Identifier::parse("agent_" + std::to_string(i)).value(), i);
    probes.push_back(Identifier::parse("agent_" + std::to_string((i * 7919) % kKeys)).value());
  }
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.get(probes[n]));
    if (++n == kKeys) n = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_IdentifierLookup);

constexpr const char* kName = "alice.pool.token_amount:{position=\"p1\", \"WETH\"}";

void BM_ParseField(benchmark::State& state) {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  if (!r.add_agent("alice").ok() || !add_uniswap_v3_protocol(r, "pool", "USDC", "WETH").ok()) {
    state.SkipWithError("registry not built");
    return;
  }
  for (auto _ : state) {
    auto id = parse_composed_identifier(kName);
    auto key = r.parse_field(id.value());
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseField);

void BM_ParseComposedName(benchmark::State& state) {
  for (auto _ : state) {
    auto id = parse_composed_identifier(kName);
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseComposedName);

// A name of many distinct named options (t0=x, t1=x, ...) matched to a
// field's declared ones and refused for the least unknown one, per option
// written: flat in the number of options when matching is linear.
// Throughput over one dependency chain per name. Baseline: BM_ParseComposedName.
void BM_MatchManyOptions(benchmark::State& state) {
  std::string text = "alice.pool.wallet_holdings:{token=WETH";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += ",t" + std::to_string(i) + "=x";
  text += "}";
  const ComposedIdentifier id = parse_composed_identifier(text).value();
  for (auto _ : state) {
    OptionMatcher m(id);
    benchmark::DoNotOptimize(m.take("token", true, 0));
    benchmark::DoNotOptimize(m.finish());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MatchManyOptions)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
