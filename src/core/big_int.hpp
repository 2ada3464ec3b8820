// BigInt: a signed integer of any size (a Compound V2 market's borrow
// index): a sign and a magnitude (BigUint). Zero is never negative, so equal
// values are equal members.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "core/big_uint.hpp"

namespace dva {

struct BigInt {
  bool negative = false;
  BigUint magnitude;

  // -1, 0 or 1.
  int sign() const noexcept { return magnitude.is_zero() ? 0 : (negative ? -1 : 1); }
  // An optional "+" or "-", then decimal digits. No digit:
  // ParseIntError::Empty ("cannot parse integer from empty string"); any
  // other character: ParseIntError::InvalidDigit ("invalid digit found in
  // string").
  static Result<BigInt, ParseIntError> parse(std::string_view text);
  // Decimal digits, "-" in front of a negative value, "0" for zero.
  std::string to_string() const;

  friend bool operator==(const BigInt&, const BigInt&) = default;
};

}  // namespace dva
