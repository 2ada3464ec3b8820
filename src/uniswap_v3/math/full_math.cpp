#include "uniswap_v3/math/full_math.hpp"

namespace dva::uv3 {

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
