// The response envelope read from JSON values: absent and null members,
// service errors and their display, the array form, and address texts.
#include "vediduzo/graphql/envelope.hpp"

#include <gtest/gtest.h>

namespace {

// A query root of one optional member, as every single-record query has.
struct ProbeData {
  // Optional, so a test can tell a `data` object without a `probe` from one that carries a number.
  std::optional<std::int64_t> probe;
};

}  // namespace

// Has to stand before `describe()` below: that definition has no `template<>`, so it compiles only
// once the Codec specialization for ProbeData has been declared.
DVA_SERIAL_RECORD(ProbeData);
const dva::serial::Record<ProbeData>& dva::serial::Codec<ProbeData>::describe() {
  // Built on the first call and shared afterwards, so the returned reference stays valid. The name
  // "Data" reaches the error texts: a refusal test below expects "expected struct Data with 1
  // element", so renaming the record breaks that test.
  static const Record<ProbeData> r = Record<ProbeData>("Data").field("probe", &ProbeData::probe);
  return r;
}

namespace dva::vediduzo::graphql {
namespace {

// Goes through both stages, text to value and value to struct. Bad JSON syntax fails the calling
// test at once, so the error a caller sees in the result comes from the second stage, which is the
// one under test.
Result<Response<ProbeData>, serial::Error> read(std::string_view json) {
  auto v = serial::parse_json(json);
  EXPECT_TRUE(v.ok()) << json;
  return json_value_to_struct<Response<ProbeData>>(std::move(v).value());
}

TEST(GraphqlEnvelope, ReadsAbsentAndNullMembersAsNone) {
  // The third form gives the three members by position instead of by name. The last shows that an
  // unknown member with nested content is skipped and that a filled `extensions` does not disturb
  // the other two.
  const char* empty_forms[] = {"{}", R"({"data":null,"errors":null,"extensions":null})", "[null,null,null]",
                               R"({"other":[1,2],"extensions":{"cost":{"x":1}},"data":null})"};
  for (const char* text : empty_forms) {
    auto r = read(text);
    // Fatal, because the checks below reach into the result through `r->`.
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message;
    EXPECT_FALSE(r->data.has_value()) << text;
    EXPECT_FALSE(r->errors.has_value()) << text;
  }
  auto twice = read(R"({"data":{"probe":1},"data":{"probe":2}})");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->data->probe, 2);  // the last of a repeated member
}

TEST(GraphqlEnvelope, DisplaysServiceErrorsByPathAndFirstLocation) {
  // The display is path, line, column and message joined by colons, with path segments joined by
  // slashes. No path gives "<query>", while an empty path gives an empty text. Missing or empty
  // locations give 0:0, and with two locations 2:5 is shown and 9:1 ignored. Numbers are not
  // range-checked for sense: line -1 is shown as it came.
  struct Case {
    const char* error;
    const char* display;
  } cases[] = {
      {R"({"message":"boom"})", "<query>:0:0: boom"},
      {R"({"message":"boom","path":["tokenInfo",0],"locations":[{"line":2,"column":5},{"line":9,"column":1}]})",
       "tokenInfo/0:2:5: boom"},
      {R"({"message":"boom","path":[]})", ":0:0: boom"},
      {R"({"message":"boom","path":["a",-3,"7"],"locations":[]})", "a/-3/7:0:0: boom"},  // a digit text is a key
      {R"({"message":"boom","locations":[{"line":-1,"column":0,"extra":true}],"extensions":null})", "<query>:-1:0: boom"},
  };
  for (const Case& c : cases) {
    auto r = read(std::string(R"({"errors":[)") + c.error + "]}");
    ASSERT_TRUE(r.ok()) << c.error << ": " << r.error().message;
    // Stops the test before `front()` is called on a list that might be empty.
    ASSERT_EQ(r->errors->size(), 1u);
    EXPECT_EQ(r->errors->front().display(), c.display);
  }
}

TEST(GraphqlEnvelope, RefusesMalformedEnvelopesWithTheReadersText) {
  // The fixed start of the message for a path segment that is neither a key nor an index. The tail
  // in parentheses depends on the value: 2147483648 is an integer, one above the i32 maximum of
  // 2147483647, so the tail speaks of Index, while 1.5, true and null end with Key.
  const std::string untagged = "data did not match any variant of untagged enum PathFragment";
  // Messages are compared whole, so a changed word in the reader fails here. Near pairs are told
  // apart: an absent `message` is a missing field, but a null one is a wrong type; one array
  // element is too short for the three members, and four are too many. A line of 2.0 is refused
  // although its value is whole, because it is written as a floating point number.
  struct Case {
    const char* json;
    std::string message;
  } cases[] = {
      {R"({"errors":[{"path":[]}]})", "missing field `message`"},
      {R"({"errors":[{"message":null}]})", "invalid type: null, expected a string"},
      {R"({"extensions":5})", "invalid type: integer `5`, expected a map"},
      {R"({"errors":[{"message":"m","extensions":5}]})", "invalid type: integer `5`, expected a map"},
      // After the choice's text, the failure of the variant that came
      // closest: one that took the value's kind where there is one.
      {R"({"errors":[{"message":"m","path":[1.5]}]})",
       untagged + " (as Key: invalid type: floating point `1.5`, expected a string)"},
      {R"({"errors":[{"message":"m","path":[true]}]})", untagged + " (as Key: invalid type: boolean `true`, expected a string)"},
      {R"({"errors":[{"message":"m","path":[null]}]})", untagged + " (as Key: invalid type: null, expected a string)"},
      {R"({"errors":[{"message":"m","path":[2147483648]}]})",
       untagged + " (as Index: invalid value: integer `2147483648`, expected i32)"},
      {R"({"errors":[{"message":"m","locations":[{"line":2147483648,"column":1}]}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"errors":[{"message":"m","locations":[{"line":2.0,"column":1}]}]})",
       "invalid type: floating point `2.0`, expected i32"},
      {R"({"errors":{}})", "invalid type: map, expected a sequence"},
      {"[null]", "invalid length 1, expected struct Response with 3 elements"},
      {"[null,null,null,null]", "invalid length 4, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct Response"},
      {R"({"data":[]})", "invalid length 0, expected struct Data with 1 element"},
      // Members are read in name order: the bad `data` comes before the bad `errors`.
      {R"({"errors":7,"data":{"probe":"x"}})", "invalid type: string \"x\", expected i64"},
  };
  for (const Case& c : cases) {
    auto r = read(c.json);
    // Comes before `error()` is read, and names the input that was wrongly accepted.
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
}

TEST(GraphqlAddressText, ReadsPrefixedFortyDigitsAndNamesTheFault) {
  // Exactly 40 hex digits, with both letter cases in the last eight, so that the accepted case
  // also covers mixed case.
  const std::string digits = "00112233445566778899aabbccddeeff0A1b2C3d";
  // The cases fix the order of the checks: prefix, then length, then digits. Only a small "0x"
  // counts as a prefix, and 38 digits are refused even though they make whole bytes. Positions
  // count from zero after the prefix, so 39 good digits and a "g" give position 39. The byte 0xC3
  // is reported as the character U+00C3, which takes the two bytes C3 83 in UTF-8.
  struct Case {
    std::string text;
    std::string message;  // empty: accepted
  } cases[] = {
      {"0x" + digits, ""},
      {"0X" + digits, "input string has an invalid prefix"},
      {digits, "input string has an invalid prefix"},
      {"0", "input string has an invalid prefix"},
      {"", "input string has an invalid prefix"},
      {"0x" + digits.substr(0, 39), "input string has an invalid number of bytes"},
      {"0x" + digits + "0", "input string has an invalid number of bytes"},
      {"0x" + digits.substr(0, 38), "input string has an invalid number of bytes"},
      {"0x" + digits.substr(0, 38) + "zz" + "z", "input string has an invalid number of bytes"},  // length first
      {"0x" + digits.substr(0, 39) + "g", "Invalid byte g at position 39"},
      {"0x" + digits.substr(0, 5) + "\xc3" + digits.substr(0, 34), "Invalid byte \xc3\x83 at position 5"},
  };
  for (const Case& c : cases) {
    auto a = parse_address_text(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(a.ok()) << c.text;
      // Oracle: the lower-case form of the same digits reads the same.
      std::string lower = digits;
      // The cast to unsigned char is needed because `std::tolower` is undefined for negative
      // values other than EOF, and plain char may be signed.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(Address(a.value()).lower_text(), "0x" + lower);
      // An accepted text has no error to compare, so the refusal checks below are passed over.
      continue;
    }
    ASSERT_FALSE(a.ok()) << c.text;
    EXPECT_EQ(a.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace dva::vediduzo::graphql
