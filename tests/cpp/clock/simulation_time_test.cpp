// The simulation time's conversions on both providers: the synthetic chain
// against Python's datetime (tests/fixtures/clock/block_times_gen.py), the
// cached chain on small hand-made caches whose rows show each rule, and the
// cache's fast time search against a plain bisection on seeded random caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "clock/simulation_time.hpp"
#include "test_support.hpp"

namespace dva::clock {
namespace simulation_time_test {

using test_support::expect_stop;

UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }
UtcTime unix_time(std::int64_t seconds, std::uint32_t nanos = 0) { return UtcTime::from_unix(seconds, nanos).value(); }
UtcTime plus(UtcTime t, std::int64_t millis) { return t.plus(Duration::millis(millis)).value(); }

SimulationTime synthetic(std::uint64_t start = 0, std::optional<std::uint64_t> stop = std::nullopt) {
  SimulationTime t;
  t.start_block = BlockNumber(start);
  if (stop) t.stop_block = BlockNumber(*stop);
  t.block_provider = SimulationBlockProvider{};
  return t;
}

SimulationTime cached(std::vector<BlockRow> rows, std::uint64_t start = 0) {
  SimulationTime t;
  t.start_block = BlockNumber(start);
  t.block_provider = VediduzoBlockProvider{block_cache_from_rows(std::move(rows)).value()};
  return t;
}

// Blocks 100, 101 and 102, 12 s apart, from T.
const UtcTime kT = at("2021-03-04T05:06:07.250Z");
SimulationTime three_blocks() { return cached({{100, kT}, {101, plus(kT, 12'000)}, {102, plus(kT, 24'000)}}); }

// A lookup's result is `expected`, or UnderRangeBlockRetrieve when that is none.
template <class T>
void expect_found_or_under_range(const Result<T, DataAccessError>& got, const std::optional<T>& expected,
                                 const char* name) {
  ASSERT_EQ(got.ok(), expected.has_value()) << name;
  if (expected) {
    EXPECT_EQ(got.value(), *expected) << name;
    return;
  }
  EXPECT_NE(got.error().template get_if<DataAccessError::UnderRangeBlockRetrieve>(), nullptr) << name;
  EXPECT_EQ(got.error().message(), "Cannot retrieve block info before first known block") << name;
}

TEST(SimulationBlockProvider, BlockTimesMatchPythonDatetime) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/clock/block_times.txt");
  ASSERT_TRUE(in) << "fixture missing";
  const SimulationTime time = synthetic();
  std::size_t lines = 0;
  std::uint64_t block = 0;
  std::string text;
  while (in >> block >> text) {
    ++lines;
    const UtcTime expected = at(text);
    auto got = time.try_timestamp_at_block(block);
    ASSERT_TRUE(got) << block << ": " << got.error().message();
    EXPECT_EQ(format_rfc3339(got.value()), text) << block;
    EXPECT_EQ(time.block_at_timestamp(expected).value(), block) << text;
    if (block > 0) {
      EXPECT_EQ(time.block_at_timestamp(plus(expected, -1)).value(), block - 1) << text;
    }
    EXPECT_EQ(time.block_at_timestamp(plus(expected, 11'999)).value(), block) << text;
  }
  EXPECT_GT(lines, 200u);
}

TEST(SimulationBlockProvider, BlockAtTimeCountsWholeTwelveSecondsFromGenesis) {
  const struct Case {
    const char* name;
    UtcTime t;
    std::uint64_t block;
  } cases[] = {
      {"genesis", at("2015-07-30T15:26:13Z"), 0},
      {"just before block 1", at("2015-07-30T15:26:24.999Z"), 0},
      {"block 1 to the millisecond", at("2015-07-30T15:26:25.000Z"), 1},
      {"half a second before genesis", at("2015-07-30T15:26:12.500Z"), 0},
      {"long before genesis", at("1970-01-01T00:00:00Z"), 0},
      {"before the epoch", at("1900-01-01T00:00:00Z"), 0},
      {"a fraction within the genesis second", at("2015-07-30T15:26:13.999999999Z"), 0},
      {"one hour on", at("2015-07-30T16:26:13Z"), 300},
  };
  const SimulationTime time = synthetic();
  for (const Case& c : cases) EXPECT_EQ(time.block_at_timestamp(c.t).value(), c.block) << c.name;
}

TEST(SimulationBlockProvider, BlocksBeyondTheTimeRangeAreInvalidTimestampsAndStopTheFallback) {
  const SimulationTime time = synthetic();
  for (std::uint64_t block : {UINT64_MAX, std::uint64_t{1} << 62, std::uint64_t{800'000'000'000}}) {
    auto got = time.try_timestamp_at_block(block);
    ASSERT_FALSE(got) << block;
    EXPECT_NE(got.error().get_if<DataAccessError::InvalidTimeStamp>(), nullptr) << block;
  }
  EXPECT_EQ(time.try_timestamp_at_block(UINT64_MAX).error().message(),
            "Invalid timestamp: 9223372036854775807");
  EXPECT_EQ(time.try_timestamp_at_block(800'000'000'000).error().message(),
            "Invalid timestamp: " + std::to_string(1438269973 + 12 * 800'000'000'000LL));
  expect_stop([&] { (void)time.timestamp_at_block(800'000'000'000); },
              "Cannot get the timestamp at block 800000000000: Invalid timestamp: 9601438269973");
}

TEST(VediduzoBlockProvider, TimeOfBlockFollowsTheCache) {
  const SimulationTime time = three_blocks();
  const struct Case {
    const char* name;
    std::uint64_t block;
    std::optional<UtcTime> strict;  // none: UnderRangeBlockRetrieve
    UtcTime fallback;
  } cases[] = {
      {"first row", 100, kT, kT},
      {"a row of its own", 101, plus(kT, 12'000), plus(kT, 12'000)},
      {"last row", 102, plus(kT, 24'000), plus(kT, 24'000)},
      {"before the first row", 99, std::nullopt, kT},
      {"block 0", 0, std::nullopt, kT},
      {"three past the last row", 105, plus(kT, 60'000), plus(kT, 60'000)},
  };
  for (const Case& c : cases) {
    expect_found_or_under_range(time.try_timestamp_at_block(c.block), c.strict, c.name);
    EXPECT_EQ(time.timestamp_at_block(c.block), c.fallback) << c.name;
  }
}

TEST(VediduzoBlockProvider, BlockAtTimeFollowsTheCache) {
  const SimulationTime time = three_blocks();
  const struct Case {
    const char* name;
    UtcTime t;
    std::optional<std::uint64_t> strict;  // none: UnderRangeBlockRetrieve
    std::uint64_t fallback;
  } cases[] = {
      {"first row's time", kT, 100, 100},
      {"5 s after block 101", plus(kT, 17'000), 101, 101},
      {"a nanosecond before block 102", plus(kT, 24'000).plus(Duration::nanos(-1)).value(), 101, 101},
      {"last row's time", plus(kT, 24'000), 102, 102},
      {"30 s after the last row", plus(kT, 54'000), 104, 104},
      {"11.999 s after the last row", plus(kT, 35'999), 102, 102},
      {"a millisecond before the first row", plus(kT, -1), std::nullopt, 100},
      {"a year before", at("2020-03-04T05:06:07Z"), std::nullopt, 100},
  };
  for (const Case& c : cases) {
    expect_found_or_under_range(time.block_at_timestamp(c.t), c.strict, c.name);
    EXPECT_EQ(time.block_at_timestamp_or_first(c.t), c.fallback) << c.name;
  }
}

TEST(VediduzoBlockProvider, ExtensionsBeyondTheLastRowUseSixtyFourBits) {
  const SimulationTime time = three_blocks();
  const std::uint64_t far = std::uint64_t{1} << 33;  // beyond a 32-bit block count
  const UtcTime expected = unix_time(kT.unix_seconds() + 24 + 12 * static_cast<std::int64_t>(far), kT.nanosecond());
  EXPECT_EQ(time.try_timestamp_at_block(102 + far).value(), expected);
  EXPECT_EQ(time.block_at_timestamp(expected).value(), 102 + far);
  // The block count saturates rather than wrapping.
  const SimulationTime near_top = cached({{UINT64_MAX - 1, at("+262142-12-31T23:00:00Z")}});
  EXPECT_EQ(near_top.block_at_timestamp(at("+262142-12-31T23:59:59Z")).value(), UINT64_MAX);
  auto beyond = time.try_timestamp_at_block(UINT64_MAX);
  ASSERT_FALSE(beyond);
  EXPECT_NE(beyond.error().get_if<DataAccessError::InvalidTimeStamp>(), nullptr);
}

TEST(VediduzoBlockProvider, AGapInTheCacheCountsTwelveSecondsButNeverPassesTheNextRow) {
  // Blocks 100 and 110 only 60 s apart: a quick stretch of the chain.
  const SimulationTime time = cached({{100, kT}, {110, plus(kT, 60'000)}, {111, plus(kT, 72'000)}});
  EXPECT_EQ(time.try_timestamp_at_block(103).value(), plus(kT, 36'000));
  EXPECT_EQ(time.try_timestamp_at_block(105).value(), plus(kT, 60'000));
  EXPECT_EQ(time.try_timestamp_at_block(109).value(), plus(kT, 60'000));
  EXPECT_EQ(time.try_timestamp_at_block(110).value(), plus(kT, 60'000));
  EXPECT_EQ(time.block_at_timestamp(plus(kT, 59'000)).value(), 100);
}

TEST(VediduzoBlockProvider, AnEmptyCacheIsTheSyntheticChainWithoutAFirstRow) {
  const SimulationTime empty = cached({});
  const SimulationTime chain = synthetic();
  for (std::uint64_t block : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2'147'483'648}, UINT64_MAX}) {
    auto a = empty.try_timestamp_at_block(block);
    auto b = chain.try_timestamp_at_block(block);
    ASSERT_EQ(a.ok(), b.ok()) << block;
    if (a) {
      EXPECT_EQ(a.value(), b.value()) << block;
    }
  }
  for (UtcTime t : {at("2000-01-01T00:00:00Z"), at("2015-07-30T15:26:25Z"), at("2024-02-29T12:00:00.5Z")})
    EXPECT_EQ(empty.block_at_timestamp(t).value(), chain.block_at_timestamp(t).value()) << format_rfc3339(t);
  EXPECT_EQ(empty.first_block(), std::nullopt);
  EXPECT_EQ(empty.first_time(), std::nullopt);
  EXPECT_EQ(chain.first_block(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(chain.first_time(), std::optional<UtcTime>(at("2015-07-30T15:26:13Z")));
  EXPECT_EQ(three_blocks().first_block(), std::optional<std::uint64_t>(100));
  EXPECT_EQ(three_blocks().first_time(), std::optional<UtcTime>(kT));
}

TEST(BlockCache, FillSortsStablyKeepsTheFirstOfEqualBlocksAndRefusesTimesGoingBack) {
  auto sorted = block_cache_from_rows({{102, plus(kT, 24'000)},
                                       {100, kT},
                                       {101, plus(kT, 12'000)},
                                       {100, plus(kT, 5'000)},
                                       {101, plus(kT, 13'000)}});
  ASSERT_TRUE(sorted);
  const std::vector<BlockRow> expected = {{100, kT}, {101, plus(kT, 12'000)}, {102, plus(kT, 24'000)}};
  const auto rows = sorted.value().rows();
  EXPECT_EQ(std::vector<BlockRow>(rows.begin(), rows.end()), expected);

  auto backwards = block_cache_from_rows({{100, kT}, {101, plus(kT, 12'000)}, {102, plus(kT, 6'000)}});
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error().message(), "Generic error: block times are not in ascending order at block 102");
  // Equal times are no step back.
  EXPECT_TRUE(block_cache_from_rows({{100, kT}, {101, kT}}));
}

// Seeded random caches of uneven spacing (equal times included): the fast
// time search gives what a plain bisection over the whole cache gives.
TEST(BlockCache, TimeSearchAgreesWithAPlainBisection) {
  std::mt19937_64 rng(20261213);
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = 1 + rng() % 300;
    std::vector<BlockRow> rows;
    UtcTime t = kT;
    std::uint64_t block = 1000;
    for (std::size_t i = 0; i < n; ++i) {
      rows.emplace_back(block, t);
      block += 1 + (rng() % 4 == 0 ? rng() % 5 : 0);
      const int shape = static_cast<int>(rng() % 10);
      t = plus(t, shape == 0 ? 0 : shape == 1 ? static_cast<std::int64_t>(rng() % 600'000) : 12'000);
    }
    const SimulationTime time = cached(rows);
    const UtcTime last = rows.back().second;
    for (int q = 0; q < 50; ++q) {
      const std::int64_t span = last.since(kT).whole_millis();
      const UtcTime probe = q < 10 ? rows[rng() % n].second : plus(kT, static_cast<std::int64_t>(rng() % (span + 1)));
      const auto after = std::upper_bound(rows.begin(), rows.end(), probe,
                                          [](UtcTime x, const BlockRow& r) { return x < r.second; });
      ASSERT_NE(after, rows.begin());
      const std::uint64_t expected = after == rows.end() ? rows.back().first : (after - 1)->first;
      ASSERT_EQ(time.block_at_timestamp(probe).value(), expected) << "round " << round << " probe " << format_rfc3339(probe);
    }
  }
}

// Seeded random caches of consecutive blocks at whole seconds (the form the
// cache holds as its first block and seconds alone), uneven spacing and equal
// times included: every block's time and the block at every probe time (on a
// row's second, half a second past it, before the first row and beyond the
// last) are what a plain search over the rows gives, and the rows come back
// as they went in. The first row sits on a whole second: kT does not, and
// rows at its fraction are held as they are.
TEST(BlockCache, ConsecutiveBlocksAtWholeSecondsAnswerAsTheirRows) {
  const UtcTime first = unix_time(1'700'000'000);
  std::mt19937_64 rng(20261215);
  for (int round = 0; round < 100; ++round) {
    const std::size_t n = 2 + rng() % 200;
    std::vector<BlockRow> rows;
    UtcTime t = first;
    for (std::size_t i = 0; i < n; ++i) {
      rows.emplace_back(5000 + i, t);
      const int shape = static_cast<int>(rng() % 10);
      t = plus(t, shape == 0 ? 0 : shape == 1 ? 1000 * static_cast<std::int64_t>(rng() % 600) : 12'000);
    }
    const SimulationTime time = cached(rows);
    const auto& cache = std::get<VediduzoBlockProvider>(time.block_provider).cache;
    ASSERT_EQ(cache.rows(), rows) << "round " << round;
    const BlockRow& last = rows.back();
    for (std::uint64_t b = 4998; b < last.first + 4; ++b) {
      auto got = time.try_timestamp_at_block(b);
      if (b < 5000) {
        EXPECT_FALSE(got) << "round " << round << " block " << b;
        continue;
      }
      const UtcTime expected = b <= last.first ? rows[b - 5000].second
                                               : plus(last.second, 12'000 * static_cast<std::int64_t>(b - last.first));
      EXPECT_EQ(got.value(), expected) << "round " << round << " block " << b;
    }
    for (std::int64_t s = -3; s <= last.second.since(first).whole_millis() / 1000 + 30; ++s) {
      for (std::int64_t half : {0, 500}) {
        const UtcTime probe = plus(first, 1000 * s + half);
        auto got = time.block_at_timestamp(probe);
        if (probe < first) {
          EXPECT_FALSE(got) << "round " << round << " probe " << format_rfc3339(probe);
          continue;
        }
        const auto after = std::upper_bound(rows.begin(), rows.end(), probe,
                                            [](UtcTime x, const BlockRow& r) { return x < r.second; });
        const std::uint64_t expected =
            after == rows.end() ? last.first + static_cast<std::uint64_t>(probe.since(last.second).whole_millis() / 12'000)
                                : (after - 1)->first;
        EXPECT_EQ(got.value(), expected) << "round " << round << " probe " << format_rfc3339(probe);
      }
    }
  }
}

// A block's time and the block at a time by a walk over the rows, row by
// row: what the cache's lookups give, whatever form it holds its rows in.
std::optional<UtcTime> walked_time_of_block(const std::vector<BlockRow>& rows, std::uint64_t b) {
  if (b < rows.front().first) return std::nullopt;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].first == b) return rows[i].second;
    if (rows[i].first > b) {
      const UtcTime moved = plus(rows[i - 1].second, 12'000 * static_cast<std::int64_t>(b - rows[i - 1].first));
      return rows[i].second < moved ? rows[i].second : moved;
    }
  }
  return plus(rows.back().second, 12'000 * static_cast<std::int64_t>(b - rows.back().first));
}

std::optional<std::uint64_t> walked_block_at(const std::vector<BlockRow>& rows, UtcTime t) {
  if (t < rows.front().second) return std::nullopt;
  std::size_t i = 0;
  while (i + 1 < rows.size() && !(t < rows[i + 1].second)) ++i;
  if (i + 1 < rows.size()) return rows[i].first;
  return rows[i].first + static_cast<std::uint64_t>(t.since(rows[i].second).whole_millis() / 12'000);
}

// Small caches at the edges of the compact form (consecutive blocks at whole
// seconds) and just outside it: every lookup from two blocks before the
// first to three past the last, and at each row's time, a nanosecond either
// side of it and half a second past it, at whole seconds across the span and
// inside a leap second, is what the walk over the rows gives; the rows, first
// block and first time come back as they went in.
TEST(BlockCache, CachesAtTheEdgesOfTheCompactFormAnswerAsAWalkOverTheirRows) {
  const UtcTime w = unix_time(1'483'228'799);  // 2016-12-31T23:59:59Z, before a leap second
  const UtcTime far = unix_time((std::int64_t{1} << 32) + 7);  // beyond 32-bit seconds
  const UtcTime early = unix_time(-100);
  const std::uint64_t big = std::uint64_t{1} << 33;
  const struct Case {
    const char* name;
    std::vector<BlockRow> rows;
  } cases[] = {
      {"a single block at a whole second", {{7, w}}},
      {"two consecutive blocks", {{7, w}, {8, plus(w, 12'000)}}},
      {"a gap between blocks", {{7, w}, {8, plus(w, 12'000)}, {12, plus(w, 30'000)}, {13, plus(w, 42'000)}}},
      {"a gap before the last block", {{7, w}, {8, plus(w, 1'000)}, {9, plus(w, 13'000)}, {20, plus(w, 500'000)}}},
      {"one row at a fraction of a second", {{7, w}, {8, plus(w, 12'500)}, {9, plus(w, 24'000)}}},
      {"the first row at a fraction", {{7, plus(w, -250)}, {8, plus(w, 12'000)}, {9, plus(w, 24'000)}}},
      {"the last row at a fraction", {{7, w}, {8, plus(w, 12'000)}, {9, plus(w, 24'001)}}},
      {"equal times", {{7, w}, {8, w}, {9, w}, {10, plus(w, 12'000)}, {11, plus(w, 12'000)}}},
      {"a leap second's row", {{7, w}, {8, unix_time(1'483'228'799, 1'000'000'000)}, {9, plus(w, 1'000)}}},
      // Leap seconds count as the second 59 they follow, so a row inside one
      // can lie before the first row or past the last in that count.
      {"a leap second's row before the first row",
       {{7, plus(w, 900)}, {8, unix_time(1'483'228'799, 1'100'000'000)}, {9, plus(w, 1'000)}}},
      {"a last row inside a leap second before the row ahead of it",
       {{7, w}, {8, plus(w, 950)}, {9, unix_time(1'483'228'799, 1'100'000'000)}}},
      {"seconds beyond 32 bits", {{7, far}, {8, plus(far, 1'000)}, {9, plus(far, 600'000)}, {10, plus(far, 612'000)}}},
      {"blocks beyond 32 bits", {{big, w}, {big + 1, plus(w, 12'000)}, {big + 2, plus(w, 13'000)}}},
      {"times before 1970", {{7, early}, {8, plus(early, 12'000)}, {9, plus(early, 200'000)}}},
  };
  const UtcTime leap = unix_time(1'483'228'799, 1'500'000'000);
  for (const Case& c : cases) {
    const SimulationTime time = cached(c.rows);
    const auto& cache = std::get<VediduzoBlockProvider>(time.block_provider).cache;
    EXPECT_EQ(cache.rows(), c.rows) << c.name;
    EXPECT_EQ(time.first_block(), std::optional<std::uint64_t>(c.rows.front().first)) << c.name;
    EXPECT_EQ(time.first_time(), std::optional<UtcTime>(c.rows.front().second)) << c.name;
    for (std::uint64_t b = c.rows.front().first - 2; b <= c.rows.back().first + 3; ++b) {
      auto got = time.try_timestamp_at_block(b);
      const std::optional<UtcTime> expected = walked_time_of_block(c.rows, b);
      ASSERT_EQ(got.ok(), expected.has_value()) << c.name << " block " << b;
      if (expected) {
        EXPECT_EQ(got.value(), *expected) << c.name << " block " << b;
      }
    }
    for (std::uint64_t b = c.rows.front().first - 2; b <= c.rows.back().first + 3; ++b) {
      const auto from = std::lower_bound(c.rows.begin(), c.rows.end(), b,
                                         [](const BlockRow& r, std::uint64_t x) { return r.first < x; });
      EXPECT_EQ(cache.first_row_from_block(b, cache.size()), static_cast<std::size_t>(from - c.rows.begin()))
          << c.name << " block " << b;
    }
    std::vector<UtcTime> probes = {leap};
    for (const BlockRow& r : c.rows) {
      for (std::int64_t nanos : {-1, 0, 1, 500'000'000}) probes.push_back(r.second.plus(Duration::nanos(nanos)).value());
    }
    const UtcTime from = c.rows.front().second;
    for (std::int64_t s = -3; s <= c.rows.back().second.since(from).whole_millis() / 1000 + 30; ++s)
      probes.push_back(unix_time(from.unix_seconds() + s));
    for (const UtcTime& probe : probes) {
      auto got = time.block_at_timestamp(probe);
      const std::optional<std::uint64_t> expected = walked_block_at(c.rows, probe);
      ASSERT_EQ(got.ok(), expected.has_value()) << c.name << " probe " << format_rfc3339(probe);
      if (expected) {
        EXPECT_EQ(got.value(), *expected) << c.name << " probe " << format_rfc3339(probe);
      }
    }
  }
}

// Caches are equal when their blocks and times are, in either form.
TEST(BlockCache, EqualCachesHaveTheSameBlocksAndTimes) {
  const UtcTime w = unix_time(1'700'000'000);
  const std::vector<BlockRow> whole = {{7, w}, {8, plus(w, 12'000)}, {9, plus(w, 24'000)}};
  const std::vector<BlockRow> gap = {{7, w}, {8, plus(w, 12'000)}, {10, plus(w, 24'000)}};
  const struct Case {
    const char* name;
    std::vector<BlockRow> other;
    bool equal;
  } cases[] = {
      {"the same rows", whole, true},
      {"a time a second later", {{7, w}, {8, plus(w, 13'000)}, {9, plus(w, 24'000)}}, false},
      {"a time a millisecond later", {{7, w}, {8, plus(w, 12'001)}, {9, plus(w, 24'000)}}, false},
      {"blocks one higher", {{8, w}, {9, plus(w, 12'000)}, {10, plus(w, 24'000)}}, false},
      {"a row fewer", {{7, w}, {8, plus(w, 12'000)}}, false},
      {"a gap", gap, false},
  };
  const BlockCache a = block_cache_from_rows(whole).value();
  for (const Case& c : cases) {
    const BlockCache b = block_cache_from_rows(c.other).value();
    EXPECT_EQ(a == b, c.equal) << c.name;
    EXPECT_EQ(b == a, c.equal) << c.name;
  }
  EXPECT_TRUE(block_cache_from_rows(gap).value() == block_cache_from_rows(gap).value());
}

TEST(SimulationClock, IsPastTheStopBlockOnlyAfterIt) {
  const SimulationTime bounded = synthetic(0, 100);
  const SimulationTime open = synthetic();
  const struct Case {
    const SimulationTime* time;
    std::uint64_t block;
    bool past;
  } cases[] = {
      {&bounded, 99, false}, {&bounded, 100, false}, {&bounded, 101, true}, {&bounded, UINT64_MAX, true},
      {&open, 0, false},     {&open, UINT64_MAX - 1, false}, {&open, UINT64_MAX, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ((SimulationClock{*c.time, c.block}.is_past_stop_block()), c.past) << c.block;
}

TEST(SimulationClock, CurrentTimeIsTheFallbackTimeOfTheCurrentBlock) {
  const SimulationTime time = three_blocks();
  EXPECT_EQ((SimulationClock{time, 50}.current_time()), kT);
  EXPECT_EQ((SimulationClock{time, 101}.current_time()), plus(kT, 12'000));
  const SimulationTime chain = synthetic(100);
  EXPECT_EQ((SimulationClock{chain, 130}.current_time()), at("2015-07-30T15:52:13Z"));
  EXPECT_EQ(chain.start_block_timestamp(), at("2015-07-30T15:46:13Z"));
}

TEST(SimulationTime, BlockTimesAreTheFallbackTimesOfTheBlockAndTheBlockBefore) {
  // The oracle: timestamp_at_block's whole seconds of the block and of the
  // block before (block 0's own), absent where either would stop.
  const auto expected = [](const SimulationTime& time, std::uint64_t block) -> std::optional<BlockTimes> {
    auto now = time.try_timestamp_at_block_or_first(block);
    auto before = time.try_timestamp_at_block_or_first(block == 0 ? 0 : block - 1);
    if (!now || !before) return std::nullopt;
    return BlockTimes{block, now.value().unix_seconds(), before.value().unix_seconds()};
  };
  // A gap from 100 to 110 that the 12 s per block would pass, times with a
  // fraction of a second, and an empty cache (the chain, asked the long way).
  const SimulationTime gapped = cached({{100, kT}, {110, plus(kT, 60'000)}, {111, plus(kT, 72'500)}});
  const SimulationTime chain = synthetic();
  const SimulationTime empty = cached({});
  const std::uint64_t two_32 = std::uint64_t{1} << 32;
  const struct Case {
    const char* name;
    const SimulationTime* time;
    std::uint64_t block;
  } cases[] = {
      {"genesis", &chain, 0},
      {"the chain's first interval", &chain, 1},
      {"the chain at 2^32 - 1", &chain, two_32 - 1},
      {"the chain at 2^32", &chain, two_32},
      {"the chain at 2^32 + 1", &chain, two_32 + 1},
      {"the chain's last placeable block", &chain, 684'069'050'568},
      {"the chain's first block past the range", &chain, 684'069'050'569},
      {"the chain past the date-time range", &chain, 800'000'000'000},
      {"the chain at the largest block", &chain, UINT64_MAX},
      {"the empty cache at 7", &empty, 7},
      {"the empty cache past the range", &empty, 800'000'000'000},
      {"block 0 before the first row", &gapped, 0},
      {"just before the first row", &gapped, 99},
      {"the first row", &gapped, 100},
      {"the row after the first", &gapped, 101},
      {"inside the gap", &gapped, 105},
      {"inside the gap, held at the next row", &gapped, 106},
      {"the row after the gap", &gapped, 110},
      {"the last row", &gapped, 111},
      {"past the last row", &gapped, 112},
      {"the cache past the range", &gapped, UINT64_MAX},
  };
  for (const Case& c : cases) {
    const std::optional<BlockTimes> want = expected(*c.time, c.block);
    // Handed nothing, the block before's own times, the block's, or those of
    // an unrelated block: always the same result.
    std::vector<std::optional<BlockTimes>> knowns = {std::nullopt, BlockTimes{c.block + 2, -1, -2}};
    if (c.block != 0) knowns.push_back(expected(*c.time, c.block - 1));
    if (want) knowns.push_back(want);
    for (const auto& known : knowns) {
      EXPECT_EQ(c.time->block_times(c.block, known), want)
          << c.name << ", handed " << (known ? std::to_string(known->block) : "nothing");
    }
  }
  // The oracle itself at a few rows: the fraction dropped, the gap held.
  EXPECT_EQ(gapped.block_times(100, std::nullopt), (BlockTimes{100, kT.unix_seconds(), kT.unix_seconds()}));
  EXPECT_EQ(gapped.block_times(106, std::nullopt),
            (BlockTimes{106, kT.unix_seconds() + 60, kT.unix_seconds() + 60}));
  EXPECT_EQ(gapped.block_times(112, std::nullopt),
            (BlockTimes{112, kT.unix_seconds() + 84, kT.unix_seconds() + 72}));
  EXPECT_EQ(chain.block_times(two_32, std::nullopt),
            (BlockTimes{two_32, 1438269973 + 12 * static_cast<std::int64_t>(two_32),
                        1438269973 + 12 * static_cast<std::int64_t>(two_32 - 1)}));
  EXPECT_TRUE(chain.block_times(684'069'050'568, std::nullopt).has_value());
  EXPECT_EQ(chain.block_times(684'069'050'569, std::nullopt), std::nullopt);
}

TEST(SimulationTime, SeriesValueInterpolatesBetweenRowsAndExtrapolatesBeforeThem) {
  // Block b stands at the Unix second given beside it.
  const SimulationTime time = cached({{1, unix_time(900)},
                                      {2, unix_time(1000)},
                                      {3, unix_time(1050, 600'000'000)},
                                      {4, unix_time(1100)},
                                      {5, unix_time(1200)}});
  const std::vector<SeriesRow> two = {{1000, 1.0}, {1100, 2.0}};
  const std::vector<SeriesRow> one = {{1000, 4.0}};
  const std::vector<SeriesRow> equal_first = {{1000, 1.0}, {1000, 3.0}, {1100, 2.0}};
  const struct Case {
    const char* name;
    const std::vector<SeriesRow>* series;
    std::uint64_t block;
    double value;
  } cases[] = {
      {"midway (the fraction of a second dropped)", &two, 3, 1.5},
      {"on a row", &two, 4, 2.0},
      {"after the last row", &two, 5, 2.0},
      {"before the first row, on the line", &two, 1, 0.0},
      {"a single row everywhere", &one, 1, 4.0},
      {"a single row after it", &one, 5, 4.0},
      {"before two rows of one time", &equal_first, 1, 1.0},
      {"a block before the cache takes the first row's time", &two, 0, 0.0},
  };
  for (const Case& c : cases) {
    auto got = time.series_value_at_block(*c.series, c.block);
    ASSERT_TRUE(got) << c.name;
    EXPECT_DOUBLE_EQ(got.value(), c.value) << c.name;
  }
  auto empty = time.series_value_at_block({}, 3);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Spot error: Timestamp out of bounds for interpolation");
}

// Between two rows the value is the double nearest the exact point of the
// line, (a * (t1 - t) + b * (t - t0)) / (t1 - t0), rounded once; the
// expected values are Python's float(Fraction(...)) of that figure (the
// float formula (1 - w) * a + w * b is one unit in the last place off in
// each of these).
TEST(SimulationTime, SeriesValueIsTheDoubleNearestTheExactPointOfTheLine) {
  const SimulationTime time = cached({{1, unix_time(900)},
                                      {2, unix_time(1000)},
                                      {3, unix_time(1050, 600'000'000)},
                                      {4, unix_time(1100)},
                                      {5, unix_time(1200)}});
  const struct Case {
    std::vector<SeriesRow> series;
    std::uint64_t block;
    double value;
  } cases[] = {
      {{{800, 2300.0}, {2000, 2300.0}}, 1, 2300.0},  // a level path stays level (not 2299.9999999999995)
      {{{850, 2300.0}, {2050, 2300.0}}, 1, 2300.0},  // nor 2300.0000000000005
      {{{900, 2300.0}, {1200, 2350.0}}, 2, 2316.6666666666665},
      {{{900, 2300.0}, {1200, 2350.0}}, 4, 2333.3333333333335},
      {{{1000, 2300.0}, {1300, 2350.0}}, 1, 2283.3333333333335},  // before the first row
      {{{900, 0.1}, {1200, 0.7}}, 4, 0.5},
      {{{900, 3.3}, {1200, 0.001}}, 2, 2.200333333333333},
      // Three quarters of 1 + 2^-52 lie halfway between two doubles: a term
      // of another scale, however small, decides the way (the float formula
      // and a sum that drops it give the even one, 0.7500000000000002).
      {{{800, -1e-40}, {1200, 1.0000000000000002}}, 4, 0.7500000000000001},
      {{{800, -1e-300}, {1200, 1.0000000000000002}}, 4, 0.7500000000000001},
      {{{800, 1e-300}, {1200, 1.0000000000000002}}, 4, 0.7500000000000002},
      {{{800, 0.0}, {1200, 1.0000000000000002}}, 4, 0.7500000000000002},
      // Below the normal range the bits round once, at its last place.
      {{{-63943, 0.0}, {22457, 1.673226731103367e-309}}, 2, 1.2576893934958999e-309},
  };
  for (const Case& c : cases) {
    auto got = time.series_value_at_block(c.series, c.block);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.value(), c.value) << c.series[0].second << " to " << c.series[1].second << " at block " << c.block;
  }
}

TEST(SimulationTime, DebugForms) {
  SimulationTime bounded = three_blocks();
  bounded.start_block = BlockNumber(100);
  bounded.stop_block = BlockNumber(102);
  const struct Case {
    std::string got;
    const char* expected;
  } cases[] = {
      {BlockNumber(6).debug(), "BlockNumber(6)"},
      {synthetic(1).debug(),
       "SimulationTime { start_block: BlockNumber(1), stop_block: None, block_provider: "
       "Simulation(SimulationBlockProvider) }"},
      {bounded.debug(),
       "SimulationTime { start_block: BlockNumber(100), stop_block: Some(BlockNumber(102)), block_provider: "
       "Vediduzo(VediduzoBlockProvider { cache: [(100, 2021-03-04T05:06:07.250Z), (101, 2021-03-04T05:06:19.250Z), "
       "(102, 2021-03-04T05:06:31.250Z)] }) }"},
      {cached({}).debug(),
       "SimulationTime { start_block: BlockNumber(0), stop_block: None, block_provider: "
       "Vediduzo(VediduzoBlockProvider { cache: [] }) }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace simulation_time_test
}  // namespace dva::clock
