// From a pool's square-root price to its exchange rate: the price's decimal
// text read as an unsigned integer of any size, that integer rounded to the
// nearest double (ties to even, from its top 64 bits and one sticky bit, so
// no bit below the float's precision is lost to truncation), and the rate
// ((s / q96) * (s / q96)) * scale in this order of float operations, with
// scale = 10^(token0 decimals - token1 decimals) by repeated squaring.
//
// One call costs one text reading, one conversion and three float
// operations: the exchange-rate data set runs it on every row it streams.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "core/big_uint.hpp"

namespace dva::vediduzo {

// 2^96, exact as a double.
inline constexpr double kQ96 = 79228162514264337593543950336.0;

// Base-10 digits of any length: one leading "+" allowed, "_" skipped anywhere
// but first. Empty (or a lone "+"): ParseIntError::Empty ("cannot parse
// integer from empty string"); any other character, a leading "_" or "-"
// included: ParseIntError::InvalidDigit ("invalid digit found in string").
Result<BigUint, ParseIntError> parse_unsigned_text(std::string_view text);

// The nearest double, ties to even; +infinity beyond the float range.
double to_nearest_double(const BigUint& value) noexcept;

// 10^exponent in doubles by repeated squaring, a negative exponent as 1.0
// divided by the positive power; exponent 0 gives exactly 1.0.
double decimal_scale(int exponent) noexcept;

// ((s / q) * (s / q)) * scale, s rounded to the nearest double first.
double sqrt_price_to_exchange_rate(const BigUint& sqrt_price, double q, double scale) noexcept;

}  // namespace dva::vediduzo
