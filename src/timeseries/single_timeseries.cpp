#include "timeseries/single_timeseries.hpp"

#include <cstdint>
#include <string>

namespace dva::timeseries {
namespace {

TsResult<void> check_positive_sampling(const std::optional<Duration>& sampling) {
  if (sampling && !sampling->is_positive()) return err(ChainedError(kInvalidNegativeSampling));
  return {};
}

// Whether each timestamp is the first plus a whole number of periods, held
// field by field, with no leap second anywhere: then every gap equals the
// (positive) period and the order holds too. False when it cannot tell,
// also when the grid would run past the 64-bit seconds (a period far longer
// than the calendar), which is ruled out once before the walk.
bool on_grid_without_leap_seconds(std::span<const UtcTime> times, Duration period) {
  constexpr std::uint32_t kSec = Duration::kNanosPerSec;
  if (times.empty() || times[0].nanosecond() >= kSec) return false;
  std::int64_t secs = times[0].unix_seconds();
  const __int128 last = static_cast<__int128>(secs) +
                        static_cast<__int128>(times.size() - 1) * (static_cast<__int128>(period.secs()) + 1);
  if (last > INT64_MAX) return false;
  std::uint32_t nanos = times[0].nanosecond();
  bool all = true;
  for (std::size_t k = 1; k < times.size(); ++k) {
    secs += period.secs();
    nanos += period.subsec_nanos();
    if (nanos >= kSec) {
      nanos -= kSec;
      ++secs;
    }
    all &= (times[k].unix_seconds() == secs) & (times[k].nanosecond() == nanos);
  }
  return all;
}

TsResult<SingleTimeseries> checked(SingleTimeseries series) {
  DVA_CHECK(series.check_integrity());
  return series;
}

}  // namespace

TsResult<SingleTimeseries> SingleTimeseries::make(std::vector<UtcTime> timestamps, std::vector<double> values,
                                                  std::optional<Duration> sampling) {
  DVA_CHECK(check_positive_sampling(sampling));
  return checked(SingleTimeseries{sampling, std::move(timestamps), std::move(values)});
}

TsResult<SingleTimeseries> SingleTimeseries::from_slices(std::span<const UtcTime> timestamps,
                                                         std::span<const double> values,
                                                         std::optional<Duration> sampling) {
  DVA_CHECK(check_positive_sampling(sampling));
  return checked(SingleTimeseries{sampling, std::vector<UtcTime>(timestamps.begin(), timestamps.end()),
                                  std::vector<double>(values.begin(), values.end())});
}

TsResult<SingleTimeseries> SingleTimeseries::from_timestamps(std::span<const UtcTime> timestamps,
                                                             std::vector<double> values,
                                                             std::optional<Duration> sampling) {
  DVA_CHECK(check_positive_sampling(sampling));
  return checked(
      SingleTimeseries{sampling, std::vector<UtcTime>(timestamps.begin(), timestamps.end()), std::move(values)});
}

TsResult<SingleTimeseries> SingleTimeseries::with_capacity(std::optional<Duration> sampling, std::size_t capacity) {
  DVA_CHECK(check_positive_sampling(sampling));
  SingleTimeseries series{sampling, {}, {}};
  series.timestamps.reserve(capacity);
  series.values.reserve(capacity);
  return series;
}

TsResult<void> SingleTimeseries::check_lengths() const {
  if (values.size() != timestamps.size())
    return err(ChainedError("Length integrity failed, values: " + std::to_string(values.size()) +
                            ", timestamps: " + std::to_string(timestamps.size())));
  return {};
}

TsResult<void> SingleTimeseries::check_integrity() const {
  DVA_CHECK(check_lengths());
  // The ratios run this check several times per call: a regular series
  // passes in one branch-free pass. Otherwise one pass for both the order and
  // the gaps, where a gap off the sampling is reported only when the whole
  // series is in order.
  const std::span<const UtcTime> times = timestamps;
  if (sampling && sampling->is_positive() && on_grid_without_leap_seconds(times, *sampling)) return {};
  bool regular = true;
  if (sampling) {
    const Duration period = *sampling;
    for (std::size_t k = 1; k < times.size(); ++k) {
      if (!(times[k - 1] < times[k])) return err(ChainedError(kTimestampsOutOfOrder));
      regular &= times[k].since(times[k - 1]) == period;
    }
  } else {
    for (std::size_t k = 1; k < times.size(); ++k)
      if (!(times[k - 1] < times[k])) return err(ChainedError(kTimestampsOutOfOrder));
  }
  if (!regular)
    return err(ChainedError("Cheating sampling in timeseries; described as " + optional_duration_text(sampling) +
                            " but computed as " + optional_duration_text(computed_sampling(timestamps))));
  return {};
}

TsResult<void> SingleTimeseries::check_sampling(Duration period) const {
  if (!sampling || *sampling != period) return err(ChainedError(kIncompatibleSampling));
  return {};
}

void SingleTimeseries::push(UtcTime time, double value) {
  if (sampling && !timestamps.empty()) {
    const UtcTime expected = moved_by(timestamps.back(), *sampling);
    if (time != expected)
      stop("pushed timestamp " + format_rfc3339(time) + " is not the last timestamp plus the sampling, " +
           format_rfc3339(expected));
  }
  values.push_back(value);
  timestamps.push_back(time);
}

TsResult<SingleTimeseries> SingleTimeseries::simple_returns() const {
  DVA_CHECK(check_integrity());
  // The returns are a series built with this sampling, so a sampling that no
  // constructor would take is refused here as well (a series of one point
  // passes the integrity check whatever its sampling).
  DVA_CHECK(check_positive_sampling(sampling));
  const std::size_t count = values.size() < 2 ? 0 : values.size() - 1;
  std::vector<double> returns(count);
  for (std::size_t k = 0; k < count; ++k) returns[k] = values[k + 1] / values[k] - 1.0;
  const std::span<const UtcTime> later = fit_to_end(std::span<const UtcTime>(timestamps), count);
  // The later timestamps of a checked series pass every check again, so the
  // result is assembled without repeating them.
  return SingleTimeseries{sampling, std::vector<UtcTime>(later.begin(), later.end()), std::move(returns)};
}

TsResult<SeriesHandle> SingleTimeseries::returns_series() const {
  DVA_TRY(SingleTimeseries returns, simple_returns());
  return SeriesHandle::owned(std::move(returns));
}

TsResult<SeriesHandle> SingleTimeseries::value_series() const { return SeriesHandle::borrowed(*this); }

std::optional<Duration> computed_sampling(std::span<const UtcTime> timestamps) {
  if (timestamps.size() < 2) return std::nullopt;
  const Duration first = timestamps[1].since(timestamps[0]);
  for (std::size_t k = 2; k < timestamps.size(); ++k)
    if (timestamps[k].since(timestamps[k - 1]) != first) return std::nullopt;
  return first;
}

bool sampling_agrees(std::span<const UtcTime> timestamps, std::optional<Duration> declared) {
  if (!declared) return true;
  const std::optional<Duration> computed = computed_sampling(timestamps);
  if (!computed) return timestamps.size() < 2;
  return *computed == *declared;
}

std::string optional_duration_text(std::optional<Duration> d) {
  if (!d) return "None";
  return "Some(Duration { secs: " + std::to_string(d->secs()) + ", nanos: " + std::to_string(d->subsec_nanos()) +
         " })";
}

UtcTime moved_by(UtcTime t, Duration d) {
  auto moved = t.plus(d);
  if (!moved)
    stop("date-time out of range: " + format_rfc3339(t) + " plus " + std::to_string(d.secs()) + " s and " +
         std::to_string(d.subsec_nanos()) + " ns");
  return *moved;
}

}  // namespace dva::timeseries
