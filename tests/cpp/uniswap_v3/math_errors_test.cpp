// Texts of the pool math errors and the behaviours the recorded cases cannot
// show (the contracts revert without a message where this system names the
// failed condition).
#include <gtest/gtest.h>

#include <random>

#include "base/fault.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "test_support.hpp"

namespace math_errors_test {

using namespace dva;
using namespace dva::uv3;
using dva::test_support::expect_stop;

// Reads a U160 from decimal text, since most prices in these tests are far wider than 64 bits and
// no integer literal can hold them.
U160 p160(const char* dec) { return U160::parse(dec).value(); }

// Turns a result into one string, so that a case which unexpectedly succeeds shows up as "ok"
// against the expected text instead of asking a good result for its error. It needs an error type
// with message(); the LiquidityError results further down are compared by enumerator instead.
template <class R>
std::string error_text(const R& r) {
  if (r.ok()) return "ok";
  return r.error().message();
}

TEST(UniswapV3MathErrors, ConditionTexts) {
  // Q96 is 2^96, the fixed-point form of price 1, so its low 128 bits hold it whole.
  const U160 one = U160(Q96.low_u128());
  const U128 liq(1000000u);
  // The texts are worked out while the array is built, before the first comparison; name only
  // labels a mismatch.
  struct Case {
    const char* name;
    std::string got;
    const char* expected;
  };
  // Several inputs sit exactly on a limit. Removing 1000000 of token1 from liquidity 1000000 at
  // price 2^96 gives a quotient of 2^96, equal to the price, and the condition is a strict
  // "greater than". Removing 2000000 of token0 makes the product 2000000 * 2^96, above the
  // numerator 1000000 * 2^96. For mul_div, 2^255 * 2 / 1 is 2^256, one more than 256 bits can
  // hold.
  const Case cases[] = {
      {"amount0 with a zero price", error_text(get_amount0_delta(one, U160(), liq, true)),
       "failed condition: sqrt_ratio_ax96 > U160::ZERO"},
      {"amount0 with the zero price first", error_text(get_amount0_delta(U160(), one, liq, false)),
       "failed condition: sqrt_ratio_ax96 > U160::ZERO"},
      {"signed amount0 with a zero price", error_text(get_amount0_delta_signed(U160(), one, I128(-5))),
       "failed condition: sqrt_ratio_ax96 > U160::ZERO"},
      {"removing more token0 than the pool holds",
       error_text(get_next_sqrt_price_from_amount0_rounding_up(one, liq, U256(2000000u), false)),
       "failed condition: product / amount == sqrt_px96 && numerator1 > product"},
      {"removing more token1 than the pool holds",
       error_text(get_next_sqrt_price_from_amount1_rounding_down(one, liq, U256(1000000u), false)),
       "failed condition: sqrt_px96 > quotient"},
      {"input at price 0", error_text(get_next_sqrt_price_from_input(U160(), liq, U256(1u), true)),
       "failed condition: sqrt_px96 > Uint::ZERO"},
      {"output with liquidity 0", error_text(get_next_sqrt_price_from_output(one, U128(), U256(1u), false)),
       "failed condition: liquidity > Uint::ZERO"},
      {"price 0 is tested before liquidity 0", error_text(get_next_sqrt_price_from_output(U160(), U128(), U256(1u), false)),
       "failed condition: sqrt_px96 > Uint::ZERO"},
      {"token1 input with liquidity 0",
       error_text(get_next_sqrt_price_from_amount1_rounding_down(one, U128(), U256(1u), true)), "division by zero"},
      {"token1 input beyond 160 bits",
       error_text(get_next_sqrt_price_from_amount1_rounding_down(one, U128(1u), U256::pow2(100), true)), "ovewrflow"},
      {"mul_div overflow", error_text(mul_div(U256::pow2(255), U256(2u), U256(1u))), "ovewrflow"},
      {"mul_div by zero", error_text(mul_div(U256(3u), U256(2u), U256())), "division by zero"},
      {"div_rounding_up by zero", error_text(div_rounding_up(U256(3u), U256())), "division by zero"},
      {"tick beyond the range", error_text(get_sqrt_ratio_at_tick(I24(887273))), "T"},
      {"tick below the range", error_text(get_sqrt_ratio_at_tick(I24(-887273))), "T"},
      {"smallest 24-bit tick", error_text(get_sqrt_ratio_at_tick(I24::min())), "T"},
      {"price at the upper bound", error_text(get_tick_at_sqrt_ratio(MAX_SQRT_RATIO)), "R"},
      {"price below the lower bound", error_text(get_tick_at_sqrt_ratio(MIN_SQRT_RATIO - U160(1u))), "R"},
      {"fee above 100 %",
       error_text(compute_swap_step(one, p160("79623317895830914510639640423"), U128(2000000000000000000ull),
                                    I256(1000), U24(1000001u))),
       "failed condition: fee_pips <= 1000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(UniswapV3MathErrors, LiquidityDelta) {
  // 3 - 5 falls below zero and the maximum plus 1 leaves 128 bits, while a delta that lands on
  // exactly 0 is accepted.
  EXPECT_EQ(add_liquidity_delta(U128(3u), I128(-5)).error(), LiquidityError::Underflow);
  EXPECT_EQ(add_liquidity_delta(U128::max(), I128(1)).error(), LiquidityError::Overflow);
  EXPECT_EQ(add_liquidity_delta(U128(3u), I128(-3)).value(), U128());
  // The magnitude of I128::min() is 2^127, which has no positive I128 counterpart, so this checks
  // that the subtraction copes with it: 2^127 - 2^127 = 0.
  EXPECT_EQ(add_liquidity_delta(U128::pow2(127), I128::min()).value(), U128());
  // Wrapping the enumerator in PoolError gives the short reason text.
  EXPECT_EQ(PoolError(LiquidityError::Underflow).message(), "LS");
  EXPECT_EQ(PoolError(LiquidityError::Overflow).message(), "LA");
}

TEST(UniswapV3MathErrors, SwapStepExamples) {
  const U160 price = U160(Q96.low_u128());
  const U128 liquidity(2000000000000000000ull);
  const U24 fee(600u);
  // Exact input and exact output reaching the target (sqrt of 1.01).
  for (const I256 amount : {I256(1000000000000000000ll), I256(-1000000000000000000ll)}) {
    // A positive amount is an exact input and a negative one an exact output. Either is larger
    // than the step needs, so both stop at the target with the same figures. The fee comes from
    // the amount in, 9975124224178055 * 600 / 999400, rounded up to 5988667735148.
    const auto step = compute_swap_step(price, p160("79623317895830914510639640423"), liquidity, amount, fee);
    ASSERT_TRUE(step.ok());
    EXPECT_EQ(step->sqrt_ratio_next, p160("79623317895830914510639640423"));
    EXPECT_EQ(step->amount_in.to_dec(), "9975124224178055");
    EXPECT_EQ(step->amount_out.to_dec(), "9925619580021728");
    EXPECT_EQ(step->fee_amount.to_dec(), "5988667735148");
  }
  // Ending short of the target (sqrt of 10): the unspent input is all fee.
  const auto short_step = compute_swap_step(price, p160("250541448375047931186413801569"), liquidity,
                                            I256(1000000000000000000ll), fee);
  // The fee share is taken off first: 10^18 * 999400 / 1000000 = 999400000000000000 moves the
  // price, and the remaining 600000000000000 is the fee, so the two add up to the whole input.
  ASSERT_TRUE(short_step.ok());
  EXPECT_EQ(short_step->sqrt_ratio_next.to_dec(), "118818475322642227089037862318");
  EXPECT_EQ(short_step->amount_in.to_dec(), "999400000000000000");
  EXPECT_EQ(short_step->amount_out.to_dec(), "666399946655997866");
  EXPECT_EQ(short_step->fee_amount.to_dec(), "600000000000000");
  // Liquidity 0 jumps to the target whatever the amount.
  const auto empty = compute_swap_step(price, p160("250541448375047931186413801569"), U128(), I256(7), fee);
  // Without liquidity no token changes hands over the range, so the input of 7 stays unspent and
  // is not booked as a fee.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->sqrt_ratio_next, p160("250541448375047931186413801569"));
  EXPECT_TRUE(empty->amount_in.is_zero() && empty->amount_out.is_zero() && empty->fee_amount.is_zero());
}

TEST(UniswapV3MathErrors, StatesThatStop) {
  // Both functions here return a plain value, with no error to hand back, so a bad input can only
  // show as a stop with this message.
  expect_stop([] { (void)most_significant_bit(U256()); },
              "Uint conversion error: Negative values cannot be represented as Uint<8>");
  expect_stop([] { (void)tick_spacing_to_max_liquidity_per_tick(I24(0)); }, "attempt to divide by zero");
}

TEST(UniswapV3MathErrors, TickBoundaries) {
  struct Case {
    int tick;
    const char* price;
  };
  // Tick 0 is price 2^96, and the last two rows are the ends of the tick range.
  const Case cases[] = {{0, "79228162514264337593543950336"},
                        {1, "79232123823359799118286999568"},
                        {-1, "79224201403219477170569942574"},
                        {887272, "1461446703485210103287273052203988822378723970342"},
                        {-887272, "4295128739"}};
  for (const auto& c : cases) {
    EXPECT_EQ(get_sqrt_ratio_at_tick(I24(c.tick)).value(), p160(c.price)) << c.tick;
    // The price of tick 887272 is MAX_SQRT_RATIO, which the reverse lookup refuses because its
    // upper bound is exclusive, so this row is checked in one direction only.
    if (c.tick != 887272) {
      EXPECT_EQ(get_tick_at_sqrt_ratio(p160(c.price)).value(), I24(c.tick));
    }
  }
  // One unit below a tick's price belongs to the tick before it. This holds at the upper bound,
  // across zero (2^96 - 1 gives -1, so rounding goes down and not towards zero) and just under
  // tick 1.
  EXPECT_EQ(get_tick_at_sqrt_ratio(MAX_SQRT_RATIO - U160(1u)).value(), I24(887271));
  EXPECT_EQ(get_tick_at_sqrt_ratio(p160("79228162514264337593543950335")).value(), I24(-1));
  EXPECT_EQ(get_tick_at_sqrt_ratio(p160("79232123823359799118286999567")).value(), I24(0));
}

// The tick of a price is the greatest tick whose price is at or below it,
// for prices spread over the whole range (a few bits set at random places).
TEST(UniswapV3MathErrors, TickOfPriceBracketsThePrice) {
  std::mt19937_64 rng(11);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    // Widths run from 33 to 160 bits; the smallest valid price, 4295128739, lies just above 2^32
    // and so needs 33.
    const unsigned bits = 33 + static_cast<unsigned>(rng() % 128);
    // Three draws fill bits 96 to 159, 32 to 95 and 0 to 31 without overlap; the shift below then
    // keeps the top bits.
    const U160 random = (U160(rng()) << 96) | (U160(rng()) << 32) | U160(rng() >> 32);
    const U160 p = random >> (160 - bits);
    if (p < MIN_SQRT_RATIO || !(p < MAX_SQRT_RATIO)) continue;
    ++checked;
    const I24 t = get_tick_at_sqrt_ratio(p).value();
    ASSERT_LE(get_sqrt_ratio_at_tick(t).value(), p) << p.to_dec();
    // Above MAX_TICK there is no next tick to ask for.
    if (t < MAX_TICK) {
      ASSERT_GT(get_sqrt_ratio_at_tick(t + I24(1)).value(), p) << p.to_dec();
    }
  }
  // Guards against the range filter quietly dropping most prices. Narrow widths lose some, as
  // about half of the 33-bit draws fall below 2^32, but overall that is around one in a hundred.
  EXPECT_GT(checked, 19000);
}

}  // namespace math_errors_test
