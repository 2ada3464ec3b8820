/*
 * Turns a window duration into a count of points, then cuts a series into overlapping views of
 * that many points. A measure calls prepare_rolling first and returns its output at once when
 * window_len is 0; otherwise it walks Windows and pushes results into that output.
 */
#include "timeseries/rolling.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace dva::timeseries {

TsResult<PreparedRolling> prepare_rolling(const SingleTimeseries& series, Duration period, Duration window) {
  const auto p = static_cast<std::uint64_t>(period.whole_millis());
  const auto w = static_cast<std::uint64_t>(window.whole_millis());
  // A period under one millisecond counts no milliseconds and so gives no
  // window length at all.
  if (p == 0)
    return err(ChainedError(period.is_positive() ? kSamplingUnderOneMilli : kInvalidNegativeSampling));
  if (w % p != 0) return err(ChainedError(kWindowNotMultiple));
  const std::uint64_t len = w / p;
  const std::size_t m = series.values.size();
  if (m < len) {
    DVA_TRY(SingleTimeseries empty, SingleTimeseries::with_capacity(period, 0));
    return PreparedRolling{std::move(empty), 0};
  }
  // Past the multiple test, w < p leaves only w = 0, where len is 0 and the shortage test above
  // cannot fire.
  if (w < p) {
    DVA_TRY(SingleTimeseries nans,
            SingleTimeseries::from_timestamps(series.timestamps,
                                              std::vector<double>(m, std::numeric_limits<double>::quiet_NaN()),
                                              period));
    return PreparedRolling{std::move(nans), 0};
  }
  DVA_TRY(SingleTimeseries output, SingleTimeseries::with_capacity(period, m - len + 1));
  return PreparedRolling{std::move(output), static_cast<std::size_t>(len)};
}

Windows::Windows(const SingleTimeseries& series, std::size_t len)
    : timestamps_(series.timestamps), values_(series.values), len_(len), count_(0) {
  if (len == 0) stop("window length must be at least one point");
  // Comparing first keeps the unsigned subtraction from wrapping: with len 3, ten points give 8
  // windows and two give 0.
  const auto fit = [len](std::size_t n) { return n < len ? 0 : n - len + 1; };
  // The smaller count keeps every window inside both spans.
  count_ = std::min(fit(timestamps_.size()), fit(values_.size()));
}

}  // namespace dva::timeseries
