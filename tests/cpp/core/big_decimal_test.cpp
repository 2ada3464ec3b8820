// BigDecimal: reading database decimal texts with their scale, and the
// decimal text form (plain, upper-case E for small values, e or e+ for large
// negative scales).
#include <gtest/gtest.h>

#include "core/big_decimal.hpp"

namespace dva {
namespace big_decimal_test {

BigDecimal make(const char* digits, std::int64_t scale, bool negative = false) {
  return BigDecimal{negative, BigUint::parse(digits).value(), scale};
}

TEST(BigDecimal, WritesTheDecimalText) {
  // `signed_text`: the form with the large exponent's sign, where it differs.
  struct Case {
    BigDecimal d;
    const char* text;
    const char* signed_text = nullptr;
  } cases[] = {
      {make("0", 9), "0"},                        // zero whatever its scale
      {make("0", -20), "0"},
      {make("500000000", 9), "0.500000000"},      // trailing zeros kept
      {make("300000000", 9), "0.300000000"},
      {make("1", 7), "1E-7"},                     // more than five zeros after the point
      {make("12", 8), "1.2E-7"},
      {make("1", 6), "0.000001"},                 // exactly five zeros stays plain
      {make("25", -20), "25e20", "25e+20"},       // a scale below -15
      {make("5", -16), "5e16", "5e+16"},
      {make("12", -20, true), "-12e20", "-12e+20"},
      {make("25", -15), "25000000000000000"},
      {make("123456", 2, true), "-1234.56"},
      {make("18446744073709551616", 0), "18446744073709551616"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.d.to_string(), c.text) << c.text;
    EXPECT_EQ(c.d.to_string(BigDecimal::LargeExponent::Signed), c.signed_text ? c.signed_text : c.text) << c.text;
  }
}

TEST(BigDecimal, WritesPlainDigitsUnderNever) {
  // What a reader of plain decimal texts takes back, whatever the scale.
  struct Case {
    BigDecimal d;
    const char* text;
  } cases[] = {
      {make("0", 9), "0"},
      {make("1", 7), "0.0000001"},
      {make("12", 8, true), "-0.00000012"},
      {make("25", -20), "2500000000000000000000"},
      {make("123456", 2), "1234.56"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d.to_string(BigDecimal::LargeExponent::Never), c.text) << c.text;
}

TEST(BigDecimal, ParsesSignedTextsKeepingTheScale) {
  struct Case {
    const char* text;
    std::optional<BigDecimal> d;
  } cases[] = {
      {"-123456789012345678901.123456780", make("123456789012345678901123456780", 9, true)},
      {"+0.10", make("10", 2)},
      {"-0.000", make("0", 3)},  // zero is never negative
      {"7", make("7", 0)},
      {".5", make("5", 1)},
      {"", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e5", std::nullopt},
      {"-", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BigDecimal::parse(c.text), c.d) << c.text;
  EXPECT_EQ(BigDecimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
}

}  // namespace big_decimal_test
}  // namespace dva
