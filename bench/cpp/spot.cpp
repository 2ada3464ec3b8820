// Costs of the spot oracle's per-block work, one core, throughput:
// - BM_ProcessStep/{0,1,2}: one WGN, GBM or OU step including the block's time
//   on the 12-second clock (goal: 20 M steps/s each), against BM_NormalDraw,
//   the shock alone (the baseline every step pays);
// - BM_AdvanceBlockProcesses: one block's advance of 10 stochastic pairs
//   (goal: under 1 us);
// - BM_GetSpotDirect and BM_GetSpotPath: a configured pair's price and a price
//   through a three-token path (goals: 20 ns and 60 ns), each query a hash
//   lookup by two borrowed symbols;
// - BM_RateAt: the recorded rate at a block among 100,000 rates (goal: 50 ns),
//   a bisection over the table, for blocks asked at random and in order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/ziggurat.hpp"
#include "spot/oracle.hpp"

namespace {

using namespace dva;
using namespace dva::spot;

clock::SimulationTime chain() { return clock::SimulationTime{}; }

TokenSymbolPair pair_of_texts(const std::string& a, const std::string& b) {
  return TokenSymbolPair{TokenSymbol::literal(a), TokenSymbol::literal(b)};
}

RandomProcess process_of_kind(int kind) {
  const std::int64_t start = clock::SimulationBlockProvider::kGenesisUnixSeconds;
  switch (kind) {
    case 0: {
      WGNProcessConfigCalibrated c;
      c.s0 = 1.0;
      c.mean = 1.0;
      c.vol = 0.1;
      return new_wgn_process(kProcessSeed, c, start);
    }
    case 1: {
      GBMProcessConfigCalibrated c;
      c.s0 = 2000.0;
      c.mean = 0.05;
      c.vol = 0.6;
      return new_gbm_process(kProcessSeed, c, start);
    }
    default: {
      OUProcessConfig c;
      c.s0 = 1.0;
      c.mean = 0.5;
      c.vol = 0.2;
      return OUProcess{c, start};
    }
  }
}

void BM_NormalDraw(benchmark::State& state) {
  Pcg64 rng = seed_generator(42);
  for (auto _ : state) benchmark::DoNotOptimize(sample_standard_normal(rng));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalDraw);

void BM_ProcessStep(benchmark::State& state) {
  RandomProcess process = process_of_kind(static_cast<int>(state.range(0)));
  NormalProcess normal = new_normal_process();
  const clock::SimulationTime time = chain();
  std::uint64_t block = 0;
  for (auto _ : state) {
    step_price_process(process, normal, time, ++block);
    benchmark::DoNotOptimize(process);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessStep)->Arg(0)->Arg(1)->Arg(2);

SpotOracle oracle_of_stochastic_pairs(int n) {
  SpotOracle o;
  o.numeraire = TokenSymbol::literal("USD");
  for (int i = 0; i < n; ++i) {
    StochasticSpotOracle s;
    const TokenSymbolPair p = pair_of_texts(std::string("T").append(std::to_string(i)), "USD");
    s.info = CustomPoolInfo{p, {18, 6}};
    s.process = process_of_kind(i % 3);
    o.processes.insert_or_assign(p, std::move(s));
  }
  return o;
}

void BM_AdvanceBlockProcesses(benchmark::State& state) {
  SpotOracle o = oracle_of_stochastic_pairs(10);
  const clock::SimulationTime time = chain();
  std::uint64_t block = 0;
  for (auto _ : state) benchmark::DoNotOptimize(o.advance_block_processes(time, ++block));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdvanceBlockProcesses);

SpotOracle chain_oracle() {
  SpotOracle o = oracle_of_stochastic_pairs(2);  // T0/USD and T1/USD
  o.paths.insert_or_assign(pair_of_texts("T0", "T1"),
                           {TokenSymbol::literal("T0"), TokenSymbol::literal("USD"), TokenSymbol::literal("T1")});
  return o;
}

void BM_GetSpotDirect(benchmark::State& state) {
  const SpotOracle o = chain_oracle();
  const TokenSymbol base = TokenSymbol::literal("T0");
  const TokenSymbol quote = TokenSymbol::literal("USD");
  const clock::SimulationTime time = chain();
  for (auto _ : state) benchmark::DoNotOptimize(o.get_spot(base, quote, time, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSpotDirect);

void BM_GetSpotPath(benchmark::State& state) {
  const SpotOracle o = chain_oracle();
  const TokenSymbol base = TokenSymbol::literal("T0");
  const TokenSymbol quote = TokenSymbol::literal("T1");
  const clock::SimulationTime time = chain();
  for (auto _ : state) benchmark::DoNotOptimize(o.get_spot(base, quote, time, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSpotPath);

// Arg: the distance between consecutive blocks asked for: 7919 jumps around
// the table (each probe a likely cache miss), 1 walks it block by block as a
// run does.
void BM_RateAt(benchmark::State& state) {
  HistoricalSpotOracle h;
  for (std::uint64_t b = 0; b < 100'000; ++b) h.rates.entries.emplace_back(b * 3, UtcTime{}, StoredF64(1.0 + b));
  const auto stride = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t k = 0;
  double out = 0.0;
  for (auto _ : state) {
    k = (k + stride) % 300'000;
    benchmark::DoNotOptimize(h.try_rate_at(k, out));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RateAt)->Arg(7919)->Arg(1);

}  // namespace
