// User actions into raw actions, against tests/fixtures/uniswap_v3/
// conversions.json (written by gen_conversions.py with Python floats and
// integers): ticks of prices for several decimals and spacings, and user
// actions with the raw actions they become on a given pool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/codecs.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"
#include "uniswap_v3/actions/conversion.hpp"
#include "uniswap_v3/actions/payload.hpp"

namespace {

using namespace dva;
using namespace dva::uv3;

serial::Value conversions_fixture() {
  auto v = serial::from_json<serial::Value>(
      test_support::read_file(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/uniswap_v3/conversions.json"));
  EXPECT_TRUE(v.ok());
  return v.ok() ? std::move(v).value() : serial::Value::object();
}

template <class T>
T read(const serial::Value& v) {
  auto r = serial::from_value<T>(v);
  if (!r.ok()) ADD_FAILURE() << r.error().message << " in " << serial::to_json_text(v);
  return r.ok() ? std::move(r).value() : T{};
}

std::uint8_t u8(const serial::Value& v) { return static_cast<std::uint8_t>(v.as_uint()); }

TEST(PoolActionConversion, PriceTicksMatchPythonFloats) {
  const serial::Value doc = conversions_fixture();
  const serial::Value& rows = *doc.find("ticks");
  ASSERT_GT(rows.size(), 100u);
  for (const serial::Value& r : rows.children()) {
    const std::string price = r.find("price")->text();
    const int spacing = static_cast<int>(r.find("spacing")->as_uint());
    EXPECT_EQ(price_to_tick(u8(*r.find("d0")), u8(*r.find("d1")), spacing, std::strtod(price.c_str(), nullptr)),
              r.find("tick")->as_int())
        << "price " << price << " spacing " << spacing << " decimals " << r.find("d0")->as_uint() << "/"
        << r.find("d1")->as_uint();
  }
}

UniswapV3State pool_state(const serial::Value& row) {
  UniswapV3State s;
  s.slot0.sqrt_price_x96 = U160::parse(row.find("sqrt_price_x96")->text()).value();
  for (const serial::Value& p : row.find("positions")->children()) {
    const Address owner = read<Address>(*p.find("owner"));
    Position pos;
    pos.liquidity = U128::parse(p.find("liquidity")->text()).value();
    pos.tokens_owed = {U128::parse(p.find("owed0")->text()).value(), U128::parse(p.find("owed1")->text()).value()};
    const TickRange range{I24(static_cast<std::int32_t>(p.find("lower")->as_int())),
                          I24(static_cast<std::int32_t>(p.find("upper")->as_int()))};
    OwnerPositions table = s.positions.contains(owner) ? *s.positions.get(owner) : OwnerPositions{};
    table.insert_unrecorded(range, pos);
    s.positions.insert_unrecorded(owner, std::move(table));
  }
  return s;
}

TEST(PoolActionConversion, UserActionsBecomeTheRawActionsPythonComputes) {
  const serial::Value doc = conversions_fixture();
  const serial::Value& rows = *doc.find("conversions");
  ASSERT_GT(rows.size(), 30u);
  for (const serial::Value& row : rows.children()) {
    const UniswapV3State state = pool_state(row);
    const ConversionInputs in{u8(*row.find("d0")), u8(*row.find("d1")),
                              static_cast<std::int32_t>(row.find("spacing")->as_uint()), state,
                              read<Address>(*row.find("sender"))};
    const UserPoolAction user = read<UserPoolAction>(*row.find("payload"));
    auto raw = convert_user_action(user.action, in);
    const std::string payload = serial::to_json_text(*row.find("payload"));
    ASSERT_TRUE(raw.ok()) << payload << ": " << raw.error().message();
    // Parsed objects hold their members in name order; so does the payload's JSON value.
    EXPECT_EQ(serial::to_json_text(RawPoolAction(raw.value()).to_json_value()), serial::to_json_text(*row.find("raw")))
        << payload;
  }
}

TEST(PoolActionConversion, NaNPricesAreRefusedNamingTheField) {
  const UniswapV3State state;
  const ConversionInputs in{18, 18, 60, state, Address{}};
  const struct {
    const char* payload;
    const char* message;
  } cases[] = {
      {R"({"name":"mint","args":{"price_lower":"NaN","price_upper":2,"amount":1}})",
       "Invalid price_lower: NaN is not a price"},
      {R"({"name":"burn","args":{"price_lower":1,"price_upper":"nan","amount_ratio":1}})",
       "Invalid price_upper: NaN is not a price"},
      {R"({"name":"collect","args":{"price_lower":"NAN","price_upper":"NaN","amount0":1,"amount1":1}})",
       "Invalid price_lower: NaN is not a price"},
      {R"({"name":"swap","args":{"price_limit":"NaN","sqrt_price_limit_x96":"0x10","amount0_in":1}})",
       "Invalid price_limit: NaN is not a price"},
  };
  for (const auto& c : cases) {
    auto user = serial::from_json<UserPoolAction>(c.payload);
    ASSERT_TRUE(user.ok()) << c.payload;
    auto raw = convert_user_action(user.value().action, in);
    ASSERT_FALSE(raw.ok()) << c.payload;
    EXPECT_EQ(raw.error().message(), c.message);
  }
}

// Amounts beyond the decimal's range (2^96, about 7.9e28, and above) ask for
// as much as the conversion's saturation gives: a collect everything owed.
TEST(PoolActionConversion, AmountsBeyondTheDecimalRangeSaturate) {
  const UniswapV3State state;
  const ConversionInputs in{18, 18, 60, state, Address{}};
  const std::string all128 = R"("0xffffffffffffffffffffffffffffffff")";
  const std::string ticks = R"("tick_lower":"-60","tick_upper":"60",)";
  const struct {
    const char* payload;
    std::string raw;
  } cases[] = {
      {R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount0":1e30,"amount1":"1e30"}})",
       R"({"name":"raw_collect","args":{)" + ticks + R"("amount_0_requested":)" + all128 +
           R"(,"amount_1_requested":)" + all128 + "}}"},
      {R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount0":8e28,"amount1":"8e28"}})",
       R"({"name":"raw_collect","args":{)" + ticks + R"("amount_0_requested":)" + all128 +
           R"(,"amount_1_requested":)" + all128 + "}}"},
      {R"({"name":"mint","args":{"tick_lower":-60,"tick_upper":60,"amount":"1e30"}})",
       R"({"name":"raw_mint","args":{)" + ticks + R"("amount":)" + all128 + R"(,"token_id":null}})"},
      {R"({"name":"swap","args":{"amount0_in":"1e30"}})",
       R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"170141183460469231731687303715884105727"}})"},
      {R"({"name":"swap","args":{"amount1_out":1e30}})",
       R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"-170141183460469231731687303715884105727"}})"},
  };
  for (const auto& c : cases) {
    auto user = serial::from_json<UserPoolAction>(c.payload);
    ASSERT_TRUE(user.ok()) << c.payload << ": " << user.error().message;
    auto raw = convert_user_action(user.value().action, in);
    ASSERT_TRUE(raw.ok()) << c.payload;
    EXPECT_EQ(serial::to_json_text(RawPoolAction(raw.value())), c.raw) << c.payload;
  }
}

TEST(PoolActionConversion, PriceLimitIsTheSquareRootRatioOfItsTickOnTheGrid) {
  const UniswapV3State state;
  const ConversionInputs in{18, 18, 60, state, Address{}};
  // Price 2000 is tick 75960 on a grid of 60; price 1 is tick 0 (2^96), and
  // the price limit wins over a given square-root limit.
  const struct {
    const char* payload;
    const char* limit;
  } cases[] = {
      {R"({"name":"swap","args":{"price_limit":"1","sqrt_price_limit_x96":"0x10","amount0_in":1}})",
       "0x1000000000000000000000000"},
      {R"({"name":"swap","args":{"price_limit":"1.00005","amount0_in":1}})", "0x1000000000000000000000000"},
  };
  for (const auto& c : cases) {
    auto user = serial::from_json<UserPoolAction>(c.payload);
    ASSERT_TRUE(user.ok()) << c.payload;
    auto raw = convert_user_action(user.value().action, in);
    ASSERT_TRUE(raw.ok()) << c.payload;
    const auto& swap = std::get<RawSwap>(raw.value());
    ASSERT_TRUE(swap.sqrt_price_limit_x96.has_value());
    EXPECT_EQ(swap.sqrt_price_limit_x96->value.to_hex(), c.limit) << c.payload;
  }
}

}  // namespace
