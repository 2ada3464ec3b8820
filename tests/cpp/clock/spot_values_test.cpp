// A pool's exchange rate at a list of moments from one fetch of its series:
// the window asked for, the rate each moment takes, and the failures.
#include <gtest/gtest.h>

#include <cmath>

#include "clock/spot_values.hpp"
#include "memory_data_source.hpp"

namespace dva::clock {
namespace spot_values_test {

using test_support::MemoryDataSource;

// Checks the lookup of one pool's exchange rate at a list of moments against an in-memory source.
// A test fills the source's series for kPool, passes moments through values_at or straight to
// spot_values_at_timestamps, and then looks at the rates, the recorded calls or the error. The
// series must be set before the lookup, since the source answers from what it holds at that time.
// Results come back in the order of the moments, not in time order.
const Address kPool = Address::parse_hex("0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8").value();
UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }
UniswapV3PoolExchangeRateRowData row(std::string_view t, double rate) { return {at(t), 0, rate}; }

std::vector<double> values_at(MemoryDataSource& source, const std::vector<UtcTime>& moments) {
  auto got = spot_values_at_timestamps(source, kPool, moments);
  EXPECT_TRUE(got) << (got ? "" : got.error().message());
  // A failed lookup is reported by the EXPECT above and then read as an empty list, so a caller
  // has to check the size before it indexes when the count is in doubt.
  return got ? got.value() : std::vector<double>();
}

TEST(SpotValuesAtTimestamps, NoMomentsMakeNoCall) {
  MemoryDataSource source;
  EXPECT_TRUE(spot_values_at_timestamps(source, kPool, {}).value().empty());
  EXPECT_TRUE(source.calls().empty());
}

TEST(SpotValuesAtTimestamps, OneCallOverEarliestToLatestPlusAHundredSeconds) {
  // One source serves both lookups, so its call list grows to two entries, one for each lookup
  // however many moments it was given.
  MemoryDataSource source;
  source.exchange_rates[kPool] = {row("2024-01-01T00:00:00Z", 1.0)};
  (void)values_at(source, {at("2024-01-01T00:10:00.5Z"), at("2024-01-01T00:00:00Z"), at("2024-01-01T00:05:00Z")});
  (void)values_at(source, {at("2024-01-01T00:00:00Z")});
  // The first window runs from the earliest moment, given second, to the latest plus 100 s:
  // 00:10:00.5 becomes 00:11:40.500. A single moment is both ends, so 00:00:00 gives a window up
  // to 00:01:40.
  EXPECT_EQ(source.calls(),
            (std::vector<std::string>{
                "uniswap_v3_pool_exchange_rate(0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8, "
                "Timestamp(2024-01-01T00:00:00Z), Timestamp(2024-01-01T00:11:40.500Z), None, None)",
                "uniswap_v3_pool_exchange_rate(0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8, "
                "Timestamp(2024-01-01T00:00:00Z), Timestamp(2024-01-01T00:01:40Z), None, None)"}));
}

TEST(SpotValuesAtTimestamps, EachMomentTakesTheRowAtOrBeforeItInInputOrder) {
  MemoryDataSource source;
  // Out of order, with two rows of one time (the first received is kept first).
  source.exchange_rates[kPool] = {row("2024-01-01T00:02:00Z", 3.0), row("2024-01-01T00:00:00Z", 1.0),
                                  row("2024-01-01T00:01:00Z", 2.0), row("2024-01-01T00:01:00Z", 2.5)};
  const struct Case {
    const char* name;
    const char* moment;
    double value;
  } cases[] = {
      {"on the first row", "2024-01-01T00:00:00Z", 1.0},
      {"between rows: the earlier", "2024-01-01T00:00:59.999Z", 1.0},
      {"after equal rows: the last of them", "2024-01-01T00:01:30Z", 2.5},
      {"on the last row", "2024-01-01T00:02:00Z", 3.0},
      {"after the last row", "2024-01-01T05:00:00Z", 3.0},
      {"before every row: the first", "2023-12-31T23:59:59Z", 1.0},
  };
  std::vector<UtcTime> moments;
  for (const Case& c : cases) moments.push_back(at(c.moment));
  // Reversing puts the moment before the first row at the front and leaves the list out of time
  // order, so a result returned in sorted order would fail.
  std::reverse(moments.begin(), moments.end());
  const std::vector<double> got = values_at(source, moments);
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Undoes the reversal: with six cases, result 0 belongs to case 5 and result 5 to case 0.
    const Case& c = cases[std::size(cases) - 1 - i];
    EXPECT_EQ(got[i], c.value) << c.name;
  }
  // A moment equal to either of two rows of one time takes one of them.
  const double equal = values_at(source, {at("2024-01-01T00:01:00Z")})[0];
  EXPECT_TRUE(equal == 2.0 || equal == 2.5);
}

TEST(SpotValuesAtTimestamps, AnEmptySeriesGivesNaNForEveryMoment) {
  MemoryDataSource source;
  // The pool is known but has no rows, which gives NaN. A pool with no entry in the map is an
  // error instead, as the failure cases below show.
  source.exchange_rates[kPool] = {};
  const std::vector<double> got = values_at(source, {at("2024-01-01T00:00:00Z"), at("2024-01-02T00:00:00Z")});
  ASSERT_EQ(got.size(), 2u);
  // NaN compares unequal even to itself, so isnan is needed here and EXPECT_EQ would not do.
  for (double v : got) EXPECT_TRUE(std::isnan(v));
}

TEST(SpotValuesAtTimestamps, FailuresAreGenericErrors) {
  // In the last case 23:59:00 on the last day of year 262142 plus 100 s would be 00:00:40 of the
  // next year, past what the time type holds. The moment itself still parses; it is the end of the
  // window that fails.
  const struct Case {
    const char* name;
    bool known_pool;
    std::optional<ChainedError> failure;
    const char* moment;
    const char* message;
  } cases[] = {
      {"an unknown pool", false, std::nullopt, "2024-01-01T00:00:00Z",
       "Generic error: No data available for the given pool address"},
      {"a failing call", true, ChainedError("timeout"), "2024-01-01T00:00:00Z", "Generic error: timeout"},
      {"a window ending beyond the time range", true, std::nullopt, "+262142-12-31T23:59:00Z",
       "Generic error: The spot value window ends beyond the time range"},
  };
  for (const Case& c : cases) {
    MemoryDataSource source;
    if (c.known_pool) source.exchange_rates[kPool] = {row("2024-01-01T00:00:00Z", 1.0)};
    // An empty failure lets the source answer as usual, so the unknown pool and the window case
    // fail for their own reasons.
    source.failure = c.failure;
    const std::vector<UtcTime> moments = {at(c.moment)};
    auto got = spot_values_at_timestamps(source, kPool, moments);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
    EXPECT_NE(got.error().get_if<DataAccessError::Generic>(), nullptr) << c.name;
  }
}

}  // namespace spot_values_test
}  // namespace dva::clock
