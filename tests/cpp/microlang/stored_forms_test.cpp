// Stored forms of the expression trees: the documented examples written and
// read back byte for byte, and the reading errors by their exact texts.
#include "microlang/stored_forms.hpp"

#include <gtest/gtest.h>

#include "serial/serial.hpp"

#include "fields/builtin_parsers.hpp"

namespace dva::microlang {
namespace stored_forms_test {

// Reads json as T and writes the value back as text, so a case compares what came out with what
// went in. A refused document gives "!" and the error's message; the expected texts here begin
// with { or [, so a refusal can't pass for a match and the failed assertion prints its reason.
template <class T>
std::string reread(const std::string& json) {
  auto r = serial::from_json<T>(json);
  if (!r) return "!" + r.error().message;
  return serial::to_json_text(r.value());
}

TEST(TreeStoredForms, WriteAndReadTheDocumentedForms) {
  // The two raw strings join into one document, an aggregation minus the literal 1. It mixes both
  // ways a window bound is written: a bound with data is an object under its name, while
  // CurrentTime, which has none, is a bare string.
  const std::string num =
      R"({"Sub":[{"Aggregation":["mean",{"Identifier":{"Unchecked":{"name":"x","options":[],"position":0}}},)"
      R"({"begin":{"DelayedCurrentTime":{"Days":1}},"end":"CurrentTime"}]},{"Literal":"1"}]})";
  EXPECT_EQ(reread<NumExpr>(num), num);
  // A statement list is a plain JSON array, and so is each branch of an IfElse; the condition
  // comes first, then the branch taken when it holds, then the other.
  const std::string body =
      R"([{"IfElse":[{"Gt":[{"Identifier":{"Local":"x"}},{"Literal":"0"}]},[{"Assign":["y",{"Identifier":{"Local":"x"}}]}],)"
      R"([{"Assign":["y",{"Literal":"0"}]}]]},{"Return":{"Identifier":{"Local":"y"}}}])";
  EXPECT_EQ(reread<std::vector<Statement>>(body), body);

  // The clock's current time as a stored field.
  const std::string field =
      serial::to_json_text(SimulationField::base(fields::DynField::make(fields::GlobalField{})));
  // The two texts differ where the reader accepts more spellings than the writer produces.
  struct Case {
    std::string json, written;
  };
  // NaN is read in the letter cases listed and written one way, the unknown member "extra" is
  // dropped, and a window given as a two-element array comes back as an object with begin and end.
  // A decimal keeps its scale: "0.50" isn't shortened to "0.5".
  const Case cases[] = {
      {R"({"Literal":"NaN"})", R"({"Literal":"NaN"})"},
      {R"({"Literal":"nan"})", R"({"Literal":"NaN"})"},
      {R"({"Literal":"NAN"})", R"({"Literal":"NaN"})"},
      {R"({"Literal":2.5})", R"({"Literal":"2.5"})"},  // a JSON number is read too
      {R"({"Call":["f",[]]})", R"({"Call":["f",[]]})"},
      {R"({"Identifier":{"Unchecked":{"name":"a.b","options":[["Positional",{"String":"x"}],[{"Named":"n"},{"String":"2"}]],"position":4,"extra":1}}})",
       R"({"Identifier":{"Unchecked":{"name":"a.b","options":[["Positional",{"String":"x"}],[{"Named":"n"},{"String":"2"}]],"position":4}}})"},
      {R"({"Aggregation":["sum",{"Call1":["ln",{"Field":)" + field + R"(}]},["CurrentTime","LastUpdate"]]})",
       R"({"Aggregation":["sum",{"Call1":["ln",{"Field":)" + field + R"(}]},{"begin":"CurrentTime","end":"LastUpdate"}]})"},
      {R"({"Aggregation":["sum",{"Identifier":{"Field":)" + field + R"(}},{"begin":{"ExactTime":"0.50"},"end":{"DelayedCurrentTime":{"Minutes":-3}}}]})",
       R"({"Aggregation":["sum",{"Identifier":{"Field":)" + field + R"(}},{"begin":{"ExactTime":"0.50"},"end":{"DelayedCurrentTime":{"Minutes":-3}}}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(reread<NumExpr>(c.json), c.written) << c.json;

  // A Literal holds a JSON true or false where a condition is expected, but a quoted number inside
  // a comparison, because the operands of Ne are numeric trees.
  const Case bools[] = {
      {R"({"Ne":[{"Literal":"1"},{"Literal":"2"}]})", R"({"Ne":[{"Literal":"1"},{"Literal":"2"}]})"},
      {R"({"Not":{"Literal":true}})", R"({"Not":{"Literal":true}})"},
      {R"({"Or":[{"Literal":false},{"And":[{"Literal":true},{"Literal":true}]}]})",
       R"({"Or":[{"Literal":false},{"And":[{"Literal":true},{"Literal":true}]}]})"},
  };
  for (const Case& c : bools) EXPECT_EQ(reread<BoolExpr>(c.json), c.written) << c.json;
  // Empty branches must come back as [] and not be dropped, since an IfElse is read by position.
  const std::string empty_branches = R"([{"IfElse":[{"Literal":true},[],[]]}])";
  EXPECT_EQ(reread<std::vector<Statement>>(empty_branches), empty_branches);
}

TEST(TreeStoredForms, RefuseMalformedTreesWithTheFrameworkTexts) {
  struct Case {
    std::string json, message;
  };
  // Each row breaks one rule of the form: a variant without its data, a tuple or struct of the
  // wrong length, a name in the wrong case, a missing or repeated field. For example, Add with one
  // operand reports length 1 against the 2 it needs.
  const Case cases[] = {
      {R"({"Literal":"nann"})",
       "invalid value: string \"nann\", expected a Decimal type representing a fixed-point number"},
      {R"("Add")", "invalid type: unit variant, expected tuple variant"},
      {R"({"Add":[{"Literal":"1"}]})", "invalid length 1, expected tuple variant NumExpr::Add with 2 elements"},
      {R"({"add":[]})", "unknown variant `add`, expected one of `Literal`, `Identifier`, `Add`, `Sub`, `Mul`, `Div`, "
                        "`Pow`, `Call`, `Aggregation`"},
      {R"({"Aggregation":["m",{"Identifier":{"Local":"x"}},{"begin":"CurrentTime"}]})", "missing field `end`"},
      {R"({"Aggregation":["m",{"Identifier":{"Local":"x"}},["CurrentTime"]]})",
       "invalid length 1, expected struct Window with 2 elements"},
      {R"({"Identifier":{"Unchecked":{"name":"a","name":"b","options":[],"position":0}}})", "duplicate field `name`"},
      {R"({"Identifier":{"Unchecked":["a",[]]}})", "invalid length 2, expected struct RawIdentifier with 3 elements"},
      {R"({"Identifier":{"Unchecked":{"name":"a","options":[["Positional"]],"position":0}}})",
       "invalid length 1, expected a tuple of size 2"},
  };
  for (const Case& c : cases) {
    // The text is parsed to a value first, so each row has to be valid JSON and the message under
    // test comes from reading the tree, not from the JSON parser.
    auto r = serial::from_value<NumExpr>(serial::parse_json(c.json).value());
    // Stops the test on an accepted document, because the next line reads an error that would not
    // be there.
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
}

TEST(TreeStoredForms, TimeBoundVariantsReadByName) {
  auto t = serial::from_json<TimeExpr>(R"({"Hours":5})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unit, TimeExpr::Unit::Hours);
  EXPECT_EQ(t->count, 5);
  // The count is signed, so a negative delay is written as it stands.
  EXPECT_EQ(serial::to_json_text(TimeExpr{TimeExpr::Unit::Weeks, -2}), R"({"Weeks":-2})");
  // CurrentTime may stand as a bare string, but DelayedCurrentTime carries a time and is refused
  // without one.
  auto b = serial::from_value<BoundExpr>(serial::parse_json(R"("DelayedCurrentTime")").value());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "invalid type: unit variant, expected newtype variant");
}

}  // namespace stored_forms_test
}  // namespace dva::microlang
