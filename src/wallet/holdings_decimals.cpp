#include "wallet/holdings_decimals.hpp"

#include <optional>

namespace dva::wallet {

namespace {

constexpr unsigned __int128 kLargestMantissa = Decimal::kMantissaLimit - 1;
// The digits of 2^96 - 1, the largest count of smallest units a balance holds.
constexpr std::string_view kLargestDigits = "79228162514264337593543950335";

unsigned __int128 power_of_ten(std::uint32_t exp) noexcept {
  unsigned __int128 p = 1;
  while (exp-- > 0) p *= 10;
  return p;
}

}  // namespace

Amount to_unscaled(Decimal whole_tokens, std::uint8_t decimals) noexcept {
  if (whole_tokens.is_nan()) return Amount{Decimal::nan()};
  const std::uint32_t scale = whole_tokens.scale();
  const unsigned __int128 m = whole_tokens.mantissa();
  unsigned __int128 units = 0;
  if (decimals >= scale) {
    // m × 10^(decimals − scale) must stay below 2^96; 10^29 alone does not.
    const std::uint32_t up = decimals - scale;
    if (m != 0) {
      if (up > Decimal::kMaxScale) return Amount{Decimal::nan()};
      const unsigned __int128 p = power_of_ten(up);
      if (m > kLargestMantissa / p) return Amount{Decimal::nan()};
      units = m * p;
    }
  } else {
    units = m / power_of_ten(scale - decimals);  // digits finer than a smallest unit are cut
  }
  // A count the decimal cannot hold is no amount, whatever led to it.
  const std::optional<Decimal> count = Decimal::from_parts(units, 0, whole_tokens.is_negative() && units != 0);
  if (!count) return Amount{Decimal::nan()};
  // Where the plain product is the same number it is kept, with the scale
  // the amount was written with ("1.5" of 6 decimals is 1500000.0).
  const Decimal p = Decimal::pow10(decimals);
  if (!p.is_nan()) {
    const Decimal product = whole_tokens * p;
    if (!product.is_nan() && product == *count) return Amount{product};
  }
  return Amount{*count};
}

std::string largest_whole_amount(std::uint8_t decimals) {
  const std::size_t n = kLargestDigits.size();
  if (decimals == 0) return std::string(kLargestDigits);
  if (decimals < n) {
    return std::string(kLargestDigits.substr(0, n - decimals)) + "." + std::string(kLargestDigits.substr(n - decimals));
  }
  return "0." + std::string(decimals - n, '0') + std::string(kLargestDigits);
}

double to_whole_token_float(const Amount& amount, std::uint8_t decimals) noexcept {
  return to_unscaled_f64(amount.inner, decimals);
}

void append_amount_text(std::string& out, const Amount& amount) {
  char buf[Decimal::kMaxTextSize];
  out.append(buf, amount.inner.write(buf));
  out += "(unscaled)";
}

std::string amount_text(const Amount& amount) {
  std::string out;
  append_amount_text(out, amount);
  return out;
}

}  // namespace dva::wallet
