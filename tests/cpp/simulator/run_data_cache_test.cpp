// The data cache of a historical price inside whole runs, on a slow
// in-memory source: the run goes on while the next chunk loads, a failed
// fetch fails the step and leaves the cache's position, and a restored run
// fetches from its stored position on first use, ending as an uninterrupted
// run does.
//
// The run: blocks 1..160,000, an agent event every 50,000 blocks and an
// observation at the same blocks, so the steps visit 1, 50,001, 100,001 and
// 150,001. Rates are recorded at blocks 0, 100,000 and 150,000.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "simulator/core_observables.hpp"
#include "simulator/saved_state.hpp"
#include "simulator_test_support.hpp"
#include "spot/builder.hpp"
#include "spot/historical.hpp"
#include "spot/spot_test_support.hpp"

namespace dva::simulator {
namespace run_data_cache_test {

using namespace testing;

const Address kPool = spot::test::address(91);

clock::UniswapV3PoolExchangeRateRowData rate_row(std::uint64_t block, double rate) {
  return {UtcTime::from_unix(spot::test::block_time(block)).value(), block, rate};
}

std::shared_ptr<test_support::MemoryDataSource> source() {
  auto s = spot::test::process_source();
  s->exchange_rates[kPool] = {rate_row(0, 1.0), rate_row(100'000, 2.0), rate_row(150'000, 3.0)};
  return s;
}

std::string range_call(std::uint64_t from, std::uint64_t to) {
  return "uniswap_v3_pool_exchange_rate(" + kPool.lower_text() + ", BlockNumber(" + std::to_string(from) +
         "), BlockNumber(" + std::to_string(to) + "), None, None)";
}

// The calls the source got after the first `skip`.
std::vector<std::string> calls_after(std::size_t skip) {
  const std::vector<std::string> all = spot::test::process_source()->calls();
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end());
}

Simulator historical_run() {
  Simulator sim = simulator_over(1, 160'000, sealed_knowing({}));
  sim.shared_state.protocols.clear_unrecorded();  // the ledger has no stored form
  sim.shared_state.protocol_states.clear_unrecorded();
  sim.observe_all_interval = 50'000;
  spot::HistoricalPoolInfo info;
  info.tokens = spot::test::pair("WETH", "USDC");
  info.pool_address = kPool;
  spot::SpotOracleBuilder b;
  b.numeraire = TokenSymbol::literal("USDC");
  b.processes.push_back(spot::HistoricalSpotOracle::with_pool(sim.time, info, clock::data_source_instance().value(),
                                                              engine::StateRuntime::instance().value()));
  sim.shared_state.spot_oracle = engine::Opaque<spot::SpotOracle>::make(spot::build_spot_oracle(std::move(b)).value());
  Agent waker;
  waker.name = Identifier::literal("waker");
  waker.events.push_back(AgentEvent{ArcStr("wake"), BlockNumber{1}, 50'000, {}, {}});
  sim.generators.push_back(std::make_unique<CoreObservables>(std::vector<Agent>{std::move(waker)}));
  return sim;
}

spot::HistoricalSpotOracle& oracle_of(Simulator& sim) {
  auto* pair = sim.shared_state.spot_oracle->processes.find(spot::test::sym("WETH"), spot::test::sym("USDC"));
  if (pair == nullptr) dva::stop("no historical pair");
  return std::get<spot::HistoricalSpotOracle>(*pair);
}

std::uint64_t step(Simulator& sim) {
  auto r = simulation_run_loop(sim);
  if (!r) dva::stop("step failed: " + r.error().chain_text());
  if (!r.value()) return 0;
  return r.value()->block;
}

TEST(RunDataCache, TheRunGoesOnWhileTheNextChunkLoads) {
  auto s = source();
  s->delay = std::chrono::milliseconds(300);
  const std::size_t before = s->calls().size();
  Simulator sim = historical_run();
  EXPECT_EQ(step(sim), 1u);  // the first chunk covers block 0: waited for
  EXPECT_EQ(oracle_of(sim).cache.cached_up_to, 100'000u);
  EXPECT_EQ(step(sim), 50'001u);
  // The step came back with the next chunk still loading.
  ASSERT_TRUE(oracle_of(sim).cache.current_task.has_value());
  EXPECT_FALSE(oracle_of(sim).cache.current_task->handle.is_finished());
  EXPECT_EQ(oracle_of(sim).cache.current_task->start_block, 100'000u);
  EXPECT_EQ(oracle_of(sim).cache.current_task->stop_block, 160'001u);  // cut at the stop block
  EXPECT_EQ(step(sim), 100'001u);
  EXPECT_EQ(oracle_of(sim).rate_at(100'001).value(), 2.0);
  EXPECT_EQ(step(sim), 150'001u);
  EXPECT_EQ(step(sim), 0u);
  EXPECT_EQ(oracle_of(sim).rate_at(160'000).value(), 3.0);
  // Nothing is fetched past the stop block.
  EXPECT_EQ(calls_after(before), (std::vector<std::string>{range_call(0, 99'999), range_call(100'000, 160'000)}));
  s->delay = std::chrono::milliseconds(0);
}

TEST(RunDataCache, AFailedFetchFailsTheStepAndIsFetchedAgain) {
  auto s = source();
  const std::size_t before = s->calls().size();
  Simulator sim = historical_run();
  EXPECT_EQ(step(sim), 1u);
  // The next chunk, started by the next step, fails; slowly enough that the
  // step starting it does not find it finished.
  s->delay = std::chrono::milliseconds(300);
  s->failure = ChainedError("connection refused");
  EXPECT_EQ(step(sim), 50'001u);
  auto failed = simulation_run_loop(sim);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().chain_text().find("Generic error: connection refused"), std::string::npos)
      << failed.error().chain_text();
  EXPECT_EQ(sim.current_block, 100'001u) << "the failing block is redone";
  EXPECT_EQ(oracle_of(sim).cache.cached_up_to, 100'000u);
  EXPECT_FALSE(oracle_of(sim).cache.current_task.has_value());
  s->failure.reset();
  s->delay = std::chrono::milliseconds(0);
  EXPECT_EQ(step(sim), 100'001u);
  EXPECT_EQ(oracle_of(sim).rate_at(100'001).value(), 2.0);
  EXPECT_EQ(calls_after(before), (std::vector<std::string>{range_call(0, 99'999), range_call(100'000, 160'000),
                                                           range_call(100'000, 160'000)}));
}

TEST(RunDataCache, ARestoredRunFetchesFromItsStoredPositionOnFirstUse) {
  auto s = source();
  Simulator whole = historical_run();
  while (step(whole) != 0) {
  }
  const double last_rate = oracle_of(whole).rate_at(160'000).value();

  s->delay = std::chrono::milliseconds(300);
  Simulator first = historical_run();
  EXPECT_EQ(step(first), 1u);
  EXPECT_EQ(step(first), 50'001u);
  ASSERT_TRUE(oracle_of(first).cache.current_task.has_value()) << "a fetch in flight, which is not saved";
  s->delay = std::chrono::milliseconds(0);
  const std::string saved = simulator_to_json(first);
  auto restored = simulator_from_json(saved);
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  EXPECT_FALSE(oracle_of(*restored).cache.current_task.has_value());
  EXPECT_EQ(oracle_of(*restored).cache.cached_up_to, 100'000u);
  // The original's fetch ends on its own; only the restored run's calls count.
  while (!oracle_of(first).cache.current_task->handle.is_finished()) std::this_thread::yield();
  const std::size_t before = s->calls().size();
  EXPECT_EQ(step(*restored), 100'001u);
  EXPECT_EQ(calls_after(before), std::vector<std::string>{range_call(100'000, 160'000)});
  while (step(*restored) != 0) {
  }
  EXPECT_EQ(oracle_of(*restored).rate_at(160'000).value(), last_rate);
  EXPECT_EQ(restored->current_block, whole.current_block);
}

// A state saved where a block's recorded rates failed to arrive, before any
// of its calls answered, reads back and goes on as the unbroken run: with
// the agents' generator asked first, and with no generator at all (nothing
// there answers the block's fields).
TEST(RunDataCache, AStateSavedAtAFailedFetchReadsAndGoesOnAsTheUnbrokenRun) {
  struct Case {
    const char* name;
    bool generators;
  };
  for (const Case c : {Case{"the agents' generator", true}, Case{"no generator", false}}) {
    auto s = source();
    const auto made = [&c] {
      Simulator sim = historical_run();
      if (!c.generators) sim.generators.clear();
      return sim;
    };
    Simulator whole = made();
    std::vector<std::uint64_t> unbroken;
    for (std::uint64_t b = step(whole); b != 0; b = step(whole)) unbroken.push_back(b);

    Simulator first = made();
    std::vector<std::uint64_t> visited{step(first)};
    s->delay = std::chrono::milliseconds(300);
    s->failure = ChainedError("connection refused");
    visited.push_back(step(first));
    ASSERT_FALSE(simulation_run_loop(first).ok()) << c.name;
    s->failure.reset();
    s->delay = std::chrono::milliseconds(0);
    auto restored = simulator_from_json(simulator_to_json(first));
    ASSERT_TRUE(restored.ok()) << c.name << ": " << restored.error().message;
    for (std::uint64_t b = step(*restored); b != 0; b = step(*restored)) visited.push_back(b);
    EXPECT_EQ(visited, unbroken) << c.name;
    EXPECT_EQ(oracle_of(*restored).rate_at(160'000).value(), oracle_of(whole).rate_at(160'000).value()) << c.name;
    EXPECT_EQ(restored->current_block, whole.current_block) << c.name;
  }
}

}  // namespace run_data_cache_test
}  // namespace dva::simulator
