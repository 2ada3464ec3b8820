// Token whitelists (symbols to positions and back) and the composed-name
// writer of the built-in fields.
#include <gtest/gtest.h>

#include "fields/options.hpp"
#include "fields/whitelist.hpp"
#include "serial/serial.hpp"

using namespace dva;
using namespace dva::fields;

namespace {

// Positions follow the arguments: of({"WETH", "USDC"}) puts WETH at 0 and USDC at 1, and the
// expected indices below rely on that.
Whitelist of(std::initializer_list<const char*> symbols) {
  std::vector<TokenSymbol> s;
  for (const char* x : symbols) s.push_back(TokenSymbol::literal(x));
  return Whitelist(std::move(s));
}

// Writes a comma after each symbol, the last included, so A and B give "A,B," and an empty
// whitelist gives an empty string.
std::string texts(const Whitelist& w) {
  std::string out;
  for (const auto& s : w.symbols()) out += std::string(s.as_str()) + ",";
  return out;
}

}  // namespace

// Duplicates are dropped both within one call and against what is already held. B is still at
// position 1 after the second call, so keys made earlier keep their meaning.
TEST(Whitelist, ExtendAppendsOnlyNewSymbolsAndKeepsPositions) {
  Whitelist w;
  w.extend({TokenSymbol::literal("A"), TokenSymbol::literal("B"), TokenSymbol::literal("A")});
  EXPECT_EQ(texts(w), "A,B,");
  w.extend({TokenSymbol::literal("B"), TokenSymbol::literal("C")});
  EXPECT_EQ(texts(w), "A,B,C,");
  EXPECT_EQ(w.parse_index("B").value().position, 1u);
}

// Matching is case sensitive. parse_index refuses text with a slash by its pattern, before any
// lookup, while parse_pair needs the slash. The base is looked up before the quote, so DAI/FOO,
// where both are unknown, names DAI.
TEST(Whitelist, LookupsOfSymbolsAndPairs) {
  const Whitelist w = of({"WETH", "USDC"});
  struct Case {
    const char* text;
    std::string index;  // parse_index
    std::string pair;   // parse_pair
  } cases[] = {
      {"USDC", "1", "\"USDC\" is not a valid token pair"},
      {"usdc", "Symbol usdc is not allowed here", "\"usdc\" is not a valid token pair"},
      {"WETH/USDC", "[0]: does not match pattern /^[^/]+$/\n", "0/1"},
      {"USDC/WETH", "[0]: does not match pattern /^[^/]+$/\n", "1/0"},
      {"DAI/USDC", "[0]: does not match pattern /^[^/]+$/\n", "Symbol DAI is not allowed here"},
      {"DAI/FOO", "[0]: does not match pattern /^[^/]+$/\n", "Symbol DAI is not allowed here"},
      {"WETH/FOO", "[0]: does not match pattern /^[^/]+$/\n", "Symbol FOO is not allowed here"},
      {"WETH/WETH", "[0]: does not match pattern /^[^/]+$/\n", "Tokens in token pair WETH/WETH cannot be the same"},
  };
  for (const auto& c : cases) {
    auto i = w.parse_index(c.text);
    EXPECT_EQ(i.ok() ? std::to_string(i.value().position) : i.error().message(), c.index) << c.text;
    auto p = w.parse_pair(c.text);
    // Shown as base/quote positions: USDC/WETH gives "1/0", so swapped sides cannot pass
    // unnoticed.
    EXPECT_EQ(p.ok() ? std::to_string(p.value().base.position) + "/" + std::to_string(p.value().quote.position)
                     : p.error().message(),
              c.pair)
        << c.text;
    // Only a parsed pair can be turned back into text, which must equal the input exactly.
    if (p.ok()) {
      EXPECT_EQ(w.pair_text(p.value()).value(), c.text);
    }
  }
  EXPECT_EQ(Whitelist().parse_index("WETH").error().message(), "Symbol WETH is not allowed here");
}

// An index is stored as two elements, the position and a null, and reading requires both: a bare 5
// or [1] is refused.
TEST(Whitelist, StoredForms) {
  EXPECT_EQ(serial::to_json_text(of({"WETH", "USDC"})), R"(["WETH","USDC"])");
  EXPECT_EQ(serial::to_json_text(WhitelistIndex{1}), "[1,null]");
  EXPECT_EQ(serial::to_json_text(TokenIdPair{{0}, {1}}), R"({"base":[0,null],"quote":[1,null]})");
  struct Case {
    const char* json;
    std::string expected;
  } cases[] = {
      {"[1]", "invalid length 1, expected tuple struct WhitelistIndex with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected tuple struct WhitelistIndex with 2 elements at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected tuple struct WhitelistIndex at line 1 column 1"},
      {"[1,null]", "ok"},
  };
  for (const auto& c : cases) {
    auto r = serial::from_json<WhitelistIndex>(c.json);
    EXPECT_EQ(r.ok() ? "ok" : r.error().message, c.expected) << c.json;
  }
  // Fields may come in any order and the unknown x is skipped.
  auto pair = serial::from_json<TokenIdPair>(R"({"quote":[1,null],"x":0,"base":[0,null]})");
  ASSERT_TRUE(pair.ok());
  // The inner parentheses are needed: the preprocessor would otherwise split the macro's argument
  // at the comma between the braces.
  EXPECT_TRUE(pair.value() == (TokenIdPair{{0}, {1}}));
  EXPECT_EQ(serial::from_json<TokenIdPair>(R"({"base":[0,null]})").error().message,
            "missing field `quote` at line 1 column 17");
  auto back = serial::from_json<Whitelist>(R"(["B","A"])");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(texts(back.value()), "B,A,");
}

// Unset options are left out, and with none set the braces go too. Keys are compared as text, so
// "pos" precedes "position", and equal keys stay in the order given, which requires a stable sort.
// Values are copied raw: a quote or brace inside one appears as it is, so such a name need not
// read back.
TEST(ComposedNameWriter, SortsSetOptionsByKeyAndLeavesValuesUnescaped) {
  struct Case {
    const char* what;
    std::string got;
    std::string expected;
  };
  auto write = [](std::initializer_list<std::string_view> parts, std::initializer_list<ComposedNameOption> options) {
    std::string out;
    write_composed_name(out, parts, options);
    return out;
  };
  const Case cases[] = {
      {"no options", write({"dex_spot"}, {}), "dex_spot"},
      {"two parts", write({"a", "b"}, {}), "a.b"},
      {"unset options", write({"total_fees"}, {{"token", std::nullopt}}), "total_fees"},
      {"sorted", write({"n"}, {{"z", "1"}, {"a", "2"}}), "n:{a=\"2\", z=\"1\"}"},
      {"prefix first", write({"n"}, {{"token", "WETH"}, {"position", "p1"}, {"pos", "x"}}),
       "n:{pos=\"x\", position=\"p1\", token=\"WETH\"}"},
      {"equal keys keep order", write({"n"}, {{"k", "2"}, {"k", "1"}}), "n:{k=\"2\", k=\"1\"}"},
      {"unescaped", write({"n"}, {{"position", "a\"}b"}}), "n:{position=\"a\"}b\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}
