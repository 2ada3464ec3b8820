// Calibration of a white-noise process: the expected volatility is computed
// in the same order as the routine's definition (returns, mean, sample
// deviation, annualising root), in doubles.
#include <cmath>

#include <gtest/gtest.h>

#include "spot/calibration.hpp"
#include "spot_test_support.hpp"

namespace dva::spot {
namespace calibration_test {

using test::sym;

// The expectation is recomputed step by step before the table uses it as a literal.
TEST(Calibration, VolatilityLevelAndErrorsFollowTheWindow) {
  // 100, 110, 99: returns 0.1 and -0.1 (as doubles), one window of two.
  const double r1 = 110.0 / 100.0 - 1.0;
  const double r2 = 99.0 / 110.0 - 1.0;
  const double m = (r1 + r2) / 2.0;
  // The divisor is the number of returns less one, here 2 - 1. With returns near 0.1 and -0.1 the
  // deviation is about 0.1414.
  const double s = std::sqrt(((r1 - m) * (r1 - m) + (r2 - m) * (r2 - m)) / 1.0);
  // The quotient is 1/365, so dividing by its root multiplies by about 19.105, giving roughly
  // 2.70.
  const double expected = s / std::sqrt(86400.0 / 31536000.0);
  // Ties the literal in the table to the computation. Equality is exact, so reordering the
  // arithmetic may break it in the last digit.
  ASSERT_EQ(expected, 2.7018512172212605);

  struct Case {
    const char* name;
    std::vector<double> values;
    std::uint64_t n;
    const char* error;  // nullptr: succeeds
    double vol;
  };
  // `n` says how many values are read, so the 1e9 in fourth place changes nothing. Two values give
  // one return, whose sample deviation is 0/0: the call succeeds with NaN.
  const Case cases[] = {
      {"three moving values", {100.0, 110.0, 99.0}, 3, nullptr, 2.7018512172212605},
      {"a flat series", {5.0, 5.0, 5.0}, 3, nullptr, 0.0},
      {"windows of one return", {5.0, 6.0}, 2, nullptr, std::nan("")},
      {"one sample has no sampling", {5.0}, 1, "MetricsError: Incompatible sampling", 0.0},
      {"extra values are not read", {100.0, 110.0, 99.0, 1e9}, 3, nullptr, 2.7018512172212605},
  };
  for (const Case& c : cases) {
    auto r = calibrate_white_noise_process(sym("A"), sym("B"), c.values, c.n);
    if (c.error != nullptr) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.value().pair, test::pair("A", "B")) << c.name;
    // Start and mean are both the first value, not an average: 100 for the series 100, 110, 99,
    // whose average is 103.
    EXPECT_EQ(r.value().s0.value, c.values[0]) << c.name;
    EXPECT_EQ(r.value().mean.value, c.values[0]) << c.name;
    // NaN never equals itself, so it needs its own check.
    if (std::isnan(c.vol))
      EXPECT_TRUE(std::isnan(r.value().vol.value)) << c.name;
    else
      EXPECT_EQ(r.value().vol.value, c.vol) << c.name;
  }
}

TEST(Calibration, ErrorsShowTheirVariant) {
  EXPECT_EQ(RandomProcessError::calibration("no volatility computed").message(),
            "CalibrationError: no volatility computed");
  EXPECT_EQ(RandomProcessError::calibration("x").debug(), "CalibrationError(\"x\")");
}

}  // namespace calibration_test
}  // namespace dva::spot
