#include "uniswap_v3/math/full_math.hpp"

#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

Result<U256, MathError> fee_growth_x128(const U256& fee, const U128& liquidity) noexcept {
  const std::uint64_t l1 = liquidity.limb(1);
  if ((fee.limb(1) | fee.limb(2) | fee.limb(3)) != 0 || (l1 | liquidity.limb(0)) == 0) {
    return mul_div(fee, Q128, wrapping_cast<U256>(liquidity));
  }
  // fee * 2^128 has three limbs and its quotient fits three: no overflow.
  const std::uint64_t u[3] = {0, 0, fee.limb(0)};
  const std::uint64_t v[2] = {liquidity.limb(0), l1};
  std::uint64_t q[3] = {0, 0, 0}, r[2];
  wide_detail::divmod(u, 3, v, l1 != 0 ? 2 : 1, q, r);
  return U256::from_limbs({q[0], q[1], q[2], 0});
}

Result<U256, MathError> div_rounding_up(const U256& a, const U256& b) noexcept {
  if (b.is_zero()) return err(MathError::division_by_zero());
  const auto qr = divmod(a, b);
  return qr.rem.is_zero() ? qr.quot : qr.quot + U256(1u);
}

namespace {
// A bit scan of 0 would give the index -1, which no 8-bit index holds.
[[noreturn]] void stop_zero_scan() { stop_conversion(checked_cast<U8>(I64(-1)).error()); }
}  // namespace

std::uint8_t most_significant_bit(const U256& x) {
  if (x.is_zero()) stop_zero_scan();
  return static_cast<std::uint8_t>(x.bit_length() - 1);
}

std::uint8_t least_significant_bit(const U256& x) {
  if (x.is_zero()) stop_zero_scan();
  return static_cast<std::uint8_t>(x.trailing_zeros());
}

}  // namespace dva::uv3
