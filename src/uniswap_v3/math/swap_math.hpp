// One step of a swap within a price interval, with its fee.
#pragma once

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "uniswap_v3/math/error.hpp"

namespace dva::uv3 {

struct SwapStep {
  U256 amount_in;
  U256 amount_out;
  U256 fee_amount;
  U160 sqrt_ratio_next;
  friend bool operator==(const SwapStep&, const SwapStep&) = default;
};

inline constexpr std::uint32_t kFeeDenominator = 1000000;

// Moves the price from sqrt_ratio_current toward sqrt_ratio_target with the
// amount remaining (>= 0: exact input still to spend; < 0: exact output still
// to receive) and a fee in hundredths of a basis point.
Result<SwapStep, PoolError> compute_swap_step(const U160& sqrt_ratio_current, const U160& sqrt_ratio_target,
                                              const U128& liquidity, const I256& amount_remaining,
                                              const U24& fee_pips);
// The same, written into `step` (left unspecified on an error; no argument
// may lie in `step`): for the swap loop, which would otherwise copy each step
// out of its result.
Result<void, PoolError> compute_swap_step(const U160& sqrt_ratio_current, const U160& sqrt_ratio_target,
                                          const U128& liquidity, const I256& amount_remaining, const U24& fee_pips,
                                          SwapStep& step);

// liquidity + delta: "LA" above 2^128 - 1, "LS" below 0.
inline Result<U128, LiquidityError> add_liquidity_delta(const U128& liquidity, const I128& delta) noexcept {
  const U128 magnitude = delta.unsigned_abs();
  if (delta.is_negative()) {
    if (magnitude > liquidity) return err(LiquidityError::Underflow);
    return liquidity - magnitude;
  }
  const auto sum = checked_add(liquidity, magnitude);
  if (!sum) return err(LiquidityError::Overflow);
  return *sum;
}

}  // namespace dva::uv3
