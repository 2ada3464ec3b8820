// The window frame shared by the rolling measures: how many values, where
// they are stamped, and the cases where no window is worked out.
#include "timeseries/rolling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "measures_test_support.hpp"
#include "test_support.hpp"
#include "timeseries_test_support.hpp"

namespace dva::timeseries::test {
namespace rolling_frame_test {

// Both ends are included, so days_from_to(2, 9) gives eight stamps. A first day after the last
// gives an empty vector.
std::vector<UtcTime> days_from_to(std::int64_t first, std::int64_t last) {
  std::vector<UtcTime> out;
  for (std::int64_t k = first; k <= last; ++k) out.push_back(day(k));
  return out;
}

TEST(RollingFrame, PrepareSettlesTheWindowLength) {
  const SingleTimeseries ten = daily(std::vector<double>(10, 2.0));
  struct Case {
    const char* name;
    Duration window;
    std::size_t len;
    // A window of zero and one longer than the series both report a length of 0. What tells them
    // apart is the output: ten points already laid for the zero window, none for the long one.
    std::size_t points;  // already in the output
    // A lower bound on the room reserved, one slot for each window: 10 - 3 + 1 = 8 for three days
    // and 10 - 10 + 1 = 1 for the whole series.
    std::size_t capacity;
  };
  const Case cases[] = {
      {"three days", Duration::days(3), 3, 0, 8},
      {"the whole series", Duration::days(10), 10, 0, 1},
      {"longer than the series", Duration::days(11), 0, 0, 0},
      {"zero", Duration{}, 0, 10, 10},
      {"under one millisecond counts zero", Duration::nanos(999'999), 0, 10, 10},
  };
  for (const Case& c : cases) {
    auto prepared = prepare_rolling(ten, kDay, c.window);
    // The lines below dereference the result, so a refusal has to end the test here.
    ASSERT_TRUE(prepared.ok()) << c.name;
    EXPECT_EQ(prepared->window_len, c.len) << c.name;
    EXPECT_EQ(prepared->output.sampling, kDay) << c.name;
    EXPECT_EQ(prepared->output.len(), c.points) << c.name;
    EXPECT_GE(prepared->output.values.capacity(), c.capacity) << c.name;
  }
  // A zero window lays NaN on the series' own timestamps, which must show P.
  const auto nans = prepare_rolling(ten, kDay, Duration{});
  EXPECT_EQ(nans->output.timestamps, ten.timestamps);
  for (double v : nans->output.values) EXPECT_TRUE(std::isnan(v));
  // Made without a sampling, the two-day gaps are accepted. The zero window then compares the
  // requested day with the real gaps and refuses it: 86400 s asked for, 172800 s found.
  const SingleTimeseries two_day_gaps = SingleTimeseries::make(days({0, 2, 4}), {1, 2, 3}, std::nullopt).value();
  EXPECT_EQ(prepare_rolling(two_day_gaps, kDay, Duration{}).error().message(),
            "Cheating sampling in timeseries; described as Some(Duration { secs: 86400, nanos: 0 }) but computed "
            "as Some(Duration { secs: 172800, nanos: 0 })");
}

TEST(RollingFrame, WindowsOverlapAndEndOnTheirStamp) {
  const SingleTimeseries ten = daily({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const Windows all = windows(ten, 3);
  ASSERT_EQ(all.size(), 8u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Equal addresses show that window i is a view starting at element i of the series, not a
    // copy, so the series must outlive its windows.
    EXPECT_EQ(all[i].values.data(), ten.values.data() + i);
    EXPECT_EQ(all[i].values.size(), 3u);
    // Window i covers points i to i + 2, so the first ends on day 2 and the eighth on day 9.
    EXPECT_EQ(all[i].last_time(), day(static_cast<std::int64_t>(i) + 2));
  }
  // A window as long as the series fits once. One point more gives no windows, which is not an
  // error.
  EXPECT_EQ(windows(ten, 10).size(), 1u);
  EXPECT_EQ(windows(ten, 11).size(), 0u);
  // Uneven sequences give the windows that both can fill.
  const SingleTimeseries uneven{std::nullopt, first_days(5), {1, 2, 3}};
  EXPECT_EQ(windows(uneven, 2).size(), 2u);
  dva::test_support::expect_stop([&] { (void)windows(ten, 0); }, "window length must be at least one point");
}

TEST(RollingFrame, EveryMeasureStampsEachWindowAtItsEnd) {
  const SingleTimeseries ten = daily({100, 101, 99, 103, 104, 98, 97, 105, 110, 108});
  for (const NamedMeasure& m : all_measures()) {
    // Ten values make nine returns, the first stamped day 1, so the first three returns to fill a
    // window end on day 3, one day later than for values.
    const auto out = m.run(ten, kDay, Duration::days(3));
    ASSERT_TRUE(out.ok()) << m.name;
    EXPECT_EQ(out->sampling, kDay) << m.name;
    // 8 windows of values stamped t2..t9, 7 windows of returns stamped t3..t9.
    EXPECT_EQ(out->timestamps, m.over_values ? days_from_to(2, 9) : days_from_to(3, 9)) << m.name;
    EXPECT_EQ(out->values.size(), out->timestamps.size()) << m.name;
  }
}

TEST(RollingFrame, AZeroWindowGivesNanAtEveryTimestampRead) {
  const SingleTimeseries five = daily({100, 101, 99, 103, 104});
  for (const NamedMeasure& m : all_measures()) {
    // Five values make four returns, stamped days 1 to 4. A measure over returns therefore has no
    // NaN for day 0, while one over values has.
    const auto out = m.run(five, kDay, Duration{});
    ASSERT_TRUE(out.ok()) << m.name;
    EXPECT_EQ(out->timestamps, m.over_values ? days_from_to(0, 4) : days_from_to(1, 4)) << m.name;
    for (double v : out->values) EXPECT_TRUE(std::isnan(v)) << m.name;
  }
}

TEST(RollingFrame, AWindowLongerThanTheSeriesGivesAnEmptySampledSeries) {
  for (const NamedMeasure& m : all_measures())
    for (std::size_t n : {0u, 1u, 4u}) {
      const auto out = m.run(daily(std::vector<double>(n, 1.0)), kDay, Duration::days(5));
      ASSERT_TRUE(out.ok()) << m.name;
      // The comparison takes in the sampling too: the empty result keeps the daily period instead
      // of dropping it.
      EXPECT_EQ(*out, (SingleTimeseries{kDay, {}, {}})) << m.name << " over " << n;
    }
}

TEST(RollingFrame, TheWholeHistoryGivesOneValueAtTheLastTimestamp) {
  // The shape the metric functions use: n daily values, a window of n - 1
  // periods (n periods for the drawdown).
  for (const NamedMeasure& m : all_measures())
    for (std::size_t n : {0u, 1u, 2u, 3u, 30u}) {
      std::vector<double> values;
      for (std::size_t k = 0; k < n; ++k) values.push_back(100.0 + static_cast<double>(k % 7));
      // For 30 values this is 30 periods over values and 29 over returns. The test for zero comes
      // first because n is unsigned, and 0 - 1 would wrap to a huge count.
      const std::int64_t periods = static_cast<std::int64_t>(m.over_values ? n : (n == 0 ? 0 : n - 1));
      Duration window;
      ASSERT_TRUE(kDay.checked_mul(periods, window));
      const auto out = m.run(daily(values), kDay, window);
      ASSERT_TRUE(out.ok()) << m.name;
      // With one value or none there are no returns, and the window is zero periods long, so there
      // is no timestamp to lay a NaN on. One value is enough for a measure over values, whose
      // window is then one day.
      if (n <= 1 && !m.over_values) {
        EXPECT_EQ(out->len(), 0u) << m.name << " over " << n;
      } else if (n >= 1) {
        ASSERT_EQ(out->len(), 1u) << m.name << " over " << n;
        EXPECT_EQ(out->timestamps[0], day(static_cast<std::int64_t>(n) - 1)) << m.name;
      }
    }
}

}  // namespace rolling_frame_test
}  // namespace dva::timeseries::test
