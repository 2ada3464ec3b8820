// A count of a token's smallest units in whole tokens, the price of token0
// in token1 and human liquidity: each the double nearest its exact figure,
// rounded once. The expected values are Python's float(Fraction(...)):
// units / 10**decimals, s * s * 10**(d0 - d1) / 2**192, liquidity /
// 10**((d0 + d1) / 2) (at odd sums the root of liquidity**2 / 10**(d0 + d1),
// from an integer root 200 bits beyond the double's precision).
#include <gtest/gtest.h>

#include "uniswap_v3/metrics/units.hpp"

namespace dva::uv3 {
namespace metrics_units_test {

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

// Each row is one where squaring the rounded square-root price (and scaling
// by a rounded power of ten) lands a place off: the value it gave follows.
TEST(MetricUnits, ThePriceIsTheDoubleNearestItsExactFigure) {
  const struct {
    const char* sqrt_price_x96;
    std::uint8_t d0, d1;
    double price;
  } cases[] = {
      {"0x3233700f490e54940b099", 18, 6, 2292.0478266914856},  // 2292.047826691485
      {"0x3233700f4917b48c4ee29", 18, 6, 2292.047826692264},   // 2292.0478266922637
      {"0x31a94e1d77330bdbd7210dff076ce2ef87b0b125", 6, 18, 1.2805499553179923e+25},
      {"0x1e053a5f2dd97f", 6, 18, 1.1375067961042375e-38},
      {"0x4976e71a1afe878b33e968617959ce3f1f65a8", 8, 6, 4.275965676452116e+34},
      {"0xea959c22e9c82b1478c281d", 8, 6, 0.328003449153603},
      {"0x6608e9c30d8b7628dbd25e63b229f1c4069545", 18, 8, 8.248526289450218e+42},
      {"0x3a2821da8978206f5c6671e0c07e", 18, 8, 2.216564816213297e+18},
      {"0x7bf9ab1af0e3cd97", 6, 6, 1.27136558797149e-20},
      {"0x4a9970cef901b932a7c1880", 9, 6, 0.33170384967129973},
      {"0x286bb24891917b121dc5", 0, 0, 5.8045376879890315e-12},
      {"0x1000000000000000000000000", 6, 18, 1e-12},  // 2^96: exactly 10^-12
      {"0xfffd8963efd1fc6a506488495d951d5263988d26", 255, 0, 3.402567868363881e+293},  // the widest
      {"0x1000276a3", 0, 255, 2.9389568087743112e-294},  // the narrowest
  };
  for (const auto& c : cases) {
    const U160 s = U160::parse_hex_prefixed(c.sqrt_price_x96).value();
    EXPECT_EQ(exact_price(s, c.d0, c.d1), c.price) << c.sqrt_price_x96;
  }
}

TEST(MetricUnits, HumanLiquidityIsTheDoubleNearestItsExactFigure) {
  const struct {
    const char* liquidity;
    std::uint8_t d0, d1;
    double human;
  } cases[] = {
      {"48401135237693815246499580", 18, 6, 48401135237693.81},  // 48401135237693.82
      {"210116933687033509845585148640931", 18, 6, 2.101169336870335e+20},
      {"2707497860183111035390496761842071679", 8, 6, 2.707497860183111e+29},
      {"415671440845167488482754", 8, 6, 4.156714408451675e+16},
      {"646560338957972434661363006", 9, 6, 2.0446033158376915e+19},  // odd sum: a root
      {"255390263020777871186", 9, 6, 8076149233751.324},
      {"142673103770382203187746650", 18, 18, 142673103.7703822},
      {"52948778734214272206341355849", 0, 1, 1.6743874012440434e+28},
      {"10246216061564818774150096", 0, 1, 3.240138015274486e+24},
      {"0", 18, 6, 0.0},
      {"340282366920938463463374607431768211455", 0, 0, 3.402823669209385e+38},  // 2^128 - 1
  };
  for (const auto& c : cases) {
    const U128 l = U128::parse(c.liquidity).value();
    EXPECT_EQ(exact_human_liquidity(l, c.d0, c.d1), c.human) << c.liquidity;
  }
}

}  // namespace metrics_units_test
}  // namespace dva::uv3
