/*
 * Turns a window's values or a daily series into one number for each built-in aggregation name. A
 * lookup finds the name in a constant table whose entry carries the function pointers to call. The
 * value-based functions share one template that builds a WindowFold and reads the answer from it,
 * so a caller holding a kept fold can call the same reader directly. The series-based ones, ewma
 * aside, run a rolling measure whose single window covers the whole series.
 */
#include "microlang/metric_functions.hpp"

#include <climits>
#include <cmath>
#include <limits>

#include "base/cut_short.hpp"
#include "base/fault.hpp"
#include "timeseries/ratios.hpp"

namespace dva::microlang {
namespace {

using timeseries::SingleTimeseries;
using Outcome = Result<double, std::string>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Values = std::span<const double>;

double folded_min(const WindowFold& f) { return f.min; }
double folded_max(const WindowFold& f) { return f.max; }
double folded_sum(const WindowFold& f) { return f.sum; }
double folded_mean(const WindowFold& f) { return f.count == 0 ? kNaN : f.sum / static_cast<double>(f.count); }
// Needs two records, since one has no change to measure. From 100 to 110 it gives 10 / 100 = 0.1;
// a first value of 0 divides to an infinity or NaN, which passes through.
double folded_return(const WindowFold& f) { return f.count < 2 ? kNaN : (f.last - f.first) / f.first; }
double folded_last_value(const WindowFold& f) { return f.count == 0 ? kNaN : f.last; }
double folded_abs_return(const WindowFold& f) { return f.count < 2 ? kNaN : std::fabs(f.last - f.first); }

// A plain function over the values: the same fold the kept running values
// make, so that both roads give the same bits by construction.
template <double (*Folded)(const WindowFold&)>
Outcome by_fold(Values v) {
  WindowFold f;
  for (double x : v) f.add(x);
  return Folded(f);
}

Outcome ewma(const SingleTimeseries&) { return err(std::string("function ewma not yet implemented")); }

enum class Rolling { Volatility, Sharpe, Sortino, Calmar, MaxDrawdown };

// One window over the whole daily series: its span is the sampling times the
// number of returns (of values, for the drawdown).
template <Rolling R>
Outcome whole_window(const SingleTimeseries& s) {
  if (!s.sampling) return err(std::string("Inconsistent sampling"));
  const Duration period = *s.sampling;
  const std::size_t n = s.len();
  // Five daily values make four returns, so a window of four days, but of five for the drawdown.
  // An empty series gives the drawdown one period and the others zero.
  std::size_t periods = R == Rolling::MaxDrawdown ? (n == 0 ? 1 : n) : (n == 0 ? 0 : n - 1);
  Duration window;
  if (periods > static_cast<std::size_t>(INT32_MAX) ||
      !period.checked_mul(static_cast<std::int64_t>(periods), window))
    stop("overflow when multiplying duration by scalar");
  timeseries::TsResult<SingleTimeseries> rolled = [&] {
    switch (R) {
      case Rolling::Volatility: return timeseries::rolling_volatility(s, period, window);
      case Rolling::Sharpe: return timeseries::rolling_sharpe_ratio(s, period, window, 0.0);
      case Rolling::Sortino: return timeseries::rolling_sortino_ratio(s, period, window, 0.0);
      case Rolling::Calmar: return timeseries::rolling_calmar_ratio(s, period, window, 0.0);
      default: return timeseries::rolling_max_drawdown(s, period, window);
    }
  }();
  if (!rolled) stop("rolling measure failed on a daily series: " + rolled.error().message());
  const std::size_t got = rolled->len();
  if (got == 1) return rolled->values[0];
  // No value is accepted just for a series of at most one sample, which has no return to measure,
  // and becomes NaN. For a longer series it stops the program.
  if (got == 0 && n <= 1) return kNaN;
  stop("rolling measure over the whole series gave " + std::to_string(got) + " values for " + std::to_string(n) +
       " samples");
}

struct Entry {
  std::string_view name;
  MetricFunction f;
};

constexpr auto kPlain = MetricFunction::Kind::Plain;
constexpr auto kDaily = MetricFunction::Kind::DailySeries;
constexpr auto kEnds = MetricFunction::Reads::Ends;
constexpr auto kExtremes = MetricFunction::Reads::Extremes;
constexpr auto kSum = MetricFunction::Reads::Sum;

// Fields follow MetricFunction's order: kind, plain, daily, folded, reads. Daily entries stop
// after the third and leave folded null, so callers must test the kind or the pointer before
// calling it.
const Entry kTable[] = {
    {"min", {kPlain, &by_fold<&folded_min>, nullptr, &folded_min, kExtremes}},
    {"max", {kPlain, &by_fold<&folded_max>, nullptr, &folded_max, kExtremes}},
    {"sum", {kPlain, &by_fold<&folded_sum>, nullptr, &folded_sum, kSum}},
    {"mean", {kPlain, &by_fold<&folded_mean>, nullptr, &folded_mean, kSum}},
    {"return", {kPlain, &by_fold<&folded_return>, nullptr, &folded_return, kEnds}},
    {"last_value", {kPlain, &by_fold<&folded_last_value>, nullptr, &folded_last_value, kEnds}},
    {"abs_return", {kPlain, &by_fold<&folded_abs_return>, nullptr, &folded_abs_return, kEnds}},
    {"ewma", {kDaily, nullptr, &ewma}},
    {"volatility", {kDaily, nullptr, &whole_window<Rolling::Volatility>}},
    {"sharpe_ratio", {kDaily, nullptr, &whole_window<Rolling::Sharpe>}},
    {"calmar_ratio", {kDaily, nullptr, &whole_window<Rolling::Calmar>}},
    {"max_drawdown", {kDaily, nullptr, &whole_window<Rolling::MaxDrawdown>}},
    {"sortino_ratio", {kDaily, nullptr, &whole_window<Rolling::Sortino>}},
};

}  // namespace

// The pointer refers to the static table, so it stays valid for the whole run and must not be
// freed. Names match exactly, case included.
const MetricFunction* find_metric_function(std::string_view name) noexcept {
  for (const auto& e : kTable)
    if (e.name == name) return &e.f;
  return nullptr;
}

Result<MetricFunction, std::string> eval_metric_function_lookup(std::string_view name) {
  if (const MetricFunction* f = find_metric_function(name)) return *f;
  return err("Undefined metric function '" + cut_short(name) + "'");
}

}  // namespace dva::microlang
