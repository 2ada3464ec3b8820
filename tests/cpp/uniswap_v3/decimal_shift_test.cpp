// The integer part of an exact decimal shifted by a power of ten: cut toward
// zero, exact however many digits, and refused (not wrapped) beyond 256 bits,
// even for scales at the ends of the 64-bit range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "uniswap_v3/generators/decimal_shift.hpp"

namespace dva::uv3 {
namespace decimal_shift_test {

// Replaces the scale and sign that parsing gave, so a case can hold scales that would be
// impractical to write out. The value is digits times 10^-scale: "25" with scale -20 is 25
// followed by twenty zeros. The digits must be a whole number that parses, because its own scale
// is discarded and the result is taken unchecked.
BigDecimal with_scale(std::string_view digits, std::int64_t scale, bool negative = false) {
  BigDecimal d = BigDecimal::parse(digits).value();
  d.scale = scale;
  d.negative = negative;
  return d;
}

TEST(DecimalShift, CutsTowardZeroAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    BigDecimal value;
    int exponent;
    const char* expected;  // decimal, or "toolarge" / "toosmall"
  };
  // 10^76 and 10^77 stand on either side of 2^255, about 5.79 * 10^76. As 10^77 is still below
  // 2^256, about 1.158 * 10^77, the pair pins the limit of a signed 256-bit integer, not of an
  // unsigned one.
  const std::string e76 = "1" + std::string(76, '0');
  // 100,000 digits: decided from the bit length, or divided down at once.
  const std::string e100k = "1" + std::string(100000, '0');
  // Each row expects value * 10^exponent cut to an integer: 129 with exponent -2 is 1.29, so 1. At
  // the smallest scale, exponent minus scale is 4 + 2^63, which a 64-bit subtraction cannot hold.
  // One row borrows the text of e76, which must outlive the table.
  const Case cases[] = {
      {"fee tier 0.3 percent", BigDecimal::parse("0.3").value(), 4, "3000"},
      {"fee tier 0.30000001 is cut, not rounded", BigDecimal::parse("0.30000001").value(), 4, "3000"},
      {"fee tier 0.01", BigDecimal::parse("0.01").value(), 4, "100"},
      {"fee tier 1", BigDecimal::parse("1").value(), 4, "10000"},
      {"trailing zeros of the scale", BigDecimal::parse("1.500000").value(), 6, "1500000"},
      {"a negative value is cut toward zero", BigDecimal::parse("-1.99").value(), 0, "-1"},
      {"a negative fraction is zero", BigDecimal::parse("-0.99").value(), 0, "0"},
      {"a negative exponent divides", BigDecimal::parse("129").value(), -2, "1"},
      {"an exponent form", with_scale("25", -20), 0, "2500000000000000000000"},
      {"10^76 fits", BigDecimal::parse(e76).value(), 0, e76.c_str()},
      {"10^77 does not", BigDecimal::parse(e76).value(), 1, "toolarge"},
      {"-10^77 does not", with_scale(e76, -1, true), 0, "toosmall"},
      {"the smallest scale", with_scale("1", std::numeric_limits<std::int64_t>::min()), 4, "toolarge"},
      {"the largest scale", with_scale("1", std::numeric_limits<std::int64_t>::max()), 4, "0"},
      {"zero with any scale", with_scale("0", std::numeric_limits<std::int64_t>::min()), 4, "0"},
      {"150000. and 100,000 fraction zeros", BigDecimal::parse("150000." + std::string(100000, '0')).value(), 12,
       "150000000000000000"},
      {"10^100000", BigDecimal::parse(e100k).value(), 0, "toolarge"},
      {"-10^100000", with_scale(e100k, 0, true), 4, "toosmall"},
      {"10^100000 over 10^99999", with_scale(e100k, 99999), 0, "10"},
      {"10^100000 over 10^100001", with_scale(e100k, 100001), 0, "0"},
      {"10^100000 over 10", with_scale(e100k, 1), 0, "toolarge"},
  };
  for (const Case& c : cases) {
    auto r = shifted_integer_part(c.value, c.exponent);
    std::string got;
    if (r) {
      got = r.value().to_dec();
    } else {
      // Any error kind other than TooLarge reads as "toosmall" here.
      got = r.error().kind == ConversionError::Kind::TooLarge ? "toolarge" : "toosmall";
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace decimal_shift_test
}  // namespace dva::uv3
