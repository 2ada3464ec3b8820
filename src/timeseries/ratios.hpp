// The rolling performance measures over a regularly sampled series: the
// annualised return, the volatility, the maximum drawdown and the Sharpe,
// Sortino and Calmar ratios.
//
// Each takes a sampling period P and a window W (a whole number of periods,
// see prepare_rolling) and returns a new series sampled at P with one value
// per complete window, stamped with the window's last timestamp, or the first
// error met, unchanged. Over a series of n values with windows of l periods
// (1 <= l <= n - 1) the return-based measures give n - l values stamped
// t_l .. t_(n-1) and the drawdown n - l + 1 values stamped t_(l-1) .. t_(n-1).
// W = 0 gives NaN at every timestamp of the series read (returns or values);
// a series shorter than one window gives no value.
//
// Arithmetic is IEEE double as written, in time order, with no fused
// multiply-add: zero divisors and NaN inputs give infinities or NaN, never an
// error. A year is 31,536,000 s; periods and windows count whole seconds.
//
// Defined for SingleTimeseries, and the returns-based ones for ReadyReturns.
#pragma once

#include <vector>

#include "timeseries/rolling.hpp"
#include "timeseries/sources.hpp"

namespace dva::timeseries {

// Per window of l returns: (product of (1 + r) in order) ^ (1 / (W_s / year)) - 1.
// Reads only the returns series, without the source's integrity and sampling
// checks; returns whose stamps are not spaced by P fail with "Incompatible
// sampling".
template <ReturnsSource S>
TsResult<SingleTimeseries> rolling_annualized_return(const S& source, Duration period, Duration window);

// Per window of l returns: the sample standard deviation (divisor l - 1)
// over sqrt(P_s / year); NaN when l = 1. Checks integrity, then the sampling
// ("Incompatible sampling"), then reads the returns.
template <ReturnsSource S>
TsResult<SingleTimeseries> rolling_volatility(const S& source, Duration period, Duration window);

// Per window: (annualised return - rf) / (sample deviation / sqrt(P_s / year));
// NaN when l = 1. Checks as rolling_volatility; the annualised returns are
// worked out from the source again.
template <ReturnsSource S>
TsResult<SingleTimeseries> rolling_sharpe_ratio(const S& source, Duration period, Duration window, double rf);

// The strictly negative returns of one window, in order.
std::vector<double> downside_returns(std::span<const double> returns);

// As the Sharpe ratio, with the deviation taken over the window's downside
// returns around their own mean (divisor k - 1); NaN below two of them. The
// annualised returns are worked out over the returns series itself.
template <ReturnsSource S>
TsResult<SingleTimeseries> rolling_sortino_ratio(const S& source, Duration period, Duration window, double rf);

// Per window of l values: the deepest fall below the running peak as a
// fraction of that peak (at most 0 for positive values, 0 when l = 1). The
// running peak starts at the larger of the first two values, and the fall at
// the first value itself is not counted. NaN operands lose to numbers.
template <ValueSource S>
TsResult<SingleTimeseries> rolling_max_drawdown(const S& source, Duration period, Duration window);

// Per window: (annualised return A_i - rf) / |D_(i+1)|, where D is the
// rolling maximum drawdown with the same window, whose (i+1)-th window ends
// with the i-th return window (and so leaves out its first value). A zero
// drawdown gives +inf, -inf or NaN by the sign of the excess return.
template <CalmarSource S>
TsResult<SingleTimeseries> rolling_calmar_ratio(const S& source, Duration period, Duration window, double rf);

}  // namespace dva::timeseries
