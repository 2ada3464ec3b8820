// Expression trees as values: deep copies, structural hashes, window
// equality and the diagnostic text.
#include "microlang/tree.hpp"

#include <gtest/gtest.h>

namespace dva::microlang {
namespace tree_test {

// Takes the parsed value without a check, so it is meant for literals known to be valid decimals.
Decimal dec(const char* text) { return Decimal::parse(text).value(); }

// Builds an unchecked identifier that differs from another only by name and position, leaving the
// options at their default.
NumExpr raw(std::string name, std::uint64_t position = 0) {
  RawIdentifier r;
  r.name = std::move(name);
  r.position = position;
  return NumExpr::identifier(Identifier::unchecked(std::move(r)));
}

TEST(ExpressionTree, CopiesShareNothingAndEqualTheOriginal) {
  NumExpr call = NumExpr::call("f", {});
  BoolExpr tree = BoolExpr::compare<BoolExpr::kGt>(
      NumExpr::binary<NumExpr::kAdd>(raw("a.b"), NumExpr::identifier(Identifier::field(
                                                         SimulationField::base(fields::DynField::make(fields::GlobalField{}))))), call);
  BoolExpr copy = tree;
  EXPECT_EQ(copy, tree);
  // Compares the addresses of the left operands. Equality alone would also hold if the copy
  // pointed at the original's nodes.
  EXPECT_NE(&*std::get<0>(copy.comparison()), &*std::get<0>(tree.comparison()));
  EXPECT_EQ(structural_hash(copy), structural_hash(tree));
  *std::get<0>(std::get<NumExpr::kAdd>(std::get<0>(copy.comparison())->v)) = NumExpr::literal(dec("1"));
  // The line above replaced a.b by 1 deep inside the copy. With a shared node the original would
  // have changed as well, and the two would still compare equal.
  EXPECT_NE(copy, tree);

  // With both branches empty, the copy must still be an IfElse with two lists, which its printed
  // text confirms.
  Statement empty_branches = Statement::if_else(BoolExpr::literal(true), {}, {});
  Statement copied = empty_branches;
  EXPECT_EQ(copied, empty_branches);
  EXPECT_EQ(copied.debug(), "IfElse(Literal(true), [], [])");
}

TEST(ExpressionTree, HashesEqualValuesOfDifferentScalesAlike) {
  struct Case {
    std::string name;
    NumExpr a, b;
    // Whether the two hashes must agree.
    bool same;
  };
  RawIdentifier positional;
  positional.name = "a";
  // The name "x" in the second identifier equals the option's value, so the two option lists
  // differ only in how the option is named.
  positional.options = {{OptionName::positional(), OptionValue::string("x")}};
  RawIdentifier named = positional;
  named.options = {{OptionName::named("x"), OptionValue::string("x")}};
  // In the terminator row both trees are a call within a call, and their names run together as
  // "abc" either way: "ab" then "c", or "a" then "bc". Only a mark at the end of each text keeps
  // their hashes apart.
  const Case cases[] = {
      {"1.50 and 1.5", NumExpr::literal(dec("1.50")), NumExpr::literal(dec("1.5")), true},
      {"NaN and NaN", NumExpr::literal(Decimal::nan()), NumExpr::literal(Decimal::nan()), true},
      {"1 and 2", NumExpr::literal(dec("1")), NumExpr::literal(dec("2")), false},
      {"positional and named options", NumExpr::identifier(Identifier::unchecked(positional)),
       NumExpr::identifier(Identifier::unchecked(named)), false},
      {"position", raw("a", 1), raw("a", 2), false},
      {"texts end with a terminator", NumExpr::call("ab", {NumExpr::call("c", {})}),
       NumExpr::call("a", {NumExpr::call("bc", {})}), false},
      {"Add and Sub", NumExpr::binary<NumExpr::kAdd>(raw("a"), raw("b")),
       NumExpr::binary<NumExpr::kSub>(raw("a"), raw("b")), false},
  };
  // Equal hashes are required where same is true. The unequal pairs are fixed examples, since a
  // hash can't promise that different trees never collide.
  for (const Case& c : cases) EXPECT_EQ(structural_hash(c.a) == structural_hash(c.b), c.same) << c.name;
}

TEST(ExpressionTree, WindowsCompareBoundsByValueAndNaNEqualsNothing) {
  Window nan_begin{BoundExpr::exact(Decimal::nan()), BoundExpr::current_time()};
  // The same object stands on both sides, so equality must not take a shortcut through identity.
  // Hashing differs here: the test above wants two NaN literals to hash alike.
  EXPECT_FALSE(nan_begin == nan_begin);
  EXPECT_EQ((Window{BoundExpr::exact(dec("2.0")), BoundExpr::current_time()}),
            (Window{BoundExpr::exact(dec("2")), BoundExpr::current_time()}));
  // Seven days and one week are the same span, yet the bounds differ: unit and count are compared
  // as written, with no conversion.
  EXPECT_NE((Window{BoundExpr::delayed({TimeExpr::Unit::Days, 7}), BoundExpr::current_time()}),
            (Window{BoundExpr::delayed({TimeExpr::Unit::Weeks, 1}), BoundExpr::current_time()}));
  EXPECT_NE((Window{BoundExpr::last_update(), BoundExpr::current_time()}),
            (Window{BoundExpr::current_time(), BoundExpr::current_time()}));
}

TEST(ExpressionTree, PrintsItsDiagnosticText) {
  RawIdentifier r;
  r.name = "a.b";
  r.position = 4;
  r.options = {{OptionName::positional(), OptionValue::string("x")}, {OptionName::named("n"), OptionValue::string("2")}};
  // The text shows strings quoted and escaped, and options as pairs in their given order.
  EXPECT_EQ(Identifier::unchecked(r).debug(),
            "Unchecked(RawIdentifier { name: \"a.b\", options: [(Positional, String(\"x\")), (Named(\"n\"), "
            "String(\"2\"))], position: 4 })");
  NumExpr agg = NumExpr::aggregation(
      "mean", VecExpr{Identifier::local("x")},
      Window{BoundExpr::delayed({TimeExpr::Unit::Days, 1}), BoundExpr::exact(dec("0.5"))});
  // A finite decimal prints inside Normal(...) while NaN prints bare, so the two can't be mistaken
  // for each other.
  EXPECT_EQ(NumExpr::binary<NumExpr::kSub>(agg, NumExpr::literal(Decimal::nan())).debug(),
            "Sub(Aggregation(\"mean\", Identifier(Local(\"x\")), Window { begin: DelayedCurrentTime(Days(1)), end: "
            "ExactTime(Normal(0.5)) }), Literal(NaN))");
  EXPECT_EQ(BoolExpr::negation(BoolExpr::literal(false)).debug(), "Not(Literal(false))");
  EXPECT_EQ(Statement::assign("y", NumExpr::call("f", {NumExpr::literal(dec("1"))})).debug(),
            "Assign(\"y\", Call(\"f\", [Literal(Normal(1))]))");
}

}  // namespace tree_test
}  // namespace dva::microlang
