// BigDecimal: an exact decimal of any size, as databases deliver DECIMAL and
// NUMERIC columns: a sign, a magnitude (BigUint) and a 64-bit scale, standing
// for (-1)^negative * magnitude * 10^-scale. The scale is kept as read
// ("1.50" has scale 2); equality is of all three parts, zero is never
// negative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/big_uint.hpp"

namespace dva {

struct BigDecimal {
  bool negative = false;
  BigUint magnitude;
  std::int64_t scale = 0;

  static BigDecimal from_i64(std::int64_t v);
  static BigDecimal from_u64(std::uint64_t v);
  // An optional sign, digits, and an optional point with digits after it
  // ("-12.500", "7", "+0.1", ".5"); nothing for any other text.
  static std::optional<BigDecimal> parse(std::string_view text);

  // The integer part (the fraction dropped, toward zero), with scale 0. A
  // negative scale multiplies by its power of ten: the readers of database
  // decimals, its callers, give none.
  BigDecimal integer_part() const;

  // How the exponent of a scale below -15 is written: "25e20" in the stored
  // rows of most data sets, "25e+20" in a liquidity position's amount; or
  // never, small or large, for readers that take plain digits alone.
  enum class LargeExponent : std::uint8_t { Bare, Signed, Never };

  // The decimal text: zero is "0" whatever its scale; a positive scale more
  // than five digits beyond the significant digits gives "1.2E-7"; a scale
  // below -15 gives "25e20" (or "25e+20"); otherwise, and always under
  // Never, the plain digits, with the point scale digits from the right
  // (trailing zeros kept) or -scale zeros appended.
  std::string to_string(LargeExponent large = LargeExponent::Bare) const;
  // The decimal text as cut_short shows it, the middle of a long value's
  // digits left unwritten.
  std::string to_cut_string(LargeExponent large = LargeExponent::Bare) const;

  friend bool operator==(const BigDecimal&, const BigDecimal&) = default;
};

}  // namespace dva
