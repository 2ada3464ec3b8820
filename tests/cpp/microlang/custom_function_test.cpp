// Custom functions and the parameter signature: the lookup rule, the stored
// form, and signatures pinned by tests/fixtures/microlang/signature_gen.py,
// which builds the byte feed and hashes it with its own SipHash-1-3.
#include "microlang/custom_function.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "microlang/stored_forms.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

namespace dva::microlang {
namespace custom_function_test {

// Unwraps the parse result on the spot, so it suits literals known to be well formed; the text's
// scale matters, as "1.50" and "1.5" are equal values written with different scales.
Decimal dec(const char* text) { return Decimal::parse(text).value(); }
UtcTime at(const char* text) { return parse_rfc3339(text).value(); }

NumExpr local(const char* name) { return NumExpr::identifier(Identifier::local(name)); }

CustomFunctions f_and_g() {
  CustomFunctions fs;
  // f(x) returns x + 1.50. The literal's second decimal gives the rescaling check below something
  // to change without changing the value.
  fs["f"] = {"f", {"x"}, {Statement::ret(NumExpr::binary<NumExpr::kAdd>(local("x"), NumExpr::literal(dec("1.50"))))}};
  // g is only hashed here, not run, so its body is chosen for its shape: no parameters, a NaN
  // literal, an assignment inside a branch, an empty else list and a local that is returned
  // outside the branch.
  fs["g"] = {"g",
             {},
             {Statement::if_else(BoolExpr::compare<BoolExpr::kGt>(NumExpr::literal(dec("1")), NumExpr::literal(Decimal::nan())),
                                 {Statement::assign("y", NumExpr::literal(dec("2")))}, {}),
              Statement::ret(local("y"))}};
  return fs;
}

std::string hex(Signature s) {
  // Sixteen hex digits and the terminating zero; the format pads with leading zeros, so a small
  // signature still has the full width when compared as text.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(s.value));
  return buf;
}

TEST(ParameterSignature, MatchesTheIndependentlyHashedByteFeed) {
  std::map<std::string, std::string> pinned;
  std::istringstream in(test_support::read_file(DVA_SOURCE_DIR "/tests/fixtures/microlang/signature_vectors.txt"));
  for (std::string name, value; in >> name >> value;) pinned[name] = value;
  // Checked before the lookups, since operator[] on a missing name would quietly add an empty
  // string and the mismatch would look like a wrong hash.
  ASSERT_EQ(pinned.size(), 3u);
  EXPECT_EQ(hex(compute_signature(at("2015-07-30T15:26:13Z"), {})), pinned["no_functions_at_genesis"]);
  EXPECT_EQ(hex(compute_signature(at("2024-05-01T12:00:00.5Z"), f_and_g())), pinned["f_and_g"]);
  CustomFunctions h;
  // The key "h" and the stored name "other" differ, so a feed that took one for the other would
  // miss the pinned value.
  h["h"] = {"other", {"a", "b"}, {}};
  EXPECT_EQ(hex(compute_signature(at("2024-05-01T12:00:00Z"), h)), pinned["h_key_differs_from_name"]);
}

TEST(ParameterSignature, DependsOnTheStartDateAndFunctionsOnly) {
  const UtcTime start = at("2024-05-01T12:00:00Z");
  const Signature base = compute_signature(start, f_and_g());
  // Insertion order plays no part.
  CustomFunctions reversed;
  reversed["g"] = f_and_g()["g"];
  reversed["f"] = f_and_g()["f"];
  EXPECT_EQ(compute_signature(start, reversed), base);
  // Equal values of other scales hash alike.
  CustomFunctions rescaled = f_and_g();
  // Walks to the first statement's return expression, then to the right operand of its addition,
  // and puts 1.5 where 1.50 stood; the rest of the tree stays as it was.
  std::get<1>(std::get<NumExpr::kAdd>(std::get<Statement::kReturn>(rescaled["f"].statements[0].v)->v)) =
      Box<NumExpr>(NumExpr::literal(dec("1.5")));
  EXPECT_EQ(compute_signature(start, rescaled), base);
  // A nanosecond, a renamed function, another key: another signature.
  EXPECT_NE(compute_signature(at("2024-05-01T12:00:00.000000001Z"), f_and_g()), base);
  CustomFunctions renamed = f_and_g();
  // The key stays "f"; only the name stored inside the function changes.
  renamed["f"].name = "f2";
  EXPECT_NE(compute_signature(start, renamed), base);
  CustomFunctions rekeyed = f_and_g();
  // The opposite case: the entry moves to another key while its stored name remains "f". The copy
  // has to come before the erase.
  rekeyed["f2"] = rekeyed["f"];
  rekeyed.erase("f");
  EXPECT_NE(compute_signature(start, rekeyed), base);
}

TEST(CustomFunctions, AreFoundByKeyAndArgumentCount) {
  CustomFunctions fs;
  fs["f"] = {"not_f", {"a", "b"}, {}};
  fs["z"] = {"z", {}, {}};
  // Compares addresses: the lookup hands back a pointer to the map's own entry rather than to a
  // copy.
  EXPECT_EQ(find_custom_function(fs, "f", 2).value(), &fs["f"]);
  // A known key with the wrong argument count gives the same message as an unknown key, with the
  // count that was asked for.
  EXPECT_EQ(find_custom_function(fs, "f", 1).error(), "Undefined custom scalar function 'f' (with 1 arguments)");
  EXPECT_EQ(find_custom_function(fs, "not_f", 2).error(),
            "Undefined custom scalar function 'not_f' (with 2 arguments)");
  EXPECT_TRUE(find_custom_function(fs, "z", 0).ok());
  EXPECT_FALSE(find_custom_function(fs, "z", 1).ok());
  EXPECT_FALSE(find_custom_function({}, "f", 2).ok());
}

TEST(CustomFunctions, ReadTheObjectInAnyOrderAndTheArrayForm) {
  const std::string body = R"([{"Return":{"Identifier":{"Local":"a"}}}])";
  auto object = serial::from_json<CustomFunction>(R"({"args":["a"],"name":"f","statements":)" + body + "}");
  auto array = serial::from_json<CustomFunction>(R"(["f",["a"],)" + body + "]");
  ASSERT_TRUE(object);
  ASSERT_TRUE(array);
  EXPECT_EQ(*object, *array);
  // The object was read with args before name, yet writing gives name, args, statements, whatever
  // the input order.
  EXPECT_EQ(serial::to_json_text(*object), R"({"name":"f","args":["a"],"statements":)" + body + "}");
  // Column 11 is the closing bracket of the outer array, where the reader learns that the third
  // element is absent.
  EXPECT_EQ(serial::from_json<CustomFunction>(R"(["f",["a"]])").error().message,
            "invalid length 2, expected struct CustomFunction with 3 elements at line 1 column 11");
  EXPECT_EQ(object->debug(), "CustomFunction { name: \"f\", args: [\"a\"], statements: [Return(Identifier(Local(\"a\")))] }");
  EXPECT_EQ(serial::to_json_text(Signature{5}), "5");
  EXPECT_EQ(serial::from_json<Signature>("5")->value, 5u);
}

}  // namespace custom_function_test
}  // namespace dva::microlang
