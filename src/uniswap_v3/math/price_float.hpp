// Prices as doubles: a tick's price, a price's tick on a pool's grid and a
// Q64.96 square-root price in human units, for user-facing amounts and the
// metrics (never for the pool's exact math).
#pragma once

#include <cstdint>

#include "base/wide_int.hpp"

namespace dva::uv3 {

// The widest tick spacing a price can be brought to (a positive 24-bit value).
inline constexpr std::int32_t kMaxTickSpacingForPrices = 8388607;

// ln(1.0001) as the double the tick conversion divides by.
inline constexpr double kLnTickBase = 9.999500033329732e-05;

// 10^exponent by repeated squaring of 10.0; a negative exponent gives the
// reciprocal of the positive power.
double pow10_squaring(int exponent) noexcept;

// floor(ln(price / 10^(d0 - d1)) / ln(1.0001)) saturated to 32 bits, a NaN
// quotient giving 0, with no clamp: the tick of a price before it is checked.
std::int32_t price_to_raw_tick(std::uint8_t d0, std::uint8_t d1, double price) noexcept;

// The tick of a price of token0 in token1 (whole tokens): floor(ln(price /
// 10^(d0 - d1)) / ln(1.0001)), saturated to 32 bits (a NaN logarithm, from a
// negative price, gives 0), clamped to +-887272 and brought toward zero to a
// multiple of the spacing. Stops on a NaN price ("assertion failed:
// !price.is_nan()") and on a spacing outside 1..8388607 ("TICK_SPACING"):
// callers refuse both first.
std::int32_t price_to_tick(std::uint8_t d0, std::uint8_t d1, std::int32_t tick_spacing, double price);

// 1.0001^tick * 10^(d0 - d1).
double tick_to_price(std::int32_t tick, std::uint8_t d0, std::uint8_t d1) noexcept;

// The current square-root price in human units: sqrt_price_x96 / 2^96 *
// 10^((d0 - d1) / 2).
double sqrt_price_to_float(const U160& sqrt_price_x96, std::uint8_t d0, std::uint8_t d1) noexcept;

}  // namespace dva::uv3
