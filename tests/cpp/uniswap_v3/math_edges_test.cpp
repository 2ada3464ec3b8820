// Edges of the price and amount math that the recorded library calls do not
// reach: a fee of 100 %, an amount of 0, the wrapped-product branch of the
// token0 price and the most negative liquidity delta.
#include <gtest/gtest.h>

#include <string>

#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace math_edges_test {

using namespace dva;
using namespace dva::uv3;

const U160 kPrice1 = U160::pow2(96);
const U160 kSqrt101 = U160::parse("79623317895830914510639640423").value();  // sqrt(1.01)
const U128 kLiquidity(2000000000000000000ull);

template <class R>
std::string error_text(const R& r) {
  return r.ok() ? "ok" : r.error().message();
}

// With a fee of 100 % an exact input is all fee and moves nothing; a fee that
// has to be figured from an amount in divides by the zero complement.
TEST(SwapStepEdges, FeeOfOneHundredPercent) {
  const U24 all(1000000u);
  const auto in = compute_swap_step(kPrice1, kSqrt101, kLiquidity, I256(5000), all);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->sqrt_ratio_next, kPrice1);
  EXPECT_TRUE(in->amount_in.is_zero() && in->amount_out.is_zero());
  EXPECT_EQ(in->fee_amount, U256(5000u));

  EXPECT_EQ(error_text(compute_swap_step(kPrice1, kSqrt101, kLiquidity, I256(-5000), all)), "division by zero");
  // Without liquidity the step reaches the target, so its fee is figured.
  EXPECT_EQ(error_text(compute_swap_step(kPrice1, kSqrt101, U128{}, I256(5000), all)), "division by zero");
}

// An amount of 0 gives an empty step (the contract's assertion would fail
// for it with a non-zero fee); the price stays unless there is no liquidity.
TEST(SwapStepEdges, AmountZeroGivesAnEmptyStep) {
  for (const std::uint32_t fee : {0u, 3000u}) {
    const auto step = compute_swap_step(kPrice1, kSqrt101, kLiquidity, I256(0), U24(fee));
    ASSERT_TRUE(step.ok()) << fee;
    EXPECT_EQ(step->sqrt_ratio_next, kPrice1);
    EXPECT_TRUE(step->amount_in.is_zero() && step->amount_out.is_zero() && step->fee_amount.is_zero());
  }
  const auto empty = compute_swap_step(kPrice1, kSqrt101, U128{}, I256(0), U24(3000u));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->sqrt_ratio_next, kSqrt101);
  // Exact input without a fee: the whole amount counts.
  const auto no_fee = compute_swap_step(kPrice1, kSqrt101, kLiquidity, I256(1000), U24(0u));
  ASSERT_TRUE(no_fee.ok());
  EXPECT_EQ(no_fee->amount_in, U256(1000u));
  EXPECT_TRUE(no_fee->fee_amount.is_zero());
}

TEST(SqrtPriceEdges, Token0PriceEdges) {
  // Amount 0 leaves the price as it is, in both directions.
  for (const bool add : {true, false}) {
    EXPECT_EQ(get_next_sqrt_price_from_amount0_rounding_up(kPrice1, kLiquidity, U256{}, add).value(), kPrice1);
  }
  // amount * price wraps: the price comes from liquidity / (liquidity / price + amount).
  EXPECT_EQ(get_next_sqrt_price_from_amount0_rounding_up(kPrice1, U128::pow2(100), U256::pow2(200), true).value(),
            U160(1u));
  // ... and that sum may itself leave 256 bits.
  EXPECT_EQ(error_text(get_next_sqrt_price_from_amount0_rounding_up(kPrice1, U128(1u), U256::max(), true)),
            "ovewrflow");
  // Removing with a wrapped product is refused by the condition.
  EXPECT_EQ(error_text(get_next_sqrt_price_from_amount0_rounding_up(kPrice1, U128::max(), U256::pow2(200), false)),
            "failed condition: product / amount == sqrt_px96 && numerator1 > product");
}

TEST(SqrtPriceEdges, SignedAmountsOfTheExtremeDeltas) {
  const U160 a = get_sqrt_ratio_at_tick(I24(-600)).value();
  const U160 b = get_sqrt_ratio_at_tick(I24(900)).value();
  // The most negative delta removes 2^127 and rounds down; the prices may come in either order.
  const I256 expected0 = -wrapping_cast<I256>(get_amount0_delta(a, b, U128::pow2(127), false).value());
  const I256 expected1 = -wrapping_cast<I256>(get_amount1_delta(a, b, U128::pow2(127), false).value());
  EXPECT_EQ(get_amount0_delta_signed(b, a, I128::min()).value(), expected0);
  EXPECT_EQ(get_amount1_delta_signed(b, a, I128::min()).value(), expected1);
  // The largest positive delta rounds up.
  EXPECT_EQ(get_amount0_delta_signed(a, b, I128::max()).value(),
            wrapping_cast<I256>(get_amount0_delta(a, b, wrapping_cast<U128>(I128::max()), true).value()));
  // Rounding differs by at most one unit between the two directions.
  const U256 up = get_amount0_delta(a, b, U128(12345u), true).value();
  const U256 down = get_amount0_delta(a, b, U128(12345u), false).value();
  EXPECT_EQ(up - down, U256(1u));
}

TEST(FullMathEdges, RoundingAndWideProducts) {
  EXPECT_EQ(mul_div(U256(1u), U256(1u), U256(3u)).value(), U256{});
  EXPECT_EQ(mul_div_rounding_up(U256(1u), U256(1u), U256(3u)).value(), U256(1u));
  EXPECT_EQ(mul_div(U256::max(), U256::max(), U256::max()).value(), U256::max());
  EXPECT_EQ(mul_div_rounding_up(U256::max(), U256::max(), U256::max()).value(), U256::max());
  // 23 * b = 3 * (2^256 - 1) + 2: the quotient by 3 is 2^256 - 1 with a
  // remainder, so only the rounding up leaves 256 bits.
  const U256 b = U256::parse("15103315987476025490030998044611466241730867565083551831233597914075625605209").value();
  EXPECT_EQ(mul_div(U256(23u), b, U256(3u)).value(), U256::max());
  EXPECT_EQ(error_text(mul_div_rounding_up(U256(23u), b, U256(3u))), "ovewrflow");
  EXPECT_EQ(mul_div_rounding_up(U256::max(), U256(2u), U256(2u)).value(), U256::max());
  EXPECT_EQ(div_rounding_up(U256(7u), U256(2u)).value(), U256(4u));
  EXPECT_EQ(div_rounding_up(U256(6u), U256(2u)).value(), U256(3u));
  EXPECT_EQ(error_text(div_rounding_up(U256{}, U256{})), "division by zero");
}

}  // namespace math_edges_test
