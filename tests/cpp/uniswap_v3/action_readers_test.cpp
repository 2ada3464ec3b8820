// The pool action readers: the "name"/"args" envelope of both forms, the
// argument records with their flattened sub-records and untagged choices,
// and the written form. Each case reads one stored payload of one kind
// (no schema, the reader's own messages) and gives either the action as it
// is written back or the reader's message.
#include <gtest/gtest.h>

#include <string>

#include "serial/serial.hpp"
#include "uniswap_v3/actions/payload.hpp"

namespace action_readers_test {

using namespace dva;
using namespace dva::uv3;

// Read from the JSON text itself (a parsed tree would keep one of two equal
// keys); the message without its " at line L column C".
template <class Kind>
std::string read_back(const std::string& json) {
  // The text goes straight to the reader of `Kind`, with no schema check and no parsed tree in
  // between, so a key written twice reaches that reader twice and can be reported as a duplicate.
  auto action = serial::from_json<Kind>(json);
  // A success and a failure both come back as a string, so one column of a table can hold either.
  // A row that expects a message but reads without error then shows the unexpected action in the
  // mismatch.
  if (action.ok()) return serial::to_json_text(action.value());
  std::string message = action.error().message;
  const std::size_t at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// The rows below fill this by position: name, payload, expected. Reordering the members means
// reordering each table that uses it.
struct Case {
  const char* name;
  // Owns its text because the rows about repeated keys join literals with `kSwap` at run time. A
  // plain pointer would refer to a temporary that is gone by the time the loop reads the row.
  std::string payload;
  const char* expected;  // the written form, or the message
};

// One object member without the surrounding braces, so rows can join it with commas to repeat
// "args" or to place it before or after "name". Its contents are a complete swap, which matters
// for those rows: with empty arguments the read stops earlier with "missing field `zero_for_one`",
// as the row about args read before a repeated name shows, and the duplicate is not reached.
const char* const kSwap = R"("args":{"zero_for_one":true,"amount_specified":1})";

// Written output is normalised, not echoed. Ticks and the signed swap amount become decimal text
// (-60 gives "-60"), while liquidity and collect amounts become hexadecimal text (1000 gives
// "0x3e8"). An absent `collect` is written as false and an absent `token_id` as null, but an
// absent `from` or `sqrt_price_limit_x96` is left out. The envelope may have its keys in either
// order, be a two-element array, or give the name as a one-entry map.
TEST(PoolActionReaders, RawFormReadsAndWritesAsTheRulesSay) {
  // The failure rows pin which error wins. A duplicate is reported before missing fields: a burn
  // with `amount` twice and no ticks says "duplicate field `amount`". An empty collect names
  // `tick_lower` first, while a mint names `amount` before its ticks. A null `from` still counts
  // as seen, so a second one is a duplicate. Tick 8388608 is 2^23, one past the largest signed
  // 24-bit value. "0X" is not taken as a prefix, so that address has 42 characters and fails on
  // length, while 39 digits fail as an odd count.
  const Case cases[] = {
      {"burn with defaults", R"({"name":"raw_burn","args":{"tick_lower":-60,"tick_upper":60,"amount":"1000"}})",
       R"({"name":"raw_burn","args":{"tick_lower":"-60","tick_upper":"60","amount":"0x3e8","collect":false}})"},
      {"args before name", R"({"args":{"zero_for_one":true,"amount_specified":-5000},"name":"raw_swap"})",
       R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"-5000"}})"},
      {"mint without token_id writes null",
       R"({"name":"raw_mint","args":{"tick_lower":-600,"tick_upper":600,"amount":1000}})",
       R"({"name":"raw_mint","args":{"tick_lower":"-600","tick_upper":"600","amount":"0x3e8","token_id":null}})"},
      {"empty label is a label", R"({"name":"raw_mint","args":{"tick_lower":0,"tick_upper":1,"amount":0,"token_id":""}})",
       R"({"name":"raw_mint","args":{"tick_lower":"0","tick_upper":"1","amount":"0x0","token_id":""}})"},
      {"nulls of optional fields are absent",
       R"({"name":"raw_swap","args":{"from":null,"zero_for_one":false,"amount_specified":"7","sqrt_price_limit_x96":null}})",
       R"({"name":"raw_swap","args":{"zero_for_one":false,"amount_specified":"7"}})"},
      {"unknown keys skipped unread",
       R"({"name":"raw_swap","note":[1,{}],"args":{"foo":{"x":[]},"zero_for_one":true,"amount_specified":"1e3"}})",
       R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"1000"}})"},
      {"from with and without 0x", R"({"name":"raw_collect","args":{"from":"00000000000000000000000000000000000000aB","tick_lower":-887272,"tick_upper":887272,"amount_0_requested":255,"amount_1_requested":"0x0"}})",
       R"({"name":"raw_collect","args":{"from":"0x00000000000000000000000000000000000000ab","tick_lower":"-887272","tick_upper":"887272","amount_0_requested":"0xff","amount_1_requested":"0x0"}})"},
      {"token_id of raw_burn ignored", R"({"name":"raw_burn","args":{"token_id":5,"tick_lower":1,"tick_upper":2,"amount":3,"collect":true}})",
       R"({"name":"raw_burn","args":{"tick_lower":"1","tick_upper":"2","amount":"0x3","collect":true}})"},
      {"name as a one-entry map", R"({"name":{"raw_swap":null},"args":{"zero_for_one":true,"amount_specified":1}})",
       R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"1"}})"},
      {"two-element array", R"(["raw_swap",{"zero_for_one":true,"amount_specified":1}])",
       R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"1"}})"},
      // Failures.
      {"args as a sequence", R"({"name":"raw_swap","args":[true,1]})",
       "invalid type: sequence, expected struct variant RawUniswapV3Action::RawSwap"},
      {"swap without anything", R"({"name":"raw_swap","args":{}})", "missing field `zero_for_one`"},
      {"swap without amount", R"({"name":"raw_swap","args":{"zero_for_one":true}})", "missing field `amount_specified`"},
      {"repeated amount first", R"({"name":"raw_burn","args":{"amount":1,"amount":2}})", "duplicate field `amount`"},
      {"collect without ticks first", R"({"name":"raw_collect","args":{}})", "missing field `tick_lower`"},
      {"collect missing second amount",
       R"({"name":"raw_collect","args":{"tick_lower":1,"tick_upper":2,"amount_0_requested":1}})",
       "missing field `amount_1_requested`"},
      {"null collect", R"({"name":"raw_burn","args":{"tick_lower":1,"tick_upper":2,"amount":3,"collect":null}})",
       "invalid type: unit value, expected a boolean"},
      {"numeric collect", R"({"name":"raw_burn","args":{"tick_lower":1,"tick_upper":2,"amount":3,"collect":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {"camel-case tick keys", R"({"name":"raw_mint","args":{"tickLower":1,"Tick_upper":2,"amount":3}})",
       "missing field `tick_lower`"},
      {"numeric label", R"({"name":"raw_mint","args":{"tick_lower":1,"tick_upper":2,"amount":3,"token_id":5}})",
       "invalid type: integer `5`, expected a string"},
      {"mint reports amount before ticks", R"({"name":"raw_mint","args":{"tick_upper":2}})", "missing field `amount`"},
      {"mint missing upper tick", R"({"name":"raw_mint","args":{"tick_lower":1,"amount":3}})", "missing field `tick_upper`"},
      {"mint repeated lower tick", R"({"name":"raw_mint","args":{"tick_lower":1,"tick_lower":1,"tick_upper":2,"amount":3}})",
       "duplicate field `tick_lower`"},
      {"tick beyond 24 bits", R"({"name":"raw_mint","args":{"tick_lower":8388608,"tick_upper":2,"amount":3}})",
       "Invalid number: 8388608"},
      {"address 0X prefix", R"({"name":"raw_swap","args":{"from":"0X00000000000000000000000000000000000000ab","zero_for_one":true,"amount_specified":1}})",
       "invalid string length"},
      {"address of 39 digits", R"({"name":"raw_swap","args":{"from":"000000000000000000000000000000000000000","zero_for_one":true,"amount_specified":1}})",
       "odd number of digits"},
      {"from twice, the first null", R"({"name":"raw_swap","args":{"from":null,"from":null,"zero_for_one":true,"amount_specified":1}})",
       "duplicate field `from`"},
      {"no args", R"({"name":"raw_swap"})", "missing field `args`"},
      {"no name", R"({"args":{}})", "missing field `name`"},
      {"empty object", "{}", "missing field `name`"},
      {"user name", R"({"name":"mint","args":{}})",
       "unknown variant `mint`, expected one of `raw_mint`, `raw_burn`, `raw_swap`, `raw_collect`"},
      {"numeric name", R"({"name":5,"args":{}})", "invalid type: integer `5`, expected string or map"},
      {"empty array", "[]", "invalid length 0, expected adjacently tagged enum RawUniswapV3Action"},
      {"array of the name alone", R"(["raw_swap"])", "invalid length 1, expected adjacently tagged enum RawUniswapV3Action"},
      {"a number", "5", "invalid type: integer `5`, expected adjacently tagged enum RawUniswapV3Action"},
      {"args read before a repeated name",
       R"({"name":"raw_swap","args":{},"name":"raw_swap"})", "missing field `zero_for_one`"},
      {"repeated name after args", (std::string(R"({"name":"raw_swap",)") + kSwap + R"(,"name":"raw_swap"})"),
       "duplicate field `name`"},
      {"repeated args", (std::string(R"({"name":"raw_swap",)") + kSwap + "," + kSwap + "}"),
       "duplicate field `args`"},
      {"repeated args before the name", (std::string("{") + kSwap + "," + kSwap + R"(,"name":"raw_swap"})"),
       "duplicate field `args`"},
  };
  // `EXPECT_EQ` lets the remaining rows run after a mismatch, and the row's name tells which one
  // failed. The form is fixed by the template argument, so a user name such as "mint" is an
  // unknown variant here.
  for (const Case& c : cases) EXPECT_EQ(read_back<RawPoolAction>(c.payload), c.expected) << c.name;
}

// Ticks and amounts of the user form are choices without a tag: alternatives are tried in a fixed
// order, the first that reads wins, and keys of the others are dropped from the written form. The
// order is therefore part of the behaviour. Mint prefers `amount`, then `amount0`, then `amount1`;
// a tick pair wins over a price pair; a burn takes `amount1` before `amount_ratio`.
TEST(PoolActionReaders, UserFormChoosesAlternativesInOrder) {
  // A bad value inside a choice moves on to the next alternative. With `amount` "abc" and
  // `amount0` "1_000", the first is no decimal, so the second is used and written as "1000". Tick
  // -9000000 lies below -8388608, so the burn falls back to its prices. If no alternative reads,
  // the message adds one of them with its reason. Swap arguments are plain optional fields, so
  // `amount0_in` of [1] fails at once with its own message, and an empty swap is accepted.
  const Case cases[] = {
      {"ticks and token0", R"({"name":"mint","args":{"tick_lower":-600,"tick_upper":600,"amount0":5}})",
       R"({"name":"mint","args":{"tick_lower":"-600","tick_upper":"600","amount0":"5"}})"},
      {"ticks win over prices, amount0 over amount1",
       R"({"name":"mint","args":{"price_lower":1,"price_upper":2,"tick_lower":-60,"tick_upper":60,"amount1":1,"amount0":"2.5"}})",
       R"({"name":"mint","args":{"tick_lower":"-60","tick_upper":"60","amount0":"2.5"}})"},
      {"half a tick pair falls back to prices",
       R"({"name":"mint","args":{"tick_lower":-60,"price_lower":"0.5","price_upper":"2","amount1":"1e3"}})",
       R"({"name":"mint","args":{"price_lower":"0.5","price_upper":"2","amount1":"1000"}})"},
      {"liquidity first, label kept", R"({"name":"mint","args":{"tick_lower":0,"tick_upper":60,"amount0":1,"amount":"1.5","token_id":"lp"}})",
       R"({"name":"mint","args":{"tick_lower":"0","tick_upper":"60","amount":"1.5","token_id":"lp"}})"},
      {"a bad amount falls to the next", R"({"name":"mint","args":{"tick_lower":0,"tick_upper":60,"amount":"abc","amount0":"1_000"}})",
       R"({"name":"mint","args":{"tick_lower":"0","tick_upper":"60","amount0":"1000"}})"},
      {"tick beyond 24 bits falls back to prices",
       R"({"name":"burn","args":{"tick_lower":-9000000,"tick_upper":60,"price_lower":1,"price_upper":2,"amount":1}})",
       R"({"name":"burn","args":{"price_lower":"1","price_upper":"2","amount":"1"}})"},
      {"burn ratio alone", R"({"name":"burn","args":{"tick_lower":0,"tick_upper":60,"amount_ratio":"0.5"}})",
       R"({"name":"burn","args":{"tick_lower":"0","tick_upper":"60","amount_ratio":"0.5"}})"},
      {"burn token1 before ratio", R"({"name":"burn","args":{"tick_lower":0,"tick_upper":60,"amount_ratio":1,"amount1":2}})",
       R"({"name":"burn","args":{"tick_lower":"0","tick_upper":"60","amount1":"2"}})"},
      {"collect ratios", R"({"name":"collect","args":{"tick_lower":0,"tick_upper":60,"amount0":1,"amount_ratio_0":1,"amount_ratio_1":"0.25"}})",
       R"({"name":"collect","args":{"tick_lower":"0","tick_upper":"60","amount_ratio_0":"1","amount_ratio_1":"0.25"}})"},
      {"swap of nothing", R"({"name":"swap","args":{}})", R"({"name":"swap","args":{}})"},
      {"swap ignores amount", R"({"name":"swap","args":{"amount":5,"price_limit":null,"amount1_out":2}})",
       R"({"name":"swap","args":{"amount1_out":"2"}})"},
      {"swap written in order",
       R"({"args":{"amount0_in":"NaN","sqrt_price_limit_x96":"0x10","price_limit":"nan","from":"0x00000000000000000000000000000000000000aa"},"name":"swap"})",
       R"({"name":"swap","args":{"from":"0x00000000000000000000000000000000000000aa","price_limit":"NaN","sqrt_price_limit_x96":"0x10","amount0_in":"NaN"}})"},
      // Failures.
      {"no amount", R"({"name":"mint","args":{"tick_lower":0,"tick_upper":60}})",
       "data did not match any variant of untagged enum PyUniswapV3MintAmount (as Amount: missing field `amount`)"},
      {"half of each pair", R"({"name":"mint","args":{"tick_lower":0,"price_upper":60,"amount":1}})",
       "data did not match any variant of untagged enum PyUniswapV3Ticks (as Tick: missing field `tick_upper`)"},
      {"collect of one amount", R"({"name":"collect","args":{"tick_lower":0,"tick_upper":60,"amount0":1}})",
       "data did not match any variant of untagged enum PyUniswapV3CollectAmount (as Normal: missing field `amount1`)"},
      {"burn of nothing", R"({"name":"burn","args":{"tick_lower":0,"tick_upper":60,"amount":true}})",
       "data did not match any variant of untagged enum PyUniswapV3BurnAmount (as Amount: invalid type: "
       "boolean `true`, expected a Decimal type representing a fixed-point number)"},
      {"args as a sequence", R"({"name":"burn","args":[]})",
       "invalid type: sequence, expected struct variant PyUniswapV3Action::Burn"},
      {"capital name", R"({"name":"Mint","args":{}})",
       "unknown variant `Mint`, expected one of `mint`, `burn`, `swap`, `collect`"},
      {"raw name", R"({"name":"raw_mint","args":{}})",
       "unknown variant `raw_mint`, expected one of `mint`, `burn`, `swap`, `collect`"},
      {"swap amount of the wrong kind", R"({"name":"swap","args":{"amount0_in":[1]}})",
       "invalid type: sequence, expected a Decimal type representing a fixed-point number"},
  };
  // The same helper with the other form: here the raw names are the unknown variants, so
  // "raw_mint" is refused. Which form a payload belongs to is not decided by these readers.
  for (const Case& c : cases) EXPECT_EQ(read_back<UserPoolAction>(c.payload), c.expected) << c.name;
}

}  // namespace action_readers_test

namespace action_readers_test {

// The debug text shows structure that the JSON form hides. In JSON the ticks sit flat beside the
// other arguments; here they appear inside their sub-record, and an absent optional field is
// printed as `None` instead of being left out.
TEST(PoolActionReaders, DiagnosticTextShowsVariantsWithTheirFields) {
  // The rows are whole literals, so plain pointers are enough here, unlike in `Case`.
  const struct {
    const char* payload;
    const char* expected;
  } cases[] = {
      {R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":-5}})",
       "RawSwap { from: None, zero_for_one: true, amount_specified: SimInt(-5), sqrt_price_limit_x96: None }"},
      {R"({"name":"raw_collect","args":{"tick_lower":-60,"tick_upper":60,"amount_0_requested":1,"amount_1_requested":2}})",
       "RawCollect { from: None, tick: PrefixTick { tick_lower: SimInt(-60), tick_upper: SimInt(60) }, "
       "amount_requested: AmountRequested { amount_0_requested: SimUint(1), amount_1_requested: SimUint(2) } }"},
  };
  for (const auto& c : cases) {
    auto raw = serial::from_json<RawPoolAction>(c.payload);
    // Stops the test on a failed read, because the next line takes the value, which exists only
    // after a successful read.
    ASSERT_TRUE(raw.ok()) << c.payload;
    EXPECT_EQ(raw.value().debug_text(), c.expected);
  }
  // The burn gives a ratio and no token amount, so its amount choice ends at the ratio
  // alternative, and its ticks make the other choice take the tick pair.
  auto user = serial::from_json<UserPoolAction>(R"({"name":"burn","args":{"tick_lower":0,"tick_upper":60,"amount_ratio":"0.5"}})");
  ASSERT_TRUE(user.ok());
  // Both chosen alternatives are named in the text: `Tick` wraps the tick record, and
  // `AmountRatio` wraps the ratio. The written JSON would show the flat keys alone, so a change in
  // which alternative holds the values could pass unnoticed there.
  EXPECT_EQ(user.value().debug_text(),
            "Burn { from: None, tick: Tick { tick: PrefixTick { tick_lower: SimInt(0), tick_upper: SimInt(60) } }, "
            "amount: AmountRatio { amount_ratio: AmountRatio(Normal(0.5)) } }");
}

}  // namespace action_readers_test
