// Stored forms of the core value types, read and written through the
// serialisation layer.
#include <gtest/gtest.h>

#include "base/cut_short.hpp"
#include "core/codecs.hpp"
#include "core/number_codecs.hpp"
#include "serial/serial.hpp"

namespace dva {
namespace codecs_test {

using serial::Codec;
using serial::Value;

// Reads T from JSON text with the positions of the JSON reader.
template <class T>
Result<T, serial::Error> json_parse(std::string_view text) {
  // The root is used without a look at the parse outcome, so callers pass well-formed JSON; the
  // errors under test come from the codec, not from the syntax.
  auto doc = serial::parse_json_document(text);
  // The context carries the original text along with its source, which is what lets an error end
  // in a line and column.
  serial::ReadContext ctx{serial::Source::JsonText, text, serial::NullText::UnitValue};
  serial::Decoder d(doc.root, ctx);
  return Codec<T>::parse(d);
}


TEST(CoreCodecs, NamesAreStrings) {
  EXPECT_EQ(json_parse<Identifier>("\"pool_a\"")->as_str(), "pool_a");
  EXPECT_EQ(json_parse<Identifier>("5").error().message, "invalid type: integer `5`, expected a string at line 1 column 1");
  // The column is that of the value's last character: the quoted name is 8 characters long, so its
  // closing quote is at column 8.
  EXPECT_EQ(json_parse<Identifier>("\"9lives\"").error().message,
            "\"9lives\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ at line 1 column 8");
  EXPECT_EQ(serial::to_json_text(Identifier::literal("pool_a")), "\"pool_a\"");

  // All letters are capitals, so a codec that lowered or checksummed the address on the way
  // through would change the text written back.
  std::string upper = "0x" + std::string(40, 'A');
  auto ia = json_parse<IdentifierOrAddress>("\"" + upper + "\"");
  ASSERT_TRUE(ia.ok());
  EXPECT_TRUE(ia->is_address());
  EXPECT_EQ(serial::to_json_text(ia.value()), "\"" + upper + "\"");
  // Comparing rfind(..., 0) with 0 asks whether the message starts with this text, leaving the
  // position at its end free. The input starts with a digit, so it is no identifier either, and
  // the address rule is the one reported.
  EXPECT_EQ(json_parse<IdentifierOrAddress>("\"0x12\"").error().message.rfind(
                "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)", 0),
            0u);
  EXPECT_EQ(json_parse<WrittenAddress>("\"0x12\"").error().message.rfind("The address 0x12 should be", 0), 0u);
  EXPECT_EQ(json_parse<TokenSymbolPair>("\"ETH/ETH\"").error().message.rfind(
                "Tokens in token pair ETH/ETH cannot be the same", 0),
            0u);
  EXPECT_EQ(serial::to_json_text(TokenSymbolPair::parse("ETH/USDC").value()), "\"ETH/USDC\"");
  // A slash separates the two sides of a pair, so a symbol holding one could not be told apart
  // from a pair.
  EXPECT_EQ(json_parse<TokenSymbol>("\"a/b\"").error().message.rfind("\"a/b\" does not match pattern /^[^/]+$/", 0),
            0u);
  // A pair whose side breaks the symbol's rule: the text, then the rule.
  EXPECT_EQ(json_parse<TokenSymbolPair>("\"/USDC\"").error().message.rfind(
                "\"/USDC\" does not match pattern /^[^/]+$/", 0),
            0u);
}

TEST(CoreCodecs, ArcStrRoundTripsAndRefusesNonText) {
  ArcStr s("hello");
  std::string j = serial::to_json_text(s);
  EXPECT_EQ(j, "\"hello\"");
  auto back = serial::from_json<ArcStr>(j);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), s);
  EXPECT_EQ(serial::from_json<ArcStr>("12").error().message, "invalid type: integer `12`, expected a string at line 1 column 2");
  // In MessagePack 0xc4 opens a byte array and the next byte is its length. Such an array is
  // accepted as text when its bytes are valid UTF-8; 0xff 0xfe below is not, and is refused as a
  // byte array.
  auto mp = serial::from_msgpack<ArcStr>(std::string("\xc4\x02hi", 4));
  ASSERT_TRUE(mp.ok()) << mp.error().message;
  EXPECT_EQ(mp->as_str(), "hi");
  EXPECT_EQ(serial::from_msgpack<ArcStr>(std::string("\xc4\x02\xff\xfe", 4)).error().message,
            "invalid value: byte array, expected a string");
  EXPECT_TRUE(serial::from_json<ArcStr>("\"\"")->is_static());
  // 0x91 opens an array of one element and 0xa2 a two-byte string. The codec unwraps a one-element
  // array around the text, so an empty array fails on its length and not on its type.
  EXPECT_EQ(serial::from_msgpack<ArcStr>(std::string("\x91\xa2ok", 4))->as_str(), "ok");
  EXPECT_EQ(serial::from_msgpack<ArcStr>(std::string("\x90", 1)).error().message,
            "invalid length 0, expected tuple struct ArcStr with 1 element");
}

// Numbers and strings both read as decimals. A quoted 12.50 keeps its trailing zero, underscores
// between digits are dropped, NaN is matched in either case shown, and an exponent is worked out,
// so 1e3 becomes 1000.
TEST(CoreCodecs, DecimalForms) {
  struct Case {
    const char* json;
    const char* text;  // nullptr: error
  } cases[] = {
      {"12", "12"},          {"-7", "-7"},       {"0.1", "0.1"},      {"\"12.50\"", "12.50"},
      {"\"1_000.5\"", "1000.5"}, {"\"NaN\"", "NaN"}, {"\"nan\"", "NaN"}, {"1e3", "1000"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto r = serial::from_json<Decimal>(c.json);
    // The assertion stops the test on a refusal, because the next line reads the value through r.
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().message;
    EXPECT_EQ(r->to_string(), c.text) << c.json;
  }
  EXPECT_EQ(serial::from_json<Decimal>("true").error().message,
            "invalid type: boolean `true`, expected a Decimal type representing a fixed-point number at line 1 column 4");
  EXPECT_EQ(serial::from_json<Decimal>("\"abc\"").error().message,
            "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number at line 1 "
            "column 5");
  EXPECT_FALSE(serial::from_json<Decimal>("null").ok());
  EXPECT_FALSE(serial::from_json<Decimal>("[1]").ok());
  // Decimals are written as JSON strings, which keeps their scale and gives NaN a form, since JSON
  // has no number for it.
  EXPECT_EQ(serial::to_json_text(Decimal::parse("12.5").value()), "\"12.5\"");
  EXPECT_EQ(serial::to_json_text(Decimal::nan()), "\"NaN\"");
  // The parts are the digits, the scale and the sign flag: 150 with scale 2 is 1.50, and the final
  // zero must survive writing.
  EXPECT_EQ(serial::to_json_text(*Decimal::from_parts(150, 2, false)), "\"1.50\"");
  auto y = serial::from_yaml<Decimal>("12.5\n");
  ASSERT_TRUE(y.ok()) << y.error().message;
  EXPECT_EQ(y->to_string(), "12.5");
  // The unquoted YAML text follows the same underscore rule as the quoted JSON text above.
  EXPECT_EQ(serial::from_yaml<Decimal>("1_000\n")->to_string(), "1000");
  // 0xd0 announces a signed byte, and 0xc4 is 196, which as a signed byte is 196 - 256 = -60.
  auto mp = serial::from_msgpack<Decimal>(std::string("\xd0\xc4", 2));  // int8 -60
  ASSERT_TRUE(mp.ok());
  EXPECT_EQ(mp->to_string(), "-60");
}

// A price process's number is one the decimal holds, in every form: the
// largest, 2^96 - 1 (Python: 2**96 - 1 == 79228162514264337593543950335),
// reads exactly; one past it, NaN, or one not 0 that reads as 0 cut to 28
// places, is refused in JSON and YAML alike, a number shown as a pool's
// fee_tier is (digits as written, a float in its shortest digits), however
// long.
TEST(CoreCodecs, ProcessAmountsAreNumbersADecimalHolds) {
  // This tail is shared by the refusals that the process amount itself makes. Refusals by the JSON
  // reader or by the plain decimal codec do not carry it.
  const std::string rule = ": a price process takes the numbers a decimal holds";
  // The largest double is about 1.8e308, so 400 nines lie beyond it. The message shows them
  // through cut_short, which keeps it readable however long the input is.
  const std::string long_digits(400, '9');
  // A row gives one expectation for both formats, and in_json overrides it only where the JSON
  // reader refuses the text before the amount's own rule is reached. For example, .inf is a YAML
  // float but no JSON value.
  struct Case {
    std::string written;
    std::string expected;  // the decimal read, or the refusal before its place
    std::string in_json = {};  // where JSON text refuses it otherwise
  } cases[] = {
      {"2300", "2300"},
      {"-0.5", "-0.5"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"-79228162514264337593543950335", "-79228162514264337593543950335"},
      {"79228162514264337593543950336",
       "written as 79228162514264337593543950336, beyond the 28 digits a decimal holds" + rule},
      {"-99999999999999999999999999999",
       "written as -99999999999999999999999999999, beyond the 28 digits a decimal holds" + rule},
      {"1e30", "written as 1e30, beyond the 28 digits a decimal holds" + rule},
      {"1.0e+30", "written as 1e30, beyond the 28 digits a decimal holds" + rule},
      // Past a double's range, JSON text refuses the number itself.
      {long_digits, "written as " + cut_short(long_digits) + ", beyond the 28 digits a decimal holds" + rule,
       "number out of range"},
      {"\"nan\"", "NaN is no number" + rule},
      {"\"1e30\"", "written as 1e30, beyond the 28 digits a decimal holds" + rule},
      {"\"12abc\"", "invalid value: string \"12abc\", expected a Decimal type representing a fixed-point number"},
      {"null", "null is no number" + rule},
      // Past a double's range, YAML's own forms are refused as written.
      {"1e400", "written as 1e400, beyond the 28 digits a decimal holds" + rule, "number out of range"},
      {".inf", "written as .inf, beyond the 28 digits a decimal holds" + rule, "expected value"},
      {"-.inf", "written as -.inf, beyond the 28 digits a decimal holds" + rule, "invalid number"},
      // Digits past the 28th place are cut toward zero (Python:
      // Decimal(t).quantize(Decimal("1e-28"), ROUND_DOWN)); a float through
      // its shortest digits.
      {"\"0.00049999999999999999999999999999\"", "0.0004999999999999999999999999"},
      {"\"-1.99999999999999999999999999999\"", "-1.9999999999999999999999999999"},
      {"1.5e-28", "0.0000000000000000000000000001"},
      {"-1.6e-28", "-0.0000000000000000000000000001"},
      {"1e-28", "0.0000000000000000000000000001"},
      // Not 0, but 0 once cut: refused, however written.
      {"1e-29", "written as 1e-29, which reads as 0 at the 28 places a decimal holds" + rule},
      {"\"-9e-29\"", "written as -9e-29, which reads as 0 at the 28 places a decimal holds" + rule},
      {"5e-324", "written as 5e-324, which reads as 0 at the 28 places a decimal holds" + rule},
      {"1e-400", "written as 1e-400, which reads as 0 at the 28 places a decimal holds" + rule},
      // A zero is 0, whatever its sign.
      {"-0.0", "0"},
      {"\"-0\"", "0"},
      {"0e-400", "0"},
  };
  for (const auto& c : cases) {
    for (const bool yaml : {false, true}) {
      // Both formats read the same characters; YAML only gets a closing line break.
      auto r = yaml ? serial::from_yaml<ProcessAmount>(c.written + "\n") : serial::from_json<ProcessAmount>(c.written);
      // An empty in_json means that JSON must behave just as YAML does.
      const std::string& expected = yaml || c.in_json.empty() ? c.expected : c.in_json;
      // The outcome picks the comparison, yet a wrong outcome still fails: a number read where a
      // refusal was expected does not equal the message, and a refusal where a number was expected
      // does not start with its digits.
      if (r.ok()) {
        EXPECT_EQ(r->value.to_string(), expected) << c.written << (yaml ? " (YAML)" : " (JSON)");
      } else {
        // Only the start is compared, because the place appended to the message differs between
        // the formats.
        EXPECT_TRUE(r.error().message.starts_with(expected))
            << c.written << (yaml ? " (YAML)" : " (JSON)") << ": " << r.error().message;
      }
    }
  }
}

TEST(CoreCodecs, TypedAmounts) {
  // The unit is part of the C++ type here, but the stored form still names it in a type field, so
  // a reader can check it.
  TypedDecimal<Unscaled> t{Decimal::parse("12.5").value()};
  EXPECT_EQ(serial::to_json_text(t), "{\"type\":\"Unscaled\",\"value\":\"12.5\"}");
  // The value comes before the tag, so the reader cannot rely on seeing the unit first.
  auto back = serial::from_json<TypedDecimal<Unscaled>>("{\"value\":\"3\",\"type\":\"Unscaled\"}");
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->inner.to_string(), "3");
  // The value alone would read well; the refusal comes from the tag not matching the unit that the
  // C++ type demands.
  auto scaled = serial::from_json<TypedDecimal<Unscaled>>("{\"type\":\"Scaled\",\"value\":5}");
  ASSERT_FALSE(scaled.ok());
  EXPECT_EQ(scaled.error().message.rfind("expected Unscaled, found Scaled", 0), 0u);
  // Reading from an already parsed tree adds no line and column, so this message can be compared
  // whole, unlike the one above.
  auto unknown = serial::from_value<SerializedDecimal>(
      serial::parse_json_document("{\"type\":\"Other\",\"value\":5}").root);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "unknown variant `Other`, expected `Scaled` or `Unscaled`");
  // The array rows show the positional form: the first element is the tag and the rest are the
  // variant's fields. ["Scaled"] therefore leaves 0 elements where 1 is needed, and the length is
  // reported without the tag.
  struct Case {
    const char* json;
    const char* error;
  } bad[] = {
      {"5", "invalid type: integer `5`, expected internally tagged enum SerializedDecimal"},
      {R"({"type":"Scaled"})", "missing field `value`"},
      {R"({"value":"1"})", "missing field `type`"},
      {R"(["Scaled"])", "invalid length 0, expected struct variant SerializedDecimal::Scaled with 1 element"},
      {R"(["Unscaled"])", "invalid length 0, expected struct variant SerializedDecimal::Unscaled with 1 element"},
  };
  for (const auto& c : bad)
    EXPECT_EQ(serial::from_value<SerializedDecimal>(serial::parse_json_document(c.json).root).error().message, c.error)
        << c.json;
  // SerializedDecimal keeps the unit as a run-time field, so one type reads both tags and must
  // write back the one it read.
  auto s = serial::from_json<SerializedDecimal>("{\"type\":\"Scaled\",\"value\":\"7\"}");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->unit, SerializedDecimal::Unit::Scaled);
  EXPECT_EQ(serial::to_json_text(s.value()), "{\"type\":\"Scaled\",\"value\":\"7\"}");
}

TEST(CoreCodecs, AddressReadingRules) {
  std::string digits = "00112233445566778899aabbccddeeff00112233";
  Address20 want{};
  // The expected bytes are worked out without the codec: pair i = 1 is "11", or 17, which is also
  // the second number in the array rows below.
  for (int i = 0; i < 20; ++i) want[i] = static_cast<std::uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  // An address may be a hex string or an array of exactly 20 numbers from 0 to 255. The array rows
  // try 19 and 21 elements, then 256 as a last element, which is one past what a byte holds. The
  // string rows expect the messages of Address::parse_hex unchanged.
  struct Case {
    std::string json;
    std::string error;  // empty: reads want
  } cases[] = {
      {"\"0x" + digits + "\"", ""},
      {"\"" + digits + "\"", ""},
      {"\"0x00112233445566778899AABBCCDDEEFF00112233\"", ""},
      {"\"0X" + digits + "\"", "invalid string length"},
      {"\"0x" + digits.substr(1) + "\"", "odd number of digits"},
      {"\"0x" + digits.substr(2) + "\"", "invalid string length"},
      {"\"0x001g" + digits.substr(4) + "\"", "invalid character 'g' at position 3"},
      {"5", "invalid type: integer `5`, expected 20 bytes, represented as a hex string of length 40, an array of u8, "
            "or raw bytes"},
      {"[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255,0,17,34,51]", ""},
      {"[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255,0,17,34]",
       "invalid length 19, expected exactly 20 bytes"},
      {"[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255,0,17,34,51,1]",
       "invalid length 21, expected exactly 20 bytes"},
      {"[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255,0,17,34,256]",
       "invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) {
    // Going through a parsed tree keeps positions out of the messages, so the errors can be
    // compared exactly.
    auto r = serial::from_value<Address>(serial::parse_json_document(c.json).root);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().message;
      EXPECT_EQ(r->bytes(), want) << c.json;
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error().message, c.error) << c.json;
    }
  }
  Address a(want);
  EXPECT_EQ(serial::to_json_text(a), "\"0x" + digits + "\"");
  // MessagePack stores the raw bytes, while JSON stores lower-case hex with its prefix, so the two
  // stored forms differ in kind and not just in size.
  std::string mp = serial::to_msgpack(a);
  EXPECT_EQ(mp.size(), 22u);  // bin 8 header, length, 20 bytes
  EXPECT_EQ(serial::from_msgpack<Address>(mp)->bytes(), want);
  // A byte array of the wrong length is refused by the slice conversion, so its message differs
  // from the one for a number array of the wrong length.
  EXPECT_EQ(serial::from_msgpack<Address>(std::string("\xc4\x03xyz", 5)).error().message,
            "could not convert slice to array");
  // YAML is read by the same rules: plain numbers, booleans and null are no text.
  const std::string kInvalidType = ", expected 20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes";
  // Without quotes this text looks like a hexadecimal integer, so the codec has to take it as
  // written and not as a number.
  EXPECT_EQ(serial::from_yaml<Address>("0x" + digits + "\n")->bytes(), want);
  EXPECT_EQ(serial::from_yaml<Address>(digits + "\n")->bytes(), want);
  EXPECT_EQ(serial::from_yaml<Address>("5\n").error().message, "invalid type: integer `5`" + kInvalidType);
  EXPECT_EQ(serial::from_yaml<Address>("true\n").error().message, "invalid type: boolean `true`" + kInvalidType);
  // The quotes turn 5 into a string, so it reaches the hex rules and fails for its single digit,
  // whereas the bare 5 above is refused as an integer.
  EXPECT_EQ(serial::from_yaml<Address>("'5'\n").error().message, "odd number of digits");
}

TEST(CoreCodecs, RawIdentifierRecord) {
  // Fields may come in any order, and an unknown one such as extra is passed over.
  auto a = serial::from_json<RawIdentifier>(R"({"position": 3, "name": "a.b", "options": [], "extra": 1})");
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->name, "a.b");
  EXPECT_EQ(a->position, 3u);
  // Both options and position are absent; the error names options, the earlier of the two in the
  // record's order.
  auto missing = serial::from_value<RawIdentifier>(serial::parse_json_document(R"({"name": "a"})").root);
  EXPECT_EQ(missing.error().message, "missing field `options`");
  // A record also reads from an array, whose elements must follow the order name, options,
  // position.
  auto arr = serial::from_json<RawIdentifier>(R"(["a", [], 3])");
  ASSERT_TRUE(arr.ok());
  auto short_arr = serial::from_value<RawIdentifier>(serial::parse_json_document(R"(["a", []])").root);
  EXPECT_EQ(short_arr.error().message, "invalid length 2, expected struct RawIdentifier with 3 elements");
  // Options are a list of pairs, so their order is kept. This one mixes a positional option with a
  // named one to cover both kinds of name.
  RawIdentifier r{"m", {{OptionName::positional(), OptionValue::string("x")}, {OptionName::named("k"), OptionValue::string("1")}}, 7};
  std::string j = serial::to_json_text(r);
  // An option name without data is written as a bare string and one with data as an object with a
  // single key, so the first pair starts with "Positional" and the second with {"Named":"k"}.
  EXPECT_EQ(j, R"({"name":"m","options":[["Positional",{"String":"x"}],[{"Named":"k"},{"String":"1"}]],"position":7})");
  // The same record goes through a value tree, JSON text and MessagePack in turn, so a failure
  // here tells which form loses something.
  EXPECT_EQ(serial::from_value<RawIdentifier>(serial::to_value(r)).value(), r);
  EXPECT_EQ(serial::from_json<RawIdentifier>(j).value(), r);
  EXPECT_EQ(serial::from_msgpack<RawIdentifier>(serial::to_msgpack(r)).value(), r);
  // An option without its value is refused, not filled in with a default.
  auto bad_entry = serial::from_value<RawIdentifier>(
      serial::parse_json_document(R"({"name":"m","options":[["Positional"]],"position":0})").root);
  EXPECT_EQ(bad_entry.error().message, "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(r.debug(),
            "RawIdentifier { name: \"m\", options: [(Positional, String(\"x\")), (Named(\"k\"), String(\"1\"))], "
            "position: 7 }");
  // A repeated field is an error, so neither name silently wins. It is reported ahead of the
  // missing options and position, which this text lacks too.
  auto dup = serial::from_value<RawIdentifier>(serial::parse_json_document(R"({"name":"a","name":"b"})").root);
  EXPECT_EQ(dup.error().message, "duplicate field `name`");
}

}  // namespace codecs_test
}  // namespace dva
