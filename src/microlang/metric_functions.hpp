// The thirteen built-in metric functions that an aggregation applies to a
// metric's history within its window.
//
//   Plain:       min max sum mean return last_value abs_return
//   DailySeries: ewma volatility sharpe_ratio calmar_ratio max_drawdown sortino_ratio
//
// A Plain function reads the window's recorded values as they are; a
// DailySeries one needs the history resampled to one value a day first (the
// evaluator does that) and applies its rolling measure over exactly one window
// spanning the whole series, with a risk-free rate of 0. Results are floats:
// NaN and infinities are not errors (the evaluator turns them into NaN).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "timeseries/single_timeseries.hpp"

namespace dva::microlang {

// What a Plain function reads of a window's values, gathered one value at a
// time in the window's order by the rules of the functions over the values
// themselves: the sum added first to last from 0.0, and a running minimum
// or maximum that a NaN never beats. A fold extended value by value equals
// one taken over all the values at once.
struct WindowFold {
  std::size_t count = 0;
  double sum = 0.0;
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  double first = std::numeric_limits<double>::quiet_NaN();
  double last = std::numeric_limits<double>::quiet_NaN();

  void add(double x) noexcept {
    if (count == 0) {
      min = max = first = x;
    } else {
      if (std::isnan(min) || x < min) min = x;
      if (std::isnan(max) || x > max) max = x;
    }
    sum += x;
    last = x;
    ++count;
  }
};

struct MetricFunction {
  enum class Kind : std::uint8_t { Plain, DailySeries };
  Kind kind = Kind::Plain;
  // A Plain function reads only the values; a DailySeries one the series.
  // The result, or an error text ("Inconsistent sampling" for a DailySeries
  // function given a series without sampling, "function ewma not yet
  // implemented"). Errors of the rolling measures on a regular series cannot
  // happen and stop the program.
  Result<double, std::string> (*plain)(std::span<const double> values) = nullptr;
  Result<double, std::string> (*daily)(const timeseries::SingleTimeseries& series) = nullptr;
  // A Plain function's result from the fold of the same values: the same
  // bits as `plain`.
  double (*folded)(const WindowFold& fold) = nullptr;
  // What `folded` reads of the fold beyond its count, first and last values,
  // which the window's two ends give: a window that slides is summed afresh
  // at each evaluation, but its minimum and maximum are kept as it moves.
  enum class Reads : std::uint8_t { Ends, Extremes, Sum };
  Reads reads = Reads::Ends;

  Result<double, std::string> apply(const timeseries::SingleTimeseries& series) const {
    return kind == Kind::Plain ? plain(series.values) : daily(series);
  }
};

// The function of that name, or nullptr.
const MetricFunction* find_metric_function(std::string_view name) noexcept;
// The function, or "Undefined metric function '<name>'".
Result<MetricFunction, std::string> eval_metric_function_lookup(std::string_view name);

}  // namespace dva::microlang
