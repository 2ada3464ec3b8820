// A pool's exchange rate at each of a list of moments, from one fetch of its
// exchange-rate series over a window that covers them all: the rate of the
// series row at or before each moment (the first row's for a moment before
// them all, NaN when the series has no rows).
#pragma once

#include <span>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_source.hpp"

namespace dva::clock {

// One value per moment, in the moments' order (any order, repeats allowed).
// No moments: no call. The window is [earliest, latest + 100 s], by
// timestamps. Failures, all Generic: "No data available for the given pool
// address" when the data set has no series for the pool, the data call's
// error, and "The spot value window ends beyond the time range" when the
// latest moment lies within 100 s of the largest time.
Result<std::vector<double>, DataAccessError> spot_values_at_timestamps(const DataSource& source, const Address& pool,
                                                                       std::span<const UtcTime> timestamps);

}  // namespace dva::clock
