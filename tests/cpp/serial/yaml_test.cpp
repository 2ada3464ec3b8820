#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "serial/serial.hpp"
#include "test_types.hpp"

using namespace dva::serial;

namespace yaml_test {

template <class T>
std::string yaml_outcome(std::string_view text) {
  auto r = from_yaml<T>(text);
  return r ? "ok" : r.error().message;
}

template <class T>
std::string json_outcome(std::string_view text) {
  auto r = from_json<T>(text);
  return r ? "ok" : r.error().message;
}

using st::tree_outcome;

struct Opt {
  std::optional<std::string> singleton;
  std::vector<std::string> metrics;
  std::uint64_t n = 0;
};

}  // namespace yaml_test

DVA_SERIAL_RECORD(yaml_test::Opt);
const Record<yaml_test::Opt>& Codec<yaml_test::Opt>::describe() {
  static const Record<yaml_test::Opt> r = Record<yaml_test::Opt>("Config")
                                   .field("singleton", &yaml_test::Opt::singleton)
                                   .field("metrics", &yaml_test::Opt::metrics)
                                   .defaults()
                                   .field("n", &yaml_test::Opt::n)
                                   .defaults();
  return r;
}

namespace yaml_test {

TEST(Yaml, DocumentCount) {
  EXPECT_EQ(yaml_outcome<Opt>(""), "EOF while parsing a value");
  EXPECT_EQ(yaml_outcome<Opt>("# only a comment\n"), "EOF while parsing a value");
  EXPECT_EQ(yaml_outcome<Opt>("n: 1\n---\nn: 2\n"),
            "deserializing from YAML containing more than one document is not supported");
  // An empty document is an empty mapping.
  EXPECT_EQ(yaml_outcome<st::RawIdentifier>("---\n"), "missing field `name`");
  EXPECT_EQ(yaml_outcome<Opt>("---\n"), "ok");
}

TEST(Yaml, ScalarsResolveByWhatIsAsked) {
  auto r = from_yaml<st::RawIdentifier>("name: 1\noptions: []\nposition: 0x10\n");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().name, "1");
  EXPECT_EQ(r.value().position, 16u);
  EXPECT_EQ(yaml_outcome<st::RawIdentifier>("name: a\noptions: []\nposition: '3'\n"),
            "invalid type: string \"3\", expected u64");
  EXPECT_EQ(yaml_outcome<st::RawIdentifier>("name: a\noptions: []\nposition: 1.5\n"),
            "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(yaml_outcome<st::RawIdentifier>("name: a\noptions: []\nposition: 012\n"),
            "invalid type: string \"012\", expected u64");
  EXPECT_EQ(yaml_outcome<st::RawIdentifier>("name: a\noptions: []\nposition: -1\n"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(yaml_outcome<st::RawIdentifier>("name: a\noptions: []\nposition: ~\n"),
            "invalid type: unit value, expected u64");
  EXPECT_EQ(yaml_outcome<st::RawIdentifier>("- a\n- []\n- 3\n"),
            "invalid type: sequence, expected struct RawIdentifier");
}

TEST(Yaml, IntegersBeyond64BitsKeepTheirDigitsAsJsonDoes) {
  struct Case {
    const char* yaml;
    const char* json;  // the same number as JSON writes it
  } cases[] = {
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"+100000000000000000001", "100000000000000000001"},  // the sign is no digit
      {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455"},
  };
  for (const Case& c : cases) {
    auto y = from_yaml<Value>(c.yaml);
    auto j = from_json<Value>(c.json);
    ASSERT_TRUE(y.ok() && j.ok()) << c.yaml;
    EXPECT_TRUE(y.value().flags() & Value::kNumberText) << c.yaml;
    EXPECT_EQ(y.value(), j.value()) << c.yaml;
    EXPECT_EQ(to_json(y.value()), c.json) << c.yaml;
  }
  // Other forms stay as they were: a float with an exponent or a point, and
  // digits with a leading zero as text.
  EXPECT_EQ(to_json(from_yaml<Value>("100000000000000000000.0").value()), "1e20");
  EXPECT_EQ(to_json(from_yaml<Value>("0100000000000000000000").value()), "\"0100000000000000000000\"");
  EXPECT_EQ(yaml_outcome<st::RawIdentifier>("name: a\noptions: []\nposition: 18446744073709551616\n"),
            st::tree_outcome<st::RawIdentifier>(R"({"name": "a", "options": [], "position": 18446744073709551616})"));
}

TEST(Yaml, IntegersBeyond64BitsAreRefusedAsTheIntegersWritten) {
  // The digits as written (Python's int() of the text is the oracle: these
  // are the integers 2^64, -(2^63) - 1 and 10^100); YAML and JSON alike, a
  // long one cut short as every value in a message is.
  const std::string googol = "1" + std::string(100, '0');
  const struct {
    std::string text;
    std::string found;
  } cases[] = {
      {"18446744073709551616", "integer `18446744073709551616`"},
      {"-9223372036854775809", "integer `-9223372036854775809`"},
      {googol, "integer `10000000000000000000\u2026" + std::string(20, '0') + " (101 digits)`"},
  };
  for (const auto& c : cases) {
    const std::string i32 = "invalid value: " + c.found + ", expected i32";
    const std::string u64 = "invalid value: " + c.found + ", expected u64";
    EXPECT_EQ(yaml_outcome<std::int32_t>(c.text), i32) << c.text;
    EXPECT_EQ(tree_outcome<std::int32_t>(c.text), i32) << c.text;
    EXPECT_EQ(yaml_outcome<st::RawIdentifier>("name: a\noptions: []\nposition: " + c.text + "\n"), u64) << c.text;
    EXPECT_EQ(json_outcome<st::RawIdentifier>(R"({"name": "a", "options": [], "position": )" + c.text + "}"),
              u64 + " at line 1 column " + std::to_string(41 + c.text.size()))
        << c.text;
  }
}

// Digits beyond a double's range (10^400 here) stand for an infinity of
// their sign where a float is read from them, never for the 0 a failed
// conversion leaves.
TEST(Yaml, IntegersBeyondADoublesRangeReadAsAnInfinityOfTheirSign) {
  const std::string big = "1" + std::string(400, '0');
  for (const std::string& text : {big, "-" + big}) {
    auto y = from_yaml<Value>(text);
    ASSERT_TRUE(y.ok()) << text;
    EXPECT_TRUE(y.value().flags() & Value::kNumberText);
    EXPECT_EQ(y.value().as_float(), text[0] == '-' ? -HUGE_VAL : HUGE_VAL);
  }
  EXPECT_EQ(from_yaml<Value>("1" + std::string(300, '0')).value().as_float(), 1e300);
}

TEST(Yaml, NullsAndEmptyLists) {
  for (const char* null_text : {"", "~", "null", "Null", "NULL", "!!null x"}) {
    auto r = from_yaml<Opt>(std::string("singleton: ") + null_text + "\n");
    ASSERT_TRUE(r.ok()) << null_text;
    EXPECT_FALSE(r.value().singleton.has_value()) << null_text;
  }
  auto q = from_yaml<Opt>("singleton: 'null'\n");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q.value().singleton.value(), "null");
  EXPECT_EQ(from_yaml<Opt>("singleton: ~\nmetrics:\n").value().metrics.size(), 0u);
  EXPECT_EQ(yaml_outcome<Opt>("metrics: ~\n"), "invalid type: unit value, expected a sequence");
  EXPECT_EQ(yaml_outcome<Opt>("metrics: [a, b, c]\nn: 3\n"), "ok");
}

TEST(Yaml, SameMessagesAsParsedJson) {
  const char* pairs[][2] = {
      {R"({"version":"x","common":{"numeraire":"usd"}})", "version: x\ncommon:\n  numeraire: usd\n"},
      {R"({"common":{"numeraire":"usd"}})", "common:\n  numeraire: usd\n"},
      {R"({"simulation_environment":{"seed":1}})", "simulation_environment:\n  seed: 1\n"},
      {R"({"common":{"numeraire":"usd"},"simulation_environment":{"seed":1},"note":1})",
       "common: {numeraire: usd}\nsimulation_environment: {seed: 1}\nnote: 1\n"},
      {R"({"common":{"numeraire":"usd"},"agents":null,"simulation_environment":{"seed":1}})",
       "common: {numeraire: usd}\nagents: null\nsimulation_environment: {seed: 1}\n"},
      {R"({"common":{"numeraire":5},"simulation_environment":{"seed":1}})",
       "common: {numeraire: 5}\nsimulation_environment: {seed: 1}\n"},
  };
  for (const auto& p : pairs) {
    std::string j = tree_outcome<st::Root>(p[0]);
    std::string y = yaml_outcome<st::Root>(p[1]);
    if (std::string(p[1]).find("numeraire: 5") != std::string::npos) {
      // A YAML plain scalar asked for as text is text.
      EXPECT_EQ(y, "ok");
      continue;
    }
    EXPECT_EQ(j, y) << p[1];
  }
  EXPECT_EQ(yaml_outcome<st::Stored>("type: Scaled\nvalue: '1'\n"), "ok");
  EXPECT_EQ(yaml_outcome<st::Stored>("type: 1\nvalue: '1'\n"), "unknown variant `1`, expected `Scaled` or `Unscaled`");
  EXPECT_EQ(yaml_outcome<st::Expr>("Add: [1, 2]\n"), "ok");
  EXPECT_EQ(yaml_outcome<st::Expr>("Positional\n"), "ok");
  EXPECT_EQ(yaml_outcome<st::Strategy>("hold\n"), "unknown variant `hold`, expected `hodl` or `long_token`");
}

// n opening brackets around the item and n closing ones.
std::string nested(int n, const std::string& item) { return std::string(n, '[') + item + std::string(n, ']'); }

// name: &name [*prev, ...] with ten aliases of prev.
std::string tenfold(const std::string& name, const std::string& prev) {
  std::string s = name + ": &" + name + " [*" + prev;
  for (int i = 1; i < 10; ++i) s += ", *" + prev;
  return s + "]\n";
}

// a2 holds 1,111 nodes made of aliases, then "copies" aliases it n times.
std::string aliased_hundreds(int n) {
  std::string s = "a0: &a0 [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n" + tenfold("a1", "a0") + tenfold("a2", "a1") + "copies: [";
  for (int i = 0; i < n; ++i) s += i ? ", *a2" : "*a2";
  return s + "]\n";
}

TEST(Yaml, AnchorsAndAliasesCopyTheAnchoredNode) {
  auto v = parse_yaml("a: &m [x, y]\nb: *m\nc: &s text\nd: [*s, *m]\n");
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(v.value().member(1), v.value().member(0));
  EXPECT_EQ(v.value().member(3), parse_yaml("[text, [x, y]]").value());
  // An anchor named again stands for its latest node from there on.
  auto again = parse_yaml("- &a 1\n- *a\n- &a 2\n- *a\n");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), parse_yaml("[1, 1, 2, 2]").value());

  // Each text against the same text with its aliases written out: anchors
  // deep among siblings, in containers closed before, named again around
  // aliases of their former node, beside a repeated key and a merge key.
  struct Case {
    const char* name;
    const char* text;
    const char* written_out;
  } cases[] = {
      {"an anchor deep among siblings", "x: [0, {k: [1, &n [a, [b]], 2]}, 3]\ny: *n\n",
       "x: [0, {k: [1, [a, [b]], 2]}, 3]\ny: [a, [b]]\n"},
      {"anchors in containers closed before", "- [0, &p [p]]\n- [1, 2, &q [q]]\n- [*p, [*q, *p]]\n",
       "- [0, [p]]\n- [1, 2, [q]]\n- [[p], [[q], [p]]]\n"},
      {"an anchor named again around aliases of its former node", "- &a [1]\n- &a [*a, [*a]]\n- *a\n",
       "- [1]\n- [[1], [[1]]]\n- [[1], [[1]]]\n"},
      {"an anchor under a key given twice", "a: &k [1]\na: [2]\nb: *k\n", "a: [1]\na: [2]\nb: [1]\n"},
      {"an alias under a merge key", "base: &b {x: 1}\nd: {<<: *b, y: 2}\n", "base: {x: 1}\nd: {<<: {x: 1}, y: 2}\n"},
  };
  for (const Case& c : cases) {
    auto r = parse_yaml(c.text);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.value(), parse_yaml(c.written_out).value()) << c.name;
  }
}

TEST(Yaml, AnchorsAliasesAndLimits) {
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) laughs += tenfold(std::string(1, c), std::string(1, static_cast<char>(c - 1)));

  // Chained anchors, each nesting 120 levels around an alias of the one
  // before: the text never nests deeper than 121, the copies would nest
  // 36,000 levels.
  std::string chained = "a0: &a0 " + nested(120, "0") + "\n";
  for (int i = 1; i < 300; ++i)
    chained += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " " + nested(120, "*a" + std::to_string(i - 1)) + "\n";

  std::string zeros = "zeros: [0";
  for (int i = 0; i < 25000; ++i) zeros += ",0";
  zeros += "]\n";
  std::string long_text = "t: &t " + std::string(1000, 'x') + "\ncopies: [*t";
  for (int i = 0; i < 2000; ++i) long_text += ",*t";
  long_text += "]\n";

  // 50 KB of zeros, then a 1,000-byte text aliased so that the copies take
  // about `share` of what 8 bytes per byte of text plus 256 KiB allow.
  const auto copies_of_allowance = [&zeros](double share) {
    const std::string head = zeros + "t: &t " + std::string(1000, 'x') + "\ncopies: [*t]\n";
    const double copy = sizeof(Value) + 1001.0;
    const auto n = static_cast<int>(share * (8.0 * static_cast<double>(head.size()) + 256 * 1024) / (copy - 8.0 * 3 * share));
    std::string s = head.substr(0, head.size() - 2);
    for (int i = 1; i < n; ++i) s += ",*t";
    return s + "]\n";
  };

  const std::string deep127 = nested(127, "");
  struct Case {
    const char* name;
    std::string text;
    std::string outcome;  // "ok" or the message
  } cases[] = {
      {"alias to an unknown anchor", "metrics: &m [a, b]\nsingleton: *x\n", "unknown anchor at line 2 column 12"},
      {"nesting 128 levels", nested(128, ""), "ok"},
      {"nesting 129 levels", nested(129, ""), "recursion limit exceeded at line 1 column 129"},
      {"an alias reaching 128 levels", "- &a " + deep127 + "\n- *a\n", "ok"},
      {"an alias reaching 129 levels", "- &a " + deep127 + "\n- [*a]\n", "recursion limit exceeded at line 2 column 4"},
      {"an alias whose deepest item comes first", "- &a [" + nested(126, "") + ", 0]\n- [*a]\n",
       "recursion limit exceeded at line 2 column 4"},
      {"an alias inside its own anchor", "- &a [*a]\n", "unknown anchor at line 1 column 7"},
      {"chained anchors nesting aliases deeper than the text", chained, "recursion limit exceeded at line 2 column 129"},
      {"aliases of aliases, ten to a level", laughs, "repetition limit exceeded"},
      {"a small text copying within the floor", aliased_hundreds(3), "ok"},
      {"a small text copying beyond the floor", aliased_hundreds(6), "repetition limit exceeded"},
      // Each alias costs the memory of its copy, not the nodes: 2 MB of text
      // copies from a text of 10 KB.
      {"a long text aliased many times", long_text, "repetition limit exceeded"},
      // Cheap nodes written out buy no licence for copies: 50 KB of "0,"
      // do not pay for 100 copies of 1,111 nodes.
      {"zeros beside aliases copying far more than the text", zeros + aliased_hundreds(100),
       "repetition limit exceeded"},
      {"zeros beside aliases copying within the text's allowance", zeros + aliased_hundreds(10), "ok"},
      {"copies of 0.95 times the allowance", copies_of_allowance(0.95), "ok"},
      {"copies of 1.05 times the allowance", copies_of_allowance(1.05), "repetition limit exceeded"},
  };
  for (const Case& c : cases) {
    // Read as a free value: the tree, then its conversion to the JSON form.
    auto r = from_yaml<Value>(c.text);
    EXPECT_EQ(r ? "ok" : r.error().message, c.outcome) << c.name;
  }
}

TEST(Yaml, ParserErrorsCarryPositions) {
  auto r = parse_yaml("a: [1, 2\nb: 3\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "did not find expected ',' or ']' at line 2 column 2, while parsing a flow sequence at line 1 column 4");
  auto t = parse_yaml("a: b: c\n");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message, "mapping values are not allowed in this context at line 1 column 5");
  // A fault later in the document does not hide an earlier one.
  EXPECT_EQ(yaml_outcome<st::RawIdentifier>("name: [1]\noptions: [\n"), "invalid type: sequence, expected a string");
}

TEST(Yaml, BufferedIntegerKeysNamePositions) {
  // Values held back for a flattened or tagged choice keep their plain keys
  // typed: an integer names a field by its position.
  const std::string head = "common: {numeraire: usd}\nsimulation_environment: ";
  auto r = from_yaml<st::Root>(head + "{0: 5}\n");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(std::get<st::SimEnv>(r.value().env).seed, 5u);
  EXPECT_EQ(yaml_outcome<st::Root>(head + "{1: 5}\n"), "invalid value: integer `1`, expected field index 0 <= i < 1");
  EXPECT_EQ(yaml_outcome<st::Root>(head + "{true: 5}\n"), "invalid type: boolean `true`, expected field identifier");
  EXPECT_EQ(yaml_outcome<st::Root>(head + "{'1': 5}\n"), "unknown field `1`, expected `seed`");
  // Where unknown keys are skipped, so is a position past the last field.
  auto s = from_yaml<st::Stored>("type: Scaled\n0: abc\n");
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(std::get<st::Scaled>(s.value()).value, "abc");
  EXPECT_EQ(yaml_outcome<st::Stored>("type: Scaled\n3: abc\nvalue: x\n"), "ok");
  // Read straight from YAML text, every key is text.
  EXPECT_EQ(yaml_outcome<st::WithDefaults>("0: a\n"), "unknown field `0`, expected one of `name`, `count`, `tags`");

  // A one-key map held back names its variant by position as well.
  const ReadContext buffered{Source::Buffered, {}, NullText::UnitValue, false};
  auto variant = [&](std::string_view text) {
    Value tree = parse_yaml(text).value();
    st::Expr e;
    Status st = Codec<st::Expr>::read(Decoder(tree, buffered), e);
    return st ? to_json_text(e) : st.error().message;
  };
  EXPECT_EQ(variant("{2: [1, 2]}"), R"({"Add":[1,2]})");
  EXPECT_EQ(variant("{Add: [1, 2]}"), R"({"Add":[1,2]})");
  EXPECT_EQ(variant("{9: null}"), "invalid value: integer `9`, expected variant index 0 <= i < 4");
  EXPECT_EQ(variant("{~: null}"), "invalid type: unit value, expected variant identifier");
  // A bare scalar names a variant only as text.
  EXPECT_EQ(variant("Positional"), R"("Positional")");
  EXPECT_EQ(variant("'0'"), "unknown variant `0`, expected one of `Positional`, `Literal`, `Add`, `Span`");
  EXPECT_EQ(variant("0"), "invalid type: integer `0`, expected string or map");
}

}  // namespace yaml_test
