// SingleTimeseries: points of (UTC time, f64 value) with an optional sampling
// period, the common currency of resampling and the rolling measures.
//
// Invariants, established by every constructor (check_integrity):
//   1. as many values as timestamps;
//   2. timestamps strictly increasing;
//   3. with a sampling and two or more points, every gap equals the sampling
//      exactly (seconds and nanoseconds);
//   4. a present sampling is positive.
// A series made by with_capacity and filled by push keeps them as well, as
// long as it has a sampling (push stops on a point off the sampling).
//
// Failures are ChainedErrors that carry only their message; the texts are
// those of the constants below. A state that cannot arise from a checked
// series stops through dva::stop.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fault.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace dva::timeseries {

template <class T>
using TsResult = Result<T, ChainedError>;

inline constexpr const char* kInvalidNegativeSampling = "Invalid negative sampling";
inline constexpr const char* kTimestampsOutOfOrder = "Timestamps should be in increasing order";
inline constexpr const char* kIncompatibleSampling = "Incompatible sampling";
inline constexpr const char* kWindowNotMultiple = "rolling window duration must be an exact number of sampling period";
inline constexpr const char* kSamplingUnderOneMilli = "Sampling period shorter than one millisecond";

// A year of 365 days of 86,400 s, the unit of every annualised figure.
inline constexpr double kSecondsPerYear = 31536000.0;

// One point of a series.
struct TimePoint {
  UtcTime time;
  double value = 0.0;
};

class SeriesHandle;

struct SingleTimeseries {
  std::optional<Duration> sampling;
  std::vector<UtcTime> timestamps;
  std::vector<double> values;

  // The four constructors. Each first refuses a zero or negative sampling
  // ("Invalid negative sampling"), then, except with_capacity, runs
  // check_integrity on the assembled series and returns its error.
  static TsResult<SingleTimeseries> make(std::vector<UtcTime> timestamps, std::vector<double> values,
                                         std::optional<Duration> sampling);
  static TsResult<SingleTimeseries> from_slices(std::span<const UtcTime> timestamps, std::span<const double> values,
                                                std::optional<Duration> sampling);
  static TsResult<SingleTimeseries> from_timestamps(std::span<const UtcTime> timestamps, std::vector<double> values,
                                                    std::optional<Duration> sampling);
  // An empty series with room for `capacity` points.
  static TsResult<SingleTimeseries> with_capacity(std::optional<Duration> sampling, std::size_t capacity);

  // The first broken invariant among 1 to 3, in that order:
  // "Length integrity failed, values: <V>, timestamps: <T>",
  // "Timestamps should be in increasing order",
  // "Cheating sampling in timeseries; described as <declared> but computed as <computed>"
  // (each written "None" or "Some(Duration { secs: <s>, nanos: <ns> })").
  TsResult<void> check_integrity() const;
  // Invariant 1 alone, with the first of those texts.
  TsResult<void> check_lengths() const;
  // Succeeds when the sampling is present and equal to `period`; otherwise
  // "Incompatible sampling".
  TsResult<void> check_sampling(Duration period) const;

  // Appends a point. With a sampling and at least one point already held,
  // `time` must be the last timestamp plus the sampling, or the program stops.
  void push(UtcTime time, double value);

  // r_k = v_(k+1) / v_k - 1 stamped t_(k+1), with this series' sampling; the
  // integrity error first, then "Invalid negative sampling" for a sampling
  // that is not positive. Fewer than two points give an empty series.
  TsResult<SingleTimeseries> simple_returns() const;

  std::size_t len() const noexcept { return values.size(); }
  bool is_empty() const noexcept { return values.empty(); }

  // Read as the source of the rolling ratios: the simple returns, newly built.
  TsResult<SeriesHandle> returns_series() const;
  // Read as the source of the drawdown: the series itself, lent out (reading
  // it needs no copy, and the caller never changes it).
  TsResult<SeriesHandle> value_series() const;

  friend bool operator==(const SingleTimeseries&, const SingleTimeseries&) = default;
};

// A series handed to a rolling operation: either one lent out by the caller
// or one built for the call and owned here.
class SeriesHandle {
 public:
  static SeriesHandle borrowed(const SingleTimeseries& series) noexcept { return SeriesHandle(&series); }
  static SeriesHandle owned(SingleTimeseries series) { return SeriesHandle(std::move(series)); }

  const SingleTimeseries& get() const noexcept { return owned_ ? *owned_ : *borrowed_; }
  const SingleTimeseries* operator->() const noexcept { return &get(); }
  bool is_owned() const noexcept { return owned_.has_value(); }

 private:
  explicit SeriesHandle(const SingleTimeseries* series) noexcept : borrowed_(series) {}
  explicit SeriesHandle(SingleTimeseries series) : owned_(std::move(series)) {}

  std::optional<SingleTimeseries> owned_;
  const SingleTimeseries* borrowed_ = nullptr;
};

// The gap shared by all consecutive timestamps; absent for fewer than two
// timestamps or unequal gaps.
std::optional<Duration> computed_sampling(std::span<const UtcTime> timestamps);
// A declared sampling agrees when absent, when there are fewer than two
// timestamps, or when it equals the computed one.
bool sampling_agrees(std::span<const UtcTime> timestamps, std::optional<Duration> declared);

// "None" or "Some(Duration { secs: 86400, nanos: 0 })": seconds are the floor,
// nanoseconds the part added to them.
std::string optional_duration_text(std::optional<Duration> d);

// `t` moved by `d`; stops when the result leaves the supported years.
UtcTime moved_by(UtcTime t, Duration d);

// The last `expected_len` elements; stops when there are fewer.
template <class T>
std::span<T> fit_to_end(std::span<T> items, std::size_t expected_len) {
  if (items.size() < expected_len) stop("assertion failed: slice.len() >= expected_len");
  return items.subspan(items.size() - expected_len);
}

}  // namespace dva::timeseries
