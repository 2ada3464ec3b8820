// Daily timestamps and series for the time-series tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "timeseries/single_timeseries.hpp"

namespace dva::timeseries::test {

inline constexpr std::int64_t kStartUnix = 1'704'067'200;  // 2024-01-01T00:00:00Z
inline const Duration kDay = Duration::days(1);

// The start plus a whole number of seconds.
inline UtcTime at_seconds(std::int64_t seconds) { return UtcTime::from_unix(kStartUnix + seconds).value(); }
inline UtcTime day(std::int64_t k) { return at_seconds(k * 86'400); }

inline std::vector<UtcTime> days(std::initializer_list<std::int64_t> ks) {
  std::vector<UtcTime> out;
  for (std::int64_t k : ks) out.push_back(day(k));
  return out;
}

inline std::vector<UtcTime> first_days(std::size_t n) {
  std::vector<UtcTime> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(day(static_cast<std::int64_t>(k)));
  return out;
}

// The values on days 0 .. n-1, sampled daily.
inline SingleTimeseries daily(std::vector<double> values) {
  std::vector<UtcTime> timestamps = first_days(values.size());
  auto series = SingleTimeseries::make(std::move(timestamps), std::move(values), kDay);
  if (!series.ok()) {
    ADD_FAILURE() << series.error().message();
    return SingleTimeseries{};
  }
  return std::move(series).value();
}

inline std::string error_text(const TsResult<SingleTimeseries>& r) { return r.ok() ? "(ok)" : r.error().message(); }

// Equal bit for bit, or both NaN.
inline bool same_double(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::memcpy(&x, &a, sizeof a);
  std::memcpy(&y, &b, sizeof b);
  return x == y;
}

}  // namespace dva::timeseries::test
