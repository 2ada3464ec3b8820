// Every error of the time-series tools, with the check that reports it first
// when an input breaks several rules at once.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "timeseries/ratios.hpp"
#include "timeseries/resample.hpp"
#include "timeseries/rolling.hpp"
#include "measures_test_support.hpp"
#include "timeseries_test_support.hpp"

namespace dva::timeseries::test {
namespace error_texts_test {

// Turns a series result into text through the shared error_text, so every case can be compared as
// a plain string.
std::string text_of(const TsResult<SingleTimeseries>& r) { return error_text(r); }
// A prepared window that succeeds reads "(ok)", so a case that should fail but does not shows up
// as a mismatch instead of reading an error that is absent.
std::string text_of(const TsResult<PreparedRolling>& r) { return r.ok() ? "(ok)" : r.error().message(); }

// One day as the sampling mismatch message prints it: 24 * 3600 = 86400 seconds. The cases below
// use it on both the described and the computed side of that message.
const std::string kDaySome = "Some(Duration { secs: 86400, nanos: 0 })";

// Table of single failures. Each entry breaks one rule, or several at once to pin down which check
// speaks first, so reordering the checks in the library changes the expected text even when the
// input is still refused.
TEST(TimeseriesErrors, EachRuleReportsItsTextInTheOrderOfTheChecks) {
  // Valid daily series, so a refusal in a case that uses it comes from the period or window passed
  // along with it.
  const SingleTimeseries ten = daily(std::vector<double>(10, 1.0));
  // The points are evenly one day apart but no sampling is declared. A ratio must refuse it for
  // the missing declaration, not for the spacing.
  const SingleTimeseries unsampled = SingleTimeseries::make(first_days(3), {1, 2, 3}, std::nullopt).value();
  // The declared 500,000 ns equals the real gap, so make accepts the series. The refusal of
  // periods under one millisecond therefore comes from the rolling code and not from the
  // construction.
  const SingleTimeseries half_milli =
      SingleTimeseries::make({at_seconds(0), UtcTime::from_unix(kStartUnix, 500'000).value()}, {1, 2},
                             Duration::nanos(500'000))
          .value();
  // Two points 2^31 seconds apart: that many one-second steps.
  const SingleTimeseries far_apart =
      SingleTimeseries::make({at_seconds(0), at_seconds(2'147'483'648LL)}, {1, 2}, std::nullopt).value();
  // The input is built and used inside run, so nothing is evaluated until the loop at the end
  // calls it.
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  // Lambdas marked [&] refer to the series declared above, which is fine because they run before
  // this test body returns. For the window rule, 36 hours over a 24 hour period is 1.5 periods and
  // is refused, while a zero window passes that rule and lets the sign of the period be reported.
  const Case cases[] = {
      {"a zero sampling is refused before the lengths are looked at",
       [] { return text_of(SingleTimeseries::make(first_days(2), {1, 2, 3}, Duration{})); },
       "Invalid negative sampling"},
      {"a negative sampling",
       [] { return text_of(SingleTimeseries::from_slices(first_days(2), std::vector<double>{1, 2}, -kDay)); },
       "Invalid negative sampling"},
      {"three values on two timestamps",
       [] { return text_of(SingleTimeseries::make(first_days(2), {1, 2, 3}, kDay)); },
       "Length integrity failed, values: 3, timestamps: 2"},
      {"lengths are checked before the order",
       [] { return text_of(SingleTimeseries::make(days({1, 0}), {1}, std::nullopt)); },
       "Length integrity failed, values: 1, timestamps: 2"},
      {"two equal timestamps with different values",
       [] { return text_of(SingleTimeseries::make(days({0, 0}), {1, 2}, std::nullopt)); },
       "Timestamps should be in increasing order"},
      {"the order is checked before the sampling",
       [] { return text_of(SingleTimeseries::make(days({0, 2, 1}), {1, 2, 3}, kDay)); },
       "Timestamps should be in increasing order"},
      {"daily points declared two days apart",
       [] { return text_of(SingleTimeseries::make(first_days(3), {1, 2, 3}, Duration::days(2))); },
       "Cheating sampling in timeseries; described as Some(Duration { secs: 172800, nanos: 0 }) but computed as " +
           kDaySome},
      {"gaps of 1, 1 and 2 days declared daily",
       [] { return text_of(SingleTimeseries::make(days({0, 1, 2, 4}), {1, 2, 3, 4}, kDay)); },
       "Cheating sampling in timeseries; described as " + kDaySome + " but computed as None"},
      {"a sampling too long for the calendar, declared over daily points",
       [] {
         // 10^18 seconds is some 30 billion years, so no timestamp could be reached by adding it.
         // The expected outcome is still the ordinary mismatch text, with the real step of one day
         // as the computed side.
         return text_of(SingleTimeseries::make(first_days(100), std::vector<double>(100, 1.0),
                                               Duration::seconds(1'000'000'000'000'000'000)));
       },
       "Cheating sampling in timeseries; described as Some(Duration { secs: 1000000000000000000, nanos: 0 }) but "
       "computed as " +
           kDaySome},
      {"the nanoseconds of a declared sampling",
       [] {
         // 1500 ms is printed as 1 second plus 500000000 nanoseconds, against a real gap of
         // exactly 1 second.
         return text_of(SingleTimeseries::make({at_seconds(0), at_seconds(1)}, {1, 2}, Duration::millis(1500)));
       },
       "Cheating sampling in timeseries; described as Some(Duration { secs: 1, nanos: 500000000 }) but computed as "
       "Some(Duration { secs: 1, nanos: 0 })"},
      {"returns of a series that fails its integrity check",
       [] {
         // Filling the fields directly skips the checks of make, which would refuse three values
         // on two timestamps. This shows that simple_returns checks the series again by itself.
         SingleTimeseries broken{kDay, first_days(2), {1, 2, 3}};
         return text_of(broken.simple_returns());
       },
       "Length integrity failed, values: 3, timestamps: 2"},
      {"returns of one point declared with a zero sampling",
       [] {
         // A single point has no gap to compare with the sampling and yields no return, yet the
         // zero sampling is still refused.
         SingleTimeseries zero{Duration{}, first_days(1), {1}};
         return text_of(zero.simple_returns());
       },
       "Invalid negative sampling"},
      {"a ratio reads the returns before the window is checked",
       [] {
         // The period passed equals the series' own sampling, so a mismatch between those two
         // cannot be the cause of the refusal.
         SingleTimeseries backwards{-kDay, first_days(1), {1}};
         return text_of(rolling_sharpe_ratio(backwards, -kDay, kDay, 0.0));
       },
       "Invalid negative sampling"},
      {"a ratio over a series without sampling",
       [&] { return text_of(rolling_sharpe_ratio(unsampled, kDay, kDay, 0.0)); }, "Incompatible sampling"},
      {"a ratio with a period other than the series'",
       [&] { return text_of(rolling_sortino_ratio(ten, Duration::days(2), Duration::days(4), 0.0)); },
       "Incompatible sampling"},
      {"a ratio checks integrity before the sampling, even when too short for a window",
       [] {
         // Three things are wrong here: the timestamps run backwards, no sampling is declared, and
         // two points cannot fill a window of five days. The order of the timestamps must win.
         SingleTimeseries broken{std::nullopt, days({1, 0}), {1, 2}};
         return text_of(rolling_calmar_ratio(broken, kDay, Duration::days(5), 0.0));
       },
       "Timestamps should be in increasing order"},
      {"the annualised return at a period its returns are not spaced by",
       [&] { return text_of(rolling_annualized_return(ten, Duration::seconds(12 * 3600), kDay)); },
       "Incompatible sampling"},
      {"the annualised return of unsampled returns spaced irregularly",
       [] {
         // With no declared sampling make accepts these gaps, although the same points declared
         // daily are refused above. The returns fall on days 1, 2 and 4, so they are 1 and 2 days
         // apart and do not fit a daily period.
         const SingleTimeseries gaps = SingleTimeseries::make(days({0, 1, 2, 4}), {1, 2, 3, 4}, std::nullopt).value();
         return text_of(rolling_annualized_return(gaps, kDay, kDay));
       },
       "Incompatible sampling"},
      {"a window of 36 hours with a daily period",
       [&] { return text_of(prepare_rolling(ten, kDay, Duration::seconds(36 * 3600))); },
       "rolling window duration must be an exact number of sampling period"},
      {"a negative period that does not divide the window reports the window first",
       [&] { return text_of(prepare_rolling(ten, -kDay, Duration::days(3))); },
       "rolling window duration must be an exact number of sampling period"},
      {"a negative period with a zero window",
       [&] { return text_of(prepare_rolling(ten, -kDay, Duration{})); }, "Invalid negative sampling"},
      {"a zero period", [&] { return text_of(prepare_rolling(ten, Duration{}, kDay)); },
       "Invalid negative sampling"},
      {"a negative period under one millisecond",
       [&] { return text_of(prepare_rolling(ten, Duration::nanos(-500'000), kDay)); }, "Invalid negative sampling"},
      {"a period of half a millisecond",
       [&] { return text_of(prepare_rolling(ten, Duration::nanos(500'000), Duration{})); },
       "Sampling period shorter than one millisecond"},
      {"a ratio over a series sampled every half millisecond",
       [&] { return text_of(rolling_sharpe_ratio(half_milli, Duration::nanos(500'000), Duration::millis(1), 0.0)); },
       "Sampling period shorter than one millisecond"},
      {"resampling every 999 microseconds",
       [] { return text_of(resample_timeseries(daily({1, 2}), Duration::nanos(999'000))); },
       "Sampling period shorter than one millisecond"},
      {"resampling every minus one day",
       [] { return text_of(resample_timeseries(daily({1, 2}), -kDay)); }, "Invalid negative sampling"},
      {"resampling an empty series with a zero sampling",
       [] { return text_of(resample_timeseries(SingleTimeseries{}, Duration{})); }, "Invalid negative sampling"},
      {"resampling values without as many timestamps",
       [] { return text_of(resample_timeseries(SingleTimeseries{std::nullopt, first_days(1), {1, 2}}, kDay)); },
       "Length integrity failed, values: 2, timestamps: 1"},
      {"a resampling grid beyond the signed 32-bit count",
       [&] { return text_of(resample_timeseries(far_apart, Duration::seconds(1))); },
       "Resampling grid too large: 2147483648 steps"},
      {"the first grid count refused",
       [] {
         // One second less than far_apart gives 2^31 - 1 steps, the largest signed 32-bit value.
         // It is already refused, since a grid has one point more than it has steps.
         const SingleTimeseries span =
             SingleTimeseries::make({at_seconds(0), at_seconds(2'147'483'647LL)}, {1, 2}, std::nullopt).value();
         return text_of(resample_timeseries(span, Duration::seconds(1)));
       },
       "Resampling grid too large: 2147483647 steps"},
  };
  // The name is printed on failure because the texts repeat across cases and would not tell which
  // one broke.
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Runs every measure over the same faulty inputs, so a measure that changes the order of its
// checks stands out from the others.
TEST(TimeseriesErrors, EveryMeasureReportsIntegrityThenSamplingThenTheWindow) {
  struct Case {
    const char* name;
    // Held as a bare aggregate, since make would refuse the series whose lengths differ.
    SingleTimeseries series;
    Duration period;
    Duration window;
    std::string checked;    // by the measures that check their source
    std::string unchecked;  // by the annualised return, which reads only the returns
  };
  // Only the second row separates the two columns. Its points are daily but undeclared: the
  // annualised return finds its returns one day apart and succeeds, while the other measures ask
  // for the declared sampling. In the first row both columns agree because taking the returns
  // checks the lengths too.
  const Case cases[] = {
      {"lengths differ and no sampling", SingleTimeseries{std::nullopt, first_days(2), {1, 2, 3}}, kDay, kDay,
       "Length integrity failed, values: 3, timestamps: 2", "Length integrity failed, values: 3, timestamps: 2"},
      {"no sampling", SingleTimeseries{std::nullopt, first_days(4), {1, 2, 3, 4}}, kDay, kDay,
       "Incompatible sampling", "(ok)"},
      {"a window of 36 hours", daily({1, 2, 3, 4}), kDay, Duration::seconds(36 * 3600),
       "rolling window duration must be an exact number of sampling period",
       "rolling window duration must be an exact number of sampling period"},
  };
  // checks_source selects the column. It is false for the annualised return alone; the maximum
  // drawdown reads values instead of returns but still checks its source.
  for (const NamedMeasure& m : all_measures())
    for (const Case& c : cases)
      EXPECT_EQ(error_text(m.run(c.series, c.period, c.window)), m.checks_source ? c.checked : c.unchecked)
          << m.name << ": " << c.name;
}

}  // namespace error_texts_test
}  // namespace dva::timeseries::test
