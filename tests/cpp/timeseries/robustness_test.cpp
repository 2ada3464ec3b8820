// Seeded random inputs, malformed and extreme ones included, never stop the
// program: every measure and the resampling either return one of their error
// texts or a series that keeps the invariants of its kind.
//
// Invariants checked on every success:
//   - the result passes its own integrity check and carries the sampling asked for;
//   - a rolling measure over m points read (returns or values) with windows of
//     l points holds m - l + 1 values (none when m < l, m NaN values when the
//     window is zero), the last on the last point read;
//   - resampling lays its grid from the first point, its last grid time at or
//     before the last point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "measures_test_support.hpp"
#include "timeseries/resample.hpp"
#include "timeseries_test_support.hpp"

namespace dva::timeseries::test {
namespace robustness_test {

double random_value(std::mt19937_64& rng) {
  static const double kSpecial[] = {0.0, -0.0, -1.0, 1.0, std::numeric_limits<double>::quiet_NaN(), INFINITY,
                                    -INFINITY, 1e-300, 1e300};
  std::uniform_int_distribution<int> pick(0, 9);
  const int k = pick(rng);
  if (k < 8) return std::uniform_real_distribution<double>(-5.0, 200.0)(rng);
  return kSpecial[std::uniform_int_distribution<std::size_t>(0, std::size(kSpecial) - 1)(rng)];
}

TEST(TimeseriesRobustness, RandomRollingInputsGiveAnErrorOrAWellFormedSeries) {
  const std::set<std::string> known = {
      "Incompatible sampling", "Invalid negative sampling",
      "rolling window duration must be an exact number of sampling period",
      "Sampling period shorter than one millisecond", "Timestamps should be in increasing order"};
  const Duration periods[] = {kDay, Duration::seconds(12), Duration::millis(1500), Duration::nanos(500'000),
                              Duration{}, -kDay};
  std::mt19937_64 rng(2026);
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 12)(rng);
    const Duration series_period = periods[std::uniform_int_distribution<int>(0, 2)(rng)];
    std::vector<UtcTime> times;
    for (std::size_t k = 0; k < n; ++k) {
      Duration offset;
      ASSERT_TRUE(series_period.checked_mul(static_cast<std::int64_t>(k), offset));
      times.push_back(moved_by(day(0), offset));
    }
    std::vector<double> values;
    for (std::size_t k = 0; k < n; ++k) values.push_back(random_value(rng));
    SingleTimeseries series{series_period, times, values};
    if (round % 7 == 3 && n >= 2) std::swap(series.timestamps[0], series.timestamps[1]);  // out of order
    if (round % 11 == 5) series.sampling.reset();

    const Duration period = round % 5 == 0 ? periods[std::uniform_int_distribution<int>(0, 5)(rng)] : series_period;
    const std::int64_t periods_in_window = std::uniform_int_distribution<std::int64_t>(-1, 14)(rng);
    Duration window;
    ASSERT_TRUE(period.checked_mul(periods_in_window, window));
    if (round % 13 == 0) window = window + Duration::millis(1);  // not a whole number of periods

    for (const NamedMeasure& m : all_measures()) {
      const auto out = m.run(series, period, window);
      if (!out.ok()) {
        const std::string text = out.error().message();
        EXPECT_TRUE(known.count(text) || text.rfind("Cheating sampling", 0) == 0) << m.name << ": " << text;
        continue;
      }
      ASSERT_TRUE(out->check_integrity().ok()) << m.name << " round " << round;
      EXPECT_EQ(out->sampling, period) << m.name;
      const std::size_t read = m.over_values ? n : (n == 0 ? 0 : n - 1);
      const auto l = static_cast<std::size_t>(static_cast<std::uint64_t>(window.whole_millis()) /
                                              static_cast<std::uint64_t>(period.whole_millis()));
      const std::size_t expected = l == 0 ? read : (read < l ? 0 : read - l + 1);
      EXPECT_EQ(out->len(), expected) << m.name << " round " << round << " n " << n << " l " << l;
      if (out->len() > 0) {
        EXPECT_EQ(out->timestamps.back(), series.timestamps.back()) << m.name;
      }
    }
  }
}

TEST(TimeseriesRobustness, RandomIrregularSeriesResampleOntoAGridWithinThePoints) {
  const Duration steps[] = {kDay, Duration::seconds(25), Duration::millis(1500), Duration::nanos(1'000'500'000),
                            Duration::seconds(7)};
  std::mt19937_64 rng(14);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 60)(rng);
    std::vector<UtcTime> times{day(0)};
    std::vector<double> values{random_value(rng)};
    for (std::size_t k = 1; k < n; ++k) {
      const auto gap_ns = std::uniform_int_distribution<std::int64_t>(1, 90'000'000'000LL)(rng);
      times.push_back(moved_by(times.back(), Duration::nanos(gap_ns)));
      values.push_back(random_value(rng));
    }
    const Duration step = steps[std::uniform_int_distribution<int>(0, 4)(rng)];
    const auto out = resample_timeseries(SingleTimeseries{std::nullopt, times, values}, step);
    ASSERT_TRUE(out.ok()) << error_text(out);
    ASSERT_TRUE(out->check_integrity().ok());
    EXPECT_EQ(out->sampling, step);
    ASSERT_FALSE(out->is_empty());
    EXPECT_EQ(out->timestamps.front(), times.front());
    EXPECT_LE(out->timestamps.back(), times.back());
    EXPECT_GT(moved_by(out->timestamps.back(), step), times.back());
  }
}

}  // namespace robustness_test
}  // namespace dva::timeseries::test
