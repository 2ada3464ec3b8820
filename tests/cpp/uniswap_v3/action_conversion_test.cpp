// User actions into raw actions, against tests/fixtures/uniswap_v3/
// conversions.json (written by gen_conversions.py with Python floats,
// integers and decimals): ticks of prices for several decimals and spacings,
// and user actions with the raw actions they become on a given pool, or the
// text that refuses their numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/codecs.hpp"
#include "serial/serial.hpp"
#include "serial/yaml.hpp"
#include "test_support.hpp"
#include "uniswap_v3/actions/conversion.hpp"
#include "uniswap_v3/actions/payload.hpp"

namespace action_conversion_test {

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
    if (const serial::Value* refused = row.find("refused")) {
      ASSERT_FALSE(raw.ok()) << payload;
      EXPECT_EQ(raw.error().message(), refused->text()) << payload;
      // The payload check refuses it before any pool: with the same text, or,
      // for a text the schema's pattern refuses ("NaN"), with the schema's
      // report naming the argument.
      auto parsed = parse_pool_action(*row.find("payload"));
      ASSERT_FALSE(parsed.ok()) << payload;
      const std::string& text = refused->text();
      const std::string argument = text.substr(8, text.find(':') - 8);
      const std::string got = parsed.error().chain_text();
      if (got != "value: " + payload + ": " + text) {
        EXPECT_NE(got.find("\"/args/" + argument + "\": \"NaN\" does not match pattern"), std::string::npos) << got;
      }
      continue;
    }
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
      // 2^256 written in full, and the largest floats, ask for everything owed.
      {R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,)"
       R"("amount0":115792089237316195423570985008687907853269984665640564039457584007913129639936,"amount1":1e308}})",
       R"({"name":"raw_collect","args":{)" + ticks + R"("amount_0_requested":)" + all128 +
           R"(,"amount_1_requested":)" + all128 + "}}"},
  };
  for (const auto& c : cases) {
    auto user = serial::from_json<UserPoolAction>(c.payload);
    ASSERT_TRUE(user.ok()) << c.payload << ": " << user.error().message;
    auto raw = convert_user_action(user.value().action, in);
    ASSERT_TRUE(raw.ok()) << c.payload;
    EXPECT_EQ(serial::to_json_text(RawPoolAction(raw.value())), c.raw) << c.payload;
  }
}

// A ratio of 2^96 or more is beyond 1 and counts as 1, written as a number or
// as a text; one as far below 0 counts as 0.
TEST(PoolActionConversion, RatiosBeyondTheDecimalRangeCountAsTheNearerEnd) {
  UniswapV3State state;
  const Address owner{};
  Position pos;
  pos.liquidity = U128(1000003u);
  pos.tokens_owed = {U128(777u), U128(5u)};
  OwnerPositions table;
  table.insert_unrecorded(TickRange{I24(-60), I24(60)}, pos);
  state.positions.insert_unrecorded(owner, std::move(table));
  const ConversionInputs in{18, 18, 60, state, owner};
  const std::string ticks = R"("tick_lower":"-60","tick_upper":"60",)";
  const struct {
    const char* payload;
    std::string raw;
  } cases[] = {
      {R"({"name":"burn","args":{"tick_lower":-60,"tick_upper":60,"amount_ratio":1e29}})",
       R"({"name":"raw_burn","args":{)" + ticks + R"("amount":"0xf4243","collect":true}})"},
      {R"({"name":"burn","args":{"tick_lower":-60,"tick_upper":60,"amount_ratio":"1e40"}})",
       R"({"name":"raw_burn","args":{)" + ticks + R"("amount":"0xf4243","collect":true}})"},
      {R"({"name":"burn","args":{"tick_lower":-60,"tick_upper":60,"amount_ratio":-1e30}})",
       R"({"name":"raw_burn","args":{)" + ticks + R"("amount":"0x0","collect":true}})"},
      {R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount_ratio_0":1e30,"amount_ratio_1":"0.5"}})",
       // 777 owed in full; floor(5 * 8388608 / 16777215) = 2.
       R"({"name":"raw_collect","args":{)" + ticks + R"("amount_0_requested":"0x309","amount_1_requested":"0x2"}})"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pool_action(*serial::from_json<serial::Value>(c.payload));
    ASSERT_TRUE(parsed.ok()) << c.payload << ": " << parsed.error().chain_text();
    auto user = serial::from_json<UserPoolAction>(c.payload);
    ASSERT_TRUE(user.ok()) << c.payload << ": " << user.error().message;
    auto raw = convert_user_action(user.value().action, in);
    ASSERT_TRUE(raw.ok()) << c.payload << ": " << raw.error().message();
    EXPECT_EQ(serial::to_json_text(RawPoolAction(raw.value())), c.raw) << c.payload;
  }
}

// Numbers that are no amounts are refused naming the argument, by the
// payload check (a document's action when it is built, a request when it
// is sent) and by the conversion alike.
TEST(PoolActionConversion, NumbersThatAreNoAmountsAreRefusedNamingTheArgument) {
  const UniswapV3State state;
  const ConversionInputs in{18, 6, 60, state, Address{}};
  const std::string infinite = "infinite, or beyond the largest float (about 1.8e308)";
  const std::string asks = "; an amount from 2^96 up to that asks for the most the action takes";
  const std::string digits401 = "1" + std::string(400, '0');
  // Written in a document, as YAML reads them (JSON refuses 10^400 written
  // in full, and a JSON text "NaN" is refused by the schema's pattern first).
  const struct {
    std::string payload;
    std::string message;
  } cases[] = {
      {R"({"name":"swap","args":{"amount1_in":-5}})", "Invalid amount1_in: -5 is below 0"},
      {R"({"name":"swap","args":{"amount0_out":"-1e-6"}})", "Invalid amount0_out: -0.000001 is below 0"},
      {R"({"name":"swap","args":{"amount0_in":"-1e30"}})", "Invalid amount0_in: -1e30 is below 0"},
      {R"({"name":"swap","args":{"amount0_in":-.inf}})", "Invalid amount0_in: " + infinite + asks},
      {R"({"name":"mint","args":{"tick_lower":-60,"tick_upper":60,"amount":.nan}})",
       "Invalid amount: NaN is not an amount"},
      {R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount0":1,"amount1":"nan"}})",
       "Invalid amount1: NaN is not an amount"},
      {R"({"name":"burn","args":{"tick_lower":-60,"tick_upper":60,"amount_ratio":"NAN"}})",
       "Invalid amount_ratio: NaN is not a ratio"},
      {R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount0":.inf,"amount1":1}})",
       "Invalid amount0: " + infinite + asks},
      {R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount0":1,"amount1":)" + digits401 + "}}",
       "Invalid amount1: " + infinite + asks},
      {R"({"name":"collect","args":{"tick_lower":-60,"tick_upper":60,"amount_ratio_0":"Infinity","amount_ratio_1":1}})",
       "Invalid amount_ratio_0: " + infinite},
      {R"({"name":"swap","args":{"amount1_in":10,"price_limit":-1}})", "Invalid price_limit: -1 is not a price above 0"},
      {R"({"name":"mint","args":{"price_lower":1000,"price_upper":-1,"amount0":1}})",
       "Invalid price_upper: -1 is not a price above 0"},
      {R"({"name":"mint","args":{"price_lower":0,"price_upper":2000,"amount0":1}})",
       "Invalid price_lower: 0 is not a price above 0"},
      {R"({"name":"swap","args":{"amount1_in":10,"price_limit":.inf}})", "Invalid price_limit: " + infinite},
  };
  for (const auto& c : cases) {
    auto payload = serial::parse_yaml(c.payload);
    ASSERT_TRUE(payload.ok()) << c.payload;
    auto parsed = parse_pool_action(payload.value());
    ASSERT_FALSE(parsed.ok()) << c.payload;
    // The action is quoted with its long numbers cut short: 10^400 by its
    // ends and its length.
    EXPECT_EQ(parsed.error().chain_text(), "value: " + serial::shown_json(payload.value()) + ": " + c.message);
    if (c.payload.find(digits401) != std::string::npos) {
      EXPECT_NE(parsed.error().chain_text().find("\"amount1\":\"1" + std::string(19, '0') + "\xE2\x80\xA6" +
                                                 std::string(20, '0') + " (401 digits)\"}}"),
                std::string::npos)
          << parsed.error().chain_text();
    }
    auto user = serial::from_value<UserPoolAction>(payload.value());
    ASSERT_TRUE(user.ok()) << c.payload << ": " << user.error().message;
    auto raw = convert_user_action(user.value().action, in);
    ASSERT_FALSE(raw.ok()) << c.payload;
    EXPECT_EQ(raw.error().message(), c.message);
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

// A price limit at or beyond the end of the pool's ticks on the side the
// swap moves the price to is no limit: the contract's extreme limits
// (MIN_SQRT_RATIO + 1, MAX_SQRT_RATIO - 1). On the other side it stays the
// ratio at the grid's end (887220 for a spacing of 60), which the pool
// refuses. Values from tests/python/pool_math_oracle.py.
TEST(PoolActionConversion, PriceLimitBeyondThePoolsTicksOnTheSwapsSideIsNoLimit) {
  const UniswapV3State state;
  // Token0 of 18 decimals and token1 of 6: the smallest price a decimal
  // holds, 1e-28, is below the lowest tick's.
  const ConversionInputs in{18, 6, 60, state, Address{}};
  constexpr const char* kMaxLimit = "0xfffd8963efd1fc6a506488495d951d5263988d25";  // MAX_SQRT_RATIO - 1
  constexpr const char* kMinLimit = "0x1000276a4";                                  // MIN_SQRT_RATIO + 1
  const struct {
    const char* payload;
    const char* limit;
  } cases[] = {
      {R"({"name":"swap","args":{"amount1_in":5,"price_limit":1e308}})", kMaxLimit},
      {R"({"name":"swap","args":{"amount1_in":5,"price_limit":)"
       R"("115792089237316195423570985008687907853269984665640564039457584007913129639936"}})",
       kMaxLimit},  // 2^256 written in full
      {R"({"name":"swap","args":{"amount0_out":5,"price_limit":"1e80"}})", kMaxLimit},  // rising too
      {R"({"name":"swap","args":{"amount0_in":0.001,"price_limit":"1e-28"}})", kMinLimit},
      {R"({"name":"swap","args":{"amount1_out":1,"price_limit":"0.000000000000000000000000001"}})", kMinLimit},
      // The price of tick 887272 itself (1.0001^887272 * 10^12 as a double)
      // is at the end: no limit; that of tick 887271 is inside: its tick on
      // the grid.
      {R"({"name":"swap","args":{"amount1_in":5,"price_limit":3.402567868330635e+50}})", kMaxLimit},
      {R"({"name":"swap","args":{"amount1_in":5,"price_limit":3.4022276455660783e+50}})",
       "0xff53611968f1e5ca45cfca7918447e7f5776f6d4"},
      // The wrong side: the grid's end, as before.
      {R"({"name":"swap","args":{"amount0_in":0.001,"price_limit":1e308}})",
       "0xff53611968f1e5ca45cfca7918447e7f5776f6d4"},
      {R"({"name":"swap","args":{"amount1_in":5,"price_limit":"1e-28"}})", "0x100ad139c"},
  };
  for (const auto& c : cases) {
    auto user = serial::from_json<UserPoolAction>(c.payload);
    ASSERT_TRUE(user.ok()) << c.payload;
    auto raw = convert_user_action(user.value().action, in);
    ASSERT_TRUE(raw.ok()) << c.payload << ": " << raw.error().message();
    const auto& swap = std::get<RawSwap>(raw.value());
    ASSERT_TRUE(swap.sqrt_price_limit_x96.has_value());
    EXPECT_EQ(swap.sqrt_price_limit_x96->value.to_hex(), c.limit) << c.payload;
  }
  // On the falling side the price of tick -887272 (1.0001^-887272 * 10^30,
  // with token0 of 30 decimals and token1 of none, a decimal of 17 digits)
  // is at the end too.
  const ConversionInputs wide{30, 0, 60, state, Address{}};
  auto user = serial::from_json<UserPoolAction>(
      R"({"name":"swap","args":{"amount0_in":1,"price_limit":"0.0000000029389568076143007"}})");
  ASSERT_TRUE(user.ok());
  auto raw = convert_user_action(user.value().action, wide);
  ASSERT_TRUE(raw.ok()) << raw.error().message();
  ASSERT_TRUE(std::get<RawSwap>(raw.value()).sqrt_price_limit_x96.has_value());
  EXPECT_EQ(std::get<RawSwap>(raw.value()).sqrt_price_limit_x96->value.to_hex(), kMinLimit);
}

}  // namespace action_conversion_test
