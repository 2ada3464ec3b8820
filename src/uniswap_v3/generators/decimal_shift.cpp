#include "uniswap_v3/generators/decimal_shift.hpp"

namespace dva::uv3 {

Result<I256, ConversionError> shifted_integer_part(const BigDecimal& value, int exponent) {
  const ConversionError out_of_range{
      value.negative ? ConversionError::Kind::TooSmall : ConversionError::Kind::TooLarge, 256, true};
  if (value.magnitude.is_zero()) return I256{};
  // In 128 bits: a scale near the 64-bit limits must not wrap.
  const i128_t shift = static_cast<i128_t>(exponent) - value.scale;
  const std::uint64_t bits = value.magnitude.bit_length();
  BigUint magnitude;
  if (shift >= 0) {
    // 10^77 > 2^255: no greater power leaves a signed 256-bit value, nor does
    // a magnitude of more than 256 bits.
    if (shift > 77 || bits > 256) return err(out_of_range);
    magnitude = value.magnitude.times_power_of_ten(static_cast<std::uint64_t>(shift));
  } else {
    const auto drop = static_cast<std::uint64_t>(-shift);
    // 10^drop < 2^(4 drop): a magnitude that many bits past 256 stays past
    // them once divided, so the division need not be made.
    if (drop < (std::uint64_t{1} << 60) && bits > 257 + 4 * drop) return err(out_of_range);
    magnitude = value.magnitude.over_power_of_ten(drop);
  }
  const std::optional<U256> wide = magnitude.to_uint<256>();
  if (!wide) return err(out_of_range);
  auto signed_magnitude = checked_cast<I256>(*wide);
  if (!signed_magnitude) return err(out_of_range);
  return value.negative ? I256{} - signed_magnitude.value() : signed_magnitude.value();
}

}  // namespace dva::uv3
