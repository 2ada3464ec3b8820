#include "uniswap_v3/math/sqrt_price_math.hpp"

#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

namespace {
inline U256 widen(const U160& p) noexcept { return wrapping_cast<U256>(p); }
inline U256 widen(const U128& l) noexcept { return wrapping_cast<U256>(l); }

inline unsigned used_limbs(const std::uint64_t* x, unsigned n) noexcept {
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// (liquidity << 32) * (b - a) into n[0 ... 6], with a <= b: at most 320 bits,
// so n[5] and n[6] stay 0. Shifting the liquidity before the product puts
// 2^96 and 2^128 at limb boundaries of the product, which the amounts then
// take whole: a shift of the product after it would read its limbs back in
// wider pieces than they were just stored in.
inline void shifted_liquidity_times_difference(const U128& liquidity, const U160& a, const U160& b,
                                               std::uint64_t* n) noexcept {
  const U160 diff = b - a;
  const std::uint64_t l0 = liquidity.limb(0), l1 = liquidity.limb(1);
  const std::uint64_t ls[3] = {l0 << 32, (l1 << 32) | (l0 >> 32), l1 >> 32};
  for (unsigned i = 0; i < 7; ++i) n[i] = 0;
  for (unsigned i = 0; i < 3; ++i) {
    std::uint64_t carry = 0;
    for (unsigned j = 0; j < 3; ++j) {
      const u128_t t = static_cast<u128_t>(ls[i]) * diff.limb(j) + n[i + j] + carry;
      n[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    n[i + 3] = carry;
  }
}

inline void increment(std::uint64_t* q) noexcept {
  for (unsigned i = 0; i < 4 && ++q[i] == 0; ++i) {
  }
}
}  // namespace

// Both amount formulas are the multiply-divides of the published contracts
// (liquidity << 96) * (b - a) / b / a and liquidity * (b - a) / 2^96, worked
// on limbs: with liquidity below 2^128 and prices below 2^160 no quotient can
// reach 2^256 and the divisors are never zero, so none of the multiply-divide
// failures can occur.
Result<void, MathError> get_amount0_delta_into(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                               const U128& liquidity, bool round_up, U256& amount) noexcept {
  const bool ordered = !(sqrt_ratio_a_x96 > sqrt_ratio_b_x96);
  const U160& a = ordered ? sqrt_ratio_a_x96 : sqrt_ratio_b_x96;
  const U160& b = ordered ? sqrt_ratio_b_x96 : sqrt_ratio_a_x96;
  if (a.is_zero()) return err(MathError::custom("sqrt_ratio_ax96 > U160::ZERO"));
  // ceil(ceil(x / b) / a) = ceil(x / (a b)) and likewise for floor (a is a
  // positive integer), so one division by a * b (at most 320 bits) of
  // x = (liquidity * (b - a)) << 96 (at most 384 bits) does both.
  // x = ((liquidity << 32) * (b - a)) << 64: n[0] = 0, the product above it.
  std::uint64_t n[8];
  n[0] = 0;
  shifted_liquidity_times_difference(liquidity, a, b, n + 1);
  std::uint64_t ab[6] = {0, 0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 3; ++i) {
    std::uint64_t carry = 0;
    for (unsigned j = 0; j < 3; ++j) {
      const u128_t t = static_cast<u128_t>(a.limb(i)) * b.limb(j) + ab[i + j] + carry;
      ab[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    ab[i + 3] = carry;
  }
  const unsigned m = used_limbs(n, 6), k = used_limbs(ab, 6);
  // The quotient is below liquidity << 96 < 2^224.
  std::uint64_t out[4] = {0, 0, 0, 0};
  bool inexact = m != 0;
  if (m >= k) {
    std::uint64_t q[8], r[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    wide_detail::divmod(n, m, ab, k, q, r);
    for (unsigned i = 0; i < 4 && i < m - k + 1; ++i) out[i] = q[i];
    inexact = (r[0] | r[1] | r[2] | r[3] | r[4] | r[5]) != 0;
  }
  if (inexact && round_up) increment(out);
  amount = U256::from_limbs({out[0], out[1], out[2], out[3]});
  return {};
}

void get_amount1_delta_into(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96, const U128& liquidity,
                            bool round_up, U256& amount) noexcept {
  const bool ordered = !(sqrt_ratio_a_x96 > sqrt_ratio_b_x96);
  const U160& a = ordered ? sqrt_ratio_a_x96 : sqrt_ratio_b_x96;
  const U160& b = ordered ? sqrt_ratio_b_x96 : sqrt_ratio_a_x96;
  std::uint64_t n[7];
  shifted_liquidity_times_difference(liquidity, a, b, n);
  // liquidity * (b - a) >> 96 is n >> 128, below 2^192: rounding up cannot
  // carry out.
  std::uint64_t out[4] = {n[2], n[3], n[4], 0};
  if (round_up && (n[0] | n[1]) != 0) increment(out);
  amount = U256::from_limbs({out[0], out[1], out[2], out[3]});
}

Result<U256, MathError> get_amount0_delta(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                          const U128& liquidity, bool round_up) noexcept {
  U256 amount;
  DVA_CHECK(get_amount0_delta_into(sqrt_ratio_a_x96, sqrt_ratio_b_x96, liquidity, round_up, amount));
  return amount;
}

Result<U256, MathError> get_amount1_delta(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                          const U128& liquidity, bool round_up) noexcept {
  U256 amount;
  get_amount1_delta_into(sqrt_ratio_a_x96, sqrt_ratio_b_x96, liquidity, round_up, amount);
  return amount;
}

namespace {
template <class F>
Result<I256, PoolError> signed_delta(F&& unsigned_delta, const I128& liquidity) {
  const U128 magnitude = liquidity.unsigned_abs();
  if (liquidity.is_negative()) {
    auto r = unsigned_delta(magnitude, false);
    if (!r.ok()) return err(PoolError(r.error()));
    return -wrapping_cast<I256>(r.value());
  }
  auto r = unsigned_delta(magnitude, true);
  if (!r.ok()) return err(PoolError(r.error()));
  return wrapping_cast<I256>(r.value());
}
}  // namespace

Result<I256, PoolError> get_amount0_delta_signed(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                                 const I128& liquidity) {
  return signed_delta(
      [&](const U128& l, bool up) { return get_amount0_delta(sqrt_ratio_a_x96, sqrt_ratio_b_x96, l, up); },
      liquidity);
}

Result<I256, PoolError> get_amount1_delta_signed(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                                 const I128& liquidity) {
  return signed_delta(
      [&](const U128& l, bool up) { return get_amount1_delta(sqrt_ratio_a_x96, sqrt_ratio_b_x96, l, up); },
      liquidity);
}

Result<U160, MathError> get_next_sqrt_price_from_amount0_rounding_up(const U160& sqrt_px96, const U128& liquidity,
                                                                     const U256& amount, bool add) {
  if (amount.is_zero()) return sqrt_px96;
  const U256 price = widen(sqrt_px96);
  const U256 numerator1 = widen(liquidity) << 96;
  // amount * price in full (a 160-bit price: seven limbs at most); the
  // wrapped product divided by amount gives the price back exactly when the
  // high limbs are zero.
  std::uint64_t wide[7] = {0, 0, 0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 3; ++i) {
    const std::uint64_t x = sqrt_px96.limb(i);
    if (x == 0) continue;
    std::uint64_t carry = 0;
    for (unsigned j = 0; j < 4; ++j) {
      const u128_t t = static_cast<u128_t>(x) * amount.limb(j) + wide[i + j] + carry;
      wide[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    wide[i + 4] = carry;
  }
  const U256 product = U256::from_limbs({wide[0], wide[1], wide[2], wide[3]});
  const bool exact_product = (wide[4] | wide[5] | wide[6]) == 0;
  if (add) {
    if (exact_product) {
      const U256 denominator = numerator1 + product;
      if (denominator >= numerator1) {
        DVA_TRY(const U256 q, mul_div_rounding_up(numerator1, price, denominator));
        return cast_or_stop<U160>(q);
      }
    }
    auto ratio = checked_div(numerator1, price);
    if (!ratio.ok()) return err(MathError::from(ratio.error()));
    const auto divisor = checked_add(ratio.value(), amount);
    if (!divisor) return err(MathError::overflow());
    DVA_TRY(const U256 q, div_rounding_up(numerator1, *divisor));
    return cast_or_stop<U160>(q);
  }
  if (!(exact_product && numerator1 > product))
    return err(MathError::custom("product / amount == sqrt_px96 && numerator1 > product"));
  DVA_TRY(const U256 q, mul_div_rounding_up(numerator1, price, numerator1 - product));
  return cast_or_stop<U160>(q);
}

Result<U160, MathError> get_next_sqrt_price_from_amount1_rounding_down(const U160& sqrt_px96,
                                                                       const U128& liquidity, const U256& amount,
                                                                       bool add) noexcept {
  const U256 price = widen(sqrt_px96);
  if (add) {
    if (liquidity.is_zero()) return err(MathError::division_by_zero());
    DVA_TRY(const U256 quotient, mul_div(amount, Q96, widen(liquidity)));
    const auto sum = checked_add(price, quotient);
    if (!sum) return err(MathError::overflow());
    auto narrowed = checked_cast<U160>(*sum);
    if (!narrowed.ok()) return err(MathError::overflow());
    return narrowed.value();
  }
  DVA_TRY(const U256 quotient, mul_div_rounding_up(amount, Q96, widen(liquidity)));
  if (!(price > quotient)) return err(MathError::custom("sqrt_px96 > quotient"));
  return wrapping_cast<U160>(price - quotient);
}

namespace {
Result<void, MathError> check_price_and_liquidity(const U160& sqrt_px96, const U128& liquidity) noexcept {
  if (sqrt_px96.is_zero()) return err(MathError::custom("sqrt_px96 > Uint::ZERO"));
  if (liquidity.is_zero()) return err(MathError::custom("liquidity > Uint::ZERO"));
  return {};
}
}  // namespace

Result<U160, MathError> get_next_sqrt_price_from_input(const U160& sqrt_px96, const U128& liquidity,
                                                       const U256& amount_in, bool zero_for_one) {
  DVA_CHECK(check_price_and_liquidity(sqrt_px96, liquidity));
  if (zero_for_one) return get_next_sqrt_price_from_amount0_rounding_up(sqrt_px96, liquidity, amount_in, true);
  return get_next_sqrt_price_from_amount1_rounding_down(sqrt_px96, liquidity, amount_in, true);
}

Result<U160, MathError> get_next_sqrt_price_from_output(const U160& sqrt_px96, const U128& liquidity,
                                                        const U256& amount_out, bool zero_for_one) {
  DVA_CHECK(check_price_and_liquidity(sqrt_px96, liquidity));
  if (zero_for_one) return get_next_sqrt_price_from_amount1_rounding_down(sqrt_px96, liquidity, amount_out, false);
  return get_next_sqrt_price_from_amount0_rounding_up(sqrt_px96, liquidity, amount_out, false);
}

}  // namespace dva::uv3
