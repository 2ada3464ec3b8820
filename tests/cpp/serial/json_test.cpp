#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "serial/encode.hpp"
#include "serial/json.hpp"
#include "serial/msgpack.hpp"
#include "serial/serial.hpp"
#include "serial/yaml.hpp"
#include "test_support.hpp"

using namespace dva::serial;

namespace json_test {

std::string syntax_error(std::string_view text) {
  auto r = parse_json(text);
  return r ? "ok" : r.error().message;
}

struct SyntaxCase {
  const char* text;
  const char* message;
};

TEST(JsonSyntax, ErrorTextsAndPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"null x", "trailing characters at line 1 column 6"},
      {"[1] [2]", "trailing characters at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},  // an escape cut short
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7 (\\uDC00 is the second half of a "
                        "character, whose first half, an escape of D800 to DBFF, does not come before it)"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8 (\\uD800 is the first half of a character, "
                        "whose second half, an escape of DC00 to DFFF, does not follow)"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13 (\\uD800 is the first half "
                              "of a character, whose second half, an escape of DC00 to DFFF, does not follow)"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      // Byte sequences that UTF-8 forbids, each refused at the string's end.
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 4"},          // overlong, two bytes
      {"\"\xe0\x80\xaf\"", "invalid unicode code point at line 1 column 5"},      // overlong, three bytes
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},      // a surrogate, U+D800
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // beyond U+10FFFF
      {"\"aaaaaaa\xff\"", "invalid unicode code point at line 1 column 10"},      // within a run of eight bytes
      {"\"\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[\n  1,\n  ]", "trailing comma at line 3 column 3"},
      {"{\n\"a\": tru\n}", "expected ident at line 3 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(syntax_error(c.text), c.message) << c.text;
}

TEST(JsonSyntax, RecursionLimit) {
  // 127 levels are read; opening the 128th fails at its bracket.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json(nested(127)).ok());
  EXPECT_EQ(syntax_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  // An object counts as a level like an array.
  EXPECT_TRUE(parse_json("{\"a\":" + nested(126) + "}").ok());
  EXPECT_EQ(syntax_error("{\"a\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 132");
  // Far deeper input is refused without exhausting the stack.
  std::string huge(1000000, '[');
  EXPECT_EQ(syntax_error(huge), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonWriter, ReadableFormRefusesWhatTheReaderWouldRefuse) {
  // Values nested n arrays deep, written and read back with the same limit.
  auto nested = [](int n) {
    Value v = Value::array();
    for (int i = 1; i < n; ++i) {
      std::vector<Value> items;
      items.push_back(std::move(v));
      v = Value::array(std::move(items));
    }
    return v;
  };
  for (int n : {1, 126, 127, 128, 300}) {
    auto text = to_json_text_readable(nested(n));
    bool readable = parse_json(to_json(nested(n))).ok();
    EXPECT_EQ(text.ok(), readable) << n;
    if (text) {
      EXPECT_EQ(*text, to_json(nested(n))) << n;
    } else {
      EXPECT_EQ(text.error().message, "recursion limit exceeded: the document nests " + std::to_string(n) +
                                          " levels, the reader at most 127");
    }
  }
}

TEST(JsonNumbers, Classification) {
  auto k = [](std::string_view t) { return parse_json(t).value(); };
  EXPECT_EQ(k("18446744073709551615").kind(), Kind::UInt);
  EXPECT_EQ(k("-9223372036854775808").kind(), Kind::Int);
  EXPECT_EQ(k("-9223372036854775808").as_int(), INT64_MIN);
  EXPECT_EQ(k("-0").kind(), Kind::Float);
  EXPECT_TRUE(std::signbit(k("-0").as_float()));
  Value big = k("18446744073709551616");
  EXPECT_EQ(big.kind(), Kind::Float);
  EXPECT_EQ(big.as_float(), 18446744073709551616.0);
  EXPECT_EQ(to_json(big), "18446744073709551616");
  Value low = k("-9223372036854775809");
  EXPECT_EQ(low.kind(), Kind::Float);
  EXPECT_EQ(low.as_float(), -9223372036854775808.0);
  EXPECT_EQ(to_json(low), "-9223372036854775809");
  EXPECT_EQ(to_json(k("-0")), "-0.0");
  // The digits survive every way of writing a tree.
  std::string through_encoder;
  JsonEncoder je(through_encoder);
  encode_value(je, k("[18446744073709551616,1]"));
  EXPECT_EQ(through_encoder, "[18446744073709551616,1]");
  EXPECT_EQ(k("0.1").as_float(), 0.1);
  EXPECT_EQ(k("1e-400").as_float(), 0.0);
  // Below the smallest float, a negative number keeps its sign (as Python's
  // json.loads("-1e-400") gives -0.0).
  EXPECT_TRUE(std::signbit(k("-1e-400").as_float()));
  EXPECT_FALSE(std::signbit(k("1e-400").as_float()));
  EXPECT_EQ(k("2.2250738585072011e-308").as_float(), 2.2250738585072011e-308);
}

// Each escape gives the bytes of its character in UTF-8 (the values Python's
// json.loads gives, encoded).
TEST(JsonStrings, EscapesGiveTheirCharacters) {
  struct Case {
    const char* text;
    std::string value;
  };
  const Case cases[] = {
      {R"("\"\\\/")", "\"\\/"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u00e9\u00C9")", "\xc3\xa9\xc3\x89"},
      {R"("\u20AC")", "\xe2\x82\xac"},
      {R"("\ud83d\ude00\uD83D\uDE00")", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},  // a pair either case
      {R"("\udbff\udfff")", "\xf4\x8f\xbf\xbf"},                              // U+10FFFF
  };
  for (const Case& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message;
    EXPECT_EQ(v.value().text(), c.value) << c.text;
  }
}

TEST(JsonWriter, CompactAndPrettyRoundTrip) {
  const char* compact =
      R"({"b":[1,-2,1.5,1e16,1.5e-7,"x\"\\\n\u0001é"],"a":{},"c":[],"d":null,"e":true,"f":{"g":[[]]}})";
  Value v = parse_json(compact).value();
  EXPECT_EQ(to_json(v), compact);
  const char* pretty =
      "{\n  \"b\": [\n    1,\n    -2,\n    1.5,\n    1e16,\n    1.5e-7,\n    \"x\\\"\\\\\\n\\u0001é\"\n  ],\n"
      "  \"a\": {},\n  \"c\": [],\n  \"d\": null,\n  \"e\": true,\n  \"f\": {\n    \"g\": [\n      []\n    ]\n  }\n}";
  EXPECT_EQ(to_json(v, Layout::Pretty), pretty);
  EXPECT_EQ(to_json(parse_json(pretty).value()), compact);
}

TEST(JsonWriter, NonFiniteFloatsAreNull) {
  Value a = Value::array({Value::floating(NAN), Value::floating(INFINITY), Value::floating(2.0)});
  EXPECT_EQ(to_json(a), "[null,null,2.0]");
}

// Keys that are not texts (read from MessagePack or YAML) are written as the
// text of their compact JSON form; keys nested inside such a key stay unquoted
// there, so the output grows with the tree rather than doubling per level.
// The tree writer and the encoder of free values agree on every form.
TEST(JsonWriter, KeysThatAreNotTextsKeepTheOutputProportionalToTheTree) {
  using dva::test_support::unhex;
  struct Case {
    const char* name;
    const char* msgpack;
    const char* json;
  };
  const Case cases[] = {
      {"integer key", "81 01 c0", R"({"1":null})"},
      {"negative integer key", "81 ff c0", R"({"-1":null})"},
      {"boolean key", "81 c3 01", R"({"true":1})"},
      {"nil key", "81 c0 01", R"({"null":1})"},
      {"float key", "81 cb 3ff8000000000000 01", R"({"1.5":1})"},
      {"array key", "81 92 01 02 c0", R"({"[1,2]":null})"},
      {"map key with text inside", "81 81 a1 61 a3 78 22 79 01", R"({"{\"a\":\"x\\\"y\"}":1})"},
      {"map key inside a map key", "81 81 81 a1 61 01 02 03", R"({"{{\"a\":1}:2}":3})"},
      {"map key inside an array key", "81 91 81 91 01 02 03", R"({"[{[1]:2}]":3})"},
  };
  for (const Case& c : cases) {
    auto v = parse_msgpack(unhex(c.msgpack));
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().message;
    EXPECT_EQ(to_json(v.value()), c.json) << c.name;
    EXPECT_EQ(to_json_text(v.value()), c.json) << c.name;
  }
  // YAML's complex keys take the same forms (plain scalars keep their text).
  auto yaml = parse_yaml("? {? [1, a]: 2}\n: 3\n");
  ASSERT_TRUE(yaml.ok()) << yaml.error().message;
  EXPECT_EQ(to_json(yaml.value()), R"({"{[\"1\",\"a\"]:\"2\"}":"3"})");
  // Maps as keys of maps as keys, 27 and 40 deep (56 and 82 bytes): each
  // level adds a few bytes of output, and the output is one JSON object.
  for (std::size_t depth : {27u, 40u}) {
    std::string bytes = std::string(depth, '\x81') + '\xa0' + std::string(depth, '\xc0');
    auto v = parse_msgpack(bytes);
    ASSERT_TRUE(v.ok()) << v.error().message;
    std::string out = to_json(v.value());
    EXPECT_LE(out.size(), 12 * depth) << depth;
    // Pretty: the outer member on its own line; the key's text stays compact.
    EXPECT_EQ(to_json(v.value(), Layout::Pretty).size(), out.size() + 5) << depth;
    EXPECT_LE(to_json_text(v.value()).size(), 12 * depth) << depth;
    auto back = parse_json(out);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->key(0).text(), json_key_text(v.value().key(0)));
  }
}

TEST(JsonTree, DuplicatesKeptInOrderAndCanonicalForm) {
  Value v = parse_json(R"({"b":1,"a":2,"b":3})").value();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v.find("b")->as_uint(), 3u);
  canonicalize_object(v, true);
  EXPECT_EQ(to_json(v), R"({"a":2,"b":3})");
}

TEST(JsonTree, TruncatedTreeKeepsWhatWasRead) {
  JsonDocument doc = parse_json_document(R"({"a":[1,2,{"b":)");
  ASSERT_EQ(doc.root.kind(), Kind::Object);
  EXPECT_TRUE(doc.root.truncated());
  ASSERT_NE(doc.root.first_error(), nullptr);
  EXPECT_EQ(doc.root.first_error()->text(), "EOF while parsing a value at line 1 column 15");
}

// A tree's kinds, spans and cuts: containers as "[@begin-end" (with "~"
// when truncated) and their entries, scalars as their JSON text, an error
// as "!" and its message, each followed by its span.
std::string shape(const Value& v) {
  const bool object = v.kind() == Kind::Object;
  const bool container = object || v.kind() == Kind::Array;
  std::string out = v.is_error() ? "!" + v.text() : container ? std::string(object ? "{" : "[") : to_json(v);
  out.append("@").append(std::to_string(v.begin())).append("-").append(std::to_string(v.end()));
  if (!container) return out;
  if (v.truncated()) out += '~';
  for (const Value& c : v.children()) out.append(" ").append(shape(c));
  return out.append(object ? "}" : "]");
}

TEST(JsonTree, AFaultAtDepthCutsEveryOpenContainerThere) {
  // Spans counted by hand: every open container spans from its bracket to
  // where the fault stopped the reader, and ends in what it read, the
  // innermost in the error; one closed before keeps its own.
  const SyntaxCase cases[] = {
      {R"([[1,{"a" 2}]])",  // a colon missing inside an object inside arrays
       "[@0-9~ [@1-9~ 1@2-3 {@4-9~ \"a\"@5-8 !expected `:` at line 1 column 10@9-9}]]"},
      {R"({"a":[[1,]]})",  // a trailing comma two arrays down an object
       "{@0-9~ \"a\"@1-4 [@5-9~ [@6-9~ 1@7-8 !trailing comma at line 1 column 10@9-9]]}"},
      {R"([{"a":{1:2}}])", "[@0-7~ {@1-7~ \"a\"@2-5 {@6-7~ !key must be a string at line 1 column 8@7-7}}]"},
      // A key that breaks off leaves nothing of itself before the fault.
      {R"([{"a":1,"b\q":2}])", "[@0-12~ {@1-12~ \"a\"@2-5 1@6-7 !invalid escape at line 1 column 12@12-12}]"},
      {"[[[tru]]]", "[@0-7~ [@1-7~ [@2-7~ !expected ident at line 1 column 7@7-7]]]"},
      {R"({"a":{"b":tru}})", "{@0-14~ \"a\"@1-4 {@5-14~ \"b\"@6-9 !expected ident at line 1 column 14@14-14}}"},
      {R"([{"a":[1,2)", "[@0-10~ {@1-10~ \"a\"@2-5 [@6-10~ 1@7-8 2@9-10 !EOF while parsing a list at line 1 column 10@10-10]}]"},
      {"[[1],[2,x]]", "[@0-8~ [@1-4 1@2-3] [@5-8~ 2@6-7 !expected value at line 1 column 9@8-8]]"},
  };
  for (const auto& c : cases) {
    const JsonDocument doc = parse_json_document(c.text);
    EXPECT_EQ(shape(doc.root), c.message) << c.text;
    // The cursor stops at the same fault.
    JsonCursor cursor(c.text);
    EXPECT_FALSE(cursor.skip()) << c.text;
    ASSERT_NE(doc.root.first_error(), nullptr) << c.text;
    EXPECT_EQ(cursor.failure(), doc.root.first_error()->text()) << c.text;
  }
}

// The reader gathers the entries of the containers open at one time in
// blocks of 1,048,576 entries. Here an array holds a block and more, the
// array inside it opens past that block's end and reaches into a third, and
// the object inside that opens in the third: each container must get back
// exactly its entries, in order. Oracle: the compact writer gives the text.
TEST(JsonTree, ContainersAcrossTheReadersBlocksKeepTheirEntries) {
  std::string text = "[";
  auto digits = [&](int n, int salt) {
    for (int i = 0; i < n; ++i) {
      text += static_cast<char>('0' + (i * 7 + salt) % 10);
      text += ',';
    }
  };
  digits(1'050'000, 1);
  text += '[';
  digits(1'100'000, 2);
  text += "{\"k\":[";
  digits(5, 3);
  text += "\"x\"],\"j\":{}}],\"end\"]";
  auto v = parse_json(text);
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(v.value().size(), 1'050'002u);
  EXPECT_EQ(v.value().children()[1'050'000].size(), 1'100'001u);
  EXPECT_TRUE(to_json(v.value()) == text);
}

}  // namespace json_test
