// Calibration of a white-noise process from daily values: the level from the
// first value, the volatility as the first rolling annualised volatility of
// the daily returns over a window of n - 1 days.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "spot/error.hpp"
#include "spot/process.hpp"

namespace dva::spot {

// The series holds D = n days (30 when n is 0) of the values, one a day from
// 2015-07-30T15:26:13Z; fewer values than D stop. Failures: MetricsError with
// the series' error ("Incompatible sampling" for one sample), CalibrationError
// "no volatility computed" when no window is full.
Result<WGNProcessConfigCalibrated, RandomProcessError> calibrate_white_noise_process(const TokenSymbol& base,
                                                                                     const TokenSymbol& quote,
                                                                                     std::span<const double> values,
                                                                                     std::uint64_t n);

}  // namespace dva::spot
