/*
 * Reads and writes signed integers by handling the sign here and leaving the digits to BigUint.
 */
#include "core/big_int.hpp"

#include <utility>

namespace dva {

Result<BigInt, ParseIntError> BigInt::parse(std::string_view text) {
  BigInt out;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    out.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Tested after the sign is removed, so a lone "-" counts as empty.
  if (text.empty()) return err(ParseIntError::Empty);
  auto magnitude = BigUint::parse(text);
  if (!magnitude) return err(ParseIntError::InvalidDigit);
  out.magnitude = std::move(*magnitude);
  // Keeps "-0" equal to "0".
  out.negative = out.negative && !out.magnitude.is_zero();
  return out;
}

std::string BigInt::to_string() const {
  std::string out = negative ? "-" : "";
  out += magnitude.to_string();
  return out;
}

}  // namespace dva
