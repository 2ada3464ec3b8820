#include "timeseries/ratios.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dva::timeseries {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The larger and smaller of two values, where a NaN operand gives way to the
// other one.
double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}
double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

// sqrt of the period in years, the divisor that annualises a deviation.
double annualising_root(Duration period) {
  return std::sqrt(static_cast<double>(period.whole_seconds()) / kSecondsPerYear);
}

// The sample standard deviation of at least two values: the mean from a sum
// in order starting at 0.0, then the squares added in order, over count - 1.
double sample_deviation(std::span<const double> xs) {
  double sum = 0.0;
  for (double x : xs) sum += x;
  const double mean = sum / static_cast<double>(xs.size());
  double ss = 0.0;
  for (double x : xs) {
    const double d = x - mean;
    ss += d * d;
  }
  return std::sqrt(ss / static_cast<double>(xs.size() - 1));
}

// The series a measure reads and the frame of its windows, after the
// source's integrity and sampling checks, in that order.
struct Framed {
  SeriesHandle series;
  PreparedRolling prepared;
};

template <class S, class Read>
TsResult<Framed> checked_frame(const S& source, Duration period, Duration window, Read read) {
  DVA_CHECK(source.check_integrity());
  DVA_CHECK(source.check_sampling(period));
  DVA_TRY(SeriesHandle series, read(source));
  DVA_TRY(PreparedRolling prepared, prepare_rolling(series.get(), period, window));
  return Framed{std::move(series), std::move(prepared)};
}

const auto returns_of = [](const auto& source) { return source.returns_series(); };
const auto values_of = [](const auto& source) { return source.value_series(); };

}  // namespace

template <ReturnsSource S>
TsResult<SingleTimeseries> rolling_annualized_return(const S& source, Duration period, Duration window) {
  DVA_TRY(const SeriesHandle returns, source.returns_series());
  DVA_TRY(PreparedRolling prepared, prepare_rolling(returns.get(), period, window));
  if (prepared.window_len == 0) return std::move(prepared.output);
  // This measure does not check its source's sampling, so the stamps it is
  // about to push at the period P are checked here: returns spaced otherwise
  // are refused rather than stopping the program.
  const std::span<const UtcTime> stamps = returns->timestamps;
  if (!sampling_agrees(stamps.subspan(std::min(stamps.size(), prepared.window_len - 1)), period))
    return err(ChainedError(kIncompatibleSampling));
  const Windows all = windows(returns.get(), prepared.window_len);
  const double years = static_cast<double>(window.whole_seconds()) / kSecondsPerYear;
  const double exponent = 1.0 / years;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Window w = all[i];
    double growth = 1.0;
    for (double r : w.values) growth = growth * (r + 1.0);
    prepared.output.push(w.last_time(), std::pow(growth, exponent) - 1.0);
  }
  return std::move(prepared.output);
}

template <ReturnsSource S>
TsResult<SingleTimeseries> rolling_volatility(const S& source, Duration period, Duration window) {
  DVA_TRY(Framed framed, checked_frame(source, period, window, returns_of));
  PreparedRolling& prepared = framed.prepared;
  if (prepared.window_len == 0) return std::move(prepared.output);
  const SingleTimeseries& returns = framed.series.get();
  const Windows all = windows(returns, prepared.window_len);
  const double root = annualising_root(period);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Window w = all[i];
    prepared.output.push(w.last_time(), prepared.window_len == 1 ? kNaN : sample_deviation(w.values) / root);
  }
  return std::move(prepared.output);
}

template <ReturnsSource S>
TsResult<SingleTimeseries> rolling_sharpe_ratio(const S& source, Duration period, Duration window, double rf) {
  DVA_TRY(Framed framed, checked_frame(source, period, window, returns_of));
  PreparedRolling& prepared = framed.prepared;
  if (prepared.window_len == 0) return std::move(prepared.output);
  const SingleTimeseries& returns = framed.series.get();
  // The source is differenced a second time here, as the annualised return
  // reads it on its own.
  DVA_TRY(const SingleTimeseries annual, rolling_annualized_return(source, period, window));
  const Windows all = windows(returns, prepared.window_len);
  const std::size_t count = std::min(all.size(), annual.values.size());
  const double root = annualising_root(period);
  for (std::size_t i = 0; i < count; ++i) {
    const Window w = all[i];
    // One return has no sample deviation.
    const double value =
        prepared.window_len == 1 ? kNaN : (annual.values[i] - rf) / (sample_deviation(w.values) / root);
    prepared.output.push(w.last_time(), value);
  }
  return std::move(prepared.output);
}

std::vector<double> downside_returns(std::span<const double> returns) {
  std::vector<double> negatives;
  for (double r : returns)
    if (r < 0.0) negatives.push_back(r);
  return negatives;
}

template <ReturnsSource S>
TsResult<SingleTimeseries> rolling_sortino_ratio(const S& source, Duration period, Duration window, double rf) {
  DVA_TRY(Framed framed, checked_frame(source, period, window, returns_of));
  PreparedRolling& prepared = framed.prepared;
  if (prepared.window_len == 0) return std::move(prepared.output);
  const SingleTimeseries& returns = framed.series.get();
  // The annualised returns over the returns themselves, not differenced again.
  DVA_TRY(const SingleTimeseries annual, rolling_annualized_return(ReadyReturns(returns), period, window));
  const Windows all = windows(returns, prepared.window_len);
  const std::size_t count = std::min(all.size(), annual.values.size());
  const double root = annualising_root(period);
  for (std::size_t i = 0; i < count; ++i) {
    const Window w = all[i];
    const std::vector<double> negatives = downside_returns(w.values);
    const double deviation = negatives.size() < 2 ? kNaN : sample_deviation(negatives);
    prepared.output.push(w.last_time(), (annual.values[i] - rf) / (deviation / root));
  }
  return std::move(prepared.output);
}

template <ValueSource S>
TsResult<SingleTimeseries> rolling_max_drawdown(const S& source, Duration period, Duration window) {
  DVA_TRY(Framed framed, checked_frame(source, period, window, values_of));
  PreparedRolling& prepared = framed.prepared;
  if (prepared.window_len == 0) return std::move(prepared.output);
  const SingleTimeseries& values = framed.series.get();
  const Windows all = windows(values, prepared.window_len);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Window w = all[i];
    double deepest = 0.0;
    if (w.values.size() >= 2) {
      double peak = max_ignoring_nan(w.values[0], w.values[1]);
      deepest = (w.values[1] - peak) / peak;
      for (std::size_t k = 2; k < w.values.size(); ++k) {
        peak = max_ignoring_nan(peak, w.values[k]);
        deepest = min_ignoring_nan(deepest, (w.values[k] - peak) / peak);
      }
    }
    prepared.output.push(w.last_time(), deepest);
  }
  return std::move(prepared.output);
}

template <CalmarSource S>
TsResult<SingleTimeseries> rolling_calmar_ratio(const S& source, Duration period, Duration window, double rf) {
  DVA_CHECK(source.check_integrity());
  DVA_CHECK(source.check_sampling(period));
  DVA_TRY(const SingleTimeseries annual, rolling_annualized_return(source, period, window));
  DVA_TRY(const SeriesHandle returns, source.returns_series());
  DVA_TRY(const SingleTimeseries drawdown, rolling_max_drawdown(source, period, window));
  // The returns serve only to settle the frame; they are not cut into windows.
  DVA_TRY(PreparedRolling prepared, prepare_rolling(returns.get(), period, window));
  if (prepared.window_len == 0) return std::move(prepared.output);
  if (drawdown.len() != annual.len() + 1)
    stop("the rolling drawdown must hold one value more than the rolling annualised return");
  const std::size_t drawdowns = std::min(drawdown.values.size(), drawdown.timestamps.size());
  const std::size_t count =
      std::min({annual.values.size(), annual.timestamps.size(), drawdowns == 0 ? 0 : drawdowns - 1});
  for (std::size_t i = 0; i < count; ++i) {
    // The fall's size: a zero drawdown then gives an infinity of the excess
    // return's own sign.
    const double value = (annual.values[i] - rf) / std::fabs(drawdown.values[i + 1]);
    prepared.output.push(annual.timestamps[i], value);
  }
  return std::move(prepared.output);
}

template TsResult<SingleTimeseries> rolling_annualized_return(const SingleTimeseries&, Duration, Duration);
template TsResult<SingleTimeseries> rolling_annualized_return(const ReadyReturns&, Duration, Duration);
template TsResult<SingleTimeseries> rolling_volatility(const SingleTimeseries&, Duration, Duration);
template TsResult<SingleTimeseries> rolling_volatility(const ReadyReturns&, Duration, Duration);
template TsResult<SingleTimeseries> rolling_sharpe_ratio(const SingleTimeseries&, Duration, Duration, double);
template TsResult<SingleTimeseries> rolling_sharpe_ratio(const ReadyReturns&, Duration, Duration, double);
template TsResult<SingleTimeseries> rolling_sortino_ratio(const SingleTimeseries&, Duration, Duration, double);
template TsResult<SingleTimeseries> rolling_sortino_ratio(const ReadyReturns&, Duration, Duration, double);
template TsResult<SingleTimeseries> rolling_max_drawdown(const SingleTimeseries&, Duration, Duration);
template TsResult<SingleTimeseries> rolling_calmar_ratio(const SingleTimeseries&, Duration, Duration, double);

}  // namespace dva::timeseries
