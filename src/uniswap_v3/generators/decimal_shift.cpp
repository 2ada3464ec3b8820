#include "uniswap_v3/generators/decimal_shift.hpp"

#include <string>

namespace dva::uv3 {

Result<I256, ConversionError> shifted_integer_part(const BigDecimal& value, int exponent) {
  std::string digits = value.magnitude.to_string();
  // A value of 10^77 or more cannot be a signed 256-bit integer, whatever its
  // digits: that bound also keeps the shifted text short.
  constexpr std::int64_t kMaxDigits = 77;
  // In 128 bits: a scale near the 64-bit limits must not wrap.
  const i128_t shift = static_cast<i128_t>(exponent) - value.scale;
  if (value.magnitude.is_zero()) return I256{};
  if (shift >= 0) {
    if (static_cast<i128_t>(digits.size()) + shift > kMaxDigits + 1) {
      return err(ConversionError{value.negative ? ConversionError::Kind::TooSmall : ConversionError::Kind::TooLarge,
                                 256, true});
    }
    digits.append(static_cast<std::size_t>(shift), '0');
  } else {
    const i128_t drop = -shift;
    if (drop >= static_cast<i128_t>(digits.size())) return I256{};
    digits.resize(digits.size() - static_cast<std::size_t>(drop));
  }
  auto magnitude = U256::parse(digits);
  const ConversionError out_of_range{
      value.negative ? ConversionError::Kind::TooSmall : ConversionError::Kind::TooLarge, 256, true};
  if (!magnitude) return err(out_of_range);
  auto signed_magnitude = checked_cast<I256>(magnitude.value());
  if (!signed_magnitude) return err(out_of_range);
  return value.negative ? I256{} - signed_magnitude.value() : signed_magnitude.value();
}

}  // namespace dva::uv3
