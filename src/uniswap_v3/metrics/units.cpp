/*
 * Turns raw integers into the doubles nearest their exact decimal figures. Each public function
 * states its figure as a fraction of integers times a power of two, and the helpers round that
 * fraction once at the end, so no error builds up through intermediate doubles.
 */
#include "uniswap_v3/metrics/units.hpp"

#include <span>

#include "base/nearest_double.hpp"
#include "base/powers_of_ten.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

namespace {

ExactNatural pow10(unsigned k) {
  ExactNatural p(std::uint64_t{1});
  p.mul_pow10(k);
  return p;
}

// The double nearest num * 10^up / 10^down * 2^exponent: powers of ten that
// fit one limb stay in a word, wider ones are built.
template <unsigned Bits>
double nearest_scaled(const UInt<Bits>& num, unsigned up, unsigned down, int exponent) {
  // 10^19 is the largest power of ten below 2^64, so down = 19 still takes this path and down = 20
  // needs the built denominator.
  if (up == 0 && down < 20) {
    const std::uint64_t den = kPow10u64[down];
    return nearest_double(std::span<const std::uint64_t>(num.limbs().data(), UInt<Bits>::kLimbs),
                          std::span<const std::uint64_t>(&den, 1), exponent);
  }
  ExactNatural n(num);
  n.mul_pow10(up);
  const ExactNatural d = pow10(down);
  return nearest_double(n.limbs(), d.limbs(), exponent);
}

// exact_human_liquidity at either width.
template <unsigned Bits>
double human_liquidity_rounded_once(const UInt<Bits>& liquidity, std::uint8_t d0, std::uint8_t d1) {
  const unsigned sum = static_cast<unsigned>(d0) + d1;
  // At an even sum the divisor is a whole power of ten: decimals 6 and 18 give 10^12.
  if (sum % 2 == 0) return nearest_scaled(liquidity, 0, sum / 2, 0);
  // At an odd sum 10^(sum / 2) is irrational, so the figure is kept exact under the root: decimals
  // 18 and 5 give the root of liquidity^2 / 10^23.
  const ExactNatural l(liquidity);
  const ExactNatural d = pow10(sum);
  return nearest_double_of_sqrt((l * l).limbs(), d.limbs());
}

}  // namespace

double exact_whole_amount(const U256& amount, std::uint8_t decimals) noexcept {
  return nearest_scaled(amount, 0, decimals, 0);
}

double exact_human_liquidity(const U128& liquidity, std::uint8_t d0, std::uint8_t d1) noexcept {
  return human_liquidity_rounded_once(liquidity, d0, d1);
}

double exact_human_liquidity(const U256& liquidity, std::uint8_t d0, std::uint8_t d1) noexcept {
  return human_liquidity_rounded_once(liquidity, d0, d1);
}

double exact_price(const U160& sqrt_price_x96, std::uint8_t d0, std::uint8_t d1) noexcept {
  // Widened before multiplying, since the square of a 160-bit value can need 320 bits. The
  // exponent -192 then removes the 2^96 scale, squared.
  const UInt<320> squared = wrapping_cast<UInt<320>>(sqrt_price_x96) * wrapping_cast<UInt<320>>(sqrt_price_x96);
  // The smaller count is subtracted from the larger because the powers are unsigned: decimals 18
  // and 6 multiply by 10^12, 6 and 18 divide by it.
  return d0 >= d1 ? nearest_scaled(squared, d0 - d1, 0, -192) : nearest_scaled(squared, 0, d1 - d0, -192);
}

double exact_tick_price(std::int32_t tick, std::uint8_t d0, std::uint8_t d1) {
  return exact_price(sqrt_ratio_at_tick_in_range(tick), d0, d1);
}

}  // namespace dva::uv3
