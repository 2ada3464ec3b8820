// A position's stored metrics hold the square roots of its price range's
// bounds, lower first, as every position the pool makes has them. A stored
// range whose lower bound is above its upper, or either of which is no number
// (written as null), is refused when read, on the tree, JSON and MessagePack
// roads alike, naming the member: the metrics evaluated from it would stop
// the run instead.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "serial/serial.hpp"
#include "uniswap_v3/pool/stored_forms.hpp"

namespace dva::uv3 {
namespace position_price_range_reading_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PositionPriceRangeReading, ARangeThatIsNoRangeIsRefusedNamingTheMember) {
  struct Case {
    const char* name;
    double lower, upper;
    const char* refusal;  // the message's start, or nullptr where it reads
  };
  const Case cases[] = {
      {"rising", 40.0, 60.0, nullptr},
      {"one point", 50.0, 50.0, nullptr},  // the bound that clamping still takes
      {"falling", 60.0, 40.0, "sqrt_price_range [60.0, 40.0] is no range"},
      {"lower null", kNaN, 60.0, "sqrt_price_range [NaN, 60.0] is no range"},
      {"upper null", 40.0, kNaN, "sqrt_price_range [40.0, NaN] is no range"},
  };
  for (const Case& c : cases) {
    PositionMetrics m;
    m.price_range = {c.lower * c.lower, c.upper * c.upper};
    m.sqrt_price_range = {c.lower, c.upper};
    const std::string json = serial::to_json_text(m);
    const auto from_text = serial::from_json<PositionMetrics>(json);
    const auto from_tree = serial::from_value<PositionMetrics>(serial::from_json<serial::Value>(json).value());
    const auto from_msgpack = serial::from_msgpack<PositionMetrics>(serial::to_msgpack(m));
    if (c.refusal == nullptr) {
      ASSERT_TRUE(from_text.ok()) << c.name << ": " << from_text.error().message;
      EXPECT_EQ(from_text.value().sqrt_price_range.token0, c.lower) << c.name;
      EXPECT_EQ(from_text.value().sqrt_price_range.token1, c.upper) << c.name;
      EXPECT_TRUE(from_tree.ok()) << c.name;
      EXPECT_TRUE(from_msgpack.ok()) << c.name;
      continue;
    }
    for (const auto* r : {&from_text, &from_tree, &from_msgpack}) {
      ASSERT_FALSE(r->ok()) << c.name;
      EXPECT_EQ(r->error().message.rfind(c.refusal, 0), 0u) << c.name << ": " << r->error().message;
    }
  }
}

// The price range in token1 per token0 and the square root of the price at
// the first mint are prices: refused reversed or negative, as above.
TEST(PositionPriceRangeReading, APriceRangeThatIsNoRangeOrANegativeInitialPriceIsRefused) {
  struct Case {
    const char* name;
    Pair<double> price_range;
    double initial_sqrt_price;
    const char* refusal;  // the message's start, or nullptr where it reads
  };
  const Case cases[] = {
      {"rising, a price", {1600.0, 3600.0}, 50.0, nullptr},
      {"no price yet", {1600.0, 3600.0}, 0.0, nullptr},
      {"falling", {3600.0, 1600.0}, 50.0, "price_range [3600.0, 1600.0] is no range"},
      {"lower null", {kNaN, 3600.0}, 50.0, "price_range [NaN, 3600.0] is no range"},
      {"a negative initial price", {1600.0, 3600.0}, -50.0, "initial_sqrt_price -50.0 is negative"},
  };
  for (const Case& c : cases) {
    PositionMetrics m;
    m.price_range = c.price_range;
    m.sqrt_price_range = {40.0, 60.0};
    m.initial_sqrt_price = c.initial_sqrt_price;
    const std::string json = serial::to_json_text(m);
    const auto from_text = serial::from_json<PositionMetrics>(json);
    const auto from_tree = serial::from_value<PositionMetrics>(serial::from_json<serial::Value>(json).value());
    const auto from_msgpack = serial::from_msgpack<PositionMetrics>(serial::to_msgpack(m));
    for (const auto* r : {&from_text, &from_tree, &from_msgpack}) {
      if (c.refusal == nullptr) {
        ASSERT_TRUE(r->ok()) << c.name << ": " << r->error().message;
        continue;
      }
      ASSERT_FALSE(r->ok()) << c.name;
      EXPECT_EQ(r->error().message.rfind(c.refusal, 0), 0u) << c.name << ": " << r->error().message;
    }
  }
}

}  // namespace position_price_range_reading_test
}  // namespace dva::uv3
