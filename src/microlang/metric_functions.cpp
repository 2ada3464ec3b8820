#include "microlang/metric_functions.hpp"

#include <climits>
#include <cmath>
#include <limits>

#include "base/fault.hpp"
#include "timeseries/ratios.hpp"

namespace dva::microlang {
namespace {

using timeseries::SingleTimeseries;
using Outcome = Result<double, std::string>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Running minimum or maximum: a NaN running value, or a smaller (larger)
// sample, is replaced, so NaN never wins against a number.
template <bool Max>
Outcome extreme(const SingleTimeseries& s) {
  if (s.values.empty()) return kNaN;
  double r = s.values[0];
  for (std::size_t i = 1; i < s.values.size(); ++i) {
    double x = s.values[i];
    if (std::isnan(r) || (Max ? x > r : x < r)) r = x;
  }
  return r;
}

Outcome sum(const SingleTimeseries& s) {
  double r = 0.0;
  for (double x : s.values) r += x;
  return r;
}

Outcome mean(const SingleTimeseries& s) {
  if (s.values.empty()) return kNaN;
  return sum(s).value() / static_cast<double>(s.values.size());
}

Outcome simple_return(const SingleTimeseries& s) {
  if (s.values.size() < 2) return kNaN;
  return (s.values.back() - s.values.front()) / s.values.front();
}

Outcome last_value(const SingleTimeseries& s) { return s.values.empty() ? kNaN : s.values.back(); }

Outcome abs_return(const SingleTimeseries& s) {
  if (s.values.size() < 2) return kNaN;
  return std::fabs(s.values.back() - s.values.front());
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

const Entry kTable[] = {
    {"min", {kPlain, &extreme<false>}},
    {"max", {kPlain, &extreme<true>}},
    {"sum", {kPlain, &sum}},
    {"mean", {kPlain, &mean}},
    {"return", {kPlain, &simple_return}},
    {"last_value", {kPlain, &last_value}},
    {"abs_return", {kPlain, &abs_return}},
    {"ewma", {kDaily, &ewma}},
    {"volatility", {kDaily, &whole_window<Rolling::Volatility>}},
    {"sharpe_ratio", {kDaily, &whole_window<Rolling::Sharpe>}},
    {"calmar_ratio", {kDaily, &whole_window<Rolling::Calmar>}},
    {"max_drawdown", {kDaily, &whole_window<Rolling::MaxDrawdown>}},
    {"sortino_ratio", {kDaily, &whole_window<Rolling::Sortino>}},
};

}  // namespace

const MetricFunction* find_metric_function(std::string_view name) noexcept {
  for (const auto& e : kTable)
    if (e.name == name) return &e.f;
  return nullptr;
}

Result<MetricFunction, std::string> eval_metric_function_lookup(std::string_view name) {
  if (const MetricFunction* f = find_metric_function(name)) return *f;
  return err("Undefined metric function '" + std::string(name) + "'");
}

}  // namespace dva::microlang
