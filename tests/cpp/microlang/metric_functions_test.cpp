// Built-in metric functions: the plain ones on hand cases, the daily ones
// against numpy's closed forms (tests/fixtures/microlang/metric_function_gen.py).
#include "microlang/metric_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "serial/json.hpp"
#include "test_support.hpp"

namespace dva::microlang {
namespace metric_functions_test {

using timeseries::SingleTimeseries;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stamps the values 86,400 s apart and declares the one-day sampling as well, which the daily
// functions require.
SingleTimeseries daily(const std::vector<double>& values) {
  std::vector<UtcTime> times;
  for (std::size_t i = 0; i < values.size(); ++i)
    times.push_back(UtcTime::from_unix(1700000000 + static_cast<std::int64_t>(i) * 86400).value());
  return SingleTimeseries::make(times, values, Duration::days(1)).value();
}

// Stamps grow with the square of the index (0, 12, 48, 108 s), so the gaps widen, and no sampling
// is declared. The plain functions take such a series; volatility refuses it.
SingleTimeseries irregular(const std::vector<double>& values) {
  std::vector<UtcTime> times;
  for (std::size_t i = 0; i < values.size(); ++i)
    times.push_back(UtcTime::from_unix(1700000000 + static_cast<std::int64_t>(i * i) * 12).value());
  return SingleTimeseries::make(times, values, std::nullopt).value();
}

double run(std::string_view name, const SingleTimeseries& s) {
  auto f = eval_metric_function_lookup(name);
  if (!f) ADD_FAILURE() << f.error();
  auto r = f->apply(s);
  if (!r) ADD_FAILURE() << name << ": " << r.error();
  // A failed application has already been recorded as a test failure; the odd number merely lets
  // the caller's comparison go on.
  return r ? *r : -12345.0;
}

// Exact equality apart from NaN, which never equals itself. Expected values must therefore come
// out of the same floating-point steps as the function's result.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(MetricFunctions, PlainFunctionsOnTheWindowValues) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double expected;
  };
  // An empty window sums to 0 but has no mean, extreme or last value. min and max pass over NaN
  // samples and give NaN only when nothing else is left. return and abs_return need two values;
  // the latter is the size of the change, not a ratio: 100 to 90 gives 10.
  const Case cases[] = {
      {"sum", {}, 0.0},
      {"mean", {}, kNaN},
      {"min", {}, kNaN},
      {"max", {}, kNaN},
      {"last_value", {}, kNaN},
      {"sum", {1.5, 2.5, -1.0}, 3.0},
      {"mean", {1.0, 2.0, 6.0}, 3.0},
      {"min", {3.0, kNaN, 1.0}, 1.0},
      {"max", {kNaN, kNaN}, kNaN},
      {"max", {kNaN, 2.0, 7.0, kNaN}, 7.0},
      {"min", {kNaN, 4.0}, 4.0},
      {"return", {100.0, 110.0}, (110.0 - 100.0) / 100.0},
      {"return", {100.0}, kNaN},
      {"abs_return", {100.0, 90.0}, 10.0},
      {"abs_return", {100.0}, kNaN},
      {"last_value", {1.0, 2.0, 3.0}, 3.0},
  };
  for (const Case& c : cases) {
    double got = run(c.name, irregular(c.values));
    EXPECT_TRUE(same(got, c.expected)) << c.name << " gave " << got;
  }
  EXPECT_DOUBLE_EQ(run("return", irregular({100.0, 110.0})), 0.1);
}

TEST(MetricFunctions, DailyFunctionsMatchTheClosedForms) {
  auto doc = serial::parse_json(test_support::read_file(DVA_SOURCE_DIR "/tests/fixtures/microlang/metric_function_vectors.json"));
  ASSERT_TRUE(doc);
  int checked = 0;
  for (const serial::Value& d : doc->children()) {
    std::vector<double> values;
    for (const serial::Value& v : d.find("values")->children()) values.push_back(v.as_float());
    SingleTimeseries s = daily(values);
    const serial::Value* expected = d.find("expected");
    for (const char* name : {"volatility", "sharpe_ratio", "sortino_ratio", "calmar_ratio", "max_drawdown"}) {
      const serial::Value* e = expected->find(name);
      double got = run(name, s);
      ++checked;
      // JSON has no NaN or infinity, so the fixture holds null for both, and either one is
      // accepted here.
      if (e->is_null()) {
        EXPECT_FALSE(std::isfinite(got)) << name << " over " << values.size() << " gave " << got;
      } else {
        double x = e->as_float();
        // The tolerance is relative above magnitude 1 and absolute below it: an expected 50 allows
        // 5e-8, an expected 0.01 allows 1e-9.
        EXPECT_NEAR(got, x, 1e-9 * std::max(1.0, std::fabs(x))) << name << " over " << values.size();
      }
    }
  }
  // Five functions over eight series. Without this count a fixture that lost its series would pass
  // with nothing compared.
  EXPECT_EQ(checked, 40);
  // The peak is 120 and the low after it 90, so (90 - 120) / 120 = -0.25; the later 130 does not
  // undo it.
  EXPECT_EQ(run("max_drawdown", daily({100, 120, 90, 130})), -0.25);
  EXPECT_EQ(run("max_drawdown", daily({1, 2, 3})), 0.0);
  EXPECT_EQ(run("max_drawdown", daily({5})), 0.0);
  EXPECT_TRUE(std::isnan(run("max_drawdown", daily({}))));
  // Two values make a single return, too few to measure a spread.
  EXPECT_TRUE(std::isnan(run("volatility", daily({1, 2}))));
  EXPECT_TRUE(std::isnan(run("sharpe_ratio", daily({1, 2}))));
  EXPECT_TRUE(std::isnan(run("sortino_ratio", daily({1, 2, 1.5, 3}))));  // a single falling day
  // No fall below the peak after the first value: a zero drawdown, an
  // infinite ratio (which evaluation turns into NaN).
  EXPECT_TRUE(std::isinf(run("calmar_ratio", daily({1, 2, 3, 4}))));
}

TEST(MetricFunctions, LookUpByNameAndReportTheirErrors) {
  EXPECT_EQ(eval_metric_function_lookup("median").error(), "Undefined metric function 'median'");
  // Names are matched with their case.
  EXPECT_EQ(eval_metric_function_lookup("Mean").error(), "Undefined metric function 'Mean'");
  for (const char* plain : {"min", "max", "sum", "mean", "return", "last_value", "abs_return"})
    EXPECT_EQ(find_metric_function(plain)->kind, MetricFunction::Kind::Plain) << plain;
  for (const char* daily_name : {"ewma", "volatility", "sharpe_ratio", "calmar_ratio", "max_drawdown", "sortino_ratio"})
    EXPECT_EQ(find_metric_function(daily_name)->kind, MetricFunction::Kind::DailySeries) << daily_name;
  // ewma is found by name and has a kind; the error comes only when it is applied.
  EXPECT_EQ(find_metric_function("ewma")->apply(daily({1, 2})).error(), "function ewma not yet implemented");
  // Both values are present, but the series declares no sampling, and a daily function checks that
  // before computing.
  EXPECT_EQ(find_metric_function("volatility")->apply(irregular({1, 2})).error(), "Inconsistent sampling");
}

}  // namespace metric_functions_test
}  // namespace dva::microlang
