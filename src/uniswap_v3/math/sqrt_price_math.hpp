// Token amounts between two square-root prices and the price reached by
// adding or removing an amount, with the rounding of the published contracts.
#pragma once

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "uniswap_v3/math/error.hpp"

namespace dva::uv3 {

// Amount of token0 between two prices (in either order) for a liquidity.
Result<U256, MathError> get_amount0_delta(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                          const U128& liquidity, bool round_up) noexcept;
// Amount of token1 between two prices (in either order) for a liquidity.
Result<U256, MathError> get_amount1_delta(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                          const U128& liquidity, bool round_up) noexcept;
// The same two, written into `amount` (which no argument may lie in): for
// the swap step, which would otherwise copy each amount out of its result
// right after it was stored there, in wider pieces than it was stored in.
Result<void, MathError> get_amount0_delta_into(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                               const U128& liquidity, bool round_up, U256& amount) noexcept;
void get_amount1_delta_into(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96, const U128& liquidity,
                            bool round_up, U256& amount) noexcept;

// Signed forms for a liquidity change: a negative delta rounds down and gives
// a negative amount (what leaves the pool); otherwise rounds up.
Result<I256, PoolError> get_amount0_delta_signed(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                                 const I128& liquidity);
Result<I256, PoolError> get_amount1_delta_signed(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                                 const I128& liquidity);

Result<U160, MathError> get_next_sqrt_price_from_amount0_rounding_up(const U160& sqrt_px96, const U128& liquidity,
                                                                     const U256& amount, bool add);
Result<U160, MathError> get_next_sqrt_price_from_amount1_rounding_down(const U160& sqrt_px96,
                                                                       const U128& liquidity, const U256& amount,
                                                                       bool add) noexcept;
Result<U160, MathError> get_next_sqrt_price_from_input(const U160& sqrt_px96, const U128& liquidity,
                                                       const U256& amount_in, bool zero_for_one);
Result<U160, MathError> get_next_sqrt_price_from_output(const U160& sqrt_px96, const U128& liquidity,
                                                        const U256& amount_out, bool zero_for_one);

}  // namespace dva::uv3
