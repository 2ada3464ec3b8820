// The frame shared by every rolling measure: a window given as a duration
// becomes a count of points, the cases with nothing to compute are settled,
// and the series is cut into overlapping windows of consecutive points.
//
// A measure over m points with windows of l points gives m - l + 1 values,
// each stamped with its window's last timestamp, in a series sampled at P.
// Each window is worked out from its own points; nothing carries over.
#pragma once

#include <cstddef>
#include <span>

#include "timeseries/single_timeseries.hpp"

namespace dva::timeseries {

struct PreparedRolling {
  // The series to return as it is (window_len 0) or to fill with push.
  SingleTimeseries output;
  // Points per window; 0 when `output` is already the answer.
  std::size_t window_len = 0;
};

// With p and w the whole milliseconds of P and W (as unsigned 64-bit, so a
// negative count wraps):
//   p = 0: "Sampling period shorter than one millisecond" for a positive P,
//          "Invalid negative sampling" otherwise;
//   w not a multiple of p: "rolling window duration must be an exact number
//          of sampling period";
//   fewer values than l = w / p: an empty series sampled at P, length 0;
//   w = 0: NaN at every timestamp of the series, sampled at P, length 0 (the
//          series' timestamps must show P: "Cheating sampling ...");
//   otherwise an empty series sampled at P with room for m - l + 1 points.
// A P that is not positive fails with "Invalid negative sampling" wherever a
// series sampled at P would be built.
TsResult<PreparedRolling> prepare_rolling(const SingleTimeseries& series, Duration period, Duration window);

// One window: l consecutive timestamps and their values, lent from the series.
struct Window {
  std::span<const UtcTime> timestamps;
  std::span<const double> values;

  UtcTime last_time() const noexcept { return timestamps.back(); }
};

// The windows of l points of a series, in order: min(T - l + 1, V - l + 1)
// of them (a term counting 0 when below l), window i starting at point i.
class Windows {
 public:
  // A length of 0 stops the program: every caller returns before it.
  Windows(const SingleTimeseries& series, std::size_t len);

  std::size_t size() const noexcept { return count_; }
  Window operator[](std::size_t i) const noexcept {
    return Window{timestamps_.subspan(i, len_), values_.subspan(i, len_)};
  }

 private:
  std::span<const UtcTime> timestamps_;
  std::span<const double> values_;
  std::size_t len_;
  std::size_t count_;
};

inline Windows windows(const SingleTimeseries& series, std::size_t len) { return Windows(series, len); }

}  // namespace dva::timeseries
