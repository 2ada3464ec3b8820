// The condition parser: one table of texts with the tree each gives or the
// exact error it fails with.
#include "microlang/parser.hpp"

#include <gtest/gtest.h>

#include "core/peg_error.hpp"
#include "microlang_test_support.hpp"

namespace dva::microlang {
namespace parser_test {

using test::shape;

struct Case {
  std::string text;
  std::string expected;  // the tree's shape, or "!" and the error's text
};

const std::string kAfterOperand =
    "expected one of \"*\", \"**\", \"+\", \"-\", \"/\", \"AND\", \"OR\", \"^\", \"and\", \"or\", EOF";

// Where a condition or an operand must start.
const std::string kAtStart =
    "expected one of \"(\", \"NOT\", \"false\", \"not\", \"true\", composed identifier, expression, float, "
    "identifier";

// Where a name ends and nothing follows that completes a comparison.
const std::string kAfterName =
    "expected one of \"(\", \"*\", \"**\", \"+\", \"-\", \"/\", \"<\", \"<=\", \"=\", \">\", \">=\", \"^\", "
    "\"of\"";

const Case kCases[] = {
    // The six messages and their positions.
    {"", "!error at 1:1: expected one of \"(\", \"NOT\", \"false\", \"not\", \"true\", composed identifier, "
         "expression, float, identifier"},
    {"a > 1 b", "!error at 1:7: " + kAfterOperand},
    {"a > 1\nb", "!error at 2:1: " + kAfterOperand},
    {"sum of a.b between t=t-days(x) and t > 1", "!error at 1:29: expected integer"},
    {"a.b:{fee=3000} > 0", "!error at 1:9: expected one of end of option '}', option separator ','"},
    {"a.b:{x,} > 0", "!error at 1:8: expected metric option"},
    {"max of a.b between t = t-days(1) and t > 0", "!error at 1:22: expected \"and\""},
    // A two-byte character moves the column by one and the offset by two.
    {"\xc3\xa9 > 1", "!error at 1:1: expected one of \"(\", \"NOT\", \"false\", \"not\", \"true\", composed "
                     "identifier, expression, float, identifier"},
    {"a > \xc3\xa9", "!error at 1:5: expected one of \"(\", composed identifier, expression, float, identifier"},
    {"x > 1 AND \xc3\xa9", "!error at 1:11: expected one of \"(\", \"NOT\", \"false\", \"not\", \"true\", composed "
                           "identifier, expression, float, identifier"},
    // Precedence and associativity.
    {"a > 1 AND b < 2 OR c = 3", "Or(And(Gt(a, 1), Lt(b, 2)), Eq(c, 3))"},
    {"NOT a > 1 AND b > 2", "And(Not(Gt(a, 1)), Gt(b, 2))"},
    {"NOT NOT a > 1", "Not(Not(Gt(a, 1)))"},
    {"not a > 1 or b > 1 and c > 1", "Or(Not(Gt(a, 1)), And(Gt(b, 1), Gt(c, 1)))"},
    {"a - b - c > 0", "Gt(Sub(Sub(a, b), c), 0)"},
    {"a / b * c > 0", "Gt(Mul(Div(a, b), c), 0)"},
    {"2 ^ 3 ** 2 > 0", "Gt(Pow(2, Pow(3, 2)), 0)"},
    {"1 + 2 * 3 ^ 2 > 0", "Gt(Add(1, Mul(2, Pow(3, 2))), 0)"},
    {"a ** b > 0", "Gt(Pow(a, b), 0)"},
    {"(a + 1) > 2", "Gt(Add(a, 1), 2)"},
    {"(a > 1) AND (b > 2)", "And(Gt(a, 1), Gt(b, 2))"},
    {"a > 1 ORDER > 2", "Or(Gt(a, 1), Gt(DER, 2))"},
    {"NOT_x > 1", "Gt(NOT_x, 1)"},
    {"a <= b", "Le(a, b)"},
    {"a >= b", "Ge(a, b)"},
    // After a name, the "of" of an aggregation and the "(" of a call are wanted too.
    {"a < b < c", "!error at 1:7: expected one of \"(\", \"*\", \"**\", \"+\", \"-\", \"/\", \"AND\", "
                  "\"OR\", \"^\", \"and\", \"of\", \"or\", EOF"},
    {"-x > 0", "!error at 1:1: expected one of \"(\", \"NOT\", \"false\", \"not\", \"true\", composed identifier, "
               "expression, float, identifier"},
    {"0 - x > 0", "Gt(Sub(0, x), 0)"},
    {"a - -5 > 0", "Gt(Sub(a, -5), 0)"},
    {"- 5 > 0", "!error at 1:1: expected one of \"(\", \"NOT\", \"false\", \"not\", \"true\", composed "
                "identifier, expression, float, identifier"},
    {"true", "true"},
    {"false", "false"},
    {"NOT true", "Not(true)"},
    {"True", "!error at 1:5: " + kAfterName},
    {"x", "!error at 1:2: " + kAfterName},
    // NOT, not, AND, and, OR and or are words of the language: never a
    // function's name, an aggregation's or a plain value's.
    {"NOT (1 + 1) = 3", "Not(Eq(Add(1, 1), 3))"},
    {"NOT (a.b - 1) / 2 < 10", "Not(Lt(Div(Sub(a.b, 1), 2), 10))"},
    {"not(a) > 1", "Not(Gt(a, 1))"},
    {"NOT (a) > 1 AND (b) < 2", "And(Not(Gt(a, 1)), Lt(b, 2))"},
    {"NOT (a > 1 OR b < 0)", "Not(Or(Gt(a, 1), Lt(b, 0)))"},
    {"a > 1 and (b) < 2 or (c) = 3", "Or(And(Gt(a, 1), Lt(b, 2)), Eq(c, 3))"},
    {"NOT NOT (1) = 1", "Not(Not(Eq(1, 1)))"},
    {"NOT(1, 2) = 3", "!error at 1:6: expected one of \")\", \"*\", \"**\", \"+\", \"-\", \"/\", \"<\", "
                       "\"<=\", \"=\", \">\", \">=\", \"^\""},
    {"and(1) > 0", "!error at 1:1: " + kAtStart},
    {"AND(1) > 0", "!error at 1:1: " + kAtStart},
    {"Not(1) > 0", "Gt(Call Not(1), 0)"},  // only the two spellings are words
    {"or > 1", "!error at 1:1: " + kAtStart},
    {"NOT", "!error at 1:4: " + kAtStart},
    {"OR of a.b between t and t > 0", "!error at 1:1: " + kAtStart},
    {"x > not", "!error at 1:5: expected one of \"(\", composed identifier, expression, float, identifier"},
    {"AND_x(1) > 0", "Gt(Call AND_x(1), 0)"},
    {"ORx > 1", "Gt(ORx, 1)"},  // a longer name is a name
    // A metric's name has two parts or more: an agent or pool named like a
    // word is still read by its metrics.
    {"or.all.x > 1 OR not.p = 2", "Or(Gt(or.all.x, 1), Eq(not.p, 2))"},
    {"NOT and.p > 1", "Not(Gt(and.p, 1))"},
    // Calls.
    {"max(a, b) > 1", "Gt(Call max(a, b), 1)"},
    {"max (a , b) > 1", "Gt(Call max(a, b), 1)"},
    {"f() > 1", "Gt(Call f(), 1)"},
    // The blanks after "(" belong to a first argument, which is missing.
    {"f( ) > 1", "!error at 1:4: expected one of \"(\", composed identifier, expression, float, identifier"},
    {"@f(1) > 1", "!error at 1:2: expected composed identifier"},
    // Identifiers, positions and options.
    {"a.b > 1", "Gt(a.b, 1)"},
    {"@a.b > 1", "Gt(a.b, 1)"},
    {"agent.uniswap_v3.fees:{token=USDC, x} > 0", "Gt(agent.uniswap_v3.fees{token=USDC,x}, 0)"},
    {"agent.uniswap_v3.fees:{ token = USDC ,x } > 0", "Gt(agent.uniswap_v3.fees{token=USDC,x}, 0)"},
    {"a.b:{fee=\"3000\"} > 0", "Gt(a.b{fee=3000}, 0)"},
    {"a.b:{} > 0", "Gt(a.b, 0)"},
    {"a.b:{x, x} > 0", "Gt(a.b{x,x}, 0)"},
    {"a:{x=y} > 0", "!error at 1:2: " + kAfterName},
    {"a . b > 1", "!error at 1:3: " + kAfterName},
    {"p.0x00112233445566778899aabbccddeeff00112233.fee > 1", "Gt(p.0x00112233445566778899aabbccddeeff00112233.fee, 1)"},
    {"p.0x00112233445566778899aabbccddeeff0011223.fee > 1",
     "!error at 1:2: " + kAfterName},
    // Aggregations and time bounds.
    {"sum of agent.pnl between t=t-days(7) and t > 0", "Gt(sum of agent.pnl [t-Days(7), t], 0)"},
    {"mean of a.b between t=t-1/365 and last_update > 0", "Gt(mean of a.b [t-Days(1), last_update], 0)"},
    {"max of a.b between t=t- weeks( 2 ) and t=0.5 > 0", "Gt(max of a.b [t-Weeks(2), t=0.5], 0)"},
    {"min of a.b between t=t-hours(3) and t=t-minutes(0) > 0", "Gt(min of a.b [t-Hours(3), t-Minutes(0)], 0)"},
    {"max of a.b between t=t-weeks(1) and t > 5 and x > 1", "And(Gt(max of a.b [t-Weeks(1), t], 5), Gt(x, 1))"},
    {"sum of pnl between t and t > 0", "!error at 1:8: expected composed identifier"},
    {"sum of a.b between t=t-days(07) and t > 0", "!error at 1:30: expected \")\""},
    {"sum of a.b between t=t-2/365 and t > 0",
     "!error at 1:24: expected one of \"days(\", \"hours(\", \"minutes(\", \"weeks(\""},
    // Numbers.
    {"x > 1.5e3", "Gt(x, 1500)"},
    {"x > +2", "Gt(x, 2)"},
    {"x > 2E-3", "Gt(x, 0.002)"},
    {"x > 2.", "Gt(x, 2)"},
    {"x > .5", "!error at 1:5: expected one of \"(\", composed identifier, expression, float, identifier"},
    {"x > 05", "!error at 1:6: " + kAfterOperand},
    {"x > 1e05", "!error at 1:8: " + kAfterOperand},
    {"x > 2e", "!error at 1:6: " + kAfterOperand},
    // A carriage return is not a blank.
    {"a > 1\r\nAND b > 1", "!error at 1:6: " + kAfterOperand},
    // Numbers that match but do not convert end the parse with their context.
    {"x > 99999999999999999999", "!while parsing relative integer number '99999999999999999999'"},
    {"x > 1e99999999999999999999", "!while parsing relative integer number '99999999999999999999'"},
    {"x > 1e40", "!while parsing float number '1e40'"},
    {"sum of a.b between t=t-days(99999999999999999999) and t > 1",
     "!while parsing integer number '99999999999999999999'"},
};

TEST(ConditionParser, GivesTheTreeOrTheExactError) {
  for (const Case& c : kCases) {
    auto r = parse_bool_expr(c.text);
    std::string got = r ? shape(r.value()) : "!" + r.error().message();
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(ConditionParser, RecordsNamesPositionsAndOptionKinds) {
  auto r = parse_bool_expr("x > 1 AND @agent.uniswap_v3.fees:{token=USDC, x} > 0");
  ASSERT_TRUE(r);
  const BoolExpr& right = *std::get<1>(r->logic_operands());
  const NumExpr& id = *std::get<0>(right.comparison());
  EXPECT_EQ(id.debug(),
            "Identifier(Unchecked(RawIdentifier { name: \"agent.uniswap_v3.fees\", options: [(Named(\"token\"), "
            "String(\"USDC\")), (Positional, String(\"x\"))], position: 11 }))");
  const NumExpr& x = *std::get<0>(std::get<0>(r->logic_operands())->comparison());
  EXPECT_EQ(x.debug(), "Identifier(Unchecked(RawIdentifier { name: \"x\", options: [], position: 0 }))");
}

TEST(ConditionParser, CarriesSyntaxErrorsWithTheirLocation) {
  auto r = parse_bool_expr("a >\n  \xc3\xa9");
  ASSERT_FALSE(r);
  const PegSyntaxError* e = r.error().find<PegSyntaxError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->line, 2u);
  EXPECT_EQ(e->column, 3u);
  EXPECT_EQ(e->offset, 6u);
  EXPECT_TRUE(validate_condition_syntax("a > 1").ok());
  EXPECT_EQ(validate_condition_syntax("a >").error().message(), r.error().message().substr(0, 0) +
            "error at 1:4: expected one of \"(\", composed identifier, expression, float, identifier");
}

TEST(ConditionParser, BoundsTheNestingOfEveryKindOfTree) {
  const std::string limit = "Expression nested deeper than 48 levels";
  auto repeat = [](std::string s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // `deepest`: the most repetitions that parse. Below them the comparison
  // and its operand take two of the 48 levels; each call takes two.
  struct Nesting {
    std::string name;
    std::function<std::string(int)> text;
    int deepest;
  };
  const Nesting kinds[] = {
      {"parentheses", [&](int n) { return repeat("(", n) + "a" + repeat(")", n) + " > 1"; }, 46},
      {"boolean parentheses", [&](int n) { return repeat("(", n) + "a > 1" + repeat(")", n); }, 46},
      {"NOT chain", [&](int n) { return repeat("NOT ", n) + "a > 1"; }, 46},
      {"left-associative sum", [&](int n) { return std::string("a").append(repeat(" + a", n)).append(" > 1"); }, 46},
      {"right-associative power", [&](int n) { return std::string("a").append(repeat(" ^ a", n)).append(" > 1"); },
       46},
      // 47 comparisons joined by AND parse; 48 do not.
      {"AND chain", [&](int n) { return "a > 1" + repeat(" AND a > 1", n); }, 46},
      {"nested calls", [&](int n) { return repeat("f(", n) + "1" + repeat(")", n) + " > 1"; }, 23},
  };
  for (const auto& k : kinds) {
    EXPECT_TRUE(parse_bool_expr(k.text(10)).ok()) << k.name;
    EXPECT_TRUE(parse_bool_expr(k.text(k.deepest)).ok()) << k.name;
    auto over = parse_bool_expr(k.text(k.deepest + 1));
    ASSERT_FALSE(over.ok()) << k.name;
    EXPECT_EQ(over.error().message(), limit) << k.name;
    auto deep = parse_bool_expr(k.text(100000));
    ASSERT_FALSE(deep.ok()) << k.name;
    EXPECT_EQ(deep.error().message(), limit) << k.name;
  }
}

}  // namespace parser_test
}  // namespace dva::microlang
