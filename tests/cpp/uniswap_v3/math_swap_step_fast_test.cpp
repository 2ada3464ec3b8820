// A swap step against its plain formulation, which takes the fee off the
// input first and compares the rest with the amount to the target: the step
// itself decides whether the input covers that amount without dividing. One
// table of edges (fees of 0 and 100 %, amounts of 0, 1 and the extremes, no
// liquidity) and seeded random steps go through both.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace math_swap_step_fast_test {

using namespace dva;
using namespace dva::uv3;

// The sign of amount_remaining picks the mode: 0 or more is an input to spend, below 0 an output
// to obtain. The first half finds the price the step stops at, the second the amounts over the
// distance really covered, and the fee comes last because it depends on both.
Result<SwapStep, MathError> ref_step(const U160& current, const U160& target, const U128& liquidity,
                                     const I256& amount_remaining, const U24& fee_pips) {
  // Without this check million - fee would drop below zero for a fee such as 1000001. The error
  // text is compared too, so it has to match the one compute_swap_step gives.
  if (fee_pips > U24(kFeeDenominator)) return err(MathError::custom("fee_pips <= 1000000"));
  const bool zero_for_one = current >= target;
  const bool exact_in = !amount_remaining.is_negative();
  const U256 fee = wrapping_cast<U256>(fee_pips);
  const U256 million(kFeeDenominator);
  // Kept unsigned because the magnitude of I256::min(), 2^255, does not fit in an I256.
  const U256 remaining = amount_remaining.unsigned_abs();
  SwapStep s;
  if (exact_in) {
    // Rounded down: 5000 at a fee of 3000 leaves 4985, and 1 leaves 0.
    DVA_TRY(const U256 less_fee, mul_div(remaining, million - fee, million));
    DVA_TRY(s.amount_in, zero_for_one ? get_amount0_delta(target, current, liquidity, true)
                                      : get_amount1_delta(current, target, liquidity, true));
    // An exact match reaches the target. Without liquidity s.amount_in is 0, so any input takes
    // this branch and the price calculation below never meets a liquidity of 0.
    if (less_fee >= s.amount_in) {
      s.sqrt_ratio_next = target;
    } else {
      DVA_TRY(s.sqrt_ratio_next, get_next_sqrt_price_from_input(current, liquidity, less_fee, zero_for_one));
    }
  } else {
    DVA_TRY(s.amount_out, zero_for_one ? get_amount1_delta(target, current, liquidity, false)
                                       : get_amount0_delta(current, target, liquidity, false));
    if (remaining >= s.amount_out) {
      s.sqrt_ratio_next = target;
    } else {
      DVA_TRY(s.sqrt_ratio_next, get_next_sqrt_price_from_output(current, liquidity, remaining, zero_for_one));
    }
  }
  // Decided from the prices rather than from the branch taken above, so a step that lands on the
  // target through rounding also counts as reaching it.
  const bool max = target == s.sqrt_ratio_next;
  const U160& next = s.sqrt_ratio_next;
  // Only an input that reached the target can keep its amount from above. One that fell short
  // still holds the amount for the whole distance, and an exact output has no input amount yet.
  if (!(max && exact_in)) {
    DVA_TRY(s.amount_in, zero_for_one ? get_amount0_delta(next, current, liquidity, true)
                                      : get_amount1_delta(current, next, liquidity, true));
  }
  if (!(max && !exact_in)) {
    DVA_TRY(s.amount_out, zero_for_one ? get_amount1_delta(next, current, liquidity, false)
                                       : get_amount0_delta(current, next, liquidity, false));
  }
  // The stopping price is rounded, so the output recomputed from it could exceed the amount asked
  // for.
  if (!exact_in && s.amount_out > remaining) s.amount_out = remaining;
  // Short of the target the input is used up entirely, so the fee is whatever amount_in leaves,
  // rounding remainders included. An input of 1 at a fee of 3000 moves nothing and is all fee.
  if (exact_in && next != target) {
    s.fee_amount = remaining - s.amount_in;
  } else {
    // The fee comes on top of amount_in, hence the divisor million - fee: an amount_in of 997000
    // at 3000 pays 3000.
    DVA_TRY(s.fee_amount, mul_div_rounding_up(s.amount_in, fee, million - fee));
  }
  return s;
}

// Folds a result, a returned error and an InternalFault into one text, so that both formulations
// must also fail in the same way. Other exceptions pass through and fail the test.
template <class F>
std::string outcome(F&& f) {
  try {
    const auto r = f();
    if (!r.ok()) return "error: " + r.error().message();
    const SwapStep& s = r.value();
    return s.sqrt_ratio_next.to_dec() + " in " + s.amount_in.to_dec() + " out " + s.amount_out.to_dec() + " fee " +
           s.fee_amount.to_dec();
  } catch (const InternalFault& e) {
    return std::string("stop: ") + e.what();
  }
}

struct Step {
  U160 current, target;
  U128 liquidity;
  I256 amount;
  U24 fee;
};

TEST(UniswapV3SwapStepFast, MatchesTheStepThatTakesTheFeeFirst) {
  const U160 p1 = U160::pow2(96);
  const U160 up = get_sqrt_ratio_at_tick(I24(60)).value(), down = get_sqrt_ratio_at_tick(I24(-60)).value();
  const U128 l(2000000000000000000ull);
  std::vector<Step> steps = {
      {p1, up, l, I256(1000000000000000000ll), U24(3000u)},    // ends short of the target
      {p1, down, l, I256(1000000000000000000ll), U24(3000u)},  // the same, falling
      {p1, up, l, I256::pow2(200), U24(3000u)},                // reaches the target
      {p1, down, l, I256::pow2(200), U24(3000u)},
      {p1, up, l, I256::max(), U24(3000u)},   // the largest input
      {p1, down, l, I256::min(), U24(500u)},  // the largest output
      {p1, up, l, I256(0), U24(3000u)},       // nothing to spend
      {p1, up, l, I256(1), U24(3000u)},       // one unit, all fee
      {p1, up, l, I256(1), U24(0u)},          // one unit, no fee
      {p1, up, l, I256::pow2(200), U24(0u)},  // no fee, reaching the target
      {p1, up, l, I256(5000), U24(1000000u)},  // all fee
      {p1, up, l, I256::pow2(200), U24(1000000u)},
      {p1, up, U128(), I256(5000), U24(3000u)},       // no liquidity: straight to the target
      {p1, up, U128::max(), I256(5000), U24(3000u)},  // the most liquidity
      {p1, p1, l, I256(5000), U24(3000u)},            // already at the target
      {MIN_SQRT_RATIO, MAX_SQRT_RATIO - U160(1u), U128::max(), I256::max(), U24(1u)},
      {MAX_SQRT_RATIO - U160(1u), MIN_SQRT_RATIO, U128::max(), I256::max(), U24(1u)},
      {p1, up, l, I256(5000), U24(1000001u)},  // a fee above 100 %
  };
  // Inputs just below, at and just above what reaching the target takes.
  for (const U24 fee : {U24(0u), U24(3000u), U24(999999u)}) {
    for (const U160& target : {up, down}) {
      const bool zero_for_one = target < p1;
      const U256 need = (zero_for_one ? get_amount0_delta(target, p1, l, true) : get_amount1_delta(p1, target, l, true))
                            .value();
      const U256 c = U256(kFeeDenominator) - wrapping_cast<U256>(fee);
      // The smallest input that still covers need once its fee is rounded off. For a need of 997
      // at 3000 it is 1000, which leaves 997, while 999 leaves only 996.
      const U256 gross = c.is_zero() ? need : mul_div_rounding_up(need, U256(kFeeDenominator), c).value();
      for (const int delta : {-1, 0, 1}) {
        const U256 a = delta < 0 ? gross - U256(1u) : delta > 0 ? gross + U256(1u) : gross;
        steps.push_back({p1, target, l, wrapping_cast<I256>(a), fee});
      }
    }
  }
  std::mt19937_64 rng(20261214);
  // A random value of at most the given number of bits, so small and huge magnitudes both occur.
  // Zero bits is handled apart because it would mean a shift by the full 256.
  const auto wide = [&](unsigned bits) {
    const U256 v = U256::from_limbs({rng(), rng(), rng(), rng()});
    return bits == 0 ? U256() : v >> (256 - bits);
  };
  for (int i = 0; i < 50000; ++i) {
    // The added offset of up to 39 bits moves the price off the exact tick boundary.
    const U160 current = get_sqrt_ratio_at_tick(I24(static_cast<int>(rng() % 200001) - 100000)).value() +
                         wrapping_cast<U160>(wide(static_cast<unsigned>(rng() % 40)));
    // From -2000 to 1999, so the target lies on either side. A span of 0 aims at the lower bound
    // of the current tick.
    const int span = static_cast<int>(rng() % 4000) - 2000;
    const U160 target = get_sqrt_ratio_at_tick(I24(static_cast<int>(get_tick_at_sqrt_ratio(current).value().low_i64()) + span)).value();
    const U128 liquidity = wrapping_cast<U128>(wide(static_cast<unsigned>(rng() % 129)));
    // At most 255 bits, so the cast cannot turn the value negative; the next line alone chooses
    // exact output.
    I256 amount = wrapping_cast<I256>(wide(static_cast<unsigned>(rng() % 256)));
    if (rng() % 2 == 0) amount = -amount;
    const U24 fee(static_cast<std::uint32_t>(rng() % 4 == 0 ? rng() % 1000001 : 3000));
    steps.push_back({current, target, liquidity, amount, fee});
  }
  int failures = 0;
  for (const Step& s : steps) {
    const std::string got = outcome([&] { return compute_swap_step(s.current, s.target, s.liquidity, s.amount, s.fee); });
    const std::string want = outcome([&] { return ref_step(s.current, s.target, s.liquidity, s.amount, s.fee); });
    if (got != want) {
      ADD_FAILURE() << s.current.to_dec() << " -> " << s.target.to_dec() << ", liquidity " << s.liquidity.to_dec()
                    << ", amount " << s.amount.to_dec() << ", fee " << s.fee.to_dec() << ": got " << got
                    << ", expected " << want;
      if (++failures == 10) break;
    }
  }
}

}  // namespace math_swap_step_fast_test
