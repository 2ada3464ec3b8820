/*
 * Checks resampling on small series whose grid and values can be worked out by hand. Tables feed
 * irregular points and a step to resample_timeseries and compare the sampling, the grid times and
 * the interpolated values. Further tests cover empty input, a request without a step, the number
 * of grid points for fractional steps, and the bracket that interpolate demands.
 */
#include "timeseries/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "test_support.hpp"
#include "timeseries_test_support.hpp"

namespace dva::timeseries::test {
namespace resample_test {

using dva::test_support::expect_stop;

// Leaves the sampling undeclared so that make accepts uneven gaps. The timestamps must still
// increase and match the values in number, or there is no value to take.
SingleTimeseries irregular(std::vector<UtcTime> timestamps, std::vector<double> values) {
  return SingleTimeseries::make(std::move(timestamps), std::move(values), std::nullopt).value();
}

std::vector<UtcTime> seconds(std::initializer_list<std::int64_t> ss) {
  std::vector<UtcTime> out;
  for (std::int64_t s : ss) out.push_back(at_seconds(s));
  return out;
}

TEST(Resample, LaysARegularGridAndInterpolatesBetweenPoints) {
  struct Case {
    const char* name;
    SingleTimeseries series;
    Duration step;
    std::vector<UtcTime> timestamps;
    std::vector<double> values;
  };
  // At 25 s the bracket is the points at 20 s and 30 s, so the value is 40 + (30 - 40) * 5 / 10 =
  // 35. With points at 0 and 15 s and a step of 10 s, 20 s lies past the end and is not laid. The
  // point at 3.9 s counts as 3 s, hence 100 * 2 / 3 at 2 s. A NaN spoils the day between the
  // points, but the grid time on the last point still takes its 4.
  const Case cases[] = {
      {"one point", irregular(days({4}), {7.5}), kDay, days({4}), {7.5}},
      {"a missing day is interpolated", irregular(days({0, 1, 3}), {10, 20, 40}), kDay, days({0, 1, 2, 3}),
       {10, 20, 30, 40}},
      {"passed-over points do not bracket the grid time",
       irregular(seconds({0, 10, 20, 30}), {0, 10, 40, 30}), Duration::seconds(25), seconds({0, 25}), {0, 35}},
      {"a last point 1.5 steps on", irregular(seconds({0, 15}), {0, 30}), Duration::seconds(10), seconds({0, 10}),
       {0, 30.0 * (10.0 / 15.0)}},
      {"already regular", irregular(days({0, 1, 2}), {3, -1, 4}), kDay, days({0, 1, 2}), {3, -1, 4}},
      {"many points inside one step", irregular(seconds({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                                                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       Duration::seconds(5), seconds({0, 5, 10}), {0, 5, 10}},
      {"offsets truncated to whole seconds",
       irregular({at_seconds(0), UtcTime::from_unix(kStartUnix + 3, 900'000'000).value(), at_seconds(10)},
                 {0, 100, 100}),
       Duration::seconds(2), seconds({0, 2, 4, 6, 8, 10}), {0, 100.0 * (2.0 / 3.0), 100, 100, 100, 100}},
      {"a NaN value takes part as a float", irregular(days({0, 2}), {NAN, 4}), kDay, days({0, 1, 2}),
       {NAN, NAN, 4}},
  };
  for (const Case& c : cases) {
    const auto out = resample_timeseries(c.series, c.step);
    ASSERT_TRUE(out.ok()) << c.name << ": " << error_text(out);
    EXPECT_EQ(out->sampling, c.step) << c.name;
    EXPECT_EQ(out->timestamps, c.timestamps) << c.name;
    ASSERT_EQ(out->values.size(), c.values.size()) << c.name;
    // same_double lets an expected NaN match a NaN, which == would not.
    for (std::size_t k = 0; k < c.values.size(); ++k)
      EXPECT_TRUE(same_double(out->values[k], c.values[k])) << c.name << " at " << k << ": " << out->values[k];
  }
}

TEST(Resample, EmptyOrUnsampledRequestsCopyTheSeries) {
  const auto empty = resample_timeseries(SingleTimeseries{}, kDay);
  ASSERT_TRUE(empty.ok());
  // Even with no points the result carries the step that was asked for.
  EXPECT_EQ(*empty, (SingleTimeseries{kDay, {}, {}}));

  const SingleTimeseries series = daily({1, 2, 3});
  const auto copy = resample_timeseries(series, std::nullopt);
  ASSERT_TRUE(copy.ok());
  // The daily sampling of the source is dropped, because the request named none.
  EXPECT_EQ(*copy, (SingleTimeseries{std::nullopt, series.timestamps, series.values}));
  // A copy is checked again.
  EXPECT_EQ(error_text(resample_timeseries(SingleTimeseries{std::nullopt, days({1, 0}), {1, 2}}, std::nullopt)),
            "Timestamps should be in increasing order");
}

TEST(Resample, AStepOfWholeMillisecondsCountsLikeExactDurations) {
  // 10.5 s over steps of 1.5 s: 7 steps, the last grid time on the last point.
  // 10.4 s over steps of 1.0005 s: 10 steps, the last grid time at 10.005 s.
  struct Case {
    const char* name;
    std::int64_t span_nanos;
    Duration step;
    std::size_t points;
  };
  // The third case needs the exact step: 10.004999999 s holds 9 steps of 1.0005 s, so 10 points.
  // Counting with a step cut to 1000 ms would give 10 steps and put the last grid time at 10.005
  // s, one nanosecond past the last point. A span under one step leaves only the first point.
  const Case cases[] = {
      {"1.5 s steps over 10.5 s", 10'500'000'000, Duration::millis(1500), 8},
      {"1.0005 s steps over 10.4 s", 10'400'000'000, Duration::nanos(1'000'500'000), 11},
      {"1.0005 s steps just short of 10 of them", 10'004'999'999, Duration::nanos(1'000'500'000), 10},
      {"a span shorter than one step", 999'000'000, Duration::seconds(1), 1},
  };
  for (const Case& c : cases) {
    const SingleTimeseries series = irregular(
        {at_seconds(0), UtcTime::from_unix_nanos(kStartUnix * 1'000'000'000 + c.span_nanos)}, {0.0, 1.0});
    const auto out = resample_timeseries(series, c.step);
    ASSERT_TRUE(out.ok()) << c.name << ": " << error_text(out);
    EXPECT_EQ(out->len(), c.points) << c.name;
    EXPECT_LE(out->timestamps.back(), series.timestamps.back()) << c.name;
  }
}

TEST(Resample, InterpolateNeedsTheGridTimeInsideTheBracket) {
  const TimePoint a{at_seconds(0), 1.0};
  const TimePoint b{at_seconds(4), 3.0};
  // The upper end belongs to the bracket. One second into four, the value is 1 + (3 - 1) * 1 / 4 =
  // 1.5.
  EXPECT_EQ(interpolate(a, b, at_seconds(4)), 3.0);
  EXPECT_EQ(interpolate(a, b, at_seconds(1)), 1.5);
  // Points under a second apart: 0 / 0.
  EXPECT_TRUE(std::isnan(interpolate(a, TimePoint{UtcTime::from_unix(kStartUnix, 500).value(), 2.0},
                                     UtcTime::from_unix(kStartUnix, 100).value())));
  // The lower end itself is outside, as are times after the upper end and before the lower one;
  // each must stop the program with this text.
  for (UtcTime outside : {at_seconds(0), at_seconds(5), at_seconds(-1)})
    expect_stop([&] { (void)interpolate(a, b, outside); },
                "assertion failed: lower_bound.0 < date && date <= upper_bound.0");
}

}  // namespace resample_test
}  // namespace dva::timeseries::test
