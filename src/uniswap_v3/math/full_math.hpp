// Multiply-divide with a 512-bit intermediate, rounding-up division and the
// bit scans of a 256-bit word.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "uniswap_v3/math/error.hpp"

namespace dva::uv3 {

// floor(a * b / d): DivisionByZero for d = 0, Overflow for a quotient >= 2^256.
inline Result<U256, MathError> mul_div(const U256& a, const U256& b, const U256& d) noexcept {
  U256 out;
  ArithError e;
  if (!dva::mul_div_512(a, b, d, false, &out, &e)) return err(MathError::from(e));
  return out;
}

// ceil(a * b / d); the rounded quotient must fit 256 bits.
inline Result<U256, MathError> mul_div_rounding_up(const U256& a, const U256& b, const U256& d) noexcept {
  U256 out;
  ArithError e;
  if (!dva::mul_div_512(a, b, d, true, &out, &e)) return err(MathError::from(e));
  return out;
}

// floor(fee * 2^128 / liquidity), a fee as growth per unit of liquidity: the
// multiply-divide mul_div(fee, Q128, liquidity) with its failures, worked
// as one short division for a fee below 2^64.
Result<U256, MathError> fee_growth_x128(const U256& fee, const U128& liquidity) noexcept;

// ceil(a / b); a zero divisor is DivisionByZero (where the EVM would give 0).
Result<U256, MathError> div_rounding_up(const U256& a, const U256& b) noexcept;

// Index of the highest / lowest set bit. A zero word is a broken invariant and
// stops the program ("Uint conversion error: ...").
std::uint8_t most_significant_bit(const U256& x);
std::uint8_t least_significant_bit(const U256& x);

}  // namespace dva::uv3
