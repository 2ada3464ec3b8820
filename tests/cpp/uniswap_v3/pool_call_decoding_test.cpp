// Recorded pool calls as the data library delivers them (a call name and a
// JSON object of camelCase arguments) read into the typed call and turned
// into the raw pool action a back-test replays. Each case is one row (or one
// whole call value) with the action it gives or the reader's exact message.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <optional>
#include <variant>
#include <vector>

#include "base/xoshiro.hpp"
#include "serial/json.hpp"
#include "serial/msgpack.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/generators/pool_call.hpp"

namespace pool_call_decoding_test {

using namespace dva;
using namespace dva::uv3;

// The spelling and order of this list are compared exactly, since it ends the message for an
// unknown call name: `MINT` must give "unknown variant `MINT`, expected one of " followed by this
// text. A change in the names the reader accepts has to be made here in the same order.
const std::string kAll = "`Mint`, `mint`, `Burn`, `burn`, `Swap`, `swap`, `Collect`, `collect`";
// These are 40 hexadecimal digits without a 0x prefix, so a row that wants the prefixed form adds
// it. The first digit is a zero, which lets the 39-digit row drop it with substr(1). The last
// three bytes are 0a, 11 and ce, which the byte-array rows write as 10, 17, 206 after seventeen
// zeros.
const char* const kAlice = "00000000000000000000000000000000000a11ce";
// After the expectation of an integer refused as a JSON number beyond 64 bits.
const std::string kWideHint = "; one beyond 64 bits is written as a string";

// The text is a constant of the tests, so the result is unwrapped without a check. A mistyped
// address shows up while the expectation is being built, not as a refusal by the decoder under
// test.
Address addr(const std::string& hex) { return Address::parse_hex(hex).value(); }
// Takes decimal text for amounts that are written as digits in a case, such as
// 18446744073709551615, so that the expectation can be compared digit by digit with the row beside
// it.
U128 u128(const char* dec) { return U128::parse(dec).value(); }

// The bounds are kept in the order given and are not compared with each other. An edge row relies
// on this with 8388607 as its lower tick and -8388608 as its upper one, because decoding is tested
// here and not whether a position makes sense.
PrefixTick ticks(std::int32_t lo, std::int32_t hi) { return PrefixTick{{I24(lo)}, {I24(hi)}}; }

// Expected action of a mint row. The last member is left empty because the recorded arguments have
// nothing to fill it with, so a decoder that put a value there would fail the comparison.
RawUniswapV3Action mint(std::optional<Address> from, std::int32_t lo, std::int32_t hi, U128 amount) {
  return RawMint{from, ticks(lo, hi), {amount}, std::nullopt};
}
// Expected action of a burn that names no recipient: the decoder has to fill in
// unknown_recipient(), and the closing flag has to be false. A burn that does name one needs its
// RawBurn written out, as the recipient test does for Alice.
RawUniswapV3Action burn(std::int32_t lo, std::int32_t hi, U128 amount) {
  return RawBurn{unknown_recipient(), ticks(lo, hi), {amount}, false};
}
// The recipient is fixed to Alice, which matches the one with_recipient adds to rows that name
// none. A swap row with another recipient cannot use this helper for its expectation.
RawUniswapV3Action swap(bool zero_for_one, I256 amount, U160 limit) {
  return RawSwap{addr(kAlice), zero_for_one, {amount}, SimUint<160>{limit}};
}
// Alice and the ticks -60 and 60 are fixed, so a row compared with this action must carry the same
// ticks. Just the two requested amounts vary between the collect cases.
RawUniswapV3Action collect(U128 a0, U128 a1) {
  return RawCollect{addr(kAlice), ticks(-60, 60), AmountRequested{{a0}, {a1}}};
}

// Mint, Swap and Collect must name their recipient (the contract's functions
// take one). A row about another argument is given Alice's where its data
// names none, so that it fails or reads for that argument alone;
// RecipientsAreRequiredOfTheCallsWhoseFunctionTakesOne holds the rule.
bool takes_recipient(std::string_view call) { return call != "Burn" && call != "burn"; }
// Works on its own copy of the arguments and hands it back. Callers can therefore pass a table's
// value and build the completed row afresh for each road.
serial::Value with_recipient(std::string_view call, serial::Value data) {
  // An array stays an array, so its "invalid type: sequence" message can still be tested. A
  // recipient that is present, even as null or malformed, is kept, or the rows about bad
  // recipients would be repaired before decoding. Unknown names such as `flash` do get one, which
  // changes nothing because they are refused for their name.
  if (data.kind() != serial::Kind::Object || !takes_recipient(call) || data.find("recipient") != nullptr) return data;
  data.insert("recipient", serial::Value::string("0x" + std::string(kAlice)));
  return data;
}

// The tree of a JSON text, keys kept as written (twice when given twice).
serial::Value parsed(const std::string& text) {
  serial::JsonDocument doc = serial::parse_json_document(text);
  // Text that is not JSON is a mistake in the test table. Throwing stops the test there, whereas
  // passing the damaged tree on could look like a refusal by the decoder and satisfy a row that
  // expects one.
  if (doc.root.first_error() != nullptr) throw std::runtime_error("not JSON: " + text);
  return std::move(doc.root);
}

using Expected = std::variant<RawUniswapV3Action, std::string>;

// The alternative held by expected decides the kind of case: an action means that the row must be
// read and give it, a string means that the row must be refused with exactly that message.
struct RowCase {
  const char* name;
  const char* call_name;
  std::string data;  // JSON text of the arguments object
  Expected expected;
};

// The amount goes into the JSON as written, so the caller decides its type: R"("1000")" brings its
// own quotes and makes a string, while "1000" makes a JSON number. No recipient is written here;
// with_recipient adds it later.
std::string mint_data(const std::string& amount) {
  return R"({"tickLower":-60,"tickUpper":60,"amount":)" + amount + "}";
}
// Swaps the value of one field in a complete, valid row, so that the other two arguments cannot be
// the reason for a refusal. The value is raw JSON and brings its own quotes where it is text. The
// field must be one of the three in the template, as a name that is not found is not detected.
std::string swap_data(const std::string& field, const std::string& value) {
  std::string out = R"({"amountSpecified":"1","zeroForOne":true,"sqrtPriceLimitX96":"4295128740"})";
  // Searching for the quoted name together with its colon finds the key itself. For zeroForOne and
  // the value 256, from lands just behind the colon, to lands on the comma after true, and the
  // result reads "zeroForOne":256 with both neighbours untouched.
  const std::size_t at = out.find("\"" + field + "\":");
  const std::size_t from = out.find(':', at) + 1;
  // The value ends at the next comma, or at the closing brace for the last field. This holds
  // because no value in the template contains either character; a template value with a comma
  // inside would be cut in the middle.
  const std::size_t to = out.find_first_of(",}", from);
  return out.replace(from, to - from, value);
}
// The second amount stays "7" so that an expectation can show that saturating the first one leaves
// its neighbour alone: 2^128 in amount0Requested must give the pair 2^128 - 1 and 7.
std::string collect_data(const std::string& amount0) {
  return R"({"tickLower":-60,"tickUpper":60,"amount1Requested":"7","amount0Requested":)" + amount0 + "}";
}
// Varies the lower tick and keeps the upper one at 60 and the amount at "1", so the expected mints
// of the tick rows differ in their lower tick alone. The text is raw JSON, which allows numbers,
// strings, booleans and null.
std::string tick_data(const std::string& tick) {
  return R"({"tickLower":)" + tick + R"(,"tickUpper":60,"amount":"1"})";
}

// Compares one decoding result with its expectation. It is a plain function, so a failing ASSERT
// leaves this function but not the caller's loop, and the remaining rows of the table are still
// tested.
void check(const std::string& name, const Result<RawUniswapV3Action, serial::Error>& got, const Expected& expected) {
  if (const auto* message = std::get_if<std::string>(&expected)) {
    // The assertion must come before error() is used, because a result that was read holds no
    // error. The action after << is written out just when the assertion fails, which is when got
    // holds a value.
    ASSERT_FALSE(got.ok()) << name << ": read as " << serial::to_json_text(got.value());
    EXPECT_EQ(got.error().message, *message) << name;
    return;
  }
  ASSERT_TRUE(got.ok()) << name << ": " << got.error().message;
  // Both sides go through the same JSON writer, so a mismatch prints as two readable actions. What
  // the writer does not show would not be noticed here; the tests that compare the two roads also
  // use == on the actions themselves.
  EXPECT_EQ(serial::to_json_text(got.value()), serial::to_json_text(std::get<RawUniswapV3Action>(expected))) << name;
}

// Each row takes two ways: through decode_pool_call_row, where the action or the message must
// match, and through plain_call_action, which may decline but must not disagree. Which rows the
// plain road has to take is settled by the later tests, not by this one.
TEST(PoolCallDecoding, RowsGiveTheirRawActionOrTheReadersMessage) {
  // One more than 128 bits can hold. The same text has two outcomes: a mint amount is refused as
  // beyond 128 bits, while a collect amount is read with 256 bits and lowered to 2^128 - 1.
  const std::string two128 = "340282366920938463463374607431768211456";
  // The largest value that fits 128 bits. As text it has to pass unchanged for both mint and
  // collect; written as a bare JSON number it is refused, because the limit for JSON integers is
  // 64 bits whatever the argument could hold.
  const std::string max128 = "340282366920938463463374607431768211455";
  // The first value beyond a price limit's 160 bits. Limits do not saturate as collect amounts do,
  // so this must give an error and not U160::max().
  const std::string two160 = "1461501637330902918203684832716283019655932542976";
  // This does not even fit the 256 bits that the amounts are read with. The expected message still
  // speaks of 160 bits, so the width named is that of the argument and not that of the wider
  // integer behind it.
  const std::string two256 = "115792089237316195423570985008687907853269984665640564039457584007913129639936";
  // Ticks show the 24-bit wrap: 16777215 is 2^24 - 1 and reads as 16777215 - 16777216 = -1, and
  // 8388608 reads as -8388608, but 16777216 is refused. Very long texts are quoted in messages by
  // their first and last 20 characters around an ellipsis, written as its UTF-8 bytes. The string
  // literal is split after \xA6 because a hexadecimal escape takes in all hexadecimal digits that
  // follow it, and the zeros or letters f behind it would become part of the escape.
  const RowCase cases[] = {
      // names
      {"capitalised name", "Mint", mint_data(R"("1000")"), mint(addr(kAlice), -60, 60, U128(1000u))},
      {"lower-case name", "mint", mint_data(R"("1000")"), mint(addr(kAlice), -60, 60, U128(1000u))},
      {"upper-case name is unknown", "MINT", mint_data("1"), "unknown variant `MINT`, expected one of " + kAll},
      {"a pool function not replayed", "flash", "{}", "unknown variant `flash`, expected one of " + kAll},
      // keys
      {"snake-case keys are skipped", "Mint", R"({"tick_lower":-60,"tick_upper":60,"amount":"1"})",
       "missing field `tickLower`"},
      {"extra keys skipped", "Burn", R"({"owner":"x","tickLower":-60,"tickUpper":60,"amount":"1000"})",
       burn(-60, 60, U128(1000u))},
      {"a key twice", "Mint", R"({"amount":"1","tickLower":-60,"tickUpper":60,"amount":"2"})",
       "duplicate field `amount`"},
      {"swap without its limit", "Swap", R"({"amountSpecified":"1","zeroForOne":true})",
       "missing field `sqrtPriceLimitX96`"},
      {"first missing key in declared order", "Swap", R"({"sqrtPriceLimitX96":"1"})", "missing field `amountSpecified`"},
      {"data as an array", "Mint", R"(["0x0000000000000000000000000000000000000001",1,-60,60])",
       "invalid type: sequence, expected struct variant UniswapV3PoolCall::Mint"},
      {"data as an array names its kind", "Collect", "[]",
       "invalid type: sequence, expected struct variant UniswapV3PoolCall::Collect"},
      // recipients
      {"null recipient", "Mint", R"({"recipient":null,"tickLower":-60,"tickUpper":60,"amount":"1000"})",
       "invalid type: null, expected 20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes"},
      {"recipient with 0x", "Mint", R"({"recipient":"0x)" + std::string(kAlice) + R"(","tickLower":-60,"tickUpper":60,"amount":"1"})",
       mint(addr(kAlice), -60, 60, U128(1u))},
      {"recipient without 0x", "Mint", R"({"recipient":")" + std::string(kAlice) + R"(","tickLower":-60,"tickUpper":60,"amount":"1"})",
       mint(addr(kAlice), -60, 60, U128(1u))},
      {"recipient as 20 bytes", "Mint",
       R"({"recipient":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,10,17,206],"tickLower":-60,"tickUpper":60,"amount":"1"})",
       mint(addr(kAlice), -60, 60, U128(1u))},
      {"recipient with an upper-case prefix", "Mint", R"({"recipient":"0X)" + std::string(kAlice) + R"("})",
       "invalid string length"},
      {"recipient of 39 digits", "Mint", R"({"recipient":"0x)" + std::string(kAlice).substr(1) + R"("})",
       "odd number of digits"},
      {"recipient with a non-digit", "Mint", R"({"recipient":"0x)" + std::string(kAlice).substr(1) + R"(g"})",
       "invalid character 'g' at position 39"},
      {"recipient of 19 bytes", "Mint", R"({"recipient":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,10,17],"amount":"1"})",
       "invalid length 19, expected exactly 20 bytes"},
      // unsigned amounts
      {"hexadecimal text", "Mint", mint_data(R"("0x10")"), mint(addr(kAlice), -60, 60, U128(16u))},
      {"upper-case prefix", "Mint", mint_data(R"("0X1F")"), mint(addr(kAlice), -60, 60, U128(31u))},
      {"underscores skipped", "Mint", mint_data(R"("1_000")"), mint(addr(kAlice), -60, 60, U128(1000u))},
      {"binary text", "Mint", mint_data(R"("0b101")"), mint(addr(kAlice), -60, 60, U128(5u))},
      {"octal text", "Mint", mint_data(R"("0o17")"), mint(addr(kAlice), -60, 60, U128(15u))},
      // No writer gives 0 so: a hand-written amount left empty is refused, not read as 0.
      {"empty text is refused", "Mint", mint_data(R"("")"), R"(invalid value: string "", expected a 16 byte hex string)"},
      {"prefix without digits is zero", "Mint", mint_data(R"("0x")"), mint(addr(kAlice), -60, 60, U128(0u))},
      {"JSON integer", "Mint", mint_data("18446744073709551615"),
       mint(addr(kAlice), -60, 60, u128("18446744073709551615"))},
      {"negative text", "Mint", mint_data(R"("-1")"), R"(invalid value: string "-1", expected a 16 byte hex string)"},
      {"text with a blank", "Mint", mint_data(R"("1 0")"), R"(invalid value: string "1 0", expected a 16 byte hex string)"},
      {"negative number", "Mint", mint_data("-1"), "invalid type: integer `-1`, expected a 16 byte hex string"},
      {"fraction", "Mint", mint_data("1.5"), "invalid type: floating point `1.5`, expected a 16 byte hex string"},
      {"null amount", "Mint", mint_data("null"), "invalid type: null, expected a 16 byte hex string"},
      // A text that reads but does not fit says so: its form alone is not the fault.
      {"mint amount of 2^128 does not saturate", "Mint", mint_data("\"" + two128 + "\""),
       "invalid value: string \"" + two128 + "\", expected a 16 byte hex string: the value is beyond 128 bits"},
      {"mint amount of 2^128 in hexadecimal", "Mint", mint_data("\"0x1" + std::string(32, '0') + "\""),
       "invalid value: string \"0x1" + std::string(32, '0') +
           "\", expected a 16 byte hex string: the value is beyond 128 bits"},
      {"mint amount of 2^128 - 1 fits", "Mint", mint_data("\"" + max128 + "\""),
       mint(addr(kAlice), -60, 60, U128::max())},
      {"mint amount of 100,000 digits, named cut short", "Mint", mint_data("\"1" + std::string(99999, '0') + "\""),
       "invalid value: string \"10000000000000000000\xE2\x80\xA6" "00000000000000000000 (100000 digits)\", expected "
       "a 16 byte hex string: the value is beyond 128 bits"},
      // collect amounts saturate at 2^128 - 1
      {"collect of 2^256 - 1", "Collect", collect_data("\"0x" + std::string(64, 'f') + "\""), collect(U128::max(), U128(7u))},
      {"collect of 2^128", "Collect", collect_data("\"" + two128 + "\""), collect(U128::max(), U128(7u))},
      {"collect of 2^128 - 1", "Collect", collect_data("\"" + max128 + "\""), collect(U128::max(), U128(7u))},
      {"collect of 2^256", "Collect", collect_data("\"0x1" + std::string(64, '0') + "\""),
       "invalid value: string \"0x1" + std::string(64, '0') +
           "\", expected a 32 byte hex string: the value is beyond 256 bits"},
      {"collect amount of a wrong type", "Collect", collect_data("true"),
       "invalid type: boolean `true`, expected a 32 byte hex string"},
      // signed amounts
      {"negative hexadecimal", "swap", swap_data("amountSpecified", R"("-0x10")"), swap(true, I256(-16), U160(4295128740u))},
      {"explicit plus", "swap", swap_data("amountSpecified", R"("+5")"), swap(true, I256(5), U160(4295128740u))},
      {"negative JSON integer", "swap", swap_data("amountSpecified", "-7"), swap(true, I256(-7), U160(4295128740u))},
      {"two minus signs", "swap", swap_data("amountSpecified", R"("--5")"), "invalid digit: -"},
      {"signed fraction", "swap", swap_data("amountSpecified", "1.5"),
       "invalid type: floating point `1.5`, expected a 256 bit signed integer"},
      // ticks
      {"tick 16777215 is -1", "Mint", tick_data("16777215"), mint(addr(kAlice), -1, 60, U128(1u))},
      {"tick 8388608 is the lowest", "Mint", tick_data("8388608"), mint(addr(kAlice), -8388608, 60, U128(1u))},
      {"tick text -8388608", "Mint", tick_data(R"("-8388608")"), mint(addr(kAlice), -8388608, 60, U128(1u))},
      {"tick 8388607 unchanged", "Mint", tick_data("8388607"), mint(addr(kAlice), 8388607, 60, U128(1u))},
      {"tick 16777216", "Mint", tick_data("16777216"), "Invalid overflow value for I24"},
      {"tick -8388609", "Mint", tick_data("-8388609"), "Invalid underflow value for I24"},
      {"tick fraction", "Mint", tick_data("1.5"), "invalid type: floating point `1.5`, expected a 256 bit signed integer"},
      {"tick boolean", "Mint", tick_data("true"), "invalid type: boolean `true`, expected a 256 bit signed integer"},
      {"tick null", "Mint", tick_data("null"), "invalid type: null, expected a 256 bit signed integer"},
      // zeroForOne
      {"zeroForOne 1", "Swap", swap_data("zeroForOne", "1"), swap(true, I256(1), U160(4295128740u))},
      {"zeroForOne 0", "Swap", swap_data("zeroForOne", "0"), swap(false, I256(1), U160(4295128740u))},
      {"zeroForOne false", "Swap", swap_data("zeroForOne", "false"), swap(false, I256(1), U160(4295128740u))},
      {"zeroForOne 2", "Swap", swap_data("zeroForOne", "2"), "Invalid value for zero_for_one: must be 0 or 1"},
      {"zeroForOne 255", "Swap", swap_data("zeroForOne", "255"), "Invalid value for zero_for_one: must be 0 or 1"},
      // What was found, and what is read, after the reader's own words.
      {"zeroForOne 256", "Swap", swap_data("zeroForOne", "256"),
       "data did not match any variant of untagged enum ZeroForOneHelper: found integer `256`, where true, false, 0 "
       "or 1 is read"},
      {"zeroForOne as text", "Swap", swap_data("zeroForOne", R"("true")"),
       "data did not match any variant of untagged enum ZeroForOneHelper: found string \"true\", where true, false, "
       "0 or 1 is read"},
      {"zeroForOne -1", "Swap", swap_data("zeroForOne", "-1"),
       "data did not match any variant of untagged enum ZeroForOneHelper: found integer `-1`, where true, false, 0 "
       "or 1 is read"},
      // price limits: 160 bits, refused beyond
      {"largest price limit", "Swap", swap_data("sqrtPriceLimitX96", "\"0x" + std::string(40, 'f') + "\""),
       swap(true, I256(1), U160::max())},
      {"price limit of 2^160", "Swap", swap_data("sqrtPriceLimitX96", "\"" + two160 + "\""),
       "invalid value: string \"" + two160 + "\", expected a 20 byte hex string: the value is beyond 160 bits"},
      {"price limit of 2^160 in hexadecimal", "Swap", swap_data("sqrtPriceLimitX96", "\"0x1" + std::string(40, '0') + "\""),
       "invalid value: string \"0x1" + std::string(40, '0') + "\", expected a 20 byte hex string: the value is beyond "
       "160 bits"},
      // Past 256 bits too, where the amounts' reader stops.
      {"price limit of 2^256", "Swap", swap_data("sqrtPriceLimitX96", "\"" + two256 + "\""),
       "invalid value: string \"" + two256 + "\", expected a 20 byte hex string: the value is beyond 160 bits"},
      {"price limit of 100,000 hexadecimal digits, named cut short", "Swap",
       swap_data("sqrtPriceLimitX96", "\"0x" + std::string(100000, 'f') + "\""),
       "invalid value: string \"0xffffffffffffffffff\xE2\x80\xA6" "ffffffffffffffffffff (100002 characters)\", "
       "expected a 20 byte hex string: the value is beyond 160 bits"},
      // A text that is no number says what a number would be.
      {"price limit that is no number", "Swap", swap_data("sqrtPriceLimitX96", "\"12a\""),
       "invalid value: string \"12a\", expected a 32 byte hex string"},
      // JSON integers beyond 64 bits (the reader keeps their digits) are
      // refused by every argument, named as written.
      {"mint amount of 2^64 as a number", "Mint", mint_data("18446744073709551616"),
       "invalid type: integer `18446744073709551616`, expected a 16 byte hex string" + kWideHint},
      {"collect amount of 2^128 - 1 as a number", "Collect", collect_data(max128),
       "invalid type: integer `" + max128 + "`, expected a 32 byte hex string" + kWideHint},
      {"swap amount above 2^64 as a number", "Swap", swap_data("amountSpecified", "19162964957387747001"),
       "invalid type: integer `19162964957387747001`, expected a 256 bit signed integer" + kWideHint},
      {"swap amount of -2^63 - 1 as a number", "Swap", swap_data("amountSpecified", "-9223372036854775809"),
       "invalid type: integer `-9223372036854775809`, expected a 256 bit signed integer" + kWideHint},
      {"price limit as a number", "Swap",
       swap_data("sqrtPriceLimitX96", "1461446703485210103287273052203988822378723970341"),
       "invalid type: integer `1461446703485210103287273052203988822378723970341`, expected a 32 byte hex string" +
           kWideHint},
      // Text would not help where the argument takes no such value: a
      // tick beyond 24 bits, an amount below 0.
      {"tick of 2^64 as a number", "Mint", tick_data("18446744073709551616"),
       "invalid type: integer `18446744073709551616`, expected a 256 bit signed integer"},
      {"mint amount of -2^64 as a number", "Mint", mint_data("-18446744073709551616"),
       "invalid type: integer `-18446744073709551616`, expected a 16 byte hex string"},
      {"zeroForOne of 2^64 as a number", "Swap", swap_data("zeroForOne", "18446744073709551616"),
       "data did not match any variant of untagged enum ZeroForOneHelper: found integer `18446744073709551616`, "
       "where true, false, 0 or 1 is read"},
      {"recipient of 2^64 as a number", "Mint",
       R"({"recipient":18446744073709551616,"tickLower":-60,"tickUpper":60,"amount":"1"})",
       "invalid type: integer `18446744073709551616`, expected 20 bytes, represented as a hex string of length 40, "
       "an array of u8, or raw bytes"},
  };
  for (const RowCase& c : cases) {
    // The name is compared first and the text parsed per row, so a broken table entry throws when
    // its own turn comes. The recipient is added after parsing, which leaves the data strings in
    // the table as short as their subject allows.
    check(c.name, decode_pool_call_row(c.call_name, with_recipient(c.call_name, parsed(c.data))), c.expected);
    // A row the plain road takes, it reads to the reader's action.
    if (auto plain = plain_call_action(c.call_name, with_recipient(c.call_name, parsed(c.data)))) {
      // Taking a row that the table expects to be refused ends the whole test, since the std::get
      // on the next line would otherwise throw on an expectation that holds a message.
      ASSERT_TRUE(std::holds_alternative<RawUniswapV3Action>(c.expected)) << c.name << ": the plain road took it";
      EXPECT_EQ(serial::to_json_text(*plain), serial::to_json_text(std::get<RawUniswapV3Action>(c.expected))) << c.name;
    }
  }
}

// The call's own reader alone: the row as a whole call value, read and
// converted, its error as the reader gives it.
Result<RawUniswapV3Action, serial::Error> through_the_reader(const char* call_name, const serial::Value& data) {
  // Builds {"name": ..., "data": ...}, the shape read_pool_call expects, so that the row meets the
  // typed reader without plain_call_action in between. The result serves as the reference that the
  // shortcut is measured against.
  serial::Value call = serial::Value::object();
  call.insert("name", serial::Value::string(call_name));
  call.insert("data", data);
  auto typed = read_pool_call(call);
  // The error is passed on whole, not just its message, because the callers also compare the path
  // that tells at which argument reading stopped.
  if (!typed) return err(typed.error());
  return pool_call_to_raw_action(typed.value());
}

// There is no expected action here: what the reader alone returns is the expectation. A row is
// handed over exactly as written, without with_recipient, so a mint or swap that must succeed has
// to carry its own recipient.
struct RoadCase {
  const char* name;
  const char* call_name;
  serial::Value data;
  bool plain;  // whether the plain road takes the row
};

// The object arrives by value, so adding a member leaves the caller's object as it was. That is
// what allows swap_head to serve several rows with different price limits and, unchanged, the row
// that has none.
serial::Value with_member(serial::Value data, const char* key, serial::Value value) {
  data.insert(key, std::move(value));
  return data;
}

// Every row reads alike through decode_pool_call_row (the plain road first)
// and through the call's reader alone: the same action, or the same message
// at the same argument. The plain road takes the plain forms of good rows
// and leaves every other to the reader.
TEST(PoolCallDecoding, RowsReadAlikeWithAndWithoutThePlainRoad) {
  // A key with its value but without a comma or brace, so that the rows can place it where they
  // need it in their JSON text.
  const std::string limit = R"("sqrtPriceLimitX96":"1461446703485210103287273052203988822378723970341")";
  const std::string recipient = R"("recipient":"0x4444444444444444444444444444444444444444")";
  // A swap that is complete but for its price limit. The rows below attach limits that JSON text
  // cannot express directly or that are easier to build as values, and one row uses it as it is to
  // get the missing-field error.
  const serial::Value swap_head = parsed(R"({"amountSpecified":"2000000000","zeroForOne":true,)" + recipient + "}");
  // The text is 2 + 38 + 2 = 42 bytes long, the length of a prefixed address, so its length does
  // not give it away; just the last two bytes are wrong. They are not UTF-8, and the flag is set
  // by hand because this value is not made by a parser that would mark it.
  serial::Value bad_utf8 = serial::Value::string("0x" + std::string(38, '4') + "\xff\xfe");
  bad_utf8.set_flags(serial::Value::kBadUtf8);
  // 10^20 is larger than 2^64, which is about 1.8 * 10^19. It is kept as digits, the form in which
  // an integer too wide for a machine word reaches the decoder, and the plain road must leave it
  // to the reader.
  serial::Value number_text = serial::Value::number_text("100000000000000000000");
  // Several texts sit at the edge of a 64-bit word: 9999999999999999999 has 19 digits and still
  // fits, while 18446744073709551616 has 20 and is 2^64. The overlong mint amount is 10^39, above
  // the 3.4 * 10^38 that 128 bits hold. A false in the last column does not mean that the row is
  // bad: an extra key and a recipient given as bytes are both read, just not by the plain road.
  const RoadCase cases[] = {
      // good rows of each kind, as the writers write them
      {"swap", "Swap", parsed("{" + recipient + R"(,"amountSpecified":"-1000000000000000000","zeroForOne":false,)" + limit + "}"), true},
      {"mint", "Mint", parsed("{" + recipient + R"(,"amount":"340282366920938463463374607431768211455","tickLower":"-887220","tickUpper":"887220"})"), true},
      {"burn", "Burn", parsed(R"({"amount":"1","tickLower":"-60","tickUpper":"60"})"), true},
      {"collect", "Collect", parsed("{" + recipient + R"(,"amount0Requested":"340282366920938463463374607431768211455","amount1Requested":"0","tickLower":"-60","tickUpper":"60"})"), true},
      {"JSON integers", "Mint", parsed("{" + recipient + R"(,"amount":18446744073709551615,"tickLower":-60,"tickUpper":16777215})"), true},
      {"zeroForOne as 0 and 1", "Swap", parsed("{" + recipient + R"(,"amountSpecified":-7,"zeroForOne":1,"sqrtPriceLimitX96":0})"), true},
      {"hexadecimal amounts", "Collect", parsed("{" + recipient + R"(,"amount0Requested":"0x)" + std::string(64, 'f') + R"(","amount1Requested":"0b1","tickLower":"+1","tickUpper":"0x10"})"), true},
      // decimal texts about the width of a machine word, and leading zeros
      {"19 and 20 digits", "Collect", parsed("{" + recipient + R"(,"amount0Requested":"9999999999999999999","amount1Requested":"18446744073709551616","tickLower":"-0","tickUpper":"007"})"), true},
      {"19 digits negative and 20 digits signed", "Swap", parsed("{" + recipient + R"(,"amountSpecified":"-9999999999999999999","zeroForOne":false,"sqrtPriceLimitX96":"00000000000000000001"})"), true},
      {"20 digits negative", "swap", parsed("{" + recipient + R"(,"amountSpecified":"-18446744073709551616","zeroForOne":false,"sqrtPriceLimitX96":"1"})"), true},
      {"a sign alone is zero", "Burn", parsed(R"({"amount":"1","tickLower":"-","tickUpper":"60"})"), true},
      {"the lowest 256-bit amount", "Swap", parsed("{" + recipient + R"(,"amountSpecified":"-57896044618658097711785492504343953926634992332820282019728792003956564819968","zeroForOne":true,"sqrtPriceLimitX96":"1"})"), true},
      // good rows the reader alone reads
      {"an extra key", "Burn", parsed(R"({"owner":"x","amount":"1","tickLower":"-60","tickUpper":"60"})"), false},
      {"recipient as 20 bytes", "Mint", parsed(R"({"recipient":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,10,17,206],"amount":"1","tickLower":-60,"tickUpper":60})"), false},
      // bad rows
      {"unknown call", "flash", parsed(R"({"amount":"1"})"), false},
      {"wrong type", "Swap", with_member(swap_head, "sqrtPriceLimitX96", serial::Value::boolean(true)), false},
      {"a float", "Swap", with_member(swap_head, "sqrtPriceLimitX96", serial::Value::floating(4295128740.0)), false},
      {"an integer beyond 64 bits", "Swap", with_member(swap_head, "sqrtPriceLimitX96", number_text), false},
      {"missing field", "Swap", swap_head, false},
      {"a key twice", "Burn", parsed(R"({"amount":"1","tickLower":"-60","tickUpper":"60","amount":"2"})"), false},
      {"overlong number", "Mint", parsed(R"({"amount":"1)" + std::string(39, '0') + R"(","tickLower":"-60","tickUpper":"60"})"), false},
      {"price limit of 161 bits", "Swap", with_member(swap_head, "sqrtPriceLimitX96", serial::Value::string("0x1" + std::string(40, '0'))), false},
      {"tick beyond 24 bits", "Burn", parsed(R"({"amount":"1","tickLower":"-8388609","tickUpper":"60"})"), false},
      {"zeroForOne 2", "Swap", parsed(R"({"amountSpecified":"1","zeroForOne":2,"sqrtPriceLimitX96":"1"})"), false},
      {"negative amount", "Mint", parsed(R"({"amount":-1,"tickLower":"-60","tickUpper":"60"})"), false},
      {"bad address", "Mint", parsed(R"({"recipient":"0x44","amount":"1","tickLower":"-60","tickUpper":"60"})"), false},
      {"address not UTF-8", "Mint", with_member(parsed(R"({"amount":"1","tickLower":"-60","tickUpper":"60"})"), "recipient", bad_utf8), false},
      {"swap without recipient", "swap", parsed(R"({"amountSpecified":"2000000000","zeroForOne":true,"sqrtPriceLimitX96":"4295128740"})"), false},
      {"a null recipient", "Mint", parsed(R"({"recipient":null,"amount":"1","tickLower":-60,"tickUpper":60})"), false},
      {"data not an object", "Swap", parsed(R"(["0x4444444444444444444444444444444444444444",true,"1","1"])"), false},
  };
  // The same data goes three ways: through the reader alone, through the full decoder, and through
  // the plain road by itself. The last is needed because the decoder falls back silently, so its
  // result alone would not show whether the shortcut was used.
  for (const RoadCase& c : cases) {
    const Result<RawUniswapV3Action, serial::Error> general = through_the_reader(c.call_name, c.data);
    const Result<RawUniswapV3Action, serial::Error> decoded = decode_pool_call_row(c.call_name, c.data);
    // Both results must agree on success before either is opened. The branch below looks at
    // general alone and then calls value() or error() on decoded as well, which needs this
    // assertion to have held.
    ASSERT_EQ(decoded.ok(), general.ok()) << c.name;
    if (general.ok()) {
      EXPECT_EQ(serial::to_json_text(decoded.value()), serial::to_json_text(general.value())) << c.name;
    } else {
      EXPECT_EQ(decoded.error().message, general.error().message) << c.name;
      // The arguments sit inside a call value on one side and stand alone on the other, yet the
      // reported path must be the same. A caller can then point to the offending argument without
      // knowing which way the row was decoded.
      EXPECT_EQ(decoded.error().path, general.error().path) << c.name;
    }
    const std::optional<RawUniswapV3Action> plain = plain_call_action(c.call_name, c.data);
    // Checked in both directions. A row that the plain road no longer takes is a failure too,
    // although its result would still be right, because otherwise the shortcut could stop working
    // for ordinary rows unnoticed.
    EXPECT_EQ(plain.has_value(), c.plain) << c.name;
    if (plain && general.ok()) {
      EXPECT_EQ(*plain, general.value()) << c.name;
    }
  }
}

serial::Value from_msgpack(const std::string& bytes) {
  auto v = serial::parse_msgpack(bytes);
  // As in parsed, malformed bytes are a mistake in the table and must not pass for a refusal by
  // the decoder. A wrong length byte in one of the hand-written rows would typically end here.
  if (!v) throw std::runtime_error("not MessagePack");
  return std::move(v).value();
}
// A text as a YAML reader leaves an unquoted scalar: its type is resolved
// on reading.
serial::Value yaml_plain(const std::string& text) {
  serial::Value v = serial::Value::string(text);
  // This flag is the difference from an ordinary string. The amount "12" in quotes would be taken
  // by the plain road, but with the flag its type is still open, so the edge rows expect the plain
  // road to leave it to the reader.
  v.set_flags(serial::Value::kPlain);
  return v;
}
// A MessagePack str of fewer than 32 bytes.
std::string mp_str(const std::string& s) { return static_cast<char>(0xa0 | s.size()) + s; }

// An empty expected asks just for agreement between the roads. Where an action is given it is an
// independent check, since two roads that share a mistake would still agree with each other.
struct EdgeCase {
  const char* name;
  const char* call_name;
  serial::Value data;
  bool plain;                                   // whether the plain road takes the row
  std::optional<RawUniswapV3Action> expected;  // built from machine integers, where given
};

// The edge forms of each argument, in JSON and in MessagePack, read alike
// with the plain road and through the call's reader alone; where the plain
// road takes a row its action is the reader's, and a few are checked against
// values built from machine integers rather than read from text.
TEST(PoolCallDecoding, EdgeFormsOfEachArgumentReadAlikeThroughBothRoads) {
  // The largest unsigned 64-bit integer. It is used as text and as a JSON number, and both must be
  // taken by the plain road, also for the signed swap amount, where it is larger than a signed
  // 64-bit integer can hold.
  const std::string u64_max = "18446744073709551615";
  // One step further, where the form matters: "18446744073709551616" in quotes is an ordinary
  // amount, and the same digits without quotes are refused as an integer beyond 64 bits.
  const std::string two64 = "18446744073709551616";
  const std::string two160 = "1461501637330902918203684832716283019655932542976";
  // The largest limit of 160 bits has as many decimal digits as 2^160, which is refused. Counting
  // digits cannot tell the two apart, so this pair makes sure that the value itself is compared.
  const std::string max160 = "1461501637330902918203684832716283019655932542975";
  const std::string limit = R"("sqrtPriceLimitX96":"1")";
  // The amount is raw JSON, as in mint_data. The flag is true and the limit 1 throughout, which is
  // why the expected swaps of these rows end in U160(1u).
  const auto swap_amount = [&](const std::string& amount) {
    return parsed(R"({"amountSpecified":)" + amount + R"(,"zeroForOne":true,)" + limit + "}");
  };
  const auto mint_amount = [&](const std::string& amount) {
    return parsed(R"({"amount":)" + amount + R"(,"tickLower":-60,"tickUpper":60})");
  };
  // Used for burn rows, which have the same three arguments as a mint but need no recipient, so a
  // refusal can come from a tick alone.
  const auto mint_ticks = [&](const std::string& lower, const std::string& upper) {
    return parsed(R"({"amount":"1","tickLower":)" + lower + R"(,"tickUpper":)" + upper + "}");
  };
  const auto mint_recipient = [&](const std::string& recipient) {
    return parsed(R"({"recipient":)" + recipient + R"(,"amount":"1","tickLower":-60,"tickUpper":60})");
  };
  // The three pairs that follow a recipient in the MessagePack mints: amount is 1 as a single
  // byte, tickLower is the signed byte c4, which is 196 - 256 = -60, and tickUpper is 3c, which is
  // 60. Together with the recipient this makes four pairs, so the rows using it begin with \x84.
  const std::string mp_mint_tail = mp_str("amount") + "\x01" + mp_str("tickLower") + "\xd0\xc4" + mp_str("tickUpper") + "\x3c";
  const std::string hex40 = std::string(40, 'a');
  // One address serves upper-case, mixed-case and escaped digits as well as raw bytes, since
  // twenty bytes of ff are what each of those spellings stands for.
  const Address all_ff = addr(std::string(40, 'f'));
  // In the MessagePack rows \x83 opens a map of three pairs, \xd3 a signed and \xcf an unsigned
  // 64-bit integer, and \xc4\x14 twenty raw bytes. Zero bytes come from std::string(n, '\0') or
  // from a literal with its length given, because a plain literal would end at the first one. In
  // the last row \xd2 00 ff ff ff is 16777215, which reads as tick -1. "amount" stands apart from
  // \x06 because its a would be taken as a hexadecimal digit.
  const EdgeCase cases[] = {
      // keys
      {"a key in another case", "Swap", parsed(R"({"AmountSpecified":"1","zeroForOne":true,)" + limit + "}"), false, {}},
      {"a key written with an escape", "Mint", parsed(R"({"amoun\u0074":"5","tickLower":-60,"tickUpper":60})"), true,
       mint(addr(kAlice), -60, 60, U128(5u))},
      {"an escape that makes another key", "Mint", parsed(R"({"amount\u0030":"5","amount":"1","tickLower":-60,"tickUpper":60})"), false, {}},
      {"collect key through an escape", "Collect",
       parsed(R"({"amount\u0030Requested":"1","amount1Requested":"2","tickLower":-60,"tickUpper":60})"), true, {}},
      {"recipient twice", "Mint", parsed(R"({"recipient":null,"recipient":"0x)" + hex40 + R"(","amount":"1","tickLower":-60,"tickUpper":60})"), false, {}},
      {"amount twice, same value", "Swap", parsed(R"({"amountSpecified":"1","amountSpecified":"1","zeroForOne":true,)" + limit + "}"), false, {}},
      {"a key with a trailing blank", "Burn", parsed(R"({"amount ":"1","amount":"1","tickLower":-60,"tickUpper":60})"), false, {}},
      // unsigned amounts
      {"unsigned with a plus", "Mint", mint_amount(R"("+1")"), false, {}},
      {"unsigned minus zero", "Mint", mint_amount(R"("-0")"), false, {}},
      {"unsigned empty text", "Mint", mint_amount(R"("")"), false, {}},
      {"19 digits with leading zeros", "Mint", mint_amount(R"("0000000000000000042")"), true,
       mint(addr(kAlice), -60, 60, U128(42u))},
      {"19 nines", "Mint", mint_amount(R"("9999999999999999999")"), true,
       mint(addr(kAlice), -60, 60, U128(9999999999999999999ull))},
      {"2^64 - 1 as text", "Mint", mint_amount("\"" + u64_max + "\""), true,
       mint(addr(kAlice), -60, 60, U128(std::numeric_limits<std::uint64_t>::max()))},
      {"2^64 as text", "Mint", mint_amount("\"" + two64 + "\""), true,
       mint(addr(kAlice), -60, 60, U128(std::numeric_limits<std::uint64_t>::max()) + U128(1u))},
      {"2^64 as a JSON number", "Mint", mint_amount(two64), false, {}},
      {"a hundred leading zeros", "Mint", mint_amount("\"" + std::string(100, '0') + "7\""), true,
       mint(addr(kAlice), -60, 60, U128(7u))},
      {"20 digits", "Mint", mint_amount(R"("12345678901234567890")"), true,
       mint(addr(kAlice), -60, 60, U128(12345678901234567890ull))},
      {"38 nines, the most digits that always fit 128 bits", "Mint", mint_amount("\"" + std::string(38, '9') + "\""), true, {}},
      {"2^128 - 1, 39 digits", "Mint", mint_amount(R"("340282366920938463463374607431768211455")"), true,
       mint(addr(kAlice), -60, 60, U128::max())},
      {"2^128", "Mint", mint_amount(R"("340282366920938463463374607431768211456")"), false, {}},
      {"39 digits, a letter among them", "Mint", mint_amount(R"("34028236692093846346337460743176821145x")"), false, {}},
      {"collect of 77 nines, the most digits that always fit 256 bits", "Collect",
       parsed(R"({"amount0Requested":")" + std::string(77, '9') + R"(","amount1Requested":"2","tickLower":-60,"tickUpper":60})"),
       true, {}},
      {"collect of 10^77, 78 digits", "Collect",
       parsed(R"({"amount0Requested":"1)" + std::string(77, '0') + R"(","amount1Requested":"2","tickLower":-60,"tickUpper":60})"),
       true, {}},
      {"collect of 2^256", "Collect",
       parsed(R"({"amount0Requested":"115792089237316195423570985008687907853269984665640564039457584007913129639936",)"
              R"("amount1Requested":"2","tickLower":-60,"tickUpper":60})"),
       false, {}},
      {"hexadecimal without its prefix", "Mint", mint_amount(R"("ff")"), false, {}},
      {"a leading blank", "Mint", mint_amount(R"(" 1")"), false, {}},
      {"a digit beyond ASCII", "Mint", mint_amount("\"1\xd9\xa1\""), false, {}},
      {"a boolean amount", "Mint", mint_amount("true"), false, {}},
      // signed amounts
      {"signed plus one", "Swap", swap_amount(R"("+1")"), true, swap(true, I256(1), U160(1u))},
      {"signed minus zero", "Swap", swap_amount(R"("-0")"), true, swap(true, I256(0), U160(1u))},
      {"signed plus alone", "Swap", swap_amount(R"("+")"), true, swap(true, I256(0), U160(1u))},
      {"signed empty text", "Swap", swap_amount(R"("")"), false, {}},
      {"signed, a sign after the sign", "Swap", swap_amount(R"("+-1")"), false, {}},
      {"signed 19 digits", "Swap", swap_amount(R"("-0000000000000000012")"), true, swap(true, I256(-12), U160(1u))},
      {"signed 20 digits", "Swap", swap_amount(R"("-00000000000000000012")"), true, swap(true, I256(-12), U160(1u))},
      {"lowest 64-bit integer as a JSON number", "Swap", swap_amount("-9223372036854775808"), true,
       swap(true, I256(std::numeric_limits<std::int64_t>::min()), U160(1u))},
      {"highest 64-bit integer as a JSON number", "Swap", swap_amount("9223372036854775807"), true,
       swap(true, I256(std::numeric_limits<std::int64_t>::max()), U160(1u))},
      {"2^64 - 1 as a JSON number, signed", "Swap", swap_amount(u64_max), true, {}},
      {"one below the lowest 64-bit integer", "Swap", swap_amount("-9223372036854775809"), false, {}},
      {"2^64 as signed text", "Swap", swap_amount("\"-" + two64 + "\""), true, {}},
      {"2^255 as signed text", "Swap",
       swap_amount(R"("57896044618658097711785492504343953926634992332820282019728792003956564819968")"), false, {}},
      {"signed hexadecimal", "Swap", swap_amount(R"("0x7fffffffffffffff")"), true,
       swap(true, I256(std::numeric_limits<std::int64_t>::max()), U160(1u))},
      {"signed 20 digits without leading zeros", "Swap", swap_amount(R"("-12345678901234567890")"), true,
       swap(true, -wrapping_cast<I256>(U256(12345678901234567890ull)), U160(1u))},
      {"signed 76 nines, the most digits that always fit", "Swap", swap_amount("\"-" + std::string(76, '9') + "\""), true, {}},
      {"signed 77 nines", "Swap", swap_amount("\"+" + std::string(77, '9') + "\""), false, {}},
      {"-2^255, 77 digits", "Swap",
       swap_amount(R"("-57896044618658097711785492504343953926634992332820282019728792003956564819968")"), true, {}},
      {"2^255 - 1, 77 digits", "Swap",
       swap_amount(R"("+57896044618658097711785492504343953926634992332820282019728792003956564819967")"), true, {}},
      {"a price limit of 20 digits, leading zeros", "Swap",
       parsed(R"({"amountSpecified":1,"zeroForOne":false,"sqrtPriceLimitX96":"00000000000000000001"})"), true,
       swap(false, I256(1), U160(1u))},
      {"signed as a float", "Swap", swap_amount("1.0"), false, {}},
      {"signed with a leading blank", "Swap", swap_amount(R"(" 5")"), false, {}},
      {"signed with a blank after the sign", "Swap", swap_amount(R"("- 5")"), false, {}},
      // price limits
      {"2^160 - 1 as decimal text", "Swap", parsed(R"({"amountSpecified":1,"zeroForOne":false,"sqrtPriceLimitX96":")" + max160 + "\"}"),
       true, swap(false, I256(1), U160::max())},
      {"2^160 as decimal text", "Swap", parsed(R"({"amountSpecified":1,"zeroForOne":false,"sqrtPriceLimitX96":")" + two160 + "\"}"),
       false, {}},
      {"price limit null", "Swap", parsed(R"({"amountSpecified":1,"zeroForOne":false,"sqrtPriceLimitX96":null})"), false, {}},
      // ticks
      {"ticks at the widest a pool allows", "Burn", mint_ticks("-887272", R"("887272")"), true, burn(-887272, 887272, U128(1u))},
      {"ticks at 2^23 - 1 and -2^23 as text", "Burn", mint_ticks(R"("8388607")", R"("-8388608")"), true,
       burn(8388607, -8388608, U128(1u))},
      {"tick 2^23 as text reads as -2^23", "Burn", mint_ticks(R"("8388608")", "60"), true, burn(-8388608, 60, U128(1u))},
      {"tick 2^24 as text", "Burn", mint_ticks(R"("16777216")", "60"), false, {}},
      {"tick -2^23 - 1 as text", "Burn", mint_ticks("60", R"("-8388609")"), false, {}},
      {"tick as a boolean", "Burn", mint_ticks("false", "60"), false, {}},
      {"tick with a leading blank", "Burn", mint_ticks(R"(" 60")", "60"), false, {}},
      // each kind without its last argument
      {"mint without tickUpper", "Mint", parsed(R"({"amount":"1","tickLower":-60})"), false, {}},
      {"burn without tickUpper", "Burn", parsed(R"({"amount":"1","tickLower":-60})"), false, {}},
      {"swap without its limit", "Swap", parsed(R"({"amountSpecified":"1","zeroForOne":true})"), false, {}},
      {"collect without tickUpper", "Collect", parsed(R"({"amount0Requested":"1","amount1Requested":"2","tickLower":-60})"), false, {}},
      {"collect without amount1Requested", "Collect", parsed(R"({"amount0Requested":"1","tickLower":-60,"tickUpper":60})"), false, {}},
      // zeroForOne
      {"zeroForOne as text 1", "Swap", parsed(R"({"amountSpecified":1,"zeroForOne":"1",)" + limit + "}"), false, {}},
      {"zeroForOne null", "Swap", parsed(R"({"amountSpecified":1,"zeroForOne":null,)" + limit + "}"), false, {}},
      {"zeroForOne 1.0", "Swap", parsed(R"({"amountSpecified":1,"zeroForOne":1.0,)" + limit + "}"), false, {}},
      // recipients
      {"recipient in upper-case digits", "Mint", mint_recipient("\"0x" + std::string(40, 'F') + "\""), true,
       mint(all_ff, -60, 60, U128(1u))},
      {"recipient in mixed case without 0x", "Mint", mint_recipient("\"" + std::string(20, 'f') + std::string(20, 'F') + "\""),
       true, mint(all_ff, -60, 60, U128(1u))},
      {"recipient with an escaped digit", "Mint", mint_recipient(R"("0x\u0066)" + std::string(39, 'f') + "\""), true,
       mint(all_ff, -60, 60, U128(1u))},
      {"recipient with a letter beyond ASCII", "Mint", mint_recipient("\"0x" + std::string(38, 'f') + "\xc3\xa9\""), false, {}},
      {"recipient as a number", "Mint", mint_recipient("1"), false, {}},
      {"recipient as empty text", "Mint", mint_recipient(R"("")"), false, {}},
      {"recipient as a YAML plain scalar", "Mint", with_member(mint_amount(R"("1")"), "recipient", yaml_plain("0x" + std::string(40, 'f'))),
       false, {}},
      {"amount as a YAML plain scalar", "Mint", with_member(parsed(R"({"tickLower":-60,"tickUpper":60})"), "amount", yaml_plain("12")),
       false, {}},
      // MessagePack rows
      {"MessagePack mint, amount as a signed 64-bit integer", "Mint",
       from_msgpack("\x83" + mp_str("amount") + "\xd3" + std::string(7, '\0') + "\x05" + mp_str("tickLower") + "\xd0\xc4" +
                    mp_str("tickUpper") + "\x3c"),
       true, mint(addr(kAlice), -60, 60, U128(5u))},
      {"MessagePack swap of the lowest 64-bit amount, signed flag, 2^64 - 1 limit", "Swap",
       from_msgpack("\x83" + mp_str("amountSpecified") + "\xd3\x80" + std::string(7, '\0') + mp_str("zeroForOne") + "\xd0\x01" +
                    mp_str("sqrtPriceLimitX96") + "\xcf" + std::string(8, '\xff')),
       true,
       swap(true, I256(std::numeric_limits<std::int64_t>::min()), U160(std::numeric_limits<std::uint64_t>::max()))},
      {"MessagePack recipient as 20 raw bytes in a str", "Mint",
       from_msgpack("\x84" + mp_str("recipient") + "\xb4" + std::string(20, '\xff') + mp_mint_tail), false,
       mint(all_ff, -60, 60, U128(1u))},
      {"MessagePack recipient as a bin", "Mint",
       from_msgpack("\x84" + mp_str("recipient") + "\xc4\x14" + std::string(20, '\xff') + mp_mint_tail), false,
       mint(all_ff, -60, 60, U128(1u))},
      {"MessagePack recipient as text", "Mint",
       from_msgpack("\x84" + mp_str("recipient") + "\xd9\x2a" + "0x" + std::string(40, 'f') + mp_mint_tail), true,
       mint(all_ff, -60, 60, U128(1u))},
      {"MessagePack amount as a float", "Mint",
       from_msgpack("\x83" + mp_str("amount") + "\xcb\x3f\xf0" + std::string(6, '\0') + mp_str("tickLower") + "\xd0\xc4" +
                    mp_str("tickUpper") + "\x3c"),
       false, {}},
      {"MessagePack key as a bin", "Mint",
       from_msgpack("\x83\xc4\x06" "amount" "\x01" + mp_str("tickLower") + "\xd0\xc4" + mp_str("tickUpper") + "\x3c"), false, {}},
      {"MessagePack negative tick as a positive signed integer", "Burn",
       from_msgpack("\x83" + mp_str("amount") + "\x01" + mp_str("tickLower") + std::string("\xd2\x00\xff\xff\xff", 5) + mp_str("tickUpper") + "\x3c"),
       true, burn(-1, 60, U128(1u))},
  };
  for (const EdgeCase& c : cases) {
    // Completed once, so that all three calls below see the same row. Rows that write their own
    // recipient keep it, and burns stay without one, which the expectations built with burn()
    // count on.
    const serial::Value data = with_recipient(c.call_name, c.data);
    const Result<RawUniswapV3Action, serial::Error> general = through_the_reader(c.call_name, data);
    const Result<RawUniswapV3Action, serial::Error> decoded = decode_pool_call_row(c.call_name, data);
    ASSERT_EQ(decoded.ok(), general.ok()) << c.name;
    if (general.ok()) {
      EXPECT_EQ(decoded.value(), general.value()) << c.name;
    } else {
      // Agreement covers the refusals as well: when the plain road declines a row, the decoder
      // must report what the reader found and not a message of its own.
      EXPECT_EQ(decoded.error().message, general.error().message) << c.name;
      EXPECT_EQ(decoded.error().path, general.error().path) << c.name;
    }
    const std::optional<RawUniswapV3Action> plain = plain_call_action(c.call_name, data);
    EXPECT_EQ(plain.has_value(), c.plain) << c.name;
    if (plain) {
      // Turns the most harmful outcome, a shortcut that accepts what the reader refuses, into a
      // message of its own. It also guards the next line, which opens general.
      ASSERT_TRUE(general.ok()) << c.name << ": the plain road took a row the reader refuses: " << general.error().message;
      EXPECT_EQ(*plain, general.value()) << c.name;
    }
    if (c.expected) {
      // A row with an expected action must be read in the first place. decoded may be opened after
      // this because its success was already found equal to that of general.
      ASSERT_TRUE(general.ok()) << c.name << ": " << general.error().message;
      EXPECT_EQ(serial::to_json_text(decoded.value()), serial::to_json_text(*c.expected)) << c.name;
    }
  }
}

// Decimal texts of every length up to past the widest (signs, leading
// zeros, the bounds of each width, random digits) read to the value and the
// message the integer reader gives, and the plain road takes every one the
// reader takes; a few values are checked against Python's int.
// A recorded limit is never cut to its low 160 bits: 2^160 would become a
// limit of 0. A cache row in either form (and a service's answer, read as
// JSON rows) is refused, saying why.
TEST(PoolCallDecoding, APriceLimitBeyond160BitsIsRefusedFromJsonAndMessagePackRows) {
  const std::string two160 = "1461501637330902918203684832716283019655932542976";  // Python: str(2**160)
  // The message names 20 bytes and 160 bits, so it tells the user which width was exceeded. It
  // must be the same for a JSON and for a MessagePack row.
  const std::string message =
      "invalid value: string \"" + two160 + "\", expected a 20 byte hex string: the value is beyond 160 bits";
  const serial::Value json = parsed(R"({"amountSpecified":1,"zeroForOne":true,"sqrtPriceLimitX96":")" + two160 + "\"}");
  // The limit cannot go through mp_str, which holds fewer than 32 bytes: 2^160 has 49 digits, so
  // it is written as \xd9 with the length byte \x31, which is 49. \xc3 is true and \x01 the amount
  // 1.
  const serial::Value packed = from_msgpack("\x83" + mp_str("amountSpecified") + "\x01" + mp_str("zeroForOne") + "\xc3" +
                                            mp_str("sqrtPriceLimitX96") + "\xd9\x31" + two160);
  // Two encodings times two spellings of the call name make four rows. with_recipient works on a
  // copy, so the two originals can be used again for the second spelling.
  for (const serial::Value* row : {&json, &packed}) {
    for (const char* call : {"Swap", "swap"}) {
      const serial::Value data = with_recipient(call, *row);
      const Result<RawUniswapV3Action, serial::Error> decoded = decode_pool_call_row(call, data);
      ASSERT_FALSE(decoded.ok()) << call;
      EXPECT_EQ(decoded.error().message, message) << call;
      // Checked apart from the decoder's error: a shortcut that cut the limit to 160 bits would
      // return an action here with a limit of 0.
      EXPECT_FALSE(plain_call_action(call, data).has_value()) << call;
    }
  }
}

TEST(PoolCallDecoding, DecimalTextsOfAnyLengthReadAsTheIntegerReaderReadsThem) {
  // With a fixed seed the same texts are drawn on each run, so a text named in a failure can be
  // reproduced.
  Xoshiro256pp rng = Xoshiro256pp::seed_from_u64(72);
  // Gives a number from 0 to n - 1, and n must not be 0. The remainder is not perfectly even,
  // which does not matter for choosing digits and lengths.
  const auto below = [&](std::uint64_t n) { return rng.next_u64() % n; };
  // The bounds come in pairs, the last value that fits and the first that does not. The runs of
  // nines mark where a digit count stops being enough: 38 nines fit 128 bits and 39 do not, 76
  // nines fit a signed 256-bit integer and 77 do not, 77 nines fit an unsigned one and 78 do not.
  std::vector<std::string> texts = {
      "340282366920938463463374607431768211455",                                          // 2^128 - 1
      "340282366920938463463374607431768211456",                                          // 2^128
      "1461501637330902918203684832716283019655932542975",                                // 2^160 - 1
      "1461501637330902918203684832716283019655932542976",                                // 2^160
      "57896044618658097711785492504343953926634992332820282019728792003956564819967",    // 2^255 - 1
      "57896044618658097711785492504343953926634992332820282019728792003956564819968",    // 2^255
      "115792089237316195423570985008687907853269984665640564039457584007913129639935",   // 2^256 - 1
      "115792089237316195423570985008687907853269984665640564039457584007913129639936",   // 2^256
      "10000000000000000000000000000000000000000000000000000000000000000000000000000",    // 10^76
      "100000000000000000000000000000000000000000000000000000000000000000000000000000",   // 10^77
      std::string(38, '9'), std::string(39, '9'), std::string(76, '9'), std::string(77, '9'), std::string(78, '9'),
      std::string(19, '0') + "1", std::string(77, '0'), std::string(78, '0'), "10000000000000000000",
  };
  for (int i = 0; i < 400; ++i) {
    std::string digits;
    // Lengths run from 1 to 80, a little past the 78 digits of 2^256, so texts too wide for any
    // argument are drawn too. The first digit may be 0, which makes the length and the size of the
    // number differ.
    const std::size_t length = 1 + below(80);
    for (std::size_t d = 0; d < length; ++d) digits += static_cast<char>('0' + below(10));
    texts.push_back(std::move(digits));
  }
  // The count is taken before the loop below, which appends to the same vector. Testing against
  // texts.size() instead would chase its own additions and not end.
  const std::size_t bare = texts.size();
  for (std::size_t i = 0; i < bare; ++i) {
    // The signs show the difference between the arguments: "-5" is a valid swap amount but refused
    // as a mint amount. With the 19 fixed and 400 random texts, four variants of each give 419 * 5
    // = 2095 texts.
    texts.push_back("-" + texts[i]);
    texts.push_back("+" + texts[i]);
    texts.push_back("00" + texts[i]);
    texts.push_back("-0" + texts[i]);
  }
  // Puts the text into the argument whose width is to be tested and fills the others with plain
  // valid values, so that the outcome depends on the text alone. Mint stands for 128 bits and Burn
  // for a 24-bit tick.
  const auto row = [](const std::string& call, const std::string& text) {
    const std::string q = "\"" + text + "\"";
    if (call == "Mint") return parsed(R"({"amount":)" + q + R"(,"tickLower":"-60","tickUpper":"60"})");
    if (call == "Swap") return parsed(R"({"amountSpecified":)" + q + R"(,"zeroForOne":true,"sqrtPriceLimitX96":"1"})");
    // The two spellings of one call are used to select two arguments here: "Swap" tests the signed
    // amount and "swap" the 160-bit limit. Treating the names alike in this helper would lose the
    // coverage of one of them.
    if (call == "swap") return parsed(R"({"amountSpecified":"1","zeroForOne":true,"sqrtPriceLimitX96":)" + q + "}");
    if (call == "Burn") return parsed(R"({"amount":"1","tickLower":)" + q + R"(,"tickUpper":"60"})");
    // What remains is Collect, whose first amount is read with 256 bits and saturates at 128. It
    // therefore accepts texts that the mint amount refuses.
    return parsed(R"({"amount0Requested":)" + q + R"(,"amount1Requested":"1","tickLower":"-60","tickUpper":"60"})");
  };
  int read = 0;
  for (const std::string& text : texts) {
    for (const char* call : {"Mint", "Swap", "swap", "Burn", "Collect"}) {
      const serial::Value data = with_recipient(call, row(call, text));
      const Result<RawUniswapV3Action, serial::Error> general = through_the_reader(call, data);
      const Result<RawUniswapV3Action, serial::Error> decoded = decode_pool_call_row(call, data);
      ASSERT_EQ(decoded.ok(), general.ok()) << call << " " << text;
      if (general.ok()) {
        EXPECT_EQ(decoded.value(), general.value()) << call << " " << text;
        ++read;
      } else {
        EXPECT_EQ(decoded.error().message, general.error().message) << call << " " << text;
        EXPECT_EQ(decoded.error().path, general.error().path) << call << " " << text;
      }
      // For these rows the condition is stricter than in the tables above: the plain road must
      // take a row exactly when the reader does, since the text is the one thing that varies and
      // decimal text is a plain form.
      EXPECT_EQ(plain_call_action(call, data).has_value(), general.ok()) << call << " " << text;
    }
  }
  // Guards against a test that passes because nothing was read: if all 2095 * 5 = 10475 rows were
  // refused alike, the comparisons above would still hold.
  EXPECT_GT(read, 1000);

  // Values as Python's int gives them (in hexadecimal, modulo 2^256).
  struct Checked {
    const char* call;
    const char* text;
    const char* hex;
  };
  // Agreement between the roads says nothing about a mistake they share, so these values come from
  // outside. The hexadecimal digits are written without prefix or leading zeros. A negative amount
  // appears as its 256-bit two's complement, so -1 would be 64 letters f.
  const Checked checked[] = {
      {"Mint", "00098216189822537832159", "5530600459cb416df"},
      {"Mint", "00068525871156217028229027273832839600308", "338d9a4c058973c3fe409c0dbd0558b4"},
      {"Swap", "-000538067396390256179026420537823226671320035955",
       "ffffffffffffffffffffffffffe7df4a09b75a587dd653f273a109c44d138d8d"},
      {"Swap", "+000302436410104021295897935965241392139589568847538562700940", "c55955d2d559ec4fa55c06c234ed778d8bf3ce8bd56968c"},
      {"Swap", "-3075201357187534101585348266864703168002144240832633342796612039264887142427",
       "f9337f6a1cf929bd108936b710ff0023c20e14208d7ed17502887fb3061f87e5"},
  };
  for (const Checked& c : checked) {
    const auto decoded = decode_pool_call_row(c.call, with_recipient(c.call, row(c.call, c.text)));
    ASSERT_TRUE(decoded.ok()) << c.text;
    // Stays empty unless the action is a mint or a swap, and the comparison at the end then fails.
    // A Burn or Collect added to the table would need a branch of its own here.
    std::string hex;
    if (const auto* m = std::get_if<RawMint>(&decoded.value())) hex = m->amount.value.to_hex();
    // The signed amount is reinterpreted with the same 256 bits before it is printed, which is
    // what makes a negative value comparable with the table's modulo 2^256 form.
    if (const auto* s = std::get_if<RawSwap>(&decoded.value())) hex = wrapping_cast<U256>(s->amount_specified.value).to_hex();
    EXPECT_EQ(hex, "0x" + std::string(c.hex)) << c.text;
  }
}

// Unlike RowCase, the name and the arguments are part of one text here, so the wrapping itself can
// be malformed: in the wrong order, doubled, missing, or of another type.
struct CallCase {
  const char* name;
  std::string call;  // JSON text of the whole call value
  Expected expected;
};

TEST(PoolCallDecoding, WholeCallValuesReadAsTheAdjacentlyTaggedForm) {
  // The one action that all readable cases must give. The cases differ in how the name and the
  // arguments are wrapped, and the wrapping must leave no trace in the result.
  const RawUniswapV3Action plain = mint(addr(kAlice), -60, 60, U128(1000u));
  // The recipient is written out because these texts go to the reader as they are, without
  // with_recipient.
  const std::string data = R"({"recipient":"0x)" + std::string(kAlice) + R"(","tickLower":-60,"tickUpper":60,"amount":"1000"})";
  // Rows about a bad name mostly carry "data":{}, which lacks all the arguments. That they expect
  // the message about the name shows that the name is settled before the arguments are looked at.
  // The array form has its own length rule: one entry is too few and three are too many, each with
  // a different message.
  const CallCase cases[] = {
      {"data before name, extra keys", R"({"x":1,"data":)" + data + R"(,"y":[],"name":"Mint"})", plain},
      {"name as a one-entry map", R"({"name":{"mint":null},"data":)" + data + "}", plain},
      {"array of name and data", R"(["Mint",)" + data + "]", plain},
      {"array of three", R"(["Mint",)" + data + ",1]", "invalid length 3, expected fewer elements in array"},
      {"array of one", R"(["Mint"])", "invalid length 1, expected adjacently tagged enum UniswapV3PoolCall"},
      {"array with a numeric name", R"([1,{}])", "invalid type: integer `1`, expected variant identifier"},
      {"not an object", "5", "invalid type: integer `5`, expected adjacently tagged enum UniswapV3PoolCall"},
      {"empty name map", R"({"name":{},"data":{}})", "invalid value: map, expected map with a single key"},
      {"name map of two keys", R"({"name":{"Mint":null,"Burn":null},"data":{}})",
       "invalid value: map, expected map with a single key"},
      {"numeric name", R"({"name":5,"data":{}})", "invalid type: integer `5`, expected string or map"},
      {"no name", R"({"data":{}})", "missing field `name`"},
      {"no data", R"({"name":"Mint"})", "missing field `data`"},
      {"name twice", R"({"name":"Mint","data":)" + data + R"(,"name":"Mint"})", "duplicate field `name`"},
  };
  for (const CallCase& c : cases) {
    auto typed = read_pool_call(parsed(c.call));
    // Both arms are turned into the same Result type by name, because the conditional operator
    // needs one common type and a bare err(...) next to an action does not provide it.
    Result<RawUniswapV3Action, serial::Error> got =
        typed.ok() ? Result<RawUniswapV3Action, serial::Error>(pool_call_to_raw_action(typed.value()))
                   : Result<RawUniswapV3Action, serial::Error>(err(typed.error()));
    check(c.name, got, c.expected);
  }
}

// The contract's mint, swap and collect take a recipient and its burn none:
// a recorded Mint, Swap or Collect without one (or with null) is refused as
// a call without its zeroForOne is, on both roads and in JSON and
// MessagePack rows alike, where a Burn without one acts for the address
// derived from "--unknown--" (and for its recipient where it names one).
TEST(PoolCallDecoding, RecipientsAreRequiredOfTheCallsWhoseFunctionTakesOne) {
  EXPECT_EQ(unknown_recipient(), Address(address_bytes_from_name("--unknown--")));
  // Ends in a comma and has no braces, while the argument texts below close the object but do not
  // open it. A row is put together as "{", optionally this piece, and the arguments.
  const std::string alice = R"("recipient":"0x)" + std::string(kAlice) + R"(",)";
  // A null recipient gets a type error, not "missing field": the key is there, and its value is
  // what cannot be read. The JSON and the MessagePack rows share this text.
  const std::string null_recipient =
      "invalid type: null, expected 20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes";
  // Serves the burn rows as well, whose arguments are the same. That makes the comparison direct:
  // the identical object is refused as a mint and read as a burn.
  const std::string mint_args = R"("amount":"1","tickLower":-60,"tickUpper":60})";
  const std::string swap_args = R"("amountSpecified":"5","zeroForOne":true,"sqrtPriceLimitX96":"4295128740"})";
  // The amounts 1 and 7 and the ticks -60 and 60 are those of the collect() expectation further
  // down; changing one side means changing the other.
  const std::string collect_args = R"("amount0Requested":"1","amount1Requested":"7","tickLower":-60,"tickUpper":60})";
  struct Case {
    const char* name;
    const char* call_name;
    serial::Value data;
    Expected expected;
  };
  // The rows with several arguments absent fix the order of the complaints: {} as a swap names
  // recipient, and a mint with just its recipient names amount although both ticks are missing
  // too. In the MessagePack swaps \xc0 is nil, and the map header grows from \x83 to \x84 because
  // a nil recipient still counts as a pair.
  const Case cases[] = {
      {"mint without recipient", "Mint", parsed("{" + mint_args), "missing field `recipient`"},
      {"mint with a null recipient", "mint", parsed(R"({"recipient":null,)" + mint_args), null_recipient},
      {"swap without recipient", "Swap", parsed("{" + swap_args), "missing field `recipient`"},
      {"swap with a null recipient", "swap", parsed(R"({"recipient":null,)" + swap_args), null_recipient},
      {"collect without recipient", "Collect", parsed("{" + collect_args), "missing field `recipient`"},
      {"collect with a null recipient", "collect", parsed(R"({"recipient":null,)" + collect_args), null_recipient},
      // MessagePack maps of the same swap: the same refusals.
      {"MessagePack swap without recipient", "Swap",
       from_msgpack("\x83" + mp_str("amountSpecified") + "\x05" + mp_str("zeroForOne") + "\xc3" +
                    mp_str("sqrtPriceLimitX96") + "\x01"),
       "missing field `recipient`"},
      {"MessagePack swap with a nil recipient", "Swap",
       from_msgpack("\x84" + mp_str("recipient") + "\xc0" + mp_str("amountSpecified") + "\x05" + mp_str("zeroForOne") +
                    "\xc3" + mp_str("sqrtPriceLimitX96") + "\x01"),
       null_recipient},
      // Missing arguments are named in declared order, the recipient first.
      {"swap without anything", "Swap", parsed("{}"), "missing field `recipient`"},
      {"mint named by its recipient alone", "Mint", parsed(R"({"recipient":"0x)" + std::string(kAlice) + R"("})"),
       "missing field `amount`"},
      {"mint of a recipient", "Mint", parsed("{" + alice + mint_args), mint(addr(kAlice), -60, 60, U128(1u))},
      {"swap of a recipient", "Swap", parsed("{" + alice + swap_args),
       RawUniswapV3Action(RawSwap{addr(kAlice), true, {I256(5)}, SimUint<160>{U160(4295128740u)}})},
      {"collect of a recipient", "Collect", parsed("{" + alice + collect_args), collect(U128(1u), U128(7u))},
      {"burn without recipient", "Burn", parsed("{" + mint_args), burn(-60, 60, U128(1u))},
      {"burn with a null recipient", "burn", parsed(R"({"recipient":null,)" + mint_args), burn(-60, 60, U128(1u))},
      {"burn of a recipient", "Burn", parsed("{" + alice + mint_args),
       RawUniswapV3Action(RawBurn{addr(kAlice), ticks(-60, 60), {U128(1u)}, false})},
  };
  for (const Case& c : cases) {
    // The data is passed on without with_recipient, which would supply the very argument whose
    // absence is tested.
    check(c.name, decode_pool_call_row(c.call_name, c.data), c.expected);
    // Repeating the check on the reader alone shows that the rule lives there as well, and is not
    // something the decoder adds in front of it.
    check(std::string(c.name) + " (the reader alone)", through_the_reader(c.call_name, c.data), c.expected);
    const std::optional<RawUniswapV3Action> plain = plain_call_action(c.call_name, c.data);
    // The plain road is held to refusing what must be refused. For rows that are read it may take
    // them or not, as this test leaves that choice open.
    if (std::holds_alternative<std::string>(c.expected)) {
      EXPECT_FALSE(plain.has_value()) << c.name;
    }
  }
}

}  // namespace pool_call_decoding_test
