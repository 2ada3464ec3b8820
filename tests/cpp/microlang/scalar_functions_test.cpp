// Built-in scalar functions: against Python's decimal module at 50 digits
// (tests/fixtures/microlang/scalar_function_gen.py), erf and normal_cdf
// against math.erf, and the exact cases of the table.
#include "microlang/scalar_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_support.hpp"

namespace dva::microlang {
namespace scalar_functions_test {

// Calls the built-in functions by name and argument count and checks them in two ways: rows of a
// vector file within a tolerance, and a table of results compared as exact text. Further tests
// cover the lookup's errors and the element-by-element form. Arguments are written as decimal text
// and parsed by this helper, so no binary rounding enters before the function runs; the text must
// be a valid decimal.
Decimal dec(const char* text) { return Decimal::parse(text).value(); }

// A name with the wrong number of arguments finds nothing. The failure is recorded without leaving
// the function, so a NaN is returned to let the caller go on, and the test still fails even where
// NaN was expected.
Decimal call_builtin(std::string_view name, std::vector<Decimal> args) {
  const ScalarFunction* f = find_scalar_function(name, args.size());
  if (!f) ADD_FAILURE() << "no function " << name;
  return f ? f->call(args) : Decimal::nan();
}

TEST(ScalarFunctions, MatchPythonDecimalAndMathErf) {
  std::istringstream in(test_support::read_file(DVA_SOURCE_DIR "/tests/fixtures/microlang/scalar_function_vectors.txt"));
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    std::vector<Decimal> args;
    // A row is the name, the arguments and the expected result, so the loop skips the first and
    // last words: "pow 2 10 1024" calls pow with 2 and 10.
    for (std::size_t i = 1; i + 1 < w.size(); ++i) args.push_back(dec(w[i].c_str()));
    Decimal got = call_builtin(w[0], args);
    ++rows;
    // NaN is handled before the numeric comparison, because a difference with NaN is never within
    // a tolerance.
    if (w.back() == "NaN") {
      EXPECT_TRUE(got.is_nan()) << line << " gave " << got;
      continue;
    }
    ASSERT_FALSE(got.is_nan()) << line;
    double expected = std::stod(w.back());
    if (w[0] == "erf" || w[0] == "normal_cdf")
      EXPECT_NEAR(got.to_f64(), expected, 3e-7) << line;
    else {
      // A fractional power goes through exp(y ln |x|) in double precision: the
      // exponent's rounding error grows with y.
      double rel = w[0] == "pow" ? 1e-11 : 1e-13;
      // The tolerance is relative above 1 and absolute below it: for pow, an expected 2000 allows
      // 2e-8 and an expected 0.001 allows 1e-11.
      EXPECT_NEAR(got.to_f64(), expected, rel * std::max(1.0, std::fabs(expected))) << line << " gave " << got;
    }
  }
  // Without a minimum row count, an empty or cut-off vector file would pass unnoticed.
  EXPECT_GT(rows, 70);
}

TEST(ScalarFunctions, GiveTheExactResultsOfTheTable) {
  struct Case {
    std::string name;
    std::vector<Decimal> args;
    std::string expected;  // the text of the result
  };
  const Decimal nan = Decimal::nan();
  const Decimal neg_zero = -dec("0");
  // Results are compared as text, so trailing zeros count: min and max of equal values both return
  // the first argument, "2.0" or "2.00" as written. A negative base with a fractional exponent
  // keeps its sign, so -4 to the 0.5 is -2 and not NaN.
  const Case cases[] = {
      {"min", {dec("2.0"), dec("2.00")}, "2.0"},
      {"max", {dec("2.00"), dec("2.0")}, "2.00"},
      {"min", {dec("3"), dec("-1.5")}, "-1.5"},
      {"max", {dec("3"), dec("-1.5")}, "3"},
      {"abs", {dec("-1.50")}, "1.50"},
      {"sqrt", {dec("-4")}, "NaN"},
      {"sqrt", {dec("0")}, "0"},
      {"sqrt", {neg_zero}, "NaN"},  // the sign bit is set
      {"ln", {dec("0")}, "NaN"},
      {"ln", {dec("-1")}, "NaN"},
      {"log10", {dec("0")}, "NaN"},
      {"log", {dec("5"), dec("1")}, "NaN"},
      {"log", {dec("-8"), dec("2")}, "NaN"},
      {"pow", {dec("2"), dec("10")}, "1024"},
      {"pow", {dec("5"), dec("0")}, "1"},
      {"pow", {dec("0"), dec("3")}, "0"},
      {"pow", {dec("-4"), dec("0.5")}, "-2"},
      {"pow", {dec("2"), dec("4294967296")}, "NaN"},
      {"exp", {dec("0")}, "1"},
      {"@uniswap_v3_tick_to_spot", {dec("0")}, "1"},
      {"@uniswap_v3_tick_to_spot", {dec("1")}, "1.0001"},
      {"@uniswap_v3_tick_to_spot", {dec("700000")}, "NaN"},
      {"@uniswap_v3_tick_to_spot", {dec("-700000")}, "NaN"},
      {"normal_cdf", {dec("0")}, "0.5"},
      {"erf", {dec("0")}, "0"},
      {"erf", {dec("100000")}, "1"},
      {"erf", {dec("-100000")}, "-1"},
      {"normal_cdf", {dec("-100000")}, "0"},
      {"normal_cdf", {dec("100000")}, "1"},
      {"min", {nan, dec("1")}, "NaN"},
      {"max", {dec("1"), nan}, "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_builtin(c.name, c.args).to_string(), c.expected) << c.name;
  Decimal abs_zero = call_builtin("abs", {neg_zero});
  // The sign is asked for directly, since a negative zero also counts as zero in the next check.
  EXPECT_FALSE(abs_zero.is_negative());
  EXPECT_TRUE(abs_zero.is_zero());
  // Every function gives NaN for a NaN argument.
  for (const char* name : {"abs", "sqrt", "exp", "ln", "log10", "erf", "normal_cdf", "@uniswap_v3_tick_to_spot"})
    EXPECT_TRUE(call_builtin(name, {nan}).is_nan()) << name;
  // Functions of two arguments are tried with NaN in each place, so that neither side can be
  // ignored.
  for (const char* name : {"min", "max", "pow", "log"}) {
    EXPECT_TRUE(call_builtin(name, {nan, dec("2")}).is_nan()) << name;
    EXPECT_TRUE(call_builtin(name, {dec("2"), nan}).is_nan()) << name;
  }
}

TEST(ScalarFunctions, LookUpByExactNameAndArity) {
  EXPECT_TRUE(eval_scalar_function_lookup("log", 2).ok());
  // Name and argument count are matched together: log exists with two arguments, and asking for
  // one does not fall back to ln. Case matters as well.
  EXPECT_EQ(eval_scalar_function_lookup("log", 1).error(), "Undefined scalar function 'log' (with 1 arguments)");
  EXPECT_EQ(eval_scalar_function_lookup("LN", 1).error(), "Undefined scalar function 'LN' (with 1 arguments)");
  EXPECT_EQ(eval_scalar_function_lookup("f", 0).error(), "Undefined scalar function 'f' (with 0 arguments)");
}

TEST(VectorFunctions, ApplyElementByElement) {
  const ScalarFunction ln = eval_scalar_function_lookup("ln", 1).value();
  // The outer vector holds one column per argument of the function and the inner one its elements.
  // One column of three gives three results, and the NaN from ln 0 leaves its neighbours alone.
  std::vector<std::vector<Decimal>> args = {{dec("1"), dec("0"), Decimal::nan()}};
  auto out = apply_vector_function(ln, args);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].to_string(), "0");
  EXPECT_TRUE(out[1].is_nan());
  EXPECT_TRUE(out[2].is_nan());
  const ScalarFunction abs = eval_scalar_function_lookup("abs", 1).value();
  args = {{dec("-2"), dec("3")}};
  out = apply_vector_function(abs, args);
  EXPECT_EQ(out[0].to_string() + " " + out[1].to_string(), "2 3");
  // This is one column with no elements, not a call without columns, and it gives an empty result.
  args = {{}};
  EXPECT_TRUE(apply_vector_function(abs, args).empty());
}

}  // namespace scalar_functions_test
}  // namespace dva::microlang
