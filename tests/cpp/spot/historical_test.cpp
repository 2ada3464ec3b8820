// The historical oracle on the in-memory data source: the fetch ranges its
// cache asks for, the floor lookup of rates, merging (a held rate beats a
// fetched one), and failed fetches fetched again.
#include <chrono>

#include <gtest/gtest.h>

#include "spot/error.hpp"
#include "spot/historical.hpp"
#include "spot_test_support.hpp"

namespace dva::spot {
namespace historical_test {

using test::pair;

const Address kPool = test::address(42);

HistoricalPoolInfo pool_info() {
  HistoricalPoolInfo info;
  info.tokens = pair("WETH", "USDC");
  info.pool_address = kPool;
  return info;
}

clock::UniswapV3PoolExchangeRateRowData row(std::uint64_t block, double rate) {
  return {UtcTime::from_unix(test::block_time(block)).value(), block, rate};
}

HistoricalSpotOracle oracle_on(const std::shared_ptr<test_support::MemoryDataSource>& source,
                               const clock::SimulationTime& time) {
  return HistoricalSpotOracle::with_pool(time, pool_info(), source, engine::StateRuntime::instance().value());
}

std::string range_call(std::uint64_t from, std::uint64_t to) {
  return "uniswap_v3_pool_exchange_rate(" + kPool.lower_text() + ", BlockNumber(" + std::to_string(from) +
         "), BlockNumber(" + std::to_string(to) + "), None, None)";
}

TEST(HistoricalSpotOracle, TheFirstFetchCoversTheBlockBeforeTheStartForOneChunk) {
  struct Case {
    const char* name;
    clock::SimulationTime time;
    std::uint64_t from;
    std::uint64_t to;
  };
  const Case cases[] = {
      {"start 1000", test::simulated(1000), 999, 100998},
      {"start 1000, stop 5000", test::simulated(1000, 5000), 999, 5000},
      {"start 0", test::simulated(0), 0, 99999},
  };
  for (const Case& c : cases) {
    auto source = std::make_shared<test_support::MemoryDataSource>();
    source->exchange_rates[kPool] = {};
    HistoricalSpotOracle o = oracle_on(source, c.time);
    ASSERT_TRUE(o.update(c.time, c.time.start_block.value).ok()) << c.name;  // waits for the first fetch
    EXPECT_EQ(source->calls(), std::vector<std::string>{range_call(c.from, c.to)}) << c.name;
  }
}

TEST(HistoricalSpotOracle, RateAtTakesTheBlockOrTheNearestBelow) {
  auto source = std::make_shared<test_support::MemoryDataSource>();
  source->exchange_rates[kPool] = {row(30, 3.0), row(10, 1.0), row(20, 2.0), row(20, 9.0)};
  const clock::SimulationTime time = test::simulated(1);
  HistoricalSpotOracle o = oracle_on(source, time);
  auto empty = o.rate_at(20);
  ASSERT_FALSE(empty.ok());
  // The pool's own order, whatever order the pair was configured in.
  EXPECT_EQ(empty.error().message(), "Spot error: No data source found for pair WETH/USDC");
  ASSERT_TRUE(o.update(time, 1).ok());
  struct Case {
    std::uint64_t block;
    double rate;
  };
  // Rows of one block: the first in the data set's order gives its rate.
  const Case cases[] = {{20, 2.0}, {25, 2.0}, {35, 3.0}, {5, 1.0}, {10, 1.0}, {0, 1.0}};
  for (const Case& c : cases) EXPECT_EQ(o.rate_at(c.block).value(), c.rate) << c.block;
  EXPECT_EQ(o.rates.entries.size(), 3u);
}

TEST(HistoricalSpotOracle, RateAtAgreesWithAScanOverTablesOfEverySize) {
  // The rate of the last entry at or below the block, else of the first: a
  // plain scan states it, over tables of 1 to 40 entries with uneven gaps and
  // every block from below the first entry to past the last.
  for (std::uint64_t size = 1; size <= 40; ++size) {
    HistoricalSpotOracle o;
    std::uint64_t b = 3;
    for (std::uint64_t k = 0; k < size; ++k) {
      o.rates.entries.emplace_back(b, UtcTime{}, StoredF64(static_cast<double>(k)));
      b += 1 + (k * 7) % 5;
    }
    for (std::uint64_t block = 0; block <= b + 1; ++block) {
      double scanned = std::get<2>(o.rates.entries.front()).value;
      for (const RateEntry& e : o.rates.entries)
        if (std::get<0>(e) <= block) scanned = std::get<2>(e).value;
      EXPECT_EQ(o.rate_at(block).value(), scanned) << size << " entries, block " << block;
    }
  }
}

TEST(HistoricalSpotOracle, AHeldRateBeatsAFetchedOneForTheSameBlock) {
  ExchangeRates held = ExchangeRates::from_rows({row(10, 1.0), row(20, 2.0)});
  held.extend(ExchangeRates::from_rows({row(20, 7.0), row(15, 1.5), row(30, 3.0)}));
  ASSERT_EQ(held.entries.size(), 4u);
  const double rates[] = {1.0, 1.5, 2.0, 3.0};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(std::get<2>(held.entries[i]).value, rates[i]) << i;
}

TEST(HistoricalSpotOracle, APoolWithoutSeriesFailsWithItsAsset) {
  auto source = std::make_shared<test_support::MemoryDataSource>();
  const clock::SimulationTime time = test::simulated(1);
  HistoricalSpotOracle o = oracle_on(source, time);
  source->exchange_rates.erase(kPool);
  auto r = o.update(time, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Vediduzo error: no pool for Asset { address: " + kPool.lower_text() + " }");
}

TEST(HistoricalSpotOracle, AFailedFetchKeepsTheRatesAndIsFetchedAgain) {
  for (const bool throws : {false, true}) {
    auto source = std::make_shared<test_support::MemoryDataSource>();
    source->exchange_rates[kPool] = {row(1, 1.0)};
    if (throws)
      source->throw_text = "worker lost";
    else
      source->failure = ChainedError("connection refused");
    const clock::SimulationTime time = test::simulated(1);
    HistoricalSpotOracle o = oracle_on(source, time);
    auto r = o.update(time, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), throws ? "Async: worker lost" : "Generic error: connection refused");
    EXPECT_TRUE(o.rates.entries.empty());
    EXPECT_EQ(o.cache.cached_up_to, 0u);
    source->failure.reset();
    source->throw_text.reset();
    ASSERT_TRUE(o.update(time, 1).ok());
    EXPECT_EQ(o.rate_at(1).value(), 1.0);
    // From the same first block; the end runs a chunk past the block asked.
    EXPECT_EQ(source->calls(), (std::vector<std::string>{range_call(0, 99999), range_call(0, 100000)}));
    EXPECT_EQ(o.cache.cached_up_to, 100001u);
  }
}

TEST(HistoricalSpotOracle, TheRunWaitsOnlyForAFetchWhoseRangeItHasReached) {
  auto source = std::make_shared<test_support::MemoryDataSource>();
  source->exchange_rates[kPool] = {row(5, 5.0)};
  source->delay = std::chrono::milliseconds(50);
  const clock::SimulationTime time = test::simulated(1);
  HistoricalSpotOracle o = oracle_on(source, time);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(o.update(time, 1).ok());  // the first fetch's range begins at block 0: waited for
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40));
  EXPECT_EQ(o.rate_at(1).value(), 5.0);
  // The next chunk starts at once, in the background; the run does not wait for it.
  ASSERT_TRUE(o.update(time, 2).ok());
  ASSERT_TRUE(o.cache.current_task.has_value());
  EXPECT_EQ(o.cache.current_task->start_block, 100000u);
  EXPECT_EQ(o.cache.current_task->stop_block, 200000u);
  const auto second = std::chrono::steady_clock::now();
  ASSERT_TRUE(o.update(time, 3).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(40));
  ASSERT_TRUE(o.update(time, 100000).ok());  // reached: waited for and collected
  EXPECT_EQ(o.cache.cached_up_to, 200000u);
}

}  // namespace historical_test
}  // namespace dva::spot
