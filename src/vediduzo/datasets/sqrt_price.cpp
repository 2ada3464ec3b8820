#include "vediduzo/datasets/sqrt_price.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace dva::vediduzo {

Result<BigUint, ParseIntError> parse_unsigned_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return err(ParseIntError::Empty);
  if (text.front() == '_') return err(ParseIntError::InvalidDigit);
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return err(ParseIntError::InvalidDigit);
    digits += c;
  }
  return BigUint::parse(digits).value();
}

double to_nearest_double(const BigUint& value) noexcept {
  const auto& limbs = value.limbs();
  const std::size_t n = limbs.size();
  if (n == 0) return 0.0;
  if (n == 1) return static_cast<double>(limbs[0]);  // the hardware rounds to nearest, ties to even
  // The top 64 significant bits, normalised, and one sticky bit for every bit
  // below them: converting that word rounds exactly as the whole value would,
  // since the sticky bit lies below the float's rounding position.
  const int lead = std::countl_zero(limbs[n - 1]);
  std::uint64_t top = limbs[n - 1];
  std::uint64_t below = limbs[n - 2];
  if (lead != 0) {
    top = (top << lead) | (below >> (64 - lead));
    below <<= lead;
  }
  bool sticky = below != 0;
  for (std::size_t i = 0; i + 2 < n && !sticky; ++i) sticky = limbs[i] != 0;
  const double head = static_cast<double>(top | (sticky ? 1u : 0u));
  const long shift = static_cast<long>(64 * (n - 1)) - lead;
  if (shift > 2000) return HUGE_VAL;
  return std::ldexp(head, static_cast<int>(shift));
}

double decimal_scale(int exponent) noexcept {
  unsigned e = exponent < 0 ? static_cast<unsigned>(-static_cast<long>(exponent)) : static_cast<unsigned>(exponent);
  double result = 1.0, power = 10.0;
  while (e != 0) {
    if (e & 1u) result *= power;
    power *= power;
    e >>= 1;
  }
  return exponent < 0 ? 1.0 / result : result;
}

double sqrt_price_to_exchange_rate(const BigUint& sqrt_price, double q, double scale) noexcept {
  const double s = to_nearest_double(sqrt_price);
  return ((s / q) * (s / q)) * scale;
}

}  // namespace dva::vediduzo
