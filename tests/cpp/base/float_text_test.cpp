/*
 * Checks the texts written for a double, first against a table of edge values and then by reading
 * them back over many bit patterns. The JSON and debug forms turn to an exponent for very large
 * and very small values, while the display and message forms write the digits out. Message differs
 * from display in keeping ".0" on whole numbers.
 */
#include "base/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>

namespace float_text_test {

// A null json marks a value that is not finite. A null display or message means that form is not
// compared for the row.
struct Case {
  double v;
  const char* json;
  const char* debug;
  const char* display;
  const char* message;
};

TEST(FloatText, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  // Neighbouring rows sit on both sides of each switch to an exponent: 9999999999999998.0 is plain
  // and 1e16 is not; 0.0001 is plain and 0.00009999 becomes 9.999e-5.
  const Case cases[] = {
      {2.0, "2.0", "2.0", "2", "2.0"},
      {0.0, "0.0", "0.0", "0", "0.0"},
      {-0.0, "-0.0", "-0.0", "-0", "-0.0"},
      {1500.5, "1500.5", "1500.5", "1500.5", "1500.5"},
      {0.1, "0.1", "0.1", "0.1", "0.1"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998.0", "9999999999999998", "9999999999999998.0"},
      {1e16, "1e16", "1e16", "10000000000000000", "10000000000000000.0"},
      {1.5e18, "1.5e18", "1.5e18", "1500000000000000000", "1500000000000000000.0"},
      {1e21, "1e21", "1e21", "1000000000000000000000", "1000000000000000000000.0"},
      {1.5e-7, "1.5e-7", "1.5e-7", "0.00000015", "0.00000015"},
      {0.0001, "0.0001", "0.0001", "0.0001", "0.0001"},
      {0.00009999, "9.999e-5", "9.999e-5", "0.00009999", "0.00009999"},
      {-1e-5, "-1e-5", "-1e-5", "-0.00001", "-0.00001"},
      {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e308", nullptr, nullptr},
      {5e-324, "5e-324", "5e-324", nullptr, nullptr},
      {9.999500033329732e-05, "9.999500033329732e-5", "9.999500033329732e-5", "0.00009999500033329732",
       "0.00009999500033329732"},
      {123456789.125, "123456789.125", "123456789.125", "123456789.125", "123456789.125"},
      {-inf, nullptr, "-inf", "-inf", "-inf"},
      {inf, nullptr, "inf", "inf", "inf"},
      {std::nan(""), nullptr, "NaN", "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    std::string j;
    // For a value that is not finite the appending form returns false and adds nothing, while
    // float_json() gives "null".
    bool finite = dva::append_float_json(j, c.v);
    if (c.json) {
      EXPECT_TRUE(finite);
      EXPECT_EQ(j, c.json);
    } else {
      EXPECT_FALSE(finite);
      EXPECT_EQ(j, "");
      EXPECT_EQ(dva::float_json(c.v), "null");
    }
    EXPECT_EQ(dva::float_debug(c.v), c.debug);
    if (c.display) {
      EXPECT_EQ(dva::float_display(c.v), c.display);
    }
    if (c.message) {
      EXPECT_EQ(dva::float_message(c.v), c.message);
    }
  }
  // Written out, the largest double has 309 digits, so only the length is compared.
  EXPECT_EQ(dva::float_display(1.7976931348623157e308).size(), 309u);
}

// Every form reads back to the same double.
TEST(FloatText, RoundTrips) {
  // The fixed start gives the same sequence on every run. It must not be zero, since shifts and
  // exclusive-ors would keep zero at zero.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double v;
    // Using the raw bits as a double reaches tiny and huge exponents alike, along with NaN and
    // infinity, which are skipped next.
    std::memcpy(&v, &x, sizeof v);
    if (!std::isfinite(v)) continue;
    for (const std::string& s : {dva::float_json(v), dva::float_display(v)}) {
      double back = std::strtod(s.c_str(), nullptr);
      // Comparing bytes also tells -0.0 from 0.0, which == would treat as equal.
      ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
    }
  }
}

}  // namespace float_text_test
