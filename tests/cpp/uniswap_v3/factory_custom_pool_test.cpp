// The numbers of a custom pool against tests/fixtures/uniswap_v3/
// custom_pools.json (written by gen_custom_pools.py with Python floats and
// integers): liquidity rounded halves upward, the tick of the scaled price,
// the fee in millionths, and each value that cannot be represented refused
// with its own error, in the order the pool is built.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "serial/serial.hpp"
#include "test_support.hpp"
#include "uniswap_v3/factory/custom_pool.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {
namespace factory_custom_pool_test {

// A file that does not parse is recorded as a failure without stopping the test, and an empty
// array is returned, so callers must check the size before they rely on the cases.
serial::Value custom_pools_fixture() {
  auto v = serial::from_json<serial::Value>(
      test_support::read_file(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/uniswap_v3/custom_pools.json"));
  EXPECT_TRUE(v.ok());
  return v.ok() ? std::move(v).value() : serial::Value::array();
}

// Converts the value's own text with strtod; a text that holds no number gives 0.0 instead of an
// error.
double number(const serial::Value& v) { return std::strtod(v.text().c_str(), nullptr); }

// How each refusal of the fixture begins.
const std::map<std::string, std::string> kErrorStarts = {
    {"liquidity", "initial liquidity "},
    {"tick_high", "output of range integer conversion attempted"},
    {"tick_low", "output of range integer conversion attempted: tick -2147483648 is below -8388608"},
    {"T", "T"},
    {"fee", "fee "},
    {"overflow", "liquidity overflow"},
};

TEST(CustomPoolNumbers, MatchPythonFloats) {
  const serial::Value cases = custom_pools_fixture();
  // Without this check an empty fixture would run the loop zero times and the test would compare
  // nothing.
  ASSERT_GT(cases.size(), 20u);
  for (const serial::Value& c : cases.children()) {
    const std::string name = c.find("name")->text();
    const auto unit = c.find("unit")->text() == "token1" ? config::BalanceUnit::Token1 : config::BalanceUnit::Token0;
    auto numbers = custom_pool_numbers(number(*c.find("price")), number(*c.find("amount")), unit,
                                       static_cast<std::uint8_t>(c.find("d0")->as_uint()),
                                       static_cast<std::uint8_t>(c.find("d1")->as_uint()), number(*c.find("fee_tier")));
    // A case with an "error" member must be refused, and any other case must give numbers. An
    // error key absent from kErrorStarts makes at() throw, which fails the test.
    if (const serial::Value* error = c.find("error")) {
      ASSERT_FALSE(numbers.ok()) << name;
      const std::string& start = kErrorStarts.at(error->text());
      EXPECT_EQ(numbers.error().message().substr(0, start.size()), start) << name << ": " << numbers.error().message();
      // A prefix match is too weak for these three. The text for tick_high also begins the one for
      // tick_low, and "T" begins any message with that letter, so the whole message must be equal.
      if (error->text() == "tick_high" || error->text() == "T" || error->text() == "overflow") {
        EXPECT_EQ(numbers.error().message(), start) << name;
      }
      continue;
    }
    ASSERT_TRUE(numbers.ok()) << name << ": " << numbers.error().message();
    EXPECT_EQ(numbers.value().liquidity.to_dec(), c.find("liquidity")->text()) << name;
    EXPECT_EQ(numbers.value().tick, I24(static_cast<std::int32_t>(c.find("tick")->as_int()))) << name;
    EXPECT_EQ(numbers.value().fee, U24(static_cast<std::uint32_t>(c.find("fee")->as_uint()))) << name;
    // The pool's price is the one at its whole tick, not the price asked for, so it is recomputed
    // here from the returned tick.
    EXPECT_EQ(numbers.value().sqrt_price_x96, get_sqrt_ratio_at_tick(numbers.value().tick).value()) << name;
  }
}

TEST(CustomPoolNumbers, RefusalsNameTheValue) {
  struct Case {
    const char* name;
    double price, amount, fee_tier;
    const char* message;
  };
  // The last fee is the first one out of range: 16.777216 * 1000000 = 16777216 = 2^24, while 24
  // bits hold at most 16777215.
  const Case cases[] = {
      {"NaN amount", 1.0, std::nan(""), 0.003, "initial liquidity NaN is not a 128-bit integer"},
      {"infinite L2", 0.0, 1.0, 0.003, "initial liquidity inf is not a 128-bit integer"},
      {"NaN fee", 1.0, 1.0, std::nan(""), "fee NaN is not a 24-bit integer"},
      {"fee of 2^24", 1.0, 1.0, 16.777216, "fee 16777216.0 is not a 24-bit integer"},
  };
  for (const Case& c : cases) {
    // Only the row with price 0 gives its amount in token1; that is the row whose liquidity is
    // expected to be infinite. Both tokens have 0 decimals below, so no decimal scaling enters.
    auto unit = c.price == 0.0 ? config::BalanceUnit::Token1 : config::BalanceUnit::Token0;
    auto numbers = custom_pool_numbers(c.price, c.amount, unit, 0, 0, c.fee_tier);
    ASSERT_FALSE(numbers.ok()) << c.name;
    EXPECT_EQ(numbers.error().message(), c.message) << c.name;
  }
}

TEST(CustomPoolNumbers, WholeRangeTicksHoldTheLiquidityWithoutAnyOtherValue) {
  // Parsed from text because 2 * 10^20 does not fit a 64-bit literal.
  const U128 l = U128::parse("200000000000000000000").value();
  const TicksMap ticks = custom_pool_ticks(l);
  ASSERT_EQ(ticks.size(), 2u);
  const Tick* lower = ticks.get(-887272);
  const Tick* upper = ticks.get(887272);
  ASSERT_NE(lower, nullptr);
  ASSERT_NE(upper, nullptr);
  // Only three fields are set and the ticks are compared whole, so every other compared field must
  // still have its default value.
  Tick expected;
  expected.liquidity_gross = l;
  expected.liquidity_net = I128::parse("200000000000000000000").value();
  expected.initialized = true;
  EXPECT_EQ(*lower, expected);
  // Crossing the upper tick upward removes what the lower tick added, so net changes sign while
  // gross stays the same.
  expected.liquidity_net = -expected.liquidity_net;
  EXPECT_EQ(*upper, expected);
}

}  // namespace factory_custom_pool_test
}  // namespace dva::uv3
