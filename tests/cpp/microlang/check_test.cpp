// Checking conditions against the parameters, and collecting the fields a
// checked condition reads.
#include "microlang/check.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "log_recorder.hpp"
#include "microlang/parser.hpp"
#include "microlang_test_support.hpp"

namespace dva::microlang {
namespace check_test {

Decimal dec(const char* text) { return Decimal::parse(text).value(); }

test::Run checking_run() {
  CustomFunctions fs;
  fs["three"] = {"three", {"a", "b", "c"}, {Statement::ret(NumExpr::literal(dec("3")))}};
  fs["max"] = {"max", {"a", "b"}, {Statement::ret(NumExpr::literal(dec("0")))}};
  return test::Run(10, {"p.a", "p.b", "p.c"}, std::move(fs));
}

TEST(ConditionChecking, ResolvesNamesAndChecksCalls) {
  const test::Run run = checking_run();
  struct Case {
    std::string text, expected;  // the checked tree's shape, or "!" and the error
  };
  const Case cases[] = {
      {"1 < 2 AND true", "And(Lt(1, 2), true)"},
      {"p.a > current_time", "Gt(p.a, current_time)"},
      {"q.a > 1", "!Unknown protocol q in 'q.a' starting at position 0"},
      {"1 > 2 OR @q.a:{x, n=\"1 2\"} > 1",
       "!Unknown protocol q in 'q.a:{\"x\", n=\"1 2\"}' starting at position 10"},  // after the @
      {"q.a > r.b", "!Unknown protocol q in 'q.a' starting at position 0"},  // the left one only
      {"f(q.a) > 1", "!Unknown protocol q in 'q.a' starting at position 2"},  // arguments first
      {"f(p.a) > 1", "!Undefined function f (with 1 arguments)"},
      {"three(1, 2) > 1", "!Undefined function three (with 2 arguments)"},
      {"three(1, 2, 3) > 1", "Gt(Call three(1, 2, 3), 1)"},
      {"max(1, 2) > 1", "Gt(Call max(1, 2), 1)"},
      {"a.b.c.d > 1", "!Invalid identifier a.b.c.d in 'a.b.c.d' starting at position 0"},
      {"nope of q.a between t and t > 1", "!Unknown protocol q in 'q.a' starting at position 8"},
      {"nope of p.a between t and t > 1", "!Undefined metric function 'nope'"},
      {"sum of p.a between t and t > 1", "Gt(sum of p.a [t, t], 1)"},
      {"p.0x00112233445566778899aabbccddeeff00112233.x > 1",
       "!Unknown agent p in 'p.0x00112233445566778899aabbccddeeff00112233.x' starting at position 0"},
  };
  for (const Case& c : cases) {
    auto r = parse_and_check_condition(c.text, run.params);
    std::string got = r ? test::shape(r->tree) : "!" + r.error().message();
    EXPECT_EQ(got, c.expected) << c.text;
    if (r) {
      EXPECT_EQ(r->parameter_signature, run.params.signature);
    }
  }
}

TEST(ConditionChecking, CarriesTheFieldErrorWithItsContext) {
  const test::Run run = checking_run();
  auto r = parse_and_check_condition("1 > 0 AND a.b:{x=\"\"} > 1", run.params);
  ASSERT_FALSE(r);
  const ContextualFieldParseError* e = r.error().find<ContextualFieldParseError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->context, "'a.b:{x=\"\"}' starting at position 10");
  EXPECT_EQ(e->error.kind, FieldParseError::Kind::BadIdentifier);
  auto bad = run.params.parse_simulation_field("a..b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, FieldParseError::Kind::InvalidIdentifier);
  EXPECT_EQ(bad.error().message().rfind("Syntax Error: error at 1:", 0), 0u) << bad.error().message();
}

// As general errors they keep the causes below their message, and the chain
// text says each once: "Error in option token:" is shown by the registry's
// message already.
TEST(FieldParseErrors, CarryTheCausesTheirMessageLeavesOut) {
  fields::RegistryFieldError refused;
  refused.kind = fields::RegistryFieldError::Kind::ParseError;
  refused.parse_error = ChainedError("Error in option token:", ChainedError("Symbol DAI is not allowed here"));
  const FieldParseError bad = FieldParseError::bad_identifier(refused);
  const test::Run run = checking_run();
  const FieldParseError syntax = run.params.parse_simulation_field("a..b").error();
  struct Case {
    const char* name;
    ChainedError error;
    std::string message, chain;
    std::size_t causes;
  };
  const Case cases[] = {
      {"a refused name", bad.into_error(), "Error parsing field: Error in option token:",
       "Error parsing field: Error in option token:: Symbol DAI is not allowed here", 2},
      {"where it stood", ContextualFieldParseError{"'p.x' starting at position 3", bad}.into_error(),
       "Error parsing field: Error in option token: in 'p.x' starting at position 3",
       "Error parsing field: Error in option token: in 'p.x' starting at position 3: Symbol DAI is not allowed here", 3},
      {"a syntax error", syntax.into_error(), syntax.message(), syntax.message(), 1},
      {"a variant without a cause", FieldParseError::of(FieldParseError::Kind::InvalidToken, "X").into_error(),
       "Invalid token 'X'", "Invalid token 'X'", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message) << c.name;
    EXPECT_EQ(c.error.chain_text(), c.chain) << c.name;
    EXPECT_EQ(c.error.cause_count(), c.causes) << c.name;
  }
  EXPECT_NE(cases[1].error.find<ContextualFieldParseError>(), nullptr);
  EXPECT_NE(cases[0].error.find<FieldParseError>(), nullptr);
}

TEST(FieldParseErrors, PrintTheirMessages) {
  using K = FieldParseError::Kind;
  struct Case {
    FieldParseError e;
    std::string message, debug;
  };
  const Case cases[] = {
      {FieldParseError::of(K::InvalidSyntax, "m", "bad"), "Invalid metric syntax while parsing 'm': bad",
       "InvalidSyntax { metric: \"m\", error: \"bad\" }"},
      {FieldParseError::of(K::InvalidMetric, "m", "pool"), "Invalid pool metric 'm'",
       "InvalidMetric { metric: \"m\", context: \"pool\" }"},
      {FieldParseError::of(K::InvalidTimeseries), "Requires a timeseries got a scalar", "InvalidTimeseries { unused: () }"},
      {FieldParseError::of(K::InvalidTokenPair, "A/B"), "Invalid token pair 'A/B'", "InvalidTokenPair { token_pair: \"A/B\" }"},
      {FieldParseError::of(K::InvalidToken, "X"), "Invalid token 'X'", "InvalidToken { token: \"X\" }"},
      {FieldParseError::of(K::MissingOption, "need x"), "need x", "MissingOption { msg: \"need x\" }"},
      {FieldParseError::of(K::UnusedOptions, "left y"), "left y", "UnusedOptions { msg: \"left y\" }"},
      {FieldParseError::of(K::DuplicatedOption, "z"), "Duplicated option z", "DuplicatedOption { msg: \"z\" }"},
      {FieldParseError::of(K::NoAgentSupport, "p"), "Agent doesn't support protocol 'p'", "NoAgentSupport { protocol: \"p\" }"},
      {FieldParseError::of(K::NotComposedMetric, "v"), "Undefined local (non-composite) variable v",
       "NotComposedMetric { metric: \"v\" }"},
      {FieldParseError::of(K::InvalidAgentMetricFormat, "x", "bob"),
       "Expected 'bob.(all|variables|<protocol_name>).<metric>' format",
       "InvalidAgentMetricFormat { metric: \"x\", agent: \"bob\" }"},
      {FieldParseError::of(K::UnknownAgentProtocol, "p"), "Unknown agent protocol 'p'", "UnknownAgentProtocol { protocol: \"p\" }"},
      {FieldParseError::of(K::UnknownAgentOrProtocol, "n"), "Unknown agent or protocol 'n'", "UnknownAgentOrProtocol { name: \"n\" }"},
      {FieldParseError::of(K::UnsupportedAgentVariableOption, "o"), "Agent variables can't take option 'o'",
       "UnsupportedAgentVariableOption { name: \"o\" }"},
      {FieldParseError::of(K::InvalidAgentVariable, "x", "a"), "Invalid agent variable 'x' for agent 'a'",
       "InvalidAgentVariable { variable: \"x\", agent: \"a\" }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

std::string collected(const test::Run& run, const std::string& text) {
  auto record = parse_and_check_condition(text, run.params);
  if (!record) return "!" + record.error().message();
  auto fields = collect_required_metrics(*record, run.params);
  if (!fields) return "!" + fields.error().message();
  std::string out;
  for (const CollectedField& f : *fields) {
    out += (out.empty() ? "" : " ") + test::name_of(f.field);
    if (f.window) out += "[" + test::shape(f.window->begin) + "," + test::shape(f.window->end) + "]";
  }
  return out;
}

TEST(FieldCollection, ListsEachFieldOnceWithAWindowWhenAggregated) {
  const test::Run run = checking_run();
  struct Case {
    std::string text, expected;
    bool logs;
  };
  const Case cases[] = {
      {"1 > 2", "", false},
      {"current_time > 1 AND last_update < 2", "", false},
      {"p.a > 1 AND p.a < 2", "p.a", false},
      {"p.a > sum of p.a between t=0 and t", "p.a[t=0,t]", false},
      {"sum of p.a between t=0 and t > sum of p.a between t=0.0 and t", "p.a[t=0,t]", false},
      {"sum of p.a between t=0 and t > sum of p.a between t=1 and t", "p.a[t=0,t]", true},
      {"p.b > 1 OR max of p.c between t=t-days(1) and last_update > p.b", "p.b p.c[t-Days(1),last_update]", false},
  };
  for (const Case& c : cases) {
    test_support::LogRecorder recorder;
    EXPECT_EQ(collected(run, c.text), c.expected) << c.text;
    std::vector<test_support::LogLine> expected_lines;
    if (c.logs)
      expected_lines.push_back({log::Level::Error, "micro_language_core::simulator::visitor::collect_simulator_fields",
                                "Naive implementation of CollectSimulatorFields::into_vec may need update"});
    EXPECT_EQ(recorder.lines, expected_lines) << c.text;
  }
}
TEST(FieldCollection, WalksCustomBodiesOnceAndRefusesUncheckedOnes) {
  auto local = [](const char* n) { return NumExpr::identifier(Identifier::local(n)); };
  test::Run probe(10, {"p.a", "p.b"});
  const SimulationField pb = probe.field("p.b");
  CustomFunctions fs;
  // loop(x) reads p.b and calls itself: listed once, and the walk ends.
  fs["loop"] = {"loop",
                {"x"},
                {Statement::assign("y", NumExpr::identifier(Identifier::field(pb))),
                 Statement::ret(NumExpr::call("loop", {local("y")}))}};
  fs["calls_unknown"] = {"calls_unknown", {}, {Statement::ret(NumExpr::call("nope", {local("z")}))}};
  RawIdentifier raw;
  raw.name = "p.a";
  fs["unchecked"] = {"unchecked", {}, {Statement::ret(NumExpr::identifier(Identifier::unchecked(raw)))}};
  fs["aggregates_local"] = {
      "aggregates_local",
      {"v"},
      {Statement::ret(NumExpr::aggregation("sum", VecExpr{Identifier::local("v")},
                                           Window{BoundExpr::current_time(), BoundExpr::current_time()}))}};
  const test::Run run(10, {"p.a", "p.b"}, fs);
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"loop(p.a) > 1 AND loop(1) < 2", "p.a p.b"},
      {"calls_unknown() > 1", "!Undefined custom scalar function 'nope' (with 1 arguments)"},
      {"unchecked() > 1", "!Unchecked identifier 'p.a' cannot be evaluated"},
      {"aggregates_local(1) > 1", "!Local variable 'v' cannot be aggregated"},
  };
  for (const Case& c : cases) EXPECT_EQ(collected(run, c.text), c.expected) << c.text;
}

TEST(SeriesReach, TheLongestDelayOfAnyBoundOverAFieldOrNoLimitAtAnExactTimeNotReadAsAFold) {
  test::Run probe(10, {"p.a", "p.b", "p.c"});
  CustomFunctions fs;
  // A body's aggregation counts as the condition's own.
  fs["weekly"] = {"weekly",
                  {},
                  {Statement::ret(NumExpr::aggregation(
                      "mean", VecExpr{Identifier::field(probe.field("p.c"))},
                      Window{BoundExpr::delayed({TimeExpr::Unit::Weeks, 2}), BoundExpr::current_time()}))}};
  const test::Run run(10, {"p.a", "p.b", "p.c"}, fs);
  constexpr std::int64_t kMinute = 60'000;
  struct Case {
    std::string text, expected;  // "<field>=<ms>[+folded][+daily]" or "<field>=all", space separated
  };
  const Case cases[] = {
      {"p.a > 1", ""},  // a plain read keeps nothing
      {"max of p.a between t=t-minutes(20) and t > p.a", "p.a=" + std::to_string(20 * kMinute)},
      {"sum of p.a between t=t-hours(1) and t=t-minutes(5) > 0", "p.a=" + std::to_string(60 * kMinute)},
      {"mean of p.a between t=t-days(1) and last_update > 0", "p.a=" + std::to_string(24 * 60 * kMinute)},
      // The longer of two windows over one field, each field apart.
      {"min of p.a between t=t-minutes(5) and t > max of p.a between t=t-hours(2) and t OR "
       "sum of p.b between t and t > 0",
       "p.a=" + std::to_string(120 * kMinute) + " p.b=0"},
      // From a fixed time after the start, it reaches back as far as its
      // end too, its records from that time on folded; each start once.
      {"sum of p.a between t=0.5 and t > 0", "p.a=0+from(0.5)"},
      {"sum of p.a between t=0.5 and t=t-minutes(20) > 0 AND max of p.a between t=0.25 and t > 0 AND "
       "min of p.a between t=0.5 and t > 0",
       "p.a=" + std::to_string(20 * kMinute) + "+from(0.5)+from(0.25)"},
      // From a bound relative to t to a fixed time, it reaches back as far
      // as its start until then, listed apart; each pair once, a delay
      // beyond 64-bit milliseconds keeps everything.
      {"sum of p.a between t=t-days(1) and t=0 > 0", "p.a=0+ending(86400000,0)"},
      {"sum of p.a between t=t-days(1) and t=0.5 > 0 AND max of p.a between t=t-days(1) and t=0.5 > 0 AND "
       "min of p.a between t=t-hours(2) and t=0.5 > 0 AND last_value of p.a between t=t-minutes(5) and t > 0",
       "p.a=" + std::to_string(5 * kMinute) + "+ending(86400000,0.5)+ending(7200000,0.5)"},
      {"max of p.a between t=t-weeks(" + std::to_string(INT64_MAX / 2) + ") and t=0.5 > 0", "p.a=all"},
      // A plain function's window from a fixed time at or before the start
      // reaches as far back as its end, its records folded.
      {"sum of p.a between t=t-days(1) and t > 0 AND sum of p.a between t=0 and t > 0",
       "p.a=" + std::to_string(24 * 60 * kMinute) + "+folded"},
      {"max of p.a between t=-2 and t=t-minutes(5) > 0", "p.a=" + std::to_string(5 * kMinute) + "+folded"},
      {"max of p.a between t=0.5 and t > 0 OR max of p.a between t=0 and t > 0", "p.a=0+folded+from(0.5)"},
      // A daily function's window from a fixed time counts likewise, its
      // daily values folded from the first record; one that moves with t
      // folds nothing.
      {"volatility of p.a between t=0 and t > 0", "p.a=0+folded+daily"},
      {"max of p.a between t=0 and t > 0 AND volatility of p.a between t=0 and t > 0", "p.a=0+folded+daily"},
      {"volatility of p.a between t=t-days(3) and t > 0", "p.a=" + std::to_string(3 * 24 * 60 * kMinute)},
      // From an exact time to an exact time: it reaches back nothing, its
      // records folded.
      {"max of p.a between t=0 and t=0.1 > 0", "p.a=0+between(0,0.1)"},
      {"max of p.a between t=0.25 and t=0.5 > 0 AND min of p.a between t=0.25 and t=0.5 > 0 AND "
       "sum of p.a between t=t-hours(1) and t > 0",
       "p.a=" + std::to_string(60 * kMinute) + "+between(0.25,0.5)"},
      {"volatility of p.a between t=0.5 and t > 0", "p.a=0+folded+from(0.5)+daily"},
      // A daily function's window from a relative bound folds nothing,
      // whatever its end.
      {"max of p.a between t=0.5 and t > 0 AND volatility of p.a between t=t-days(3) and t=0.5 > 0",
       "p.a=0+from(0.5)+ending(259200000,0.5)"},
      {"max of p.a between t=0.5 and t=0.75 > 0 AND volatility of p.a between t=0.5 and t=0.75 > 0",
       "p.a=0+folded+between(0.5,0.75)+daily"},
      {"weekly() > 0", "p.c=" + std::to_string(14 * 24 * 60 * kMinute)},
  };
  for (const Case& c : cases) {
    auto record = parse_and_check_condition(c.text, run.params);
    ASSERT_TRUE(record.ok()) << c.text << ": " << record.error().chain_text();
    auto reach = collect_series_reach(record.value(), run.params);
    ASSERT_TRUE(reach.ok()) << c.text;
    std::string got;
    for (const SeriesReach& r : reach.value()) {
      if (!got.empty()) got += " ";
      got += test::name_of(r.field) + "=" + (r.milliseconds ? std::to_string(*r.milliseconds) : "all");
      if (r.from_first_record) got += "+folded";
      for (double years : r.fixed_starts) {
        std::ostringstream y;
        y << years;
        got += "+from(" + y.str() + ")";
      }
      for (const auto& [begin, end] : r.fixed_ends) {
        std::ostringstream y;
        y << begin << "," << end;
        got += "+between(" + y.str() + ")";
      }
      if (r.daily_series) got += "+daily";
      for (const auto& [ms, end] : r.ending) {
        std::ostringstream y;
        y << ms << "," << end;
        got += "+ending(" + y.str() + ")";
      }
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // A stored tree's end at NaN years lies where evaluation reads it: at the
  // start.
  {
    auto record = parse_and_check_condition("sum of p.a between t=t-days(1) and t=0.5 > 0", run.params);
    ASSERT_TRUE(record.ok()) << record.error().chain_text();
    NumExpr& sum = *std::get<0>(record.value().tree.comparison());
    std::get<2>(std::get<NumExpr::kAggregation>(sum.v)).end = BoundExpr::exact(Decimal::nan());
    auto reach = collect_series_reach(record.value(), run.params);
    ASSERT_TRUE(reach.ok());
    ASSERT_EQ(reach.value().size(), 1u);
    EXPECT_EQ(reach.value()[0].milliseconds, 0);
    EXPECT_EQ(reach.value()[0].ending, (std::vector<std::pair<std::int64_t, double>>{{24 * 60 * kMinute, 0.0}}));
  }
  // A bound after `t` (a stored tree's negative delay) reaches back nothing.
  EXPECT_EQ(window_reach(Window{BoundExpr::delayed({TimeExpr::Unit::Minutes, -5}), BoundExpr::current_time()}), 0);
  // A delay beyond 64-bit milliseconds keeps everything.
  EXPECT_EQ(window_reach(Window{BoundExpr::delayed({TimeExpr::Unit::Weeks, INT64_MAX / 2}), BoundExpr::current_time()}),
            std::nullopt);
}

TEST(MetricHistoryReads, IdentifiersReadTheLatestObservationsWhenTheContextGivesThem) {
  test::Run run(10, {"p.a"});
  run.record("p.a", 7, Decimal::from_i64(7));  // the kept history stops at block 7
  MetricHistory latest;
  latest[run.field("p.a")].push_back(MetricRecord{9, Decimal::from_i64(9)});
  EvalContext ctx = run.at(10);
  ctx.latest = &latest;
  EXPECT_EQ(metric_value_at_block(ctx, run.field("p.a")).value().to_f64(), 9.0);
  auto series = metric_timeseries(ctx, run.field("p.a"));
  ASSERT_TRUE(series.ok());
  EXPECT_EQ(series->values, std::vector<double>{7.0});
  // Without them, the history's last record is not the block before.
  EXPECT_EQ(metric_value_at_block(run.at(10), run.field("p.a")).error().message(),
            "No metric p.a available in block BlockNumber(9), last available in block BlockNumber(7)");
  EXPECT_EQ(metric_value_at_block(ctx, run.field("p.b")).error().message(),
            "Metric name p.b does not exist in simulation");
}

// A stored tree (a saved condition's) meets the checks its text met at the
// build: a tree checked against these parameters passes; one checked
// against others, its signature set to these as a hand edit leaves it, is
// refused where checking its text against these refuses it (the oracle),
// its field named by the parameters' refusal.
TEST(StoredTreeChecking, RefusesWhatCheckingItsTextAgainstTheParametersRefuses) {
  const test::Run run = checking_run();
  CustomFunctions fs;
  fs["f"] = {"f", {"a"}, {Statement::ret(NumExpr::literal(dec("1")))}};
  const test::Run other(10, {"p.a", "q.a"}, std::move(fs));
  struct Case {
    std::string text;
    const test::Run* checked_with;
    std::string expected;  // "" where it passes
  };
  const std::string unnamed = "a field it reads has no name in the parameters: No field parser registered for protocol q";
  const Case cases[] = {
      {"p.a > 1 AND sum of p.b between t=t-days(1) and t < 2", &run, ""},
      {"three(1, 2, 3) > p.c", &run, ""},
      {"p.a > 1", &other, ""},  // a field both name alike
      {"q.a > 1", &other, unnamed},
      {"p.a > q.a", &other, unnamed},
      {"f(p.a) > 1", &other, "Undefined function f (with 1 arguments)"},
  };
  for (const Case& c : cases) {
    auto record = parse_and_check_condition(c.text, c.checked_with->params);
    ASSERT_TRUE(record) << c.text;
    record->parameter_signature = run.params.signature;
    auto stored = check_stored_tree(*record, run.params);
    EXPECT_EQ(stored.ok(), parse_and_check_condition(c.text, run.params).ok()) << c.text;
    EXPECT_EQ(stored ? std::string() : stored.error().chain_text(), c.expected) << c.text;
  }
  // Nothing is left to resolve in a stored tree, and a condition has no
  // local variables.
  auto parsed = parse_bool_expr("p.a > 1");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(check_stored_tree(ConditionRecord{*parsed, run.params.signature}, run.params).error().message(),
            "Unchecked identifier 'p.a' cannot be evaluated");
  BoolExpr local = *parsed;
  *std::get<0>(local.comparison()) = NumExpr::identifier(Identifier::local("x"));
  EXPECT_EQ(check_stored_tree(ConditionRecord{local, run.params.signature}, run.params).error().message(),
            "Local variable 'x' is read outside a custom function");
}

}  // namespace check_test
}  // namespace dva::microlang
