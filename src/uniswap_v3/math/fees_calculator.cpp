#include "uniswap_v3/math/fees_calculator.hpp"

namespace dva::uv3 {

U256 fee_growth_inside(const I24& tick_lower, const I24& tick_upper, const I24& tick_current,
                       const U256& lower_outside, const U256& upper_outside, const U256& global) noexcept {
  const U256 below = tick_current >= tick_lower ? lower_outside : global - lower_outside;
  const U256 above = tick_current < tick_upper ? upper_outside : global - upper_outside;
  return global - below - above;
}

}  // namespace dva::uv3
