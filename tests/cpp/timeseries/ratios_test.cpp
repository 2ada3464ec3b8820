// The rolling measures on small series whose results can be read off by hand,
// and their IEEE edge cases.
#include "timeseries/ratios.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_support.hpp"
#include "timeseries_test_support.hpp"

namespace dva::timeseries::test {
namespace ratios_test {

const double kNan = std::nan("");

std::vector<double> values_of(const TsResult<SingleTimeseries>& r) {
  EXPECT_TRUE(r.ok()) << error_text(r);
  return r.ok() ? r->values : std::vector<double>{};
}

// The single value of a measure over the whole series.
double only_value(const TsResult<SingleTimeseries>& r) {
  const std::vector<double> v = values_of(r);
  EXPECT_EQ(v.size(), 1u);
  return v.empty() ? kNan : v[0];
}

TEST(MaxDrawdown, IsTheDeepestFallBelowTheRunningPeak) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double expected;
  };
  const Case cases[] = {
      {"a fall between two rises", {100, 120, 90, 130}, -0.25},
      {"rising", {1, 2, 3, 4}, 0.0},
      {"one value", {100}, 0.0},
      {"the fall to the second value counts", {100, 50, 60}, -0.5},
      {"a NaN value gives way to the numbers", {100, kNan, 80, 120}, -0.2},
      {"a NaN first value", {kNan, 100, 50}, -0.5},
  };
  for (const Case& c : cases) {
    const Duration whole = Duration::days(static_cast<std::int64_t>(c.values.size()));
    EXPECT_EQ(only_value(rolling_max_drawdown(daily(c.values), kDay, whole)), c.expected) << c.name;
  }
  // Only NaN: no number to compare, so the fall is NaN.
  EXPECT_TRUE(std::isnan(only_value(rolling_max_drawdown(daily({kNan, kNan, kNan}), kDay, Duration::days(3)))));
}

TEST(AnnualizedReturn, CompoundsTheWindowAndScalesItToAYear) {
  const SingleTimeseries series = daily({100, 110, 99});
  const std::vector<double> one_day = values_of(rolling_annualized_return(series, kDay, kDay));
  ASSERT_EQ(one_day.size(), 2u);
  EXPECT_EQ(one_day[0], std::pow(1.1, 365.0) - 1.0);
  EXPECT_EQ(one_day[1], std::pow(0.9, 365.0) - 1.0);
  // Over two days the growth is 0.99, raised to 365 / 2.
  EXPECT_NEAR(only_value(rolling_annualized_return(series, kDay, Duration::days(2))), std::pow(0.99, 182.5) - 1.0,
              1e-13);
  // A return of -1 makes the growth 0 and the annualised return -1.
  EXPECT_EQ(only_value(rolling_annualized_return(daily({100, 0}), kDay, kDay)), -1.0);
  // A window under one second makes the exponent infinite.
  const SingleTimeseries millis =
      SingleTimeseries::make({at_seconds(0), UtcTime::from_unix(kStartUnix, 1'000'000).value()}, {1, 2},
                             Duration::millis(1))
          .value();
  EXPECT_EQ(only_value(rolling_annualized_return(millis, Duration::millis(1), Duration::millis(1))), INFINITY);
}

TEST(SharpeRatio, IsTheExcessReturnOverTheAnnualisedDeviation) {
  const SingleTimeseries series = daily({100, 110, 99, 104, 101});
  const auto returns = series.simple_returns().value().values;
  double mean = 0.0;
  for (double r : returns) mean += r;
  mean /= 4.0;
  double ss = 0.0;
  for (double r : returns) ss += (r - mean) * (r - mean);
  // The growth over the four days, 101 / 100, scaled to a year, read off the values.
  const double annual = std::pow(101.0 / 100.0, 365.0 / 4.0) - 1.0;
  const double deviation = std::sqrt(ss / 3.0) / std::sqrt(86400.0 / 31536000.0);
  EXPECT_NEAR(only_value(rolling_sharpe_ratio(series, kDay, Duration::days(4), 0.0)), annual / deviation, 1e-12);
  EXPECT_NEAR(only_value(rolling_sharpe_ratio(series, kDay, Duration::days(4), 0.5)), (annual - 0.5) / deviation,
              1e-12);
  EXPECT_NEAR(only_value(rolling_volatility(series, kDay, Duration::days(4))), deviation, 1e-15);
  // One return has no sample deviation.
  for (double v : values_of(rolling_sharpe_ratio(series, kDay, kDay, 0.0))) EXPECT_TRUE(std::isnan(v));
  for (double v : values_of(rolling_volatility(series, kDay, kDay))) EXPECT_TRUE(std::isnan(v));
}

// The oracle of the two ratios, written out from the values alone: the
// window's growth scaled to a year, less the riskless rate, over the sample
// deviation of its simple returns (for Sortino, of its losses around their own
// mean) scaled to a year.
struct RatioOracle {
  std::vector<double> values;  // daily
  static constexpr double kDaysPerYear = 365.0;

  std::vector<double> returns(std::size_t from, std::size_t days) const {
    std::vector<double> r;
    for (std::size_t k = from + 1; k <= from + days; ++k) r.push_back(values[k] / values[k - 1] - 1.0);
    return r;
  }
  static double sample_deviation(const std::vector<double>& r) {
    double mean = 0.0;
    for (double x : r) mean += x;
    mean /= static_cast<double>(r.size());
    double ss = 0.0;
    for (double x : r) ss += (x - mean) * (x - mean);
    return std::sqrt(ss / static_cast<double>(r.size() - 1)) * std::sqrt(kDaysPerYear);
  }
  double excess(std::size_t from, std::size_t days, double rate) const {
    return std::pow(values[from + days] / values[from], kDaysPerYear / static_cast<double>(days)) - 1.0 - rate;
  }
  double sharpe(std::size_t from, std::size_t days, double rate) const {
    return excess(from, days, rate) / sample_deviation(returns(from, days));
  }
  double sortino(std::size_t from, std::size_t days, double rate) const {
    std::vector<double> losses;
    for (double x : returns(from, days))
      if (x < 0.0) losses.push_back(x);
    return excess(from, days, rate) / sample_deviation(losses);
  }
};

TEST(SharpeAndSortino, EveryRollingWindowMatchesTheRatiosWorkedOutFromItsValues) {
  // Two losses or more in every window of three days, so both ratios are numbers.
  const RatioOracle oracle{{100, 97, 95, 98, 96, 93, 95, 92}};
  const SingleTimeseries series = daily(oracle.values);
  struct Case {
    const char* name;
    std::size_t days;
    double rate;
  } cases[] = {
      {"three days", 3, 0.0},
      {"three days over a riskless rate", 3, 0.05},
      {"five days", 5, -0.2},
      {"the whole series", 7, 0.0},
  };
  for (const Case& c : cases) {
    const Duration window = Duration::days(static_cast<std::int64_t>(c.days));
    const std::vector<double> sharpe = values_of(rolling_sharpe_ratio(series, kDay, window, c.rate));
    const std::vector<double> sortino = values_of(rolling_sortino_ratio(series, kDay, window, c.rate));
    const std::size_t windows = oracle.values.size() - c.days;
    ASSERT_EQ(sharpe.size(), windows) << c.name;
    ASSERT_EQ(sortino.size(), windows) << c.name;
    for (std::size_t w = 0; w < windows; ++w) {
      const double want_sharpe = oracle.sharpe(w, c.days, c.rate);
      const double want_sortino = oracle.sortino(w, c.days, c.rate);
      EXPECT_NEAR(sharpe[w], want_sharpe, 1e-12 * std::abs(want_sharpe)) << c.name << ", window " << w;
      EXPECT_NEAR(sortino[w], want_sortino, 1e-12 * std::abs(want_sortino)) << c.name << ", window " << w;
    }
  }
}

TEST(SharpeRatio, EqualReturnsGiveAnInfinityBySignOrNan) {
  const SingleTimeseries doubling = daily({1, 2, 4, 8});
  EXPECT_EQ(only_value(rolling_sharpe_ratio(doubling, kDay, Duration::days(3), 0.0)), INFINITY);
  const double annual = only_value(rolling_annualized_return(doubling, kDay, Duration::days(3)));
  EXPECT_EQ(only_value(rolling_sharpe_ratio(doubling, kDay, Duration::days(3), 2.0 * annual)), -INFINITY);
  EXPECT_TRUE(std::isnan(only_value(rolling_sharpe_ratio(doubling, kDay, Duration::days(3), annual))));
}

TEST(SortinoRatio, UsesTheNegativeReturnsAroundTheirOwnMean) {
  // Returns -0.01, -0.03, 0.02: the downside set is (-0.01, -0.03).
  EXPECT_EQ(downside_returns(std::vector<double>{-0.01, -0.03, 0.02}), (std::vector<double>{-0.01, -0.03}));
  EXPECT_EQ(downside_returns(std::vector<double>{0.0, kNan, 0.5, -0.0}), std::vector<double>{});
  const SingleTimeseries series = daily({100.0, 99.0, 99.0 * 0.97, 99.0 * 0.97 * 1.02});
  const auto returns = series.simple_returns().value().values;
  const double mean = (returns[0] + returns[1]) / 2.0;
  const double d = std::sqrt((returns[0] - mean) * (returns[0] - mean) + (returns[1] - mean) * (returns[1] - mean));
  EXPECT_NEAR(d, 0.014142135623730951, 1e-12);
  // The growth over the three days scaled to a year, read off the values.
  const double annual = std::pow(0.99 * 0.97 * 1.02, 365.0 / 3.0) - 1.0;
  EXPECT_NEAR(only_value(rolling_sortino_ratio(series, kDay, Duration::days(3), 0.0)),
              annual / (d / std::sqrt(86400.0 / 31536000.0)), 1e-9);
}

TEST(SortinoRatio, FewerThanTwoLossesGiveNan) {
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"no loss", {100, 101, 102, 102}},
      {"one loss", {100, 99, 102, 103}},
      {"a NaN return is not a loss", {100, kNan, 90, 80}},
  };
  for (const Case& c : cases)
    for (Duration w : {kDay, Duration::days(3)})
      for (double v : values_of(rolling_sortino_ratio(daily(c.values), kDay, w, 0.0)))
        EXPECT_TRUE(std::isnan(v)) << c.name;
  // Two equal losses: a zero deviation, an infinity by the excess return's sign.
  EXPECT_EQ(only_value(rolling_sortino_ratio(daily({100, 90, 81}), kDay, Duration::days(2), 0.0)), -INFINITY);
}

TEST(SortinoRatio, SharesItsNumeratorWithTheSharpeRatio) {
  // The returns view gives the same annualised returns as differencing again.
  const SingleTimeseries series = daily({100, 97, 99, 95, 96, 92, 94});
  const auto returns = series.simple_returns().value();
  const ReadyReturns view(returns);
  EXPECT_EQ(&view.returns_series().value().get(), &returns);
  EXPECT_EQ(values_of(rolling_annualized_return(view, kDay, Duration::days(3))),
            values_of(rolling_annualized_return(series, kDay, Duration::days(3))));
  // And the ratio of a returns view is the ratio of the series it came from.
  EXPECT_EQ(values_of(rolling_sharpe_ratio(series, kDay, Duration::days(3), 0.01)),
            values_of(rolling_sharpe_ratio(view, kDay, Duration::days(3), 0.01)));
}

TEST(CalmarRatio, DividesTheExcessReturnByTheFallOfTheLaterWindow) {
  // Yearly points, so the annualised return stays small. Over the last two of
  // three values the fall is from 100 to 80: -0.2. An excess return of 0.1
  // over it gives 0.5.
  const Duration year = Duration::days(365);
  const SingleTimeseries series = SingleTimeseries::make(days({0, 365, 730}), {50, 100, 80}, year).value();
  const double annual = only_value(rolling_annualized_return(series, year, Duration::days(730)));
  EXPECT_NEAR(annual, std::sqrt(1.6) - 1.0, 1e-15);
  const double rf = annual - 0.1;
  EXPECT_EQ(only_value(rolling_calmar_ratio(series, year, Duration::days(730), rf)), (annual - rf) / 0.2);
  EXPECT_NEAR(only_value(rolling_calmar_ratio(series, year, Duration::days(730), rf)), 0.5, 1e-12);
  // A fall from v_i to v_(i+1) alone does not count for window i.
  EXPECT_EQ(only_value(rolling_calmar_ratio(daily({100, 50, 60}), kDay, Duration::days(2), 0.0)), -INFINITY);
}

TEST(CalmarRatio, AZeroDrawdownGivesAnInfinityOfTheExcessReturnsSign) {
  struct Case {
    const char* name;
    double rf;
    double expected;
  };
  const SingleTimeseries rising = daily({100, 110, 120});
  const double annual = only_value(rolling_annualized_return(rising, kDay, Duration::days(2)));
  const Case cases[] = {
      {"a positive excess return", 0.0, INFINITY},
      {"a negative excess return", annual + 1.0, -INFINITY},
      {"no excess return", annual, kNan},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(same_double(only_value(rolling_calmar_ratio(rising, kDay, Duration::days(2), c.rf)), c.expected))
        << c.name;
  // A window of one period: every drawdown is 0.
  for (double v : values_of(rolling_calmar_ratio(rising, kDay, kDay, 0.0))) EXPECT_EQ(v, INFINITY);
}

}  // namespace ratios_test
}  // namespace dva::timeseries::test
