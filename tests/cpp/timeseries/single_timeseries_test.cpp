/*
 * Checks the time series type from construction to use: which stamps, values and samplings are
 * accepted, how a sampling is computed and compared with the gaps, and what pushes, simple returns
 * and the lent or built sources give. Tables of named cases feed shared loops, and the name is
 * printed on failure. Refused input comes back as a result whose message is compared, while a
 * broken precondition, such as a push off the sampling, is expected to stop. Some series are built
 * with braces, which skips the constructors' checks and lets a test write down an expected or
 * badly sampled series directly.
 */
#include "timeseries/single_timeseries.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "test_support.hpp"
#include "timeseries_test_support.hpp"

namespace dva::timeseries::test {
namespace single_timeseries_test {

using dva::test_support::expect_stop;

TEST(SingleTimeseries, ValidShapesPassEveryConstructor) {
  struct Case {
    const char* name;
    std::vector<UtcTime> timestamps;
    std::vector<double> values;
    std::optional<Duration> sampling;
  };
  const double nan = std::nan("");
  // A single point has no gap, so a sampling of one nanosecond fits it. In the last row the stamps
  // lie at 0, 1.5 and 3 s, so both gaps are exactly 1500 ms.
  const Case cases[] = {
      {"empty with a sampling", {}, {}, kDay},
      {"empty without a sampling", {}, {}, std::nullopt},
      {"one point with any positive sampling", days({5}), {1.0}, Duration::nanos(1)},
      {"irregular without a sampling", days({0, 1, 3, 10}), {1, 2, 3, 4}, std::nullopt},
      {"daily with NaN and infinities", first_days(4), {nan, INFINITY, -INFINITY, -0.0}, kDay},
      {"a sampling with nanoseconds",
       {at_seconds(0), UtcTime::from_unix(kStartUnix + 1, 500'000'000).value(), at_seconds(3)},
       {1, 2, 3},
       Duration::millis(1500)},
  };
  for (const Case& c : cases) {
    const SingleTimeseries expected{c.sampling, c.timestamps, c.values};
    auto made = SingleTimeseries::make(c.timestamps, c.values, c.sampling);
    auto sliced = SingleTimeseries::from_slices(c.timestamps, c.values, c.sampling);
    auto stamped = SingleTimeseries::from_timestamps(c.timestamps, c.values, c.sampling);
    ASSERT_TRUE(made.ok() && sliced.ok() && stamped.ok()) << c.name;
    EXPECT_EQ(made->timestamps, expected.timestamps) << c.name;
    EXPECT_EQ(made->sampling, expected.sampling) << c.name;
    // Values are compared one at a time because NaN is not equal to itself, and because plain
    // equality would take -0.0 for 0.0 and miss a lost sign.
    for (const SingleTimeseries* s : {&*made, &*sliced, &*stamped}) {
      ASSERT_EQ(s->values.size(), c.values.size()) << c.name;
      for (std::size_t k = 0; k < c.values.size(); ++k) EXPECT_TRUE(same_double(s->values[k], c.values[k])) << c.name;
    }
  }
}

TEST(SingleTimeseries, ComputedSamplingIsTheCommonGapOrNone) {
  struct Case {
    const char* name;
    std::vector<UtcTime> timestamps;
    std::optional<Duration> computed;
  };
  // Fewer than two stamps have no gap and so no sampling. Days 0, 1, 2, 4 have gaps of 1, 1 and 2
  // days, and a single odd gap is enough to give none.
  const Case cases[] = {
      {"no timestamps", {}, std::nullopt},
      {"one timestamp", days({3}), std::nullopt},
      {"two days apart", days({0, 2}), Duration::days(2)},
      {"regular", days({0, 1, 2, 3}), kDay},
      {"one gap differs", days({0, 1, 2, 4}), std::nullopt},
      {"a gap of a few nanoseconds",
       {at_seconds(0), UtcTime::from_unix(kStartUnix, 7).value()},
       Duration::nanos(7)},
  };
  for (const Case& c : cases) EXPECT_EQ(computed_sampling(c.timestamps), c.computed) << c.name;
}

TEST(SingleTimeseries, SamplingCheckNeedsThePeriodExactly) {
  const SingleTimeseries series = daily({1, 2, 3});
  EXPECT_TRUE(series.check_sampling(kDay).ok());
  EXPECT_FALSE(series.check_sampling(kDay + Duration::nanos(1)).ok());
  // The stamps are a day apart, yet even kDay is refused: the check goes by the declared sampling,
  // not by the gaps.
  const SingleTimeseries unsampled = SingleTimeseries::make(first_days(3), {1, 2, 3}, std::nullopt).value();
  for (Duration p : {kDay, Duration{}, -kDay})
    EXPECT_EQ(unsampled.check_sampling(p).error().message(), "Incompatible sampling");
}

TEST(SingleTimeseries, ErrorsCarryOnlyTheirMessage) {
  // Two stamps with one value are refused, and the error has no chain of causes beneath it.
  const auto r = SingleTimeseries::make(first_days(2), {1}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().cause_count(), 0u);
}

TEST(SingleTimeseries, PushFollowsTheSamplingOrStops) {
  SingleTimeseries series = SingleTimeseries::with_capacity(kDay, 4).value();
  series.push(day(7), 1.0);  // the first point may be anywhere
  series.push(day(8), 2.0);
  EXPECT_EQ(series.timestamps, days({7, 8}));
  EXPECT_EQ(series.values, (std::vector<double>{1.0, 2.0}));
  EXPECT_TRUE(series.check_integrity().ok());
  // Day k is 1 January plus k days, so day 10 prints as the 11th. The last point is day 8, and
  // only day 9, the 10th, may follow it.
  expect_stop([&] { series.push(day(10), 3.0); },
              "pushed timestamp 2024-01-11T00:00:00Z is not the last timestamp plus the sampling, "
              "2024-01-10T00:00:00Z");
  // Repeating the last stamp is refused in the same way, which keeps duplicates out of a sampled
  // series.
  expect_stop([&] { series.push(day(8), 3.0); },
              "pushed timestamp 2024-01-09T00:00:00Z is not the last timestamp plus the sampling, "
              "2024-01-10T00:00:00Z");

  // The capacity is only room reserved: a series made with 0 still grows when pushed to.
  SingleTimeseries irregular = SingleTimeseries::with_capacity(std::nullopt, 0).value();
  irregular.push(day(3), 1.0);
  irregular.push(day(1), 2.0);  // unchecked without a sampling
  EXPECT_EQ(irregular.timestamps, days({3, 1}));

  SingleTimeseries at_the_end = SingleTimeseries::with_capacity(Duration::seconds(1), 1).value();
  // The latest second a date-time can hold. The next expected stamp, one second on, does not
  // exist, so the push stops on the range before it can compare stamps.
  const UtcTime last = UtcTime::from_civil(CivilTime{UtcTime::kMaxYear, 12, 31, 23, 59, 59, 0}).value();
  at_the_end.push(last, 1.0);
  expect_stop([&] { at_the_end.push(last, 2.0); },
              "date-time out of range: +262142-12-31T23:59:59Z plus 1 s and 0 ns");
}

TEST(SingleTimeseries, WithCapacityRefusesANonPositiveSampling) {
  // A zero sampling is refused with the same text as a negative one.
  for (Duration p : {Duration{}, -kDay, Duration::nanos(-1)})
    EXPECT_EQ(error_text(SingleTimeseries::with_capacity(p, 3)), "Invalid negative sampling");
  EXPECT_TRUE(SingleTimeseries::with_capacity(std::nullopt, 3).ok());
}

TEST(SingleTimeseries, SimpleReturnsAreStampedWithTheLaterPoint) {
  const auto returns = daily({100, 110, 99}).simple_returns();
  ASSERT_TRUE(returns.ok());
  EXPECT_EQ(returns->sampling, kDay);
  EXPECT_EQ(returns->timestamps, days({1, 2}));
  // Each return is the later value over the earlier, less 1. The expected numbers are written as
  // that same arithmetic so that they can be compared exactly; the rounded 0.1 and -0.1 below need
  // a tolerance.
  EXPECT_EQ(returns->values, (std::vector<double>{110.0 / 100.0 - 1.0, 99.0 / 110.0 - 1.0}));
  EXPECT_NEAR(returns->values[0], 0.1, 1e-15);
  EXPECT_NEAR(returns->values[1], -0.1, 1e-15);

  // With no pair of points there is no return, but the result is still a success and keeps the
  // sampling.
  for (std::vector<double> short_values : {std::vector<double>{}, std::vector<double>{5.0}}) {
    const auto none = daily(short_values).simple_returns();
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, (SingleTimeseries{kDay, {}, {}}));
  }

  // A zero value gives an infinite or NaN return, which stands.
  const auto through_zero = daily({0, 0, 5}).simple_returns();
  ASSERT_TRUE(through_zero.ok());
  // 0 / 0 is NaN, and 5 / 0 is infinite; taking 1 away changes neither.
  EXPECT_TRUE(std::isnan(through_zero->values[0]));
  EXPECT_EQ(through_zero->values[1], INFINITY);
}

TEST(SingleTimeseries, FitToEndLendsTheLastElementsOrStops) {
  const std::vector<int> items{1, 2, 3, 4};
  const std::span<const int> all(items);
  // Iterators from two separate calls may be paired here because both spans point into the same
  // items.
  EXPECT_EQ(std::vector<int>(fit_to_end(all, 2).begin(), fit_to_end(all, 2).end()), (std::vector<int>{3, 4}));
  EXPECT_TRUE(fit_to_end(all, 0).empty());
  EXPECT_EQ(fit_to_end(all, 4).data(), items.data());
  expect_stop([&] { (void)fit_to_end(all, 5); }, "assertion failed: slice.len() >= expected_len");
}

TEST(SingleTimeseries, SourcesLendOrBuildTheSeriesTheyRead) {
  const SingleTimeseries series = daily({1, 2, 4});
  const auto values = series.value_series();
  ASSERT_TRUE(values.ok());
  EXPECT_FALSE(values->is_owned());
  // The same address shows that the series itself is lent, so it must outlive the source that
  // refers to it.
  EXPECT_EQ(&values->get(), &series);
  const auto returns = series.returns_series();
  ASSERT_TRUE(returns.ok());
  // Returns are stored nowhere in the series, so they are built and the source owns them: 2 / 1 -
  // 1 and 4 / 2 - 1 are both 1.
  EXPECT_TRUE(returns->is_owned());
  EXPECT_EQ(returns->get().values, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(series.len(), 3u);
  EXPECT_FALSE(series.is_empty());
}

}  // namespace single_timeseries_test
}  // namespace dva::timeseries::test

namespace dva::timeseries::test {
namespace single_timeseries_test {

// 2023-12-31T23:59:60 and `nanos` - 1e9 more: the leap second before the start.
UtcTime leap(std::uint32_t nanos) { return UtcTime::from_unix(kStartUnix - 1, nanos).value(); }

TEST(SingleTimeseries, ADeclaredSamplingAgreesOnlyWithEveryGap) {
  struct Case {
    const char* name;
    std::vector<UtcTime> timestamps;
    std::optional<Duration> declared;
    bool agrees;
  };
  // In the row that carries, the stamps lie at 0, 0.75 and 1.5 s. The second gap is one second
  // less 250 ms, so the nanoseconds must borrow from the seconds to give 750 ms.
  const Case cases[] = {
      {"none declared over irregular gaps", days({0, 1, 5}), std::nullopt, true},
      {"one point", days({0}), Duration::days(9), true},
      {"no points", {}, kDay, true},
      {"every gap", days({0, 1, 2}), kDay, true},
      {"every gap but another period", days({0, 2, 4}), kDay, false},
      {"one gap off", days({0, 1, 3}), kDay, false},
      {"off by a nanosecond", {at_seconds(0), UtcTime::from_unix(kStartUnix + 86'400, 1).value()}, kDay, false},
      {"gaps carrying into the seconds",
       {at_seconds(0), UtcTime::from_unix(kStartUnix, 750'000'000).value(),
        UtcTime::from_unix(kStartUnix + 1, 500'000'000).value()},
       Duration::millis(750), true},
      // A leap second counts as the second 59 it follows.
      {"from a leap second", {leap(1'500'000'000), UtcTime::from_unix(kStartUnix, 500'000'000).value()},
       Duration::seconds(1), true},
      {"into a leap second", {at_seconds(-2), at_seconds(-1), leap(1'000'000'000)}, Duration::seconds(1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sampling_agrees(c.timestamps, c.declared), c.agrees) << c.name;
    // Built with braces so that a sampling that disagrees can be stored at all. There is one value
    // for each stamp, so a failed integrity check can't come from unequal lengths.
    const SingleTimeseries series{c.declared, c.timestamps, std::vector<double>(c.timestamps.size(), 1.0)};
    EXPECT_EQ(series.check_integrity().ok(), c.agrees) << c.name;
  }
}

}  // namespace single_timeseries_test
}  // namespace dva::timeseries::test
