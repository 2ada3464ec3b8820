// Resampling a series whose points lie at any times onto a regular grid from
// its first timestamp, by linear interpolation in whole seconds.
#pragma once

#include <optional>

#include "timeseries/single_timeseries.hpp"

namespace dva::timeseries {

// The grid g_i = t_0 + d * i for i = 0 .. N, N the number of whole periods d
// in t_(n-1) - t_0 (counted on exact durations, so g_N never passes the last
// point). A grid time on a point takes its value; any other takes the
// interpolation between the last point strictly before it and the first
// point after it. The series' own sampling plays no part.
//   - no values: an empty series sampled at d;
//   - no d: a copy of the series without a sampling (checked again);
//   - d not positive: "Invalid negative sampling";
//   - d under one millisecond: "Sampling period shorter than one millisecond";
//   - N above 2,147,483,646: "Resampling grid too large: <N> steps";
//   - values and timestamps of different counts: the length error of
//     check_integrity.
TsResult<SingleTimeseries> resample_timeseries(const SingleTimeseries& series, std::optional<Duration> sampling);

// The value at `date` on the line through two points, with the offsets in
// whole seconds (truncated toward zero): (v_b - v_a) * (x / y) + v_a, or v_b
// exactly at t_b. Needs t_a < date <= t_b, otherwise the program stops.
double interpolate(const TimePoint& lower_bound, const TimePoint& upper_bound, UtcTime date);

}  // namespace dva::timeseries
