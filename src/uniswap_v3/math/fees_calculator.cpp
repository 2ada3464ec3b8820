/*
 * Computes fee growth within a tick range and a decimal-adjusted price, both without shared state.
 */
#include "uniswap_v3/math/fees_calculator.hpp"

#include <cmath>

namespace dva::uv3 {

U256 fee_growth_inside(const I24& tick_lower, const I24& tick_upper, const I24& tick_current,
                       const U256& lower_outside, const U256& upper_outside, const U256& global) noexcept {
  const U256 below = tick_current >= tick_lower ? lower_outside : global - lower_outside;
  const U256 above = tick_current < tick_upper ? upper_outside : global - upper_outside;
  // With global 100, lower 30 and upper 20, a current tick inside the range gives 100 - 30 - 20 =
  // 50.
  return global - below - above;
}

double decimal_adjusted_price(const U160& sqrt_price_x96, std::uint8_t decimals0, std::uint8_t decimals1) noexcept {
  const auto& l = sqrt_price_x96.limbs();
  const double s = static_cast<double>(l[2]) * 0x1p32 +
                   (static_cast<double>(l[1]) * 0x1p-32 + static_cast<double>(l[0]) * 0x1p-96);
  // The exponent is halved because squaring doubles it: decimals 18 and 6 scale by 10^6 here,
  // 10^12 in the result.
  const double x =
      std::pow(10.0, (static_cast<double>(decimals0) - static_cast<double>(decimals1)) * 0.5) * s;
  return x * x;
}

}  // namespace dva::uv3
