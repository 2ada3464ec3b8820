#include "timeseries/resample.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace dva::timeseries {
namespace {

// Held as a signed 32-bit count of steps, whose last value is kept free.
constexpr std::int64_t kMaxGridSteps = 2'147'483'646;

__int128 total_nanos(Duration d) { return static_cast<__int128>(d.secs()) * Duration::kNanosPerSec + d.subsec_nanos(); }

}  // namespace

TsResult<SingleTimeseries> resample_timeseries(const SingleTimeseries& series, std::optional<Duration> sampling) {
  if (series.values.empty()) return SingleTimeseries::from_slices(series.timestamps, {}, sampling);
  if (!sampling) return SingleTimeseries::from_slices(series.timestamps, series.values, std::nullopt);
  const Duration step = *sampling;
  if (!step.is_positive()) return err(ChainedError(kInvalidNegativeSampling));
  if (step.whole_millis() == 0) return err(ChainedError(kSamplingUnderOneMilli));
  DVA_CHECK(series.check_lengths());

  const std::span<const UtcTime> times = series.timestamps;
  const std::span<const double> values = series.values;
  const UtcTime first = times.front();
  // Whole steps in the span, truncated toward zero. Counted on exact
  // durations, the last grid time never passes the last point; for a whole
  // number of milliseconds this is the count in whole milliseconds.
  const auto steps = static_cast<std::int64_t>(total_nanos(times.back().since(first)) / total_nanos(step));
  if (steps > kMaxGridSteps)
    return err(ChainedError("Resampling grid too large: " + std::to_string(steps) + " steps"));
  const std::size_t count = steps < 0 ? 0 : static_cast<std::size_t>(steps) + 1;

  std::vector<UtcTime> grid;
  std::vector<double> resampled;
  grid.reserve(count);
  resampled.reserve(count);
  TimePoint previous{first, values[0]};
  TimePoint current = previous;
  std::size_t next = 1;
  for (std::size_t i = 0; i < count; ++i) {
    Duration offset;
    if (!step.checked_mul(static_cast<std::int64_t>(i), offset)) stop("date-time out of range: grid offset overflows");
    const UtcTime g = i == 0 ? first : moved_by(first, offset);
    double value;
    if (g == current.time) {
      value = current.value;
    } else if (g < current.time) {
      value = interpolate(previous, current, g);
    } else {
      // Every point passed over lies before g, so the bracket is the last
      // point before g and the first at or after it.
      while (current.time < g) {
        if (next == times.size()) stop("Should not be empty");
        previous = current;
        current = TimePoint{times[next], values[next]};
        ++next;
      }
      value = interpolate(previous, current, g);
    }
    grid.push_back(g);
    resampled.push_back(value);
  }
  return SingleTimeseries::make(std::move(grid), std::move(resampled), step);
}

double interpolate(const TimePoint& lower_bound, const TimePoint& upper_bound, UtcTime date) {
  if (!(lower_bound.time < date && date <= upper_bound.time))
    stop("assertion failed: lower_bound.0 < date && date <= upper_bound.0");
  if (date == upper_bound.time) return upper_bound.value;
  const auto x = static_cast<double>(date.since(lower_bound.time).whole_seconds());
  const auto y = static_cast<double>(upper_bound.time.since(lower_bound.time).whole_seconds());
  const double w = x / y;
  return (upper_bound.value - lower_bound.value) * w + lower_bound.value;
}

}  // namespace dva::timeseries
