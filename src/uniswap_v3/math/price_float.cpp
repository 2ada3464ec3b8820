/*
 * Converts between ticks, prices and square-root prices in double arithmetic. Both tick directions
 * share the factor from pow10_squaring: it divides a price on the way to a tick and multiplies on
 * the way back. price_to_tick checks its inputs, takes the unclamped floor from price_to_raw_tick,
 * then clamps it and snaps it to the spacing.
 */
#include "uniswap_v3/math/price_float.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "base/fault.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

namespace {

// A double as a signed 32-bit integer, saturating; NaN gives 0.
std::int32_t saturating_i32(double v) noexcept {
  if (std::isnan(v)) return 0;
  // The bounds are tested before the cast because converting an out-of-range double to an integer
  // is undefined. A price of 0 has logarithm -infinity and ends here.
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

double pow10_squaring(int exponent) noexcept {
  unsigned n = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  double base = 10.0;
  double result = 1.0;
  while (n != 0) {
    // Exponent 6 is binary 110: the factor 10 is skipped, then 10^2 and 10^4 are multiplied in.
    if (n & 1u) result *= base;
    base *= base;
    n >>= 1;
  }
  return exponent < 0 ? 1.0 / result : result;
}

std::int32_t price_to_raw_tick(std::uint8_t d0, std::uint8_t d1, double price) noexcept {
  const double scale = pow10_squaring(static_cast<int>(d0) - static_cast<int>(d1));
  return saturating_i32(std::floor(std::log(price / scale) / kLnTickBase));
}

std::int32_t price_to_tick(std::uint8_t d0, std::uint8_t d1, std::int32_t tick_spacing, double price) {
  if (std::isnan(price)) dva::stop("assertion failed: !price.is_nan()");
  if (tick_spacing < 1 || tick_spacing > kMaxTickSpacingForPrices) dva::stop("TICK_SPACING");
  std::int32_t tick = price_to_raw_tick(d0, d1, price);
  if (tick < kMinTick) tick = kMinTick;
  if (tick > kMaxTick) tick = kMaxTick;
  // Integer division truncates, so with spacing 60 tick -887272 becomes -887220.
  tick = tick / tick_spacing * tick_spacing;
  if (tick > kMaxTick) tick -= tick_spacing;
  if (tick < kMinTick) tick += tick_spacing;
  if (tick > kMaxTick || tick < kMinTick) dva::stop("TICK_BOUND");
  return tick;
}

double tick_to_price(std::int32_t tick, std::uint8_t d0, std::uint8_t d1) noexcept {
  return std::pow(1.0001, static_cast<double>(tick)) * pow10_squaring(static_cast<int>(d0) - static_cast<int>(d1));
}

double sqrt_price_to_float(const U160& sqrt_price_x96, std::uint8_t d0, std::uint8_t d1) noexcept {
  // Limb i weighs 2^(64i - 96), so 2^96, held as 2^32 in limb 1, gives exactly 1.
  const double s = static_cast<double>(sqrt_price_x96.limb(0)) * std::ldexp(1.0, -96) +
                   static_cast<double>(sqrt_price_x96.limb(1)) * std::ldexp(1.0, -32) +
                   static_cast<double>(sqrt_price_x96.limb(2)) * std::ldexp(1.0, 32);
  // 10^((d0 - d1) / 2) as std::pow gives it, taken once per process for
  // every difference of decimals.
  static const std::array<double, 511> half_powers = [] {
    std::array<double, 511> t{};
    for (int diff = -255; diff <= 255; ++diff) t[static_cast<std::size_t>(diff + 255)] = std::pow(10.0, diff * 0.5);
    return t;
  }();
  // The offset 255 keeps the index within 0..510; decimals 6 and 18 read entry 243, 10^-6.
  return s * half_powers[static_cast<std::size_t>(static_cast<int>(d0) - static_cast<int>(d1) + 255)];
}

}  // namespace dva::uv3
