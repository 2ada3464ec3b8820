// Building a run's simulation time from its interval on an in-memory data
// source: which provider, which blocks, how many data calls, and every
// failure as an error returned to the builder.
#include <gtest/gtest.h>

#include "clock/time_builder.hpp"
#include "memory_data_source.hpp"

namespace dva::clock {
namespace time_builder_test {

using test_support::MemoryDataSource;

// Builds simulation times from block or time bounds and checks the provider, the start and stop
// blocks and the calls the data source saw. A test fills the in-memory source inside a Slots, then
// calls build, which hands the runtime and data source slots to simulation_time_from_bounds. Block
// bounds fetch rows in both modes, whereas time bounds fetch in a backtest and are worked out by
// the 12 s rule in a simulation. The source has to be filled before build, because the fetch
// happens there.
UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }
// Negative seconds step back in time, which the last failure case uses to ask for an interval
// before the first block.
UtcTime plus_seconds(UtcTime t, std::int64_t s) { return t.plus_seconds(s).value(); }

const UtcTime kT = at("2023-01-01T00:00:11Z");

// Blocks first..last, 12 s apart from kT at block `first`.
std::vector<BlockInfo> chain(std::uint64_t first, std::uint64_t last) {
  std::vector<BlockInfo> out;
  // The last block is included, so chain(400, 700) gives 301 blocks and block 402 stands at kT +
  // 24 s. The subtraction cannot wrap, as b starts at first.
  for (std::uint64_t b = first; b <= last; ++b)
    out.push_back(BlockInfo{b, plus_seconds(kT, 12 * static_cast<std::int64_t>(b - first))});
  return out;
}

// Holds one source and the two slots a build needs. A slot keeps the outcome of its factory, so
// tests make a new Slots wherever calls or failures must not carry over.
struct Slots {
  std::shared_ptr<MemoryDataSource> source = std::make_shared<MemoryDataSource>();
  RuntimeSlot runtimes;
  DataSourceSlot sources;
  explicit Slots(RuntimeSlot::Maker make_runtime = [] { return Runtime::create(1); })
      : runtimes(std::move(make_runtime)) {
    // The lambda keeps its own shared pointer to the same source, so blocks and failures set after
    // construction are still seen by the build.
    sources.install([s = source]() -> Result<DataSourceHandle, ChainedError> { return DataSourceHandle(s); });
  }
  Result<SimulationTime, ChainedError> build(const SimulationBounds& bounds, bool backtest) {
    return simulation_time_from_bounds(bounds, backtest, runtimes, sources);
  }
};

// Bounds by times and the start and stop blocks they give.
struct TimeCase {
  const char* name;
  TimeBounds bounds;
  std::uint64_t start;
  std::uint64_t stop;
};

void expect_blocks(const Result<SimulationTime, ChainedError>& time, const TimeCase& c) {
  // A failed ASSERT leaves this helper but not the test that called it, so a caller that reads the
  // value afterwards has to assert again.
  ASSERT_TRUE(time) << c.name << ": " << time.error().message();
  EXPECT_EQ(time.value().start_block, BlockNumber(c.start)) << c.name;
  EXPECT_EQ(time.value().stop_block, std::optional<BlockNumber>(BlockNumber(c.stop))) << c.name;
}

std::vector<BlockRow> rows_of(const SimulationTime& t) {
  const auto* v = std::get_if<VediduzoBlockProvider>(&t.block_provider);
  // The synthetic chain has no rows to give, so it looks the same here as an empty cache.
  if (v == nullptr) return {};
  const auto rows = v->cache.rows();
  return {rows.begin(), rows.end()};
}

TEST(SimulationTimeFromBounds, BlockNumbersFillFromTheBlockBeforeTheStartInOneCall) {
  for (bool backtest : {false, true}) {
    Slots s;
    s.source->blocks = chain(400, 700);
    auto time = s.build(BlockBounds{500, 600}, backtest);
    ASSERT_TRUE(time) << time.error().message();
    EXPECT_EQ(s.source->calls(), std::vector<std::string>{"blocks_from_interval(BlockNumber(499), BlockNumber(600))"});
    EXPECT_EQ(time.value().start_block, BlockNumber(500));
    EXPECT_EQ(time.value().stop_block, std::optional<BlockNumber>(BlockNumber(600)));
    const auto rows = rows_of(time.value());
    // Blocks 499 to 600 with both ends counted: 600 - 499 + 1 = 102.
    ASSERT_EQ(rows.size(), 102u);
    EXPECT_EQ(rows.front().first, 499u);
    EXPECT_EQ(rows.back().first, 600u);
    // The stop block still belongs to the run: a clock at 600 is not past it, one at 601 is.
    EXPECT_FALSE((SimulationClock{time.value(), 600}.is_past_stop_block()));
    EXPECT_TRUE((SimulationClock{time.value(), 601}.is_past_stop_block()));
  }
}

TEST(SimulationTimeFromBounds, StartBlockZeroFillsFromBlockZero) {
  Slots s;
  s.source->blocks = chain(0, 10);
  // Nothing comes before block 0, so the fetch starts at 0 itself and is not moved back by one as
  // 500 is to 499.
  auto time = s.build(BlockBounds{0, 5}, false);
  ASSERT_TRUE(time);
  EXPECT_EQ(s.source->calls(), std::vector<std::string>{"blocks_from_interval(BlockNumber(0), BlockNumber(5))"});
  EXPECT_EQ(rows_of(time.value()).front().first, 0u);
}

TEST(SimulationTimeFromBounds, TimesInASimulationUseTheTwelveSecondChainWithoutACall) {
  Slots s;
  // Any call would now fail the build, and the empty call list at the end confirms that none was
  // made.
  s.source->failure = ChainedError("must not be asked");
  // Blocks count 12 s steps from 15:26:13, rounded down. An hour is 3600 / 12 = 300 blocks, and a
  // start before genesis is held at block 0. In the last case the bounds lie 12 s and 23.999 s in,
  // so both fall in block 1.
  const TimeCase cases[] = {
      {"from genesis for an hour", {at("2015-07-30T15:26:13Z"), at("2015-07-30T16:26:13Z")}, 0, 300},
      {"from before genesis", {at("2010-01-01T00:00:00Z"), at("2015-07-30T15:27:13Z")}, 0, 5},
      {"within one block", {at("2015-07-30T15:26:25Z"), at("2015-07-30T15:26:36.999Z")}, 1, 1},
  };
  for (const TimeCase& c : cases) {
    auto time = s.build(c.bounds, false);
    expect_blocks(time, c);
    ASSERT_TRUE(time);
    EXPECT_TRUE(std::holds_alternative<SimulationBlockProvider>(time.value().block_provider)) << c.name;
  }
  EXPECT_TRUE(s.source->calls().empty());
}

TEST(SimulationTimeFromBounds, TimesInABacktestStartAtTheFirstBlockAndStopByTheTwelveSecondRule) {
  // The start is the first block at or after the bound: kT + 5 s gives block 1001 at kT + 12 s.
  // The stop is the last fetched block plus the whole 12 s steps left over: for kT + 125 s that
  // block is 1010 at kT + 120 s, and the 5 s left add nothing.
  const TimeCase cases[] = {
      // Blocks 1000.. stand at kT + 12 s per block.
      {"bounds on block times", {kT, plus_seconds(kT, 120)}, 1000, 1010},
      {"start between blocks: the next block", {plus_seconds(kT, 5), plus_seconds(kT, 125)}, 1001, 1010},
      {"end 11 s after the last fetched block", {kT, plus_seconds(kT, 131)}, 1000, 1010},
  };
  for (const TimeCase& c : cases) {
    Slots s;
    s.source->blocks = chain(1000, 1020);
    expect_blocks(s.build(c.bounds, true), c);
    EXPECT_EQ(s.source->calls(),
              std::vector<std::string>{"blocks_from_interval(Timestamp(" + format_rfc3339(c.bounds.start) +
                                       "), Timestamp(" + format_rfc3339(c.bounds.end) + "))"})
        << c.name;
  }
  // The data set ends early: the stop block goes on by whole 12 s steps.
  Slots s;
  s.source->blocks = chain(1000, 1004);
  auto time = s.build(TimeBounds{kT, plus_seconds(kT, 48 + 30)}, true);
  ASSERT_TRUE(time);
  // The last block, 1004, stands at kT + 48 s and 30 s remain, which hold two whole steps: 1004 +
  // 2 = 1006.
  EXPECT_EQ(time.value().stop_block, std::optional<BlockNumber>(BlockNumber(1006)));
}

TEST(SimulationTimeFromBounds, ABacktestWithNoBlocksBuildsOnTheTwelveSecondChain) {
  Slots s;
  // The source is left without blocks, so the fetch succeeds with no rows. The minute from genesis
  // then gives 60 / 12 = 5 blocks.
  auto time = s.build(TimeBounds{at("2015-07-30T15:26:13Z"), at("2015-07-30T15:27:13Z")}, true);
  ASSERT_TRUE(time) << time.error().message();
  EXPECT_TRUE(rows_of(time.value()).empty());
  EXPECT_EQ(time.value().start_block, BlockNumber(0));
  EXPECT_EQ(time.value().stop_block, std::optional<BlockNumber>(BlockNumber(5)));
  EXPECT_EQ(time.value().try_timestamp_at_block(5).value(), at("2015-07-30T15:27:13Z"));
}

TEST(SimulationTimeFromBounds, UnorderedAndRepeatedRowsAreSortedKeepingTheFirst) {
  Slots s;
  std::vector<BlockInfo> rows = chain(499, 503);
  std::reverse(rows.begin(), rows.end());
  // Appended last, so it arrives after the row at kT + 24 s and is dropped. Had it been kept,
  // block 501 would stand before block 500 at kT + 12 s and the build would fail.
  rows.push_back(BlockInfo{501, plus_seconds(kT, 7)});  // a second answer for block 501
  s.source->blocks = rows;
  auto time = s.build(BlockBounds{500, 503}, false);
  ASSERT_TRUE(time);
  const std::vector<BlockRow> expected = {{499, kT},
                                          {500, plus_seconds(kT, 12)},
                                          {501, plus_seconds(kT, 24)},
                                          {502, plus_seconds(kT, 36)},
                                          {503, plus_seconds(kT, 48)}};
  EXPECT_EQ(rows_of(time.value()), expected);

  Slots backwards;
  // The block numbers ascend but 501 is 6 s earlier than 500. Sorting by block cannot mend that,
  // so the error names the later block of the pair.
  backwards.source->blocks = {BlockInfo{499, kT}, BlockInfo{500, plus_seconds(kT, 12)}, BlockInfo{501, plus_seconds(kT, 6)}};
  EXPECT_EQ(backwards.build(BlockBounds{500, 501}, false).error().message(),
            "Generic error: block times are not in ascending order at block 501");
}

TEST(SimulationTimeFromBounds, FailuresAreErrorsReturnedToTheBuilder) {
  {
    // The same failure each time, from one run of the factory.
    int runs = 0;
    Slots s;
    // Replaces the factory that the constructor installed. The counter is captured by reference
    // and declared before the Slots, so it outlives the slot that holds the lambda.
    s.sources.install([&]() -> Result<DataSourceHandle, ChainedError> {
      ++runs;
      return err(ChainedError("cannot read /nowhere/vediduzo.toml"));
    });
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(s.build(BlockBounds{1, 2}, false).error().message(),
                "Vediduzo error: cannot read /nowhere/vediduzo.toml");
    EXPECT_EQ(runs, 1);
  }
  {
    Slots s;
    s.source->failure = ChainedError("relation \"blocks\" does not exist");
    auto got = s.build(TimeBounds{kT, plus_seconds(kT, 60)}, true);
    EXPECT_EQ(got.error().message(), "Generic error: relation \"blocks\" does not exist");
    // The typed error stays in the chain, so a caller can still ask for its kind and need not
    // match text.
    EXPECT_NE(got.error().find<DataAccessError>(), nullptr);
  }
  {
    Slots s([]() -> Result<RuntimeHandle, ChainedError> { return err(ChainedError("no threads")); });
    EXPECT_EQ(s.build(BlockBounds{1, 2}, false).error().message(), "Failed to init async runtime");
    // The runtime is obtained before the source is asked, so its failure leaves the call list
    // empty.
    EXPECT_TRUE(s.source->calls().empty());
  }
  {
    // A source that answers blocks later than the interval asked for.
    Slots s;
    // With the filter off the source answers with rows outside the interval. The interval ends at
    // kT - 50 s and the first row stands at kT, so there is no known block to count the stop block
    // from.
    s.source->filter_blocks = false;
    s.source->blocks = chain(1000, 1002);
    auto got = s.build(TimeBounds{plus_seconds(kT, -100), plus_seconds(kT, -50)}, true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "Cannot get the stop block");
    // message() gives just the outermost text, while chain_text() appends the cause.
    EXPECT_EQ(got.error().chain_text(), "Cannot get the stop block: Cannot retrieve block info before first known block");
  }
}

}  // namespace time_builder_test
}  // namespace dva::clock
