#include "uniswap_v3/math/swap_math.hpp"

#include "base/fault.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"

namespace dva::uv3 {

namespace {

// x * k as five limbs, for a k below 2^64.
inline void times_limb(const U256& x, std::uint64_t k, std::uint64_t* p) noexcept {
  std::uint64_t carry = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const u128_t t = static_cast<u128_t>(x.limb(i)) * k + carry;
    p[i] = static_cast<std::uint64_t>(t);
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  p[4] = carry;
}

// Whether floor(remaining * complement / 10^6) >= amount, that is, whether
// the input less its fee covers the amount: as remaining * complement >=
// amount * 10^6, two products and no division.
inline bool input_less_fee_covers(const U256& remaining, std::uint64_t complement, const U256& amount) noexcept {
  std::uint64_t have[5], need[5];
  times_limb(remaining, complement, have);
  times_limb(amount, kFeeDenominator, need);
  for (unsigned i = 5; i-- > 0;) {
    if (have[i] != need[i]) return have[i] > need[i];
  }
  return true;
}

// The step with the small error value; the general error is made only once,
// at the end, for a failing step. The step is written in place: returned
// through a result it would be stored and copied once more.
Result<void, MathError> swap_step(const U160& sqrt_ratio_current, const U160& sqrt_ratio_target,
                                  const U128& liquidity, const I256& amount_remaining, const U24& fee_pips,
                                  SwapStep& out) {
  // A fee above 100 % would wrap the fee complement; refuse it by name.
  if (fee_pips > U24(kFeeDenominator)) return err(MathError::custom("fee_pips <= 1000000"));
  const bool zero_for_one = sqrt_ratio_current >= sqrt_ratio_target;
  const bool exact_in = !amount_remaining.is_negative();
  // The fee and its complement as plain limbs, widened only where a wide
  // operation takes them: kept wide, their limbs stored one by one were read
  // back in wider pieces.
  const std::uint64_t fee = fee_pips.low_u64();
  const std::uint64_t fee_complement = kFeeDenominator - fee;
  // |amount_remaining|; 2^255 for the most negative value.
  const U256 remaining = amount_remaining.unsigned_abs();

  // The step's fields are worked where they go: every path below sets each
  // of them (a copy out of locals read each field back right after it was
  // stored, in wider pieces than it was stored in).
  U256& amount_in = out.amount_in;
  U256& amount_out = out.amount_out;
  U256& fee_amount = out.fee_amount;
  U160& next = out.sqrt_ratio_next;
  if (exact_in) {
    if (zero_for_one) {
      DVA_CHECK(get_amount0_delta_into(sqrt_ratio_target, sqrt_ratio_current, liquidity, true, amount_in));
    } else {
      get_amount1_delta_into(sqrt_ratio_current, sqrt_ratio_target, liquidity, true, amount_in);
    }
    // A step that reaches its target never needs the input less its fee
    // itself (a wide division), only whether it covers the amount in.
    if (input_less_fee_covers(remaining, fee_complement, amount_in)) {
      next = sqrt_ratio_target;
    } else {
      DVA_TRY(const U256 less_fee, mul_div(remaining, U256(fee_complement), U256(kFeeDenominator)));
      // An amount of 0 leaves nothing to take a fee from; any other amount
      // must shrink (as it always does for a fee of at most 100 %).
      if (!(less_fee < remaining || (fee == 0 && less_fee == remaining) || remaining.is_zero()))
        stop(
            "assertion failed: amount_remaining_less_fee < amount_remaining ||\n"
            "    (fee_pips == Uint::ZERO && amount_remaining_less_fee == amount_remaining)");
      DVA_TRY(next,
              get_next_sqrt_price_from_input(sqrt_ratio_current, liquidity, less_fee, zero_for_one));
    }
  } else {
    if (zero_for_one) {
      get_amount1_delta_into(sqrt_ratio_target, sqrt_ratio_current, liquidity, false, amount_out);
    } else {
      DVA_CHECK(get_amount0_delta_into(sqrt_ratio_current, sqrt_ratio_target, liquidity, false, amount_out));
    }
    if (remaining >= amount_out) {
      next = sqrt_ratio_target;
    } else {
      DVA_TRY(next,
              get_next_sqrt_price_from_output(sqrt_ratio_current, liquidity, remaining, zero_for_one));
    }
  }

  const bool max = sqrt_ratio_target == next;
  if (zero_for_one) {
    if (!(max && exact_in)) {
      DVA_CHECK(get_amount0_delta_into(next, sqrt_ratio_current, liquidity, true, amount_in));
    }
    if (!(max && !exact_in)) {
      get_amount1_delta_into(next, sqrt_ratio_current, liquidity, false, amount_out);
    }
  } else {
    if (!(max && exact_in)) {
      get_amount1_delta_into(sqrt_ratio_current, next, liquidity, true, amount_in);
    }
    if (!(max && !exact_in)) {
      DVA_CHECK(get_amount0_delta_into(sqrt_ratio_current, next, liquidity, false, amount_out));
    }
  }

  if (!exact_in && amount_out > remaining) amount_out = remaining;

  if (exact_in && next != sqrt_ratio_target) {
    fee_amount = remaining - amount_in;  // the unspent input is all fee
  } else {
    DVA_TRY(fee_amount, mul_div_rounding_up(amount_in, U256(fee), U256(fee_complement)));
  }
  return {};
}

}  // namespace

Result<SwapStep, PoolError> compute_swap_step(const U160& sqrt_ratio_current, const U160& sqrt_ratio_target,
                                              const U128& liquidity, const I256& amount_remaining,
                                              const U24& fee_pips) {
  SwapStep step;
  auto r = swap_step(sqrt_ratio_current, sqrt_ratio_target, liquidity, amount_remaining, fee_pips, step);
  if (!r.ok()) return err(PoolError(r.error()));
  return step;
}

Result<void, PoolError> compute_swap_step(const U160& sqrt_ratio_current, const U160& sqrt_ratio_target,
                                          const U128& liquidity, const I256& amount_remaining, const U24& fee_pips,
                                          SwapStep& step) {
  auto r = swap_step(sqrt_ratio_current, sqrt_ratio_target, liquidity, amount_remaining, fee_pips, step);
  if (!r.ok()) return err(PoolError(r.error()));
  return {};
}

}  // namespace dva::uv3
