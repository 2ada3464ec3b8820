// A count of a token's smallest units in whole tokens: the double nearest
// units / 10^decimals, rounded once, on each of its roads (one division of
// exact doubles, the decimal's quotient, the decimal text). The expected
// values are Python's float(Fraction(units, 10**decimals)).
#include <gtest/gtest.h>

#include "uniswap_v3/metrics/units.hpp"

namespace dva::uv3 {
namespace {

TEST(MetricUnits, AnAmountInWholeTokensIsTheDoubleNearestItsExactFigure) {
  const struct {
    const char* units;
    std::uint8_t decimals;
    double whole;
  } cases[] = {
      {"679290590938318402", 18, 0.6792905909383185},  // two roundings gave 0.6792905909383186
      {"6521740", 6, 6.52174},                          // two roundings gave 6.521739999999999
      {"1", 18, 1e-18},
      {"9007199254740993", 0, 9007199254740992.0},  // 2^53 + 1: a tie, to even
      {"9007199254740993", 3, 9007199254740.992},
      {"123456789012345678901234567", 18, 123456789.01234567},
      {"79228162514264337593543950335", 28, 7.9228162514264335},  // 2^96 - 1: the decimal's widest
      {"79228162514264337593543950336", 18, 79228162514.26434},   // 2^96: the decimal text
      {"1267650600228229401496703217721", 18, 1267650600228.2295},
      {"1000000000000000000000000000001", 30, 1.0},  // decimals beyond the decimal's scale
      {"57896044618658099318723536763334229468597084673982884541931785786749400121345", 18, 5.78960446186581e+58},
      {"999999999999999999", 18, 1.0},
      {"1473590795493350530", 18, 1.4735907954933505},  // 61 bits: a double of it first gave 1.4735907954933507
      {"21851086931769983", 8, 218510869.31769982},      // 55 bits: ...85
      {"9007199254740991", 22, 9.007199254740991e-07},   // the widest of one division
      {"9007199254740991", 23, 9.007199254740992e-08},   // 10^23 is no double: the decimal's quotient
      {"1", 23, 1e-23},
      {"5", 255, 5e-255},
  };
  for (const auto& c : cases) {
    const U256 units = U256::parse(c.units).value();
    EXPECT_EQ(human_amount(units, c.decimals), c.whole) << c.units << " / 10^" << int(c.decimals);
    if (units.bit_length() <= 128) {
      EXPECT_EQ(human_amount(wrapping_cast<U128>(units), c.decimals), c.whole) << c.units;
    }
  }
}

}  // namespace
}  // namespace dva::uv3
