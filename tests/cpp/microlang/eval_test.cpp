// Evaluation on a recorded history: one table of conditions at blocks of a
// 12-second chain, then custom functions and trees read from stored state.
#include "microlang/eval.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "microlang/check.hpp"
#include "microlang/stored_forms.hpp"
#include "microlang_test_support.hpp"
#include "serial/serial.hpp"

namespace dva::microlang {
namespace eval_test {

Decimal dec(const char* text) { return Decimal::parse(text).value(); }

constexpr std::uint64_t kStart = 100;
constexpr std::uint64_t kBlocksPerDay = 7200;

test::Run recorded_run(CustomFunctions functions = {}) {
  test::Run run(kStart, {"p.a", "p.nan", "p.empty", "p.missing", "p.s", "p.d"}, std::move(functions));
  for (int i = 1; i <= 5; ++i) run.record("p.a", kStart + i, Decimal::from_i64(i));
  run.record("p.nan", kStart + 5, Decimal::nan());
  run.history[run.field("p.empty")];
  run.record("p.s", 110, dec("1"));
  run.record("p.s", 111, dec("2"));
  run.record("p.s", 113, dec("4"));
  const char* daily[] = {"100", "120", "90", "130", "140"};
  for (std::uint64_t k = 0; k < 5; ++k) run.record("p.d", kStart + k * kBlocksPerDay, dec(daily[k]));
  return run;
}

// The condition's value at the block, or "!" and its error.
std::string evaluate(const test::Run& run, const std::string& text, std::uint64_t block) {
  auto record = parse_and_check_condition(text, run.params);
  if (!record) return "!" + record.error().message();
  LocalVariables locals;
  auto r = eval_bool_expr(record->tree, run.at(block), locals);
  if (!r) return "!" + r.error().message();
  return *r ? "true" : "false";
}

TEST(Evaluation, ConditionsOnTheRecordedHistory) {
  const test::Run run = recorded_run();
  struct Case {
    std::string text;
    std::uint64_t block;
    std::string expected;
  };
  const std::uint64_t year_later = kStart + 365 * 86400 / 12;
  const std::uint64_t fifth_day = kStart + 4 * kBlocksPerDay;
  const Case cases[] = {
      // An identifier reads the block before the evaluated one.
      {"p.a = 5", kStart + 6, "true"},
      {"p.a = 5.00", kStart + 6, "true"},
      {"p.a = 4", kStart + 5, "!No metric p.a available in block BlockNumber(104), last available in block "
                              "BlockNumber(105)"},
      {"p.a = 5", kStart + 7, "!No metric p.a available in block BlockNumber(106), last available in block "
                              "BlockNumber(105)"},
      {"p.empty > 0", kStart + 6, "!Metric name p.empty does not exist in simulation"},
      {"p.missing > 0", kStart + 6, "!Metric name p.missing does not exist in simulation"},
      // NaN: every comparison false.
      {"p.nan = p.nan", kStart + 6, "false"},
      {"p.nan <= p.nan", kStart + 6, "false"},
      {"NOT p.nan > 1", kStart + 6, "true"},
      {"1 / 0 = 1", kStart, "false"},
      {"NOT 1 / 0 < 1", kStart, "true"},
      {"9000000000000000000 * 9000000000000000000 > 0", kStart, "false"},  // beyond 2^96
      // Powers.
      {"0 ^ (0 - 1) = 0", kStart, "true"},
      {"0 ^ 0 = 1", kStart, "true"},
      {"2 ^ (0 - 2) = 0.25", kStart, "true"},
      {"(0 - 8) ^ (1 / 3) < 0", kStart, "true"},
      {"(0 - 4) ^ 0.5 = 0 - 2", kStart, "true"},
      // The right operand of AND is not evaluated after false, nor OR's after true.
      {"1 > 2 AND p.missing > 0", kStart + 6, "false"},
      {"1 < 2 OR p.missing > 0", kStart + 6, "true"},
      {"1 < 2 AND p.missing > 0", kStart + 6, "!Metric name p.missing does not exist in simulation"},
      // The clock's fields: years since the start block.
      {"current_time = 0", kStart, "true"},
      {"last_update = 0", kStart, "true"},
      {"current_time = 1", year_later, "true"},
      {"last_update = 1", year_later, "true"},
      // Plain aggregations over windows.
      {"sum of p.a between t=0 and t = 15", kStart + 6, "true"},
      {"sum of p.a between t=t-hours(1) and t = 15", kStart + 6, "true"},
      {"sum of p.a between t and t=0 = 0", kStart + 6, "true"},  // begin after end: empty
      {"NOT mean of p.a between t and t=0 >= 0", kStart + 6, "true"},
      {"last_value of p.a between t=0 and last_update = 5", kStart + 6, "true"},
      {"sum of p.empty between t=0 and t = 0", kStart + 6, "true"},
      {"min of p.s between t=0 and t = 1", kStart + 20, "true"},
      {"abs_return of p.s between t=0 and t = 3", kStart + 20, "true"},
      {"return of p.s between t=0 and t = 3", kStart + 20, "true"},
      {"sum of p.missing between t=0 and t = 0", kStart + 6, "!Metric name p.missing does not exist in simulation"},
      // Daily aggregations: resampled to one value a day first.
      {"max_drawdown of p.d between t=0 and t = 0 - 0.25", fifth_day, "true"},
      {"volatility of p.d between t=0 and t > 0", fifth_day, "true"},
      {"NOT volatility of p.d between t=t-1/365 and t >= 0", fifth_day, "true"},  // two days: one return
      {"ewma of p.d between t=0 and t > 0", fifth_day, "!function ewma not yet implemented"},
      // Checking errors surface before any evaluation.
      {"median of p.a between t=0 and t > 0", kStart, "!Undefined metric function 'median'"},
      {"f(1) > 0", kStart, "!Undefined function f (with 1 arguments)"},
      {"q.x > 0", kStart, "!Unknown protocol q in 'q.x' starting at position 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate(run, c.text, c.block), c.expected) << c.text << " at " << c.block;
}

TEST(Evaluation, PlainWindowsGiveTheSameOnEveryBlockProvider) {
  // An empty block cache keeps the 12-second chain's times, read through the
  // whole-series path instead of the bisection of the synthetic chain.
  const test::Run synthetic = recorded_run();
  test::Run cached = recorded_run();
  cached.time.block_provider = clock::VediduzoBlockProvider{};
  for (const char* fn : {"min", "max", "sum", "mean", "return", "last_value", "abs_return"}) {
    for (const char* window : {"t=0 and t", "t=t-minutes(1) and t", "t and t=0", "t=0.0000001 and t=t-minutes(0)",
                               "t=t-days(1) and last_update"}) {
      for (const char* metric : {"p.a", "p.s", "p.d", "p.empty"}) {
        std::string text = std::string("NOT ") + fn + " of " + metric + " between " + window + " = 2.5";
        for (std::uint64_t block : {kStart, kStart + 6, kStart + 13, kStart + 5 * kBlocksPerDay}) {
          EXPECT_EQ(evaluate(synthetic, text, block), evaluate(cached, text, block)) << text << " at " << block;
        }
      }
    }
  }
  // A minute before block 106 is block 101's time exactly: the window keeps
  // block 101.
  EXPECT_EQ(evaluate(synthetic, "sum of p.a between t=t-minutes(1) and t = 15", kStart + 6), "true");
}

// Windows whose bounds lie exactly on recorded blocks, on both block
// providers. Every block from the one before the start on is recorded with
// its own number as value, so `min` and `max` give the window's first and
// last block. The expected blocks are worked out by hand on 12-second
// blocks (a minute is 5 blocks, an hour 300, a day 7,200, a week 50,400),
// with the start at block 100 and its starting value recorded for block 99.
TEST(Evaluation, ARecordOnABoundOfItsWindowIsInside) {
  struct Case {
    const char* window;
    std::uint64_t block;
    std::uint64_t first;  // 0: the window is empty
    std::uint64_t last;
  };
  const Case cases[] = {
      {"t=t-minutes(14) and t=t-minutes(1)", 389, 319, 384},
      {"t=t-hours(1) and t=t-minutes(14)", 389, 99, 319},  // begins at block 89, before the start
      {"t=t-hours(1) and t=t-minutes(14)", 419, 119, 349},
      {"t=t-minutes(13) and t", 384, 319, 384},
      {"t=t-minutes(7) and t=t-minutes(3)", 1234, 1199, 1219},
      {"t=t-hours(2) and t=t-hours(1)", 1000, 400, 700},
      {"t=t-hours(5) and t=t-minutes(59)", 12345, 10845, 12050},
      {"t=t-days(1) and t=t-hours(23)", 7305, 105, 405},
      {"t=t-1/365 and t", 7301, 101, 7301},
      {"t=t-weeks(1) and t=t-days(6)", 50507, 107, 7307},
      {"t=t-weeks(2) and t=t-weeks(1)", 100905, 105, 50505},
      // A window that begins at or before the start block's time holds the
      // starting value, recorded for block 99.
      {"t=t-minutes(9) and t", 144, 99, 144},
      {"t=t-minutes(1) and t", 104, 99, 104},
      {"t=t-minutes(1) and t", 105, 99, 105},
      {"t=t-minutes(1) and t", 106, 101, 106},
      {"t=t-1/365 and t", 7300, 99, 7300},
      {"t=0 and t", 100, 99, 100},
      {"t=0 and t=0", 150, 99, 100},
      {"t and t=0", 100, 99, 100},
      {"t and t=0", 101, 0, 0},
      {"t=t-days(2) and t=t-days(1)", 200, 0, 0},  // ends before the starting value
      // A tenth of a millionth of a year is 3.15 s: these windows end
      // between the starting value's time and the start block's.
      {"t=-1 and t=-0.0000001", 100, 99, 99},
      {"t=0 and t=-0.0000001", 100, 0, 0},  // begins after its end
      {"t and t=-0.0000001", 100, 0, 0},
  };
  constexpr std::uint64_t kLastRecorded = kStart + 2 * 50400 + 10;
  test::Run synthetic(kStart, {"p.b"});
  for (std::uint64_t b = kStart - 1; b <= kLastRecorded; ++b) synthetic.record("p.b", b, Decimal::from_i64(static_cast<std::int64_t>(b)));
  test::Run cached = synthetic;
  cached.time.block_provider = clock::VediduzoBlockProvider{};
  for (const test::Run* run : {&synthetic, &cached}) {
    for (const Case& c : cases) {
      const std::string window = std::string(" of p.b between ") + c.window;
      const std::string text = c.first == 0 ? "sum" + window + " = 0"
                                            : "min" + window + " = " + std::to_string(c.first) + " AND max" + window +
                                                  " = " + std::to_string(c.last);
      EXPECT_EQ(evaluate(*run, text, c.block), "true") << text << " at " << c.block;
    }
  }
}

TEST(Evaluation, NamesTheRegistryCannotPrintShowTheirDebugForm) {
  const test::Run run = recorded_run();
  // A key resolved by another registry, whose protocol this one lacks.
  const test::Run other(kStart, {"z.q"});
  const SimulationField foreign = other.field("z.q");
  auto r = metric_value_at_block(run.at(kStart + 1), foreign);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Metric name " + foreign.debug() + " does not exist in simulation");
  EXPECT_EQ(field_display_name(run.at(kStart), run.field("p.a")), "p.a");
}

TEST(Evaluation, BlockZeroReadsItsOwnRecord) {
  test::Run run(0, {"p.a"});
  run.record("p.a", 0, dec("7"));
  EXPECT_EQ(evaluate(run, "p.a = 7", 0), "true");
  EXPECT_EQ(evaluate(run, "p.a = 7", 1), "true");
}

TEST(Evaluation, SeriesCarryBlockTimesWithoutSampling) {
  const test::Run run = recorded_run();
  auto s = metric_timeseries(run.at(kStart + 20), run.field("p.s"));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->sampling.has_value());
  ASSERT_EQ(s->timestamps.size(), 3u);
  EXPECT_EQ(s->timestamps[1].since(s->timestamps[0]), Duration::seconds(12));
  EXPECT_EQ(s->timestamps[2].since(s->timestamps[1]), Duration::seconds(24));
}

TEST(Evaluation, BoundsInYearsAfterTheStart) {
  const test::Run run = recorded_run();
  const EvalContext ctx = run.at(kStart);
  const UtcTime start = run.time.timestamp_at_block(kStart);
  EXPECT_EQ(eval_bound(BoundExpr::exact(dec("0.5")), ctx).value(), start.plus(Duration::millis(15768000000)).value());
  EXPECT_EQ(eval_bound(BoundExpr::exact(Decimal::nan()), ctx).value(), start);
  EXPECT_EQ(eval_bound(BoundExpr::current_time(), run.at(kStart + 5)).value(), start.plus(Duration::seconds(60)).value());
  auto far = eval_bound(BoundExpr::exact(dec("10000000")), ctx);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(), "Time bound out of the date-time range");
  // Delays count whole minutes back from the evaluated block's time, a
  // negative one forward; one beyond the range of times or of milliseconds
  // is out of range.
  using Unit = TimeExpr::Unit;
  EXPECT_EQ(eval_bound(BoundExpr::delayed(TimeExpr{Unit::Minutes, -5}), ctx).value(),
            start.plus(Duration::seconds(300)).value());
  for (std::int64_t weeks : {std::int64_t{20'000'000}, std::numeric_limits<std::int64_t>::max()}) {
    auto before = eval_bound(BoundExpr::delayed(TimeExpr{Unit::Weeks, weeks}), ctx);
    ASSERT_FALSE(before) << weeks;
    EXPECT_EQ(before.error().message(), "Time bound out of the date-time range");
  }
}

TEST(Evaluation, ClockTimesBeforeTheFirstCachedRowReadThatRow) {
  // A block cache starting after the start block: the evaluated block and the
  // start read the first row's time, while a recorded series stamped before
  // the first row is refused by the clock.
  test::Run run = recorded_run();
  const UtcTime first = run.time.timestamp_at_block(kStart + 10);
  std::vector<clock::BlockRow> rows = {{kStart + 10, first}, {kStart + 11, first.plus(Duration::seconds(12)).value()}};
  run.time.block_provider = clock::VediduzoBlockProvider{clock::block_cache_from_rows(std::move(rows)).value()};
  const std::string twelve_seconds = "0.000000380517503805175";  // 12 s in 365-day years
  struct Case {
    std::string text;
    std::uint64_t block;
    std::string expected;
  };
  const Case cases[] = {
      {"current_time = 0", kStart, "true"},
      {"last_update = 0", kStart + 6, "true"},
      {"current_time > " + twelve_seconds + " - 0.000000000000001", kStart + 11, "true"},
      {"current_time < " + twelve_seconds + " + 0.000000000000001", kStart + 11, "true"},
      {"sum of p.a between t and t=0 = 0", kStart + 6,
       "!Cannot retrieve block info before first known block"},
      {"p.a = 5", kStart + 6, "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate(run, c.text, c.block), c.expected) << c.text << " at " << c.block;
  EXPECT_EQ(eval_bound(BoundExpr::current_time(), run.at(kStart)).value(), first);
  EXPECT_EQ(eval_bound(BoundExpr::exact(Decimal::nan()), run.at(kStart + 11)).value(), first);
}

NumExpr local(const char* name) { return NumExpr::identifier(Identifier::local(name)); }
NumExpr num(const char* text) { return NumExpr::literal(dec(text)); }

CustomFunctions sample_functions() {
  CustomFunctions fs;
  // positive(x): if x > 0 then y = 1; return y
  fs["positive"] = {"positive",
                    {"x"},
                    {Statement::if_else(BoolExpr::compare<BoolExpr::kGt>(local("x"), num("0")),
                                        {Statement::assign("y", num("1"))}, {}),
                     Statement::ret(local("y"))}};
  fs["silent"] = {"silent", {}, {Statement::assign("y", num("1"))}};
  // A custom max of three shadows nothing: max of two stays the built-in.
  fs["max"] = {"max", {"a", "b", "c"}, {Statement::ret(num("42"))}};
  // Calls itself for ever.
  fs["forever"] = {"forever", {}, {Statement::ret(NumExpr::call("forever", {}))}};
  fs["twice"] = {"twice", {"x", "x"}, {Statement::ret(local("x"))}};
  return fs;
}

TEST(Evaluation, CustomFunctionsRunTheirStatements) {
  const test::Run run = recorded_run(sample_functions());
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"positive(1) = 1", "true"},
      {"positive(0 - 1) = 1", "!Undefined local variable 'y"},
      {"silent() = 1", "!No return on path"},
      {"max(1, 2, 3) = 42", "true"},
      {"max(1, 2) = 2", "true"},
      {"twice(1, 2) = 2", "true"},  // a parameter listed twice keeps the later value
      {"forever() = 1", "!Custom function calls nested deeper than 64"},
      {"positive(1, 2) = 1", "!Undefined function positive (with 2 arguments)"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate(run, c.text, kStart), c.expected) << c.text;
  std::vector<Decimal> one = {dec("1")};
  auto wrong = call_custom_function(run.params.custom_functions().at("twice"), one, run.at(kStart));
  EXPECT_EQ(wrong.error().message(), "Invalid number of parameter for `twice`; found 1, expected 2");
}

TEST(Evaluation, StoredTreesThatWereNeverCheckedFailWithErrors) {
  const test::Run run = recorded_run();
  const std::string pa = serial::to_json_text(run.field("p.a"));
  LocalVariables locals;
  struct Case {
    std::string json, expected;
  };
  const Case cases[] = {
      {R"({"Gt":[{"Identifier":{"Unchecked":{"name":"p.a","options":[],"position":0}}},{"Literal":"1"}]})",
       "Unchecked identifier 'p.a' cannot be evaluated"},
      {R"({"Gt":[{"Aggregation":["sum",{"Identifier":{"Local":"x"}},["CurrentTime","CurrentTime"]]},{"Literal":"1"}]})",
       "Local variable 'x' cannot be aggregated"},
      {R"({"Gt":[{"Aggregation":["sum",{"Call1":["nope",{"Field":)" + pa + R"(}]},["CurrentTime","CurrentTime"]]},{"Literal":"1"}]})",
       "Undefined scalar function 'nope' (with 1 arguments)"},
  };
  for (const Case& c : cases) {
    auto tree = serial::from_json<BoolExpr>(c.json);
    ASSERT_TRUE(tree) << tree.error().message;
    auto r = eval_bool_expr(*tree, run.at(kStart + 6), locals);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.expected);
  }
  // Ne exists only in stored trees: NaN differs from everything.
  auto ne = serial::from_json<BoolExpr>(R"({"Ne":[{"Literal":"NaN"},{"Literal":"NaN"}]})");
  EXPECT_TRUE(eval_bool_expr(*ne, run.at(kStart), locals).value());
  // A vector call applies the function to every sample first.
  auto ln_sum = serial::from_json<BoolExpr>(
      R"({"Eq":[{"Aggregation":["sum",{"Call1":["abs",{"Field":)" + pa + R"(}]},{"begin":{"ExactTime":"0"},"end":"CurrentTime"}]},{"Literal":"15"}]})");
  EXPECT_TRUE(eval_bool_expr(*ln_sum, run.at(kStart + 6), locals).value());
}

}  // namespace eval_test
}  // namespace dva::microlang
