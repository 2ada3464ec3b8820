#include "uniswap_v3/math/sqrt_price_math.hpp"

#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

namespace {
inline U256 widen(const U160& p) noexcept { return wrapping_cast<U256>(p); }
inline U256 widen(const U128& l) noexcept { return wrapping_cast<U256>(l); }
}  // namespace

Result<U256, MathError> get_amount0_delta(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                          const U128& liquidity, bool round_up) noexcept {
  U256 a = widen(sqrt_ratio_a_x96), b = widen(sqrt_ratio_b_x96);
  if (a > b) std::swap(a, b);
  if (a.is_zero()) return err(MathError::custom("sqrt_ratio_ax96 > U160::ZERO"));
  const U256 numerator1 = widen(liquidity) << 96;
  const U256 numerator2 = b - a;
  if (round_up) {
    DVA_TRY(const U256 q, mul_div_rounding_up(numerator1, numerator2, b));
    return div_rounding_up(q, a);
  }
  DVA_TRY(const U256 q, mul_div(numerator1, numerator2, b));
  return q / a;
}

Result<U256, MathError> get_amount1_delta(const U160& sqrt_ratio_a_x96, const U160& sqrt_ratio_b_x96,
                                          const U128& liquidity, bool round_up) noexcept {
  U256 a = widen(sqrt_ratio_a_x96), b = widen(sqrt_ratio_b_x96);
  if (a > b) std::swap(a, b);
  if (round_up) return mul_div_rounding_up(widen(liquidity), b - a, Q96);
  return mul_div(widen(liquidity), b - a, Q96);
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
  const U256 product = amount * price;
  // product / amount == price exactly when the product did not wrap.
  const bool exact_product = checked_mul(amount, price).has_value();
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
