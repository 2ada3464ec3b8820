// Numbers of the value tree as the exact decimals they stand for, so that
// schema keywords judge them exactly: integers of any size count by their
// digits, and 0.3 is a multiple of 0.1 ("multipleOf").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serial/value.hpp"

namespace dva::serial {

// (-1)^negative x digits x 10^exponent; digits carry no zero at either end,
// and are empty for zero.
struct ExactDecimal {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;
};

// The decimal a number of the value tree stands for: an integer by its value
// or by the digits kept for it, a float by the shortest decimal that reads
// back as it (the text the JSON writer gives it). Nothing for a value that is
// not a number, or not finite.
std::optional<ExactDecimal> exact_decimal(const Value& v);

// Whether x is a whole multiple of m; m must not be zero.
bool is_multiple_of(const ExactDecimal& x, const ExactDecimal& m);

// -1, 0 or 1 as a is less than, equal to or greater than b.
int compare(const ExactDecimal& a, const ExactDecimal& b);

}  // namespace dva::serial
