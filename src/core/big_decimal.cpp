#include "core/big_decimal.hpp"

namespace dva {

BigDecimal BigDecimal::from_i64(std::int64_t v) {
  BigDecimal d;
  d.negative = v < 0;
  d.magnitude = BigUint(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
  return d;
}

BigDecimal BigDecimal::from_u64(std::uint64_t v) {
  BigDecimal d;
  d.magnitude = BigUint(v);
  return d;
}

std::optional<BigDecimal> BigDecimal::parse(std::string_view text) {
  BigDecimal d;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    d.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string digits(text.substr(0, point));
  if (point != std::string_view::npos) {
    const std::string_view frac = text.substr(point + 1);
    digits += frac;
    d.scale = static_cast<std::int64_t>(frac.size());
  }
  auto magnitude = BigUint::parse(digits);
  if (!magnitude) return std::nullopt;
  d.magnitude = std::move(*magnitude);
  if (d.magnitude.is_zero()) d.negative = false;
  return d;
}

std::string BigDecimal::to_string(LargeExponent large) const {
  if (magnitude.is_zero()) return "0";
  const std::string digits = magnitude.to_string();
  const auto n = static_cast<std::int64_t>(digits.size());
  std::string out = negative ? "-" : "";
  if (scale >= 0 && scale - n > 5) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    return out + "E" + std::to_string(n - scale - 1);
  }
  if (scale < -15) return out + digits + (large == LargeExponent::Signed ? "e+" : "e") + std::to_string(-scale);
  if (scale <= 0) return out + digits + std::string(static_cast<std::size_t>(-scale), '0');
  if (n <= scale) return out + "0." + std::string(static_cast<std::size_t>(scale - n), '0') + digits;
  return out + digits.substr(0, static_cast<std::size_t>(n - scale)) + "." +
         digits.substr(static_cast<std::size_t>(n - scale));
}

BigDecimal BigDecimal::integer_part() const {
  std::string digits = magnitude.to_string();
  if (scale < 0) {
    digits.append(static_cast<std::size_t>(-scale), '0');
  } else if (static_cast<std::uint64_t>(scale) >= digits.size()) {
    digits.assign(1, '0');
  } else {
    digits.resize(digits.size() - static_cast<std::size_t>(scale));
  }
  BigDecimal out;
  out.magnitude = *BigUint::parse(digits);
  out.negative = negative && !out.magnitude.is_zero();
  return out;
}

}  // namespace dva
