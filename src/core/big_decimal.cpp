#include "core/big_decimal.hpp"

#include "base/cut_short.hpp"

namespace dva {

namespace {

constexpr std::uint64_t kNoPoint = ~std::uint64_t{0};

// The decimal text of a non-zero value of n digits, around its digits: what
// comes before them, where a point goes among them (before the digit of that
// index), and what comes after them.
struct TextShape {
  std::string prefix;
  std::uint64_t point = kNoPoint;
  std::string suffix;
};

TextShape text_shape(bool negative, std::int64_t n, std::int64_t scale, BigDecimal::LargeExponent large) {
  // Built by appending: g++ 12 warns falsely of overlapping copies when a
  // literal is assigned or prefixed to a string here.
  TextShape s;
  if (negative) s.prefix.push_back('-');
  const bool exponents = large != BigDecimal::LargeExponent::Never;
  if (exponents && scale >= 0 && scale - n > 5) {
    if (n > 1) s.point = 1;
    s.suffix.push_back('E');
    s.suffix += std::to_string(n - scale - 1);
  } else if (exponents && scale < -15) {
    s.suffix.append(large == BigDecimal::LargeExponent::Signed ? "e+" : "e");
    s.suffix += std::to_string(0 - static_cast<std::uint64_t>(scale));
  } else if (scale <= 0) {
    s.suffix.assign(static_cast<std::size_t>(-scale), '0');
  } else if (n <= scale) {
    s.prefix += "0.";
    s.prefix.append(static_cast<std::size_t>(scale - n), '0');
  } else {
    s.point = static_cast<std::uint64_t>(n - scale);
  }
  return s;
}

// `digits` with the point put before the digit of index point - offset, when
// that falls among them.
std::string with_point(std::string digits, std::uint64_t point, std::uint64_t offset) {
  if (point != kNoPoint && point >= offset && point - offset <= digits.size())
    digits.insert(static_cast<std::size_t>(point - offset), 1, '.');
  return digits;
}

}  // namespace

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
  std::string digits = magnitude.to_string();
  TextShape s = text_shape(negative, static_cast<std::int64_t>(digits.size()), scale, large);
  return s.prefix + with_point(std::move(digits), s.point, 0) + s.suffix;
}

std::string BigDecimal::to_cut_string(LargeExponent large) const {
  if (magnitude.bit_length() <= BigUint::kWholeTextBits) return cut_short(to_string(large));
  // Beyond kCutShortEnd digits at each end: a point among the shown digits
  // still leaves kCutShortEnd characters besides it.
  BigUint::DigitEnds ends = magnitude.digit_ends(kCutShortEnd + 1);
  const TextShape s = text_shape(negative, static_cast<std::int64_t>(ends.count), scale, large);
  const std::uint64_t length =
      s.prefix.size() + ends.count + (s.point == kNoPoint ? 0 : 1) + s.suffix.size();
  const bool all_digits = s.prefix.empty() && s.point == kNoPoint &&
                          s.suffix.find_first_not_of("0123456789") == std::string::npos;
  const std::uint64_t tail_offset = ends.count - ends.tail.size();
  return cut_short_from_ends(s.prefix + with_point(std::move(ends.head), s.point, 0),
                             with_point(std::move(ends.tail), s.point, tail_offset) + s.suffix, length, all_digits);
}

BigDecimal BigDecimal::integer_part() const {
  BigDecimal out;
  out.magnitude = scale >= 0 ? magnitude.over_power_of_ten(static_cast<std::uint64_t>(scale))
                             : magnitude.times_power_of_ten(0 - static_cast<std::uint64_t>(scale));
  out.negative = negative && !out.magnitude.is_zero();
  return out;
}

}  // namespace dva
