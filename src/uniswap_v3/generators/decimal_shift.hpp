// The integer part of an exact decimal times a power of ten: a shift of the
// decimal point in the decimal's own digits, cut toward zero, with no
// rounding and no floating point on the way (liquidity amounts of data rows,
// fee tiers in percent).
#pragma once

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "core/big_decimal.hpp"

namespace dva::uv3 {

// The integer part of value · 10^exponent; a result outside the signed
// 256-bit range is TooLarge or TooSmall. "-0.5" gives 0.
Result<I256, ConversionError> shifted_integer_part(const BigDecimal& value, int exponent);

}  // namespace dva::uv3
