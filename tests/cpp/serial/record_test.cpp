/*
 * Checks how records, enumerations and maps are read from JSON and written back, mostly through
 * tables that pair a text with "ok" or the exact error message, column included. The outcome
 * helper reads the text directly, while tree_outcome gives the messages of the reader that works
 * on a built value, which carry no position. Because whole messages are compared, a change of
 * wording or of the place where a reader stops breaks these tests. The later sections describe
 * types of their own, and for that the test namespace is closed and reopened around each
 * description.
 */
#include <gtest/gtest.h>

#include <string>

#include "serial/serial.hpp"
#include "test_types.hpp"

using namespace dva::serial;

namespace record_test {

// Gives the message of the failure, or "ok" with the value thrown away; tests that need the value
// call from_json themselves.
template <class T>
std::string outcome(std::string_view json) {
  auto r = from_json<T>(json);
  return r ? "ok" : r.error().message;
}

using st::tree_outcome;

struct Case {
  const char* text;
  std::string message;
};

// The text is ignored and the line is always 1, so this suits only texts without a line break.
// Columns count from 1.
std::string col(std::string_view, std::size_t c) { return " at line 1 column " + std::to_string(c); }

TEST(RecordJson, RawIdentifierTable) {
  // Arrays are read in the order name, options, position. A scalar of the wrong type is placed at
  // its last character, as "x" at column 3, but a wrong container just before its bracket: the
  // options brace stands at 23 and is reported at 22. Once three elements are read, a comma
  // followed by a blank or a bracket is a trailing comma, while a comma that ends the text counts
  // as trailing characters.
  const Case cases[] = {
      {R"({"position": 3, "name": "a.b", "options": [], "extra": 1})", "ok"},
      {R"({"name": "a"})", "missing field `options` at line 1 column 13"},
      {R"(["a", [], 3])", "ok"},
      {R"(["a", []])", "invalid length 2, expected struct RawIdentifier with 3 elements at line 1 column 9"},
      {R"(["a", [], 3, 4])", "trailing characters at line 1 column 14"},
      {R"(["a", [], 3,])", "trailing comma at line 1 column 13"},
      {R"(["a", [], 3, ])", "trailing comma at line 1 column 14"},
      {R"(["a", [], 3)", "EOF while parsing a list at line 1 column 11"},
      {R"(["a", [], 3,)", "trailing characters at line 1 column 12"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {"5", "invalid type: integer `5`, expected struct RawIdentifier at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct RawIdentifier at line 1 column 3"},
      // Quotes, backslashes and control characters are escaped in the found text.
      {"\"q\\\"\\\\\\n\\t\\u0000\\u0001\\u007f\xc2\x85\xc2\xa0\"",
       "invalid type: string \"q\\\"\\\\\\n\\t\\0\\u{1}\\u{7f}\\u{85}\xc2\xa0\", expected struct RawIdentifier at line 1 column 33"},
      // So are format characters (zero width space, soft hyphen).
      {R"("a\u200bb\u00adc")", "invalid type: string \"a\\u{200b}b\\u{ad}c\", expected struct RawIdentifier at line 1 column 17"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","options":[["x"]],"position":1})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 28"},
      {R"({"name":"a","options":[],"position":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 38"},
      {R"({"name":"a","options":[],"position":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 39"},
      {R"({"name":"a","options":[],"position":1e16})",
       "invalid type: floating point `10000000000000000.0`, expected u64 at line 1 column 40"},
      {R"({"name":"a","options":{},"position":1})", "invalid type: map, expected a sequence at line 1 column 22"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      // The first fault in document order wins, even before a syntax error.
      {R"({"name":5, "options": [)", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","options":[],"position":1} x)", "trailing characters at line 1 column 40"},
      {R"({"name":"a","options":[],"position":1,"extra":[1,)", "EOF while parsing a value at line 1 column 49"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<st::RawIdentifier>(c.text), c.message) << c.text;
}

TEST(RecordJson, RawIdentifierRoundTrip) {
  // The members come in another order than the record's and with one unknown key; writing restores
  // the declared order and the unknown key is gone.
  auto r = from_json<st::RawIdentifier>(R"({"position": 3, "name": "a.b", "options": [["k","v"]], "extra": 1})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_json_text(r.value()), R"({"name":"a.b","options":[["k","v"]],"position":3})");
  EXPECT_EQ(to_json_text(r.value(), Layout::Pretty),
            "{\n  \"name\": \"a.b\",\n  \"options\": [\n    [\n      \"k\",\n      \"v\"\n    ]\n  ],\n"
            "  \"position\": 3\n}");
}

TEST(RecordJson, UnitEnum) {
  EXPECT_EQ(outcome<st::Strategy>(R"("hodl")"), "ok");
  EXPECT_EQ(outcome<st::Strategy>(R"("hold")"),
            "unknown variant `hold`, expected `hodl` or `long_token` at line 1 column 6");
  // Read straight from text, a number cannot begin a unit variant and is refused as syntax; read
  // from a tree, the same number is named by its type.
  EXPECT_EQ(outcome<st::Strategy>("5"), "expected value at line 1 column 1");
  EXPECT_EQ(tree_outcome<st::Strategy>("5"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(to_json_text(st::Strategy::LongToken), R"("long_token")");
}

TEST(RecordJson, ExternallyTaggedTable) {
  // A payload's shape must match its variant: a bare name or null serves only the unit variant,
  // and a struct variant takes an object or an array in field order. In {"Add":[1,2,3]} the reader
  // wants the closing bracket after two elements, so the fault is at the 3, column 13. After the
  // one key's value the object must close, so a second key is refused at column 14, the end of
  // "a".
  const Case cases[] = {
      {R"("Positional")", "ok"},
      {R"({"Positional":null})", "ok"},
      {R"({"Literal":"1"})", "ok"},
      {R"({"Add":[1,2]})", "ok"},
      {R"({"Span":{"begin":1,"end":2}})", "ok"},
      {R"({"Span":[1,2]})", "ok"},
      // Raised after the name was read, with no place of its own (see below).
      {R"("Literal")", "invalid type: unit variant, expected newtype variant"},
      {R"("Add")", "invalid type: unit variant, expected tuple variant"},
      {R"({"Add":[1]})", "invalid length 1, expected tuple variant NumExpr::Add with 2 elements at line 1 column 10"},
      {R"({"Add":[1,2,3]})", "trailing characters at line 1 column 13"},
      {R"({"Add":5})", "invalid type: integer `5`, expected tuple variant NumExpr::Add at line 1 column 8"},
      {R"({"add":1})",
       "unknown variant `add`, expected one of `Positional`, `Literal`, `Add`, `Span` at line 1 column 6"},
      {R"({"Span":{"begin":1}})", "missing field `end` at line 1 column 19"},
      {R"({"Span":[1]})", "invalid length 1, expected struct variant NumExpr::Span with 2 elements at line 1 column 11"},
      {R"({"Span":1})", "invalid type: integer `1`, expected struct variant NumExpr::Span at line 1 column 9"},
      {R"({"Positional":1})", "invalid type: integer `1`, expected unit at line 1 column 15"},
      {R"({"Literal":"a","Add":[1,2]})", "expected value at line 1 column 14"},
      {"{}", "expected value at line 1 column 2"},
      {"[1]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<st::Expr>(c.text), c.message) << c.text;
  // The tree reader has the whole value before it and can count, so it names the number of keys or
  // of elements where the text reader stops at the first one too many.
  EXPECT_EQ(tree_outcome<st::Expr>(R"({"Literal":"a","Add":[1,2]})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(tree_outcome<st::Expr>(R"({"Add":[1,2,3]})"), "invalid length 3, expected fewer elements in array");
}

TEST(RecordJson, ExternallyTaggedWriting) {
  // The unit variant is written as a bare name, the others as an object with the variant's name as
  // its one key. Which name is used follows from the alternative the variant holds.
  EXPECT_EQ(to_json_text(st::Expr{dva::Unit{}}), R"("Positional")");
  EXPECT_EQ(to_json_text(st::Expr{std::string("1")}), R"({"Literal":"1"})");
  EXPECT_EQ(to_json_text(st::Expr{std::tuple<std::uint64_t, std::uint64_t>{1, 2}}), R"({"Add":[1,2]})");
  EXPECT_EQ(to_json_text(st::Expr{st::Window{1, 2}}), R"({"Span":{"begin":1,"end":2}})");
}

TEST(RecordJson, InternallyTaggedTable) {
  // The tag may stand anywhere in an object but must be first in an array. The array's length is
  // counted without it: ["Scaled","1","2"] has length 2 where 1 element is expected. A second tag
  // is a duplicate, reported at the end of its key, column 23.
  const Case cases[] = {
      {R"({"type":"Unscaled","value":"12.5"})", "ok"},
      {R"({"value":"1","type":"Scaled"})", "ok"},
      {R"({"type":"Scaled","value":"1","x":[1,2]})", "ok"},
      {R"(["Scaled","1"])", "ok"},
      {R"({"type":"scaled","value":"1"})",
       "unknown variant `scaled`, expected `Scaled` or `Unscaled` at line 1 column 16"},
      {R"({"value":"1"})", "missing field `type` at line 1 column 13"},
      {"[]", "missing field `type` at line 1 column 2"},
      // What follows the tag is read from the buffered value: no position.
      {R"({"type":"Scaled"})", "missing field `value`"},
      {R"({"type":"Scaled","value":5})", "invalid type: integer `5`, expected a string"},
      {R"(["Scaled","1","2"])", "invalid length 2, expected 1 element in sequence"},
      {"5", "invalid type: integer `5`, expected internally tagged enum SerializedDecimal at line 1 column 1"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":"Scaled","type":"Scaled","value":"1"})", "duplicate field `type` at line 1 column 23"},
      // The whole value is taken in before the tag is looked at.
      {R"({"type":"nope","value":[)", "EOF while parsing a list at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<st::Stored>(c.text), c.message) << c.text;
  // The tag is written first, ahead of the payload's own members.
  EXPECT_EQ(to_json_text(st::Stored{st::Unscaled{"12.5"}}), R"({"type":"Unscaled","value":"12.5"})");
}

TEST(RecordJson, Untagged) {
  EXPECT_EQ(outcome<st::UintParser>("5"), "ok");
  // Index 1 shows that the text was refused as a number and went on to the next alternative.
  EXPECT_EQ(std::get<1>(from_json<st::UintParser>(R"("abc")").value()), "abc");
  // The closest variant's failure follows the fixed text.
  EXPECT_EQ(outcome<st::UintParser>("true"), "data did not match any variant of untagged enum UintParser (as Number: invalid type: boolean `true`, expected u64)");
  EXPECT_EQ(tree_outcome<st::UintParser>("true"), "data did not match any variant of untagged enum UintParser (as Number: invalid type: boolean `true`, expected u64)");
  // Broken syntax keeps its own message and place; it is not reported as a choice that did not
  // match.
  EXPECT_EQ(outcome<st::UintParser>("[1,"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(to_json_text(st::UintParser{std::uint64_t{5}}), "5");
}

// A message raised without a place (after a value was taken in whole) gets
// the place where the enclosing array or object stopped reading: past the
// blanks after the value, and past the closing bracket if it comes next.
TEST(RecordJson, PlacesOfMessagesRaisedAfterTheValue) {
  // The value ends at column 5 and the blank at 6 is passed over; a comma follows, which is not
  // taken, so the place is 6.
  EXPECT_EQ(outcome<std::vector<st::UintParser>>("[true , 1]"),
            "data did not match any variant of untagged enum UintParser (as Number: invalid type: boolean `true`, expected u64) at line 1 column 6");
  // Here the blank at column 9 is followed by the closing bracket, which is taken too, so the
  // place is 10.
  EXPECT_EQ(outcome<std::vector<st::UintParser>>("[1, true ]"),
            "data did not match any variant of untagged enum UintParser (as Number: invalid type: boolean `true`, expected u64) at line 1 column 10");
  EXPECT_EQ(outcome<std::vector<st::Stored>>(R"([{"type":"Scaled"}])"), "missing field `value` at line 1 column 19");
  EXPECT_EQ(outcome<std::vector<st::Expr>>(R"(["Add"])"),
            "invalid type: unit variant, expected tuple variant at line 1 column 7");
  using ExprMap = std::map<std::string, st::Expr>;
  // Objects follow the same rule: "Add" ends at column 10 and a comma comes next, so the place
  // stays at 10.
  EXPECT_EQ(outcome<ExprMap>(R"({"a":"Add","b":"Positional"})"),
            "invalid type: unit variant, expected tuple variant at line 1 column 10");
  // Messages that have their place keep it.
  EXPECT_EQ(outcome<std::vector<st::Stored>>(R"([{"type":"X"}])"),
            "unknown variant `X`, expected `Scaled` or `Unscaled` at line 1 column 12");
}

TEST(RecordJson, FlattenedChoiceAndUnknownMembers) {
  const std::string common = R"("common":{"numeraire":"usd"})";
  // Each rest starts with its own comma, since the common member always comes before it.
  auto doc = [&](std::string rest) { return "{" + common + rest + "}"; };
  // The column of the last character, the closing brace: a missing or unknown member of this
  // record is reported only once the object has been read to its end.
  auto end = [](const std::string& t) { return col(t, t.size()); };

  std::string ok = doc(R"(,"simulation_environment":{"seed":1})");
  EXPECT_EQ(outcome<st::Root>(ok), "ok");
  auto root = from_json<st::Root>(ok).value();
  EXPECT_EQ(std::get<0>(root.env).seed, 1u);
  EXPECT_TRUE(root.agents.empty());
  EXPECT_FALSE(root.spot.has_value());
  // The choice is written in its declared place among the members under its own key, without a
  // wrapper. The absent list comes out empty and the absent optional as null, so what is written
  // has more members than what was read.
  EXPECT_EQ(to_json_text(root),
            R"({"common":{"numeraire":"usd"},"agents":[],"simulation_environment":{"seed":1},"spot":null})");

  std::string none = doc("");
  EXPECT_EQ(outcome<st::Root>(none),
            "no variant of enum SimulationOrBacktestEnvironment found in flattened data (no key "
            "`simulation_environment` or `backtest_environment`)" + end(none));
  std::string no_common = R"({"simulation_environment":{"seed":1}})";
  EXPECT_EQ(outcome<st::Root>(no_common), "missing field `common`" + end(no_common));
  std::string both = doc(R"(,"backtest_environment":{"token_addresses":[]},"simulation_environment":{"seed":1})");
  // Two keys of one flattened choice name both, in the order written.
  EXPECT_EQ(outcome<st::Root>(both),
            "found both `backtest_environment` and `simulation_environment`, expected one of them" + end(both));
  // With the other key alone the second environment is chosen, so the key by itself decides the
  // alternative.
  EXPECT_TRUE(std::holds_alternative<st::BackEnv>(
      from_json<st::Root>(doc(R"(,"backtest_environment":{"token_addresses":[]})")).value().env));
  std::string extra = doc(R"(,"simulation_environment":{"seed":1},"note":1)");
  // The unknown key is reported at the closing brace, unlike in a record such as WithDefaults,
  // where the place is the key itself.
  EXPECT_EQ(outcome<st::Root>(extra), "unknown field `note`" + end(extra));
  // A fault inside the flattened choice has no position at all, even though the text was read
  // directly.
  EXPECT_EQ(outcome<st::Root>(doc(R"(,"simulation_environment":{"seed":1,"x":2})")),
            "unknown field `x`, expected `seed`");
  // The default of a list stands in for an absent member only; a null that was written is refused.
  std::string null_agents = doc(R"(,"agents":null,"simulation_environment":{"seed":1})");
  // find gives an offset from 0, so adding the 4 letters of null yields the column, from 1, of its
  // last letter.
  EXPECT_EQ(outcome<st::Root>(null_agents),
            "invalid type: unit value, expected a sequence" + col(null_agents, null_agents.find("null") + 4));
  // A record with a flattened choice has no array form, and the array is refused before its
  // bracket is taken, hence column 0.
  EXPECT_EQ(outcome<st::Root>(R"(["x"])"), "invalid type: sequence, expected struct ConfigVersion at line 1 column 0");
  std::string dup = doc("," + common);
  // rfind reaches the second key; it is 8 characters long with its quotes, so the column is that
  // of its closing quote.
  EXPECT_EQ(outcome<st::Root>(dup), "duplicate field `common`" + col(dup, dup.rfind("\"common\"") + 8));
}

TEST(RecordJson, DefaultsAndDeniedMembers) {
  auto r = from_json<st::WithDefaults>(R"({"name":"a"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().count, 7u);
  // A short array is accepted when the elements left out have defaults; the empty one below fails
  // because name has none, and its message still counts all 3 fields.
  EXPECT_EQ(from_json<st::WithDefaults>(R"(["a"])").value().count, 7u);
  EXPECT_EQ(outcome<st::WithDefaults>("[]"),
            "invalid length 0, expected struct WithDefaults with 3 elements at line 1 column 2");
  EXPECT_EQ(outcome<st::WithDefaults>(R"({"name":"a","cnt":1})"),
            "unknown field `cnt`, expected one of `name`, `count`, `tags` at line 1 column 17");
  EXPECT_EQ(outcome<st::WithDefaults>(R"({"count":1})"), "missing field `name` at line 1 column 11");
  // A refused member is reported at its key, before a fault in its value.
  EXPECT_EQ(outcome<st::WithDefaults>(R"({"cnt":[1,)"),
            "unknown field `cnt`, expected one of `name`, `count`, `tags` at line 1 column 6");
}

TEST(RecordJson, RowsRoundTripAndRanges) {
  // The values include a negative number and an absent optional, so the round trip covers both.
  st::Row row{1000, -60, 1.5, std::nullopt, true, 18};
  std::string text = to_json_text(row);
  EXPECT_EQ(text, R"({"number":1000,"tick":-60,"rate":1.5,"symbol":null,"verified":true,"decimals":18})");
  auto back = from_json<st::Row>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(to_json_text(back.value()), text);
  // 256 is one past the largest u8, and 2147483648 below is one past the largest i32. Both are
  // faults of value, not of type, placed at the number's last digit.
  EXPECT_EQ(outcome<st::Row>(R"([1,2,3.0,null,true,256])"),
            "invalid value: integer `256`, expected u8 at line 1 column 22");
  EXPECT_EQ(outcome<st::Row>(R"([1,2147483648,3.0,null,true,1])"),
            "invalid value: integer `2147483648`, expected i32 at line 1 column 13");
  EXPECT_EQ(outcome<st::Row>(R"([1,2,null,null,true,1])"), "invalid type: unit value, expected f64 at line 1 column 9");
  // The 3 passes as an f64 although it has no decimal point; the fault is the later 1, at column
  // 13, which is not taken for a boolean.
  EXPECT_EQ(outcome<st::Row>(R"([1,2,3,null,1,1])"), "invalid type: integer `1`, expected a boolean at line 1 column 13");
  EXPECT_EQ(tree_outcome<st::Row>(R"([1,2,3.0,null,true,1,9])"), "invalid length 7, expected fewer elements in array");
  // NullText changes only how a null is named in the message; the refusal is the same either way.
  EXPECT_EQ(tree_outcome<st::Row>("null", NullText::Null), "invalid type: null, expected struct TokenRow");
  EXPECT_EQ(tree_outcome<st::Row>("null"), "invalid type: unit value, expected struct TokenRow");
  EXPECT_EQ(from_json<st::Row>("null", NullText::Null).error().message,
            "invalid type: null, expected struct TokenRow at line 1 column 4");
}

TEST(RecordDescription, IsIntrospectable) {
  // The description is looked at through its untyped base, as code that does not know the row's
  // type would do.
  const RecordInfo& r = Codec<st::Row>::describe();
  EXPECT_EQ(r.name, "TokenRow");
  EXPECT_EQ(r.description, "A row for tests.");
  ASSERT_EQ(r.fields.size(), 6u);
  EXPECT_EQ(r.fields[0].description, "Block number.");
  EXPECT_EQ(r.fields[0].type().kind, TypeKind::Unsigned);
  EXPECT_EQ(r.fields[0].type().bits, 64u);
  EXPECT_TRUE(r.fields[3].optional);
  EXPECT_EQ(r.fields[3].type().kind, TypeKind::Optional);
  // The elements of a type are functions to be called, not finished descriptions, hence the extra
  // parentheses.
  EXPECT_EQ(r.fields[3].type().elements[0]().kind, TypeKind::String);

  const RecordInfo& d = Codec<st::WithDefaults>::describe();
  Value def;
  ASSERT_TRUE(d.fields[1].has_default);
  // The default is handed over as a tree value, so it can be shown without knowing the field's
  // type.
  ASSERT_TRUE(d.fields[1].ops->default_value(def));
  EXPECT_EQ(to_json(def), "7");

  const TypeInfo& e = type_of<st::Stored>();
  ASSERT_EQ(e.kind, TypeKind::Enum);
  EXPECT_EQ(e.enumeration->tagging, Tagging::Internal);
  EXPECT_EQ(e.enumeration->tag, "type");
  ASSERT_EQ(e.enumeration->variants.size(), 2u);
  EXPECT_EQ(e.enumeration->variants[1].shape, VariantShape::Struct);
  // A struct variant leads on to the record of its payload, whose fields do not include the tag.
  EXPECT_EQ(e.enumeration->variants[1].type().record->fields[0].name, "value");
  const TypeInfo& x = type_of<st::Expr>();
  EXPECT_EQ(x.enumeration->variants[0].shape, VariantShape::Unit);
  EXPECT_EQ(x.enumeration->variants[1].shape, VariantShape::Newtype);
  EXPECT_EQ(x.enumeration->variants[2].shape, VariantShape::Tuple);
  EXPECT_EQ(x.enumeration->variants[2].arity, 2u);
  const RecordInfo& root = Codec<st::Root>::describe();
  // Field 2 is the environment choice, after common and agents; it is listed as one field although
  // its key appears among the record's members.
  EXPECT_TRUE(root.fields[2].flatten);
}

}  // namespace record_test

namespace record_test {

TEST(RecordJson, TupleNewtypeAndUnitStructs) {
  EXPECT_EQ(to_json_text(st::Pair{1, 2}), "[1,2]");
  EXPECT_EQ(outcome<st::Pair>("[1,2]"), "ok");
  // A tuple struct is an array of exact length. Too few elements are noticed at the closing
  // bracket, column 3, too many at the first one over, column 6.
  EXPECT_EQ(outcome<st::Pair>("[1]"), "invalid length 1, expected tuple struct Pair with 2 elements at line 1 column 3");
  EXPECT_EQ(outcome<st::Pair>("[1,2,3]"), "trailing characters at line 1 column 6");
  // The surplus element is refused before it is read as a value, so the broken text after it does
  // not change the message.
  EXPECT_EQ(outcome<st::Pair>("[1,2,x"), "trailing characters at line 1 column 6");
  EXPECT_EQ(outcome<st::Pair>(R"({"0":1,"1":2})"), "invalid type: map, expected tuple struct Pair at line 1 column 0");
  // A struct around a single value is read and written as that value, and its messages name the
  // inner type, u64.
  EXPECT_EQ(to_json_text(st::BlockNumber{7}), "7");
  EXPECT_EQ(from_json<st::BlockNumber>("7").value().n, 7u);
  EXPECT_EQ(outcome<st::BlockNumber>(R"("7")"), "invalid type: string \"7\", expected u64 at line 1 column 3");
  EXPECT_EQ(to_json_text(st::EmptyState{}), "null");
  EXPECT_EQ(outcome<st::EmptyState>("null"), "ok");
  EXPECT_EQ(outcome<st::EmptyState>("{}"), "invalid type: map, expected unit struct EmptyState at line 1 column 0");
  // 0x92 opens a MessagePack array of two, followed by the numbers 1 and 2, one byte each; the
  // length is given apart from the literal.
  EXPECT_EQ(to_msgpack(st::Pair{1, 2}), std::string("\x92\x01\x02", 3));
}

TEST(RecordJson, AStringOfAnyLengthIsNamedInABoundedMessage) {
  // 100 characters show whole; one more, and the string shows by its ends
  // and its length, whatever the length.
  const std::string whole(100, 'a');
  // Column 102 is the closing quote: 100 characters and two quotes.
  EXPECT_EQ(outcome<st::BlockNumber>("\"" + whole + "\""),
            "invalid type: string \"" + whole + "\", expected u64 at line 1 column 102");
  // The leading 1 makes the two ends differ: the message shows 1 and 19 zeros, then the last 20
  // zeros. A string made of digits alone is counted in digits, another one in characters.
  std::string digits(1'000'001, '0');
  digits.front() = '1';
  EXPECT_EQ(outcome<st::BlockNumber>("\"" + digits + "\""),
            "invalid type: string \"10000000000000000000\u2026" + std::string(20, '0') +
                " (1000001 digits)\", expected u64 at line 1 column 1000003");
  // 50 + 50 + 1 makes 101 characters, the shortest length that is cut. The last 20 are 19 times y
  // and the z, which shows that the tail is taken from the very end.
  const std::string text = std::string(50, 'x') + std::string(50, 'y') + "z";
  EXPECT_EQ(outcome<st::BlockNumber>("\"" + text + "\""),
            "invalid type: string \"" + std::string(20, 'x') + "\u2026" + std::string(19, 'y') +
                "z (101 characters)\", expected u64 at line 1 column 103");
}

}  // namespace record_test

namespace record_test {

TEST(RecordJson, Maps) {
  std::map<std::uint32_t, std::string> m{{10, "a"}, {2, "b"}};
  // The keys are written as strings but ordered as numbers: as text, "10" would come before "2".
  EXPECT_EQ(to_json_text(m), R"({"2":"b","10":"a"})");
  // A key given twice is no fault in a map, unlike in a record: the later value "c" replaces "b".
  auto back = from_json<std::map<std::uint32_t, std::string>>(R"({"10":"a","2":"b","2":"c"})");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().at(2), "c");
  // The key's text must itself read as a number; the fault is placed at the end of the key, not at
  // the value.
  auto bad = from_json<std::map<std::uint32_t, std::string>>(R"({"x":"a"})");
  EXPECT_EQ(bad.error().message, "invalid type: string \"x\", expected u32 at line 1 column 4");
  // The same map goes through MessagePack, so its numeric keys must survive that form as well.
  auto mp = from_msgpack<std::map<std::uint32_t, std::string>>(to_msgpack(m));
  ASSERT_TRUE(mp.ok()) << mp.error().message;
  EXPECT_EQ(mp.value(), m);
  std::map<std::string, std::uint8_t> s{{"b", 1}, {"a", 2}};
  EXPECT_EQ(to_json_text(s), R"({"a":2,"b":1})");
  using TextMap = std::map<std::string, std::uint8_t>;
  EXPECT_EQ(from_json<TextMap>("[]").error().message,
            "invalid type: sequence, expected a map at line 1 column 0");
}

}  // namespace record_test

namespace record_test {

using Adj = std::variant<dva::Unit, st::Window>;

}  // namespace record_test

DVA_SERIAL_ENUM(record_test::Adj);
const Enum<record_test::Adj>& Codec<record_test::Adj>::describe() {
  // Names go to the alternatives in order: Stop to the unit, Range to the window. Changing the
  // order in one place only would pair them wrongly.
  static const Enum<record_test::Adj> e = Enum<record_test::Adj>("Event").adjacently_tagged("t", "c").variant("Stop").variant("Range");
  return e;
}

namespace record_test {

TEST(RecordJson, AdjacentlyTagged) {
  // The unit variant is written with its tag alone; there is no empty content member.
  EXPECT_EQ(to_json_text(Adj{dva::Unit{}}), R"({"t":"Stop"})");
  EXPECT_EQ(to_json_text(Adj{st::Window{1, 2}}), R"({"t":"Range","c":{"begin":1,"end":2}})");
  // The content may come before the tag that says how to read it, so it has to be kept until the
  // tag is known.
  EXPECT_EQ(outcome<Adj>(R"({"c":{"begin":1,"end":2},"t":"Range"})"), "ok");
  EXPECT_EQ(outcome<Adj>(R"({"t":"Stop"})"), "ok");
  // In an array the order is fixed: the tag, then the content.
  EXPECT_EQ(outcome<Adj>(R"(["Range",{"begin":1,"end":2}])"), "ok");
  EXPECT_EQ(outcome<Adj>(R"({"t":"Range"})"), "missing field `c` at line 1 column 13");
  EXPECT_EQ(outcome<Adj>(R"({"c":1})"), "missing field `t` at line 1 column 7");
  EXPECT_EQ(outcome<Adj>(R"({"t":"Go"})"), "unknown variant `Go`, expected `Stop` or `Range` at line 1 column 9");
  EXPECT_EQ(outcome<Adj>("[]"), "invalid length 0, expected adjacently tagged enum Event at line 1 column 2");
  EXPECT_EQ(outcome<Adj>("5"), "invalid type: integer `5`, expected adjacently tagged enum Event at line 1 column 1");
}

}  // namespace record_test

namespace record_test {

// The same alternatives in the other order, with names of their own.
using Aliased = std::variant<st::Window, dva::Unit>;

}  // namespace record_test

DVA_SERIAL_ENUM(record_test::Aliased);
const Enum<record_test::Aliased>& Codec<record_test::Aliased>::describe() {
  // Each alias belongs to the variant named last before it, so range and span lead to Range and
  // stop leads to Stop; moving an alias in the chain changes its meaning.
  static const Enum<record_test::Aliased> e =
      Enum<record_test::Aliased>("Shape").variant("Range").alias("range").alias("span").variant("Stop").alias("stop");
  return e;
}

namespace record_test {

TEST(RecordJson, VariantAliasesReadAsTheirVariantAndAreNeverWritten) {
  EXPECT_EQ(outcome<Aliased>(R"({"span":{"begin":1,"end":2}})"), "ok");
  EXPECT_EQ(outcome<Aliased>(R"({"range":{"begin":1,"end":2}})"), "ok");
  EXPECT_EQ(outcome<Aliased>(R"("stop")"), "ok");
  auto span = from_json<Aliased>(R"({"span":{"begin":3,"end":4}})");
  ASSERT_TRUE(span.ok());
  // What was read as span is written as Range, so a text that uses an alias does not come back
  // unchanged.
  EXPECT_EQ(to_json_text(span.value()), R"({"Range":{"begin":3,"end":4}})");
  EXPECT_EQ(to_json_text(from_json<Aliased>(R"("stop")").value()), R"("Stop")");
  // Every accepted name is listed, each variant's own name first.
  EXPECT_EQ(outcome<Aliased>(R"("Go")"),
            "unknown variant `Go`, expected one of `Range`, `range`, `span`, `Stop`, `stop` at line 1 column 4");
}

}  // namespace record_test

namespace record_test {

// A record whose codec reads the member "mark" apart from its fields, as
// a saved simulator reads its marks; once refusing unknown keys.
struct Marked {
  std::uint64_t a = 0;
};
struct StrictMarked {
  std::uint64_t a = 0;
};

}  // namespace record_test

DVA_SERIAL_RECORD(record_test::Marked);
DVA_SERIAL_RECORD(record_test::StrictMarked);
const Record<record_test::Marked>& Codec<record_test::Marked>::describe() {
  // The struct has no member for "mark"; read_apart only makes the name known to the reader, which
  // passes over its value and notes that it was seen.
  static const Record<record_test::Marked> r =
      Record<record_test::Marked>("Marked").field("a", &record_test::Marked::a).read_apart("mark");
  return r;
}
const Record<record_test::StrictMarked>& Codec<record_test::StrictMarked>::describe() {
  // The same record that also refuses unknown keys, to show that "mark" does not count as one.
  static const Record<record_test::StrictMarked> r = Record<record_test::StrictMarked>("StrictMarked")
                                                         .field("a", &record_test::StrictMarked::a)
                                                         .read_apart("mark")
                                                         .deny_unknown_fields();
  return r;
}

namespace record_test {

TEST(RecordJson, AMemberReadApartIsSkippedOnceAndRefusedTwiceAsAField) {
  // The value of "mark" may have any shape, since it is not read here. Its second appearance is
  // refused at the end of the key, column 22, even with another member between the two; a repeated
  // unknown key is not tracked.
  const Case cases[] = {
      {R"({"a":1,"mark":{"any":[1]}})", "ok"},
      {R"({"mark":5,"a":1,"mark":6})", "duplicate field `mark` at line 1 column 22"},
      {R"({"a":1,"other":1,"other":2})", "ok"},  // an unknown key is skipped, however often
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Marked>(c.text), c.message) << c.text;
  // The mark is not kept in the record, so it is missing from what is written; a codec that needs
  // it has to handle it itself.
  EXPECT_EQ(to_json_text(from_json<Marked>(R"({"a":3,"mark":1})").value()), R"({"a":3})");
  // Refusing unknown keys, the member read apart is still known.
  EXPECT_EQ(outcome<StrictMarked>(R"({"a":1,"mark":1})"), "ok");
  EXPECT_EQ(outcome<StrictMarked>(R"({"a":1,"mark":1,"mark":1})"), "duplicate field `mark` at line 1 column 22");
  // The first 23 characters run through the comma and blank after the key, so the list of expected
  // names that follows is left open.
  EXPECT_EQ(outcome<StrictMarked>(R"({"a":1,"other":1})").substr(0, 23), "unknown field `other`, ");
}

}  // namespace record_test
