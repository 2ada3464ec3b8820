// The cost of a condition that aggregates over a window of the run's
// history. One custom WETH/USDC pool and one agent whose event falls due at
// every block for 1,000,000 blocks of the 12-second chain (about 139 days),
// buying and selling a little WETH under a condition on the pool's tick:
//
//   Arg(0): "weth_usdc.current_tick > -900000", a plain read (the baseline);
//   Arg(1): "mean of weth_usdc.current_tick between t=t-days(1) and t >
//           -900000", a mean over the last 7,200 or so recorded blocks.
//
// Each run is one dependency chain on one thread, so the reported time is
// the run's latency; "us_per_evaluation" is the run's CPU time per block in
// microseconds (one evaluation a block, with the block's swaps). The difference between the two arguments is the
// price of the window. "rss_mb_at_100k" and "rss_mb_at_end" are the
// process's resident size after 100,000 blocks (the day's window long full)
// and at the end: flat memory shows as equal figures. "kept_records" is the
// length of the tick's kept history at the end (a day of blocks and two).
// Building is not timed. Figures (one pinned core, g++ 12 release, machine
// load about 5 on 8 cores, CPU time): 2.4 µs a block with the plain read,
// 60 µs with the one-day mean (94 µs before the records' order was checked
// by iterator instead of by index into the deque), so about 58 µs to
// evaluate a mean over 7,200 records, most of it turning each record's
// decimal into a float; 14.3 MB resident after 100,000 blocks and at the
// end, 7,202 records kept.
#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "config/document.hpp"
#include "run_tokens.hpp"
#include "simulator/assembly.hpp"
#include "simulator/core_observables.hpp"
#include "simulator/run_loop.hpp"
#include "uniswap_v3/factory/factory.hpp"

namespace dva {
namespace {

constexpr std::uint64_t kBlocks = 1'000'000;
constexpr std::int64_t kStart = 1'699'999'993;  // a block boundary of the 12-second chain

std::string document(const std::string& condition, std::uint64_t blocks = kBlocks) {
  const std::string end = std::to_string(kStart + 12 * static_cast<std::int64_t>(blocks - 1));
  const std::string action = R"({"action_name": "swap", "protocol_id": "weth_usdc", "condition": ")" + condition +
                             R"(", "name": "swap", "args": )";
  return R"({"version": "1.0.0",
    "common": {"timestamp_start": )" + std::to_string(kStart) + R"(, "timestamp_end": )" + end + R"(,
               "numeraire": "USDC", "block_step_metrics": 1000000, "collect_all_observables": false},
    "agents": [{"name": "trader", "wallet": {"WETH": 100000, "USDC": 200000000},
                "strategy": {"continuous_events": [{"timestamp": )" + std::to_string(kStart) + R"(, "name": "trade",
                  "frequency": 1, "actions": [)" + action + R"({"amount0_in": 0.01}}, )" + action +
         R"({"amount1_in": 20}}]}]}}],
    "spot": {"spot_list": [{"name": "WETH/USDC", "custom": {"timestamps": [)" + std::to_string(kStart) + ", " + end +
         R"(], "path": [2000, 2000]}}]},
    "simulation_environment": {"seed": 1, "tokens_info": {"WETH": {"decimals": 18}, "USDC": {"decimals": 6}},
      "protocols_to_simulate": {"uniswap_v3": {"initial_state": {"custom_state": {"pools": [
        {"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC", "fee_tier": 0.003,
         "initial_balance": {"amount": 100000, "unit": "token0"}}]}}}}}})";
}

// The simulator of the document, or nothing with the state skipped.
std::optional<simulator::Simulator> built(benchmark::State& state, const std::string& condition,
                                          std::uint64_t blocks = kBlocks) {
  auto doc = config::read_config_json(document(condition, blocks));
  if (!doc) {
    state.SkipWithError(("the document does not read: " + doc.error().message).c_str());
    return std::nullopt;
  }
  wallet::set_token_info_source(std::make_shared<bench_support::RunTokens>());
  auto sim = simulator::build_simulator(doc.value(), {std::make_shared<uv3::UniswapV3Factory>()});
  if (!sim) {
    state.SkipWithError(("the simulator does not build: " + sim.error().error.chain_text()).c_str());
    return std::nullopt;
  }
  return std::move(sim).value();
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void BM_WindowedConditionEveryBlock(benchmark::State& state) {
  const std::string condition = state.range(0) == 0
                                    ? "weth_usdc.current_tick > -900000"
                                    : "mean of weth_usdc.current_tick between t=t-days(1) and t > -900000";
  double at_100k = 0, at_end = 0, seconds = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<simulator::Simulator> sim = built(state, condition);
    if (!sim) break;
    state.ResumeTiming();
    const double began = thread_seconds();
    std::uint64_t blocks = 0;
    const auto pause = [&blocks] { return ++blocks % 100'000 == 0; };
    while (true) {
      auto r = simulator::simulation_run_loop(*sim, pause);
      if (!r.ok() && r.error().message() == simulator::kRunInterrupted) {
        if (blocks == 100'000) at_100k = resident_mb();
        continue;
      }
      if (!r.ok()) {
        state.SkipWithError(r.error().chain_text().c_str());
        break;
      }
      if (!r.value()) break;
    }
    seconds = thread_seconds() - began;
    at_end = resident_mb();
    for (const auto& g : sim->generators) {
      if (const auto* core = dynamic_cast<const simulator::CoreObservables*>(g.get())) {
        for (const auto& entry : core->history) kept = entry.second.size();
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks));
  state.counters["us_per_evaluation"] = seconds * 1e6 / static_cast<double>(kBlocks);
  state.counters["rss_mb_at_100k"] = at_100k;
  state.counters["rss_mb_at_end"] = at_end;
  state.counters["kept_records"] = static_cast<double>(kept);
}
BENCHMARK(BM_WindowedConditionEveryBlock)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// Time per block of a run whose condition is evaluated at every block, for
// runs of 3, 10 and 30 days (21,600, 72,000 and 216,000 blocks): a cost that
// does not grow with the history shows as the same "us_per_block" for the
// three lengths. Arg(0) picks the condition:
//   0: "max of weth_usdc.current_tick between t=0 and t", a window from the
//      start, which holds the whole history;
//   1: "mean of weth_usdc.current_tick between t=t-days(1) and t", a
//      sliding day (about 7,200 records);
//   2: "volatility of weth_usdc.current_tick between t=t-days(7) and t", a
//      daily function over a sliding week;
//   3: "max of weth_usdc.current_tick between t=t-days(7) and t", the
//      highest of a sliding week's records (about 50,400);
//   4: "return of weth_usdc.current_tick between t=t-days(7) and t", from
//      the first to the last of them.
// Arg(1) is the run's length in days. The figure is CPU time per block of
// the whole run (the block's swaps included), one dependency chain on one
// thread, so a latency; building is not timed. Figures in µs a block for
// 3, 10 and 30 days (one pinned core, g++ 12 release, machine load about 30
// on 8 cores, CPU time): reading the records afresh at each evaluation,
// max from the start 97, 370, 1,212; one-day mean 67, 76, 65; seven-day
// volatility 392, 1,317 (30 days not run: about 4 ms a block). With what
// evaluation keeps between blocks: max 3.9, 3.3, 3.2; mean 11.2, 13.4,
// 14.9 (the sliding day's sum still adds its 7,200 values); volatility 2.7,
// 3.9, 3.8. With the sliding windows' minimum and maximum kept as they
// move, their ends found by bisection and a sum of ticks kept while exact
// (machine load about 17-20): mean 3.4, 3.5, 3.6; seven-day max 3.4, 3.5,
// 4.6; seven-day return 3.4, 3.3, 3.9 (reading the week's records, about
// 59 µs a block once the week is full).
void BM_ConditionOverDays(benchmark::State& state) {
  static const char* const kConditions[] = {
      "max of weth_usdc.current_tick between t=0 and t > -900000",
      "mean of weth_usdc.current_tick between t=t-days(1) and t > -900000",
      "volatility of weth_usdc.current_tick between t=t-days(7) and t > -1",
      "max of weth_usdc.current_tick between t=t-days(7) and t > -900000",
      "return of weth_usdc.current_tick between t=t-days(7) and t > -1",
  };
  const std::string condition = kConditions[state.range(0)];
  const auto blocks = static_cast<std::uint64_t>(state.range(1)) * 7200;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<simulator::Simulator> sim = built(state, condition, blocks);
    if (!sim) break;
    state.ResumeTiming();
    const double began = thread_seconds();
    while (true) {
      auto r = simulator::simulation_run_loop(*sim, [] { return false; });
      if (!r.ok()) {
        state.SkipWithError(r.error().chain_text().c_str());
        break;
      }
      if (!r.value()) break;
    }
    seconds = thread_seconds() - began;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks));
  state.counters["us_per_block"] = seconds * 1e6 / static_cast<double>(blocks);
}
BENCHMARK(BM_ConditionOverDays)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {3, 10, 30}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace dva
