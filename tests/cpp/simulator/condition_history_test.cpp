// The history agents' conditions aggregate over, as the run loop fills it:
// one record per visited block of every aggregated field (the value before
// the block's transactions, as the block before), windows that see values
// between two evaluations, plain reads of the block before, daily functions
// over several days, the records dropped out of every window's reach with the
// results unchanged, a redone block, and the history carried by the stored
// form. Expected values are worked out by hand from the published path.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "microlang/condition.hpp"
#include "microlang/eval.hpp"
#include "serial/serial.hpp"
#include "simulator/condition_history.hpp"
#include "simulator/core_observables.hpp"
#include "simulator_test_support.hpp"

namespace dva::simulator {
namespace condition_history_test {

using namespace testing;
using Path = std::function<engine::ObservationValue(std::uint64_t)>;

// One agent whose event "watch" falls due at `first` and every `every`
// blocks after, with one action per condition; action i credits the ledger
// with i + 1. `every_block` adds an observation at every block, so that the
// loop visits them all.
struct Watcher {
  microlang::SealedParameters params;
  Simulator sim;
  CoreObservables* core = nullptr;

  Watcher(Path path, const std::vector<std::string>& conditions, std::uint64_t first,
          std::optional<std::uint64_t> every, bool every_block, std::uint64_t start, std::uint64_t stop)
      : Watcher(sealed_knowing({"p.a"}), std::move(path), conditions, first, every, every_block, start, stop) {}

  // As above, with parameters that know p.a (and may hold custom functions);
  // an event without `every` falls due once.
  Watcher(microlang::SealedParameters p, Path path, const std::vector<std::string>& conditions, std::uint64_t first,
          std::optional<std::uint64_t> every, bool every_block, std::uint64_t start, std::uint64_t stop)
      : params(std::move(p)), sim(simulator_over(start, stop, params)) {
    auto values = std::make_unique<ValuesProtocol>("p");
    values->paths.emplace_back(field(params, "p.a"), std::move(path));
    add_protocol(sim, std::move(values));
    map_source(sim, "p", ObservableSource::protocol(key("p")));
    std::vector<AgentAction> actions;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      actions.emplace_back(Identifier::literal("act"), microlang::ConditionState::uninit(conditions[i]),
                           ledger_request(static_cast<std::int64_t>(i + 1)));
    }
    Agent agent;
    agent.name = Identifier::literal("alice");
    agent.events.push_back(AgentEvent{ArcStr("watch"), BlockNumber{first}, every, std::move(actions), {}});
    auto generator = std::make_unique<CoreObservables>(std::vector<Agent>{std::move(agent)});
    if (!generator->initialize(params)) dva::stop("the test conditions do not check");
    core = &add_generator(sim, std::move(generator));
    sim.observe_all_interval = every_block ? 1 : 0;
  }

  // Runs one visited block; false once the run has ended.
  bool step() {
    auto r = simulation_run_loop(sim, [] { return true; });
    if (!r && r.error().message() != kRunInterrupted) dva::stop("step failed: " + r.error().chain_text());
    return !r || r.value().has_value();
  }

  // The blocks at which each action's request went out, by action.
  std::vector<std::vector<std::uint64_t>> fired() {
    std::vector<std::vector<std::uint64_t>> out(core->agents[0].events[0].actions.size());
    std::size_t seen = 0;
    while (true) {
      const std::uint64_t block = sim.current_block;
      if (!step()) return out;
      const std::vector<std::int64_t> labels = executed(sim);
      for (; seen < labels.size(); ++seen) out[static_cast<std::size_t>(labels[seen] - 1)].push_back(block);
    }
  }

  const microlang::MetricRecords& records() const { return core->history.at(field(params, "p.a")); }

  const microlang::FoldedHistory* folded() const { return core->folded ? &*core->folded : nullptr; }

  std::vector<std::uint64_t> recorded_blocks() const {
    std::vector<std::uint64_t> out;
    for (const auto& r : records()) out.push_back(r.block);
    return out;
  }

  // The bits of an expression's value at the block, or its error's text,
  // read with the cache the run keeps between blocks or from the records
  // afresh.
  std::string reading(std::uint64_t block, const std::string& expression, bool cached) {
    auto record = microlang::parse_and_check_condition(expression + " > 0", params);
    if (!record) dva::stop("test expression does not check: " + record.error().chain_text());
    const microlang::EvalContext ctx{sim.time, block, params, core->history, nullptr,
                                     cached ? &core->history_cache : nullptr, folded()};
    microlang::LocalVariables locals;
    auto v = microlang::eval_num_expr(*std::get<0>(record->tree.comparison()), ctx, locals);
    if (!v) return "error " + v.error().chain_text();
    const double d = v.value().to_f64();
    if (std::isnan(d)) return "nan";
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof d);
    return std::to_string(bits);
  }

  // The value of a numeric expression at the block over the kept history.
  double value_at(std::uint64_t block, const std::string& expression) const {
    auto record = microlang::parse_and_check_condition(expression + " > 0", params);
    if (!record) dva::stop("test expression does not check: " + record.error().chain_text());
    const microlang::EvalContext ctx{sim.time, block, params, core->history, nullptr, nullptr, folded()};
    microlang::LocalVariables locals;
    auto v = microlang::eval_num_expr(*std::get<0>(record->tree.comparison()), ctx, locals);
    if (!v) dva::stop("test expression fails: " + v.error().chain_text());
    return v.value().to_f64();
  }
};

Path spike(std::uint64_t from, std::uint64_t to, std::int64_t high) {
  return [=](std::uint64_t b) { return engine::ObservationValue(Decimal::from_i64(b >= from && b <= to ? high : 1)); };
}

// A condition that keeps the whole history of p.a (a window reaching back
// 5,000 weeks, further than any run here) and never holds: beside others,
// it makes a watcher that drops nothing, against which dropping records is
// checked.
const char* const kKeepsEveryRecord = "max_drawdown of p.a between t=t-weeks(5000) and t > 1e9";

Path squares() {
  return [](std::uint64_t b) { return engine::ObservationValue(Decimal::from_u64(b * b)); };
}

TEST(ConditionHistory, AWindowSeesTheValuesOfTheVisitedBlocksBetweenEvaluations) {
  // p.a is 100 at blocks 13 and 14 only; the watcher looks every 10 blocks
  // over 5 minutes (25 blocks of 12 seconds).
  struct Case {
    const char* name;
    bool every_block;
    std::vector<std::uint64_t> max_fires, plain_fires;
  };
  const Case cases[] = {
      // Records of blocks 13 and 14 are in the windows of blocks 20 and 30
      // (from block 5); block 40's starts at block 15.
      {"every block visited", true, {20, 30}, {}},
      // Only blocks 0, 10, 20, ... are visited: blocks 9, 19, ... are recorded.
      {"only the watcher's blocks visited", false, {}, {}},
  };
  for (const Case& c : cases) {
    Watcher w(spike(13, 14, 100), {"max of p.a between t=t-minutes(5) and t > 50", "p.a > 50"}, 10, 10, c.every_block,
              0, 60);
    const auto fired = w.fired();
    EXPECT_EQ(fired[0], c.max_fires) << c.name;
    EXPECT_EQ(fired[1], c.plain_fires) << c.name;
  }
}

TEST(ConditionHistory, FunctionsOfAWindowHoldingTwoValuesMatchTheirHandValues) {
  // Visits at blocks 0, 3, 6, ...: p.a = block² is recorded for blocks
  // 0, 2, 5, 8, 11, 14, ... A one-minute window at block 15 (from block 10)
  // holds 11² = 121 and 14² = 196.
  // The second condition's window from the start folds the records the
  // first one's drops, which the last case reads.
  Watcher w(squares(), {"sum of p.a between t=t-minutes(1) and t = 317", "sum of p.a between t=0 and t < 0"}, 3, 3,
            false, 0, 15);
  EXPECT_EQ(w.fired()[0], std::vector<std::uint64_t>{15});
  const double first = 121, last = 196;
  struct Case {
    const char* expression;
    double expected;
  };
  const Case cases[] = {
      {"sum of p.a between t=t-minutes(1) and t", first + last},
      {"mean of p.a between t=t-minutes(1) and t", (first + last) / 2},
      {"abs_return of p.a between t=t-minutes(1) and t", last - first},
      {"return of p.a between t=t-minutes(1) and t", (last - first) / first},
      {"min of p.a between t=t-minutes(1) and t", first},
      {"max of p.a between t=t-minutes(1) and t", last},
      {"last_value of p.a between t=t-minutes(1) and t", last},
      // The whole run: 0, 2², 5², 8², 11², 14².
      {"sum of p.a between t=0 and t", 0 + 4 + 25 + 64 + 121 + 196},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(w.value_at(15, c.expression), c.expected) << c.expression;
}

TEST(ConditionHistory, VolatilityOverDaysIsTheAnnualisedDeviationOfTheDailyReturns) {
  // The watcher runs once a day from block 1, so each day's value is
  // recorded exactly a day after the last (blocks 0, 7200, ..., 36000) and
  // the daily resampling keeps them as they are.
  const std::vector<double> days = {100, 110, 99, 120, 90, 105};
  Path daily = [days](std::uint64_t b) {
    return engine::ObservationValue(Decimal::from_f64(days[std::min<std::size_t>(b / 7200, days.size() - 1)]));
  };
  // Four days back from block 36001 (day 5) reaches block 7201: days 2 to 5.
  std::vector<double> returns;
  for (std::size_t i = 3; i < days.size(); ++i) returns.push_back(days[i] / days[i - 1] - 1);
  double mean = 0;
  for (double r : returns) mean += r / static_cast<double>(returns.size());
  double squares_sum = 0;
  for (double r : returns) squares_sum += (r - mean) * (r - mean);
  const double expected = std::sqrt(squares_sum / static_cast<double>(returns.size() - 1)) * std::sqrt(365.0);

  const std::string vol = "volatility of p.a between t=t-days(4) and t";
  char bracket[256];
  std::snprintf(bracket, sizeof bracket, "%s > %.12f AND %s < %.12f", vol.c_str(), expected * (1 - 1e-9), vol.c_str(),
                expected * (1 + 1e-9));
  Watcher w(daily, {bracket}, 1, 7200, false, 1, 36001);
  EXPECT_EQ(w.fired()[0], std::vector<std::uint64_t>{36001});
  EXPECT_NEAR(w.value_at(36001, vol), expected, expected * 1e-12);
  // Nothing is dropped: the first record and the last before the window stay.
  EXPECT_EQ(w.recorded_blocks(), (std::vector<std::uint64_t>{0, 7200, 14400, 21600, 28800, 36000}));
}

TEST(ConditionHistory, APlainReadReadsTheBlockBeforeAndFailsWithoutIt) {
  Watcher w(squares(), {"p.a = 81 AND max of p.a between t=t-minutes(1) and t = 81"}, 10, 10, true, 0, 10);
  EXPECT_EQ(w.fired()[0], std::vector<std::uint64_t>{10});

  // A field nobody publishes: the error a plain read always gave.
  Watcher missing(squares(), {"p.b > 0"}, 2, 2, false, 0, 4);
  auto r = simulation_run_loop(missing.sim);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().chain_text().find("Metric name p.b does not exist in simulation"), std::string::npos)
      << r.error().chain_text();
}

TEST(ConditionHistory, APlainReadAndTheLastRecordOfABlockComeFromOneObservation) {
  // Every observation of p.a gives a value never seen before, so the two
  // agree only when they come from one observation; block 1 records block 0
  // again, as it stands after block 0's transactions, in place of the record
  // block 0 made before them.
  auto calls = std::make_shared<std::int64_t>(0);
  const Path fresh = [calls](std::uint64_t) { return engine::ObservationValue(Decimal::from_i64(++*calls)); };
  Watcher w(fresh, {"p.a = last_value of p.a between t=t-minutes(1) and t"}, 0, 1, false, 0, 5);
  EXPECT_EQ(w.fired()[0], (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(w.recorded_blocks(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST(ConditionHistory, RecordsOutOfEveryWindowsReachAreDroppedButTheFirstAndTheLastBeforeIt) {
  std::vector<std::uint64_t> kept_from_174 = {0};
  for (std::uint64_t b = 174; b < 200; ++b) kept_from_174.push_back(b);
  std::vector<std::uint64_t> kept_from_149 = {0};
  for (std::uint64_t b = 149; b < 200; ++b) kept_from_149.push_back(b);
  std::vector<std::uint64_t> all;
  for (std::uint64_t b = 0; b < 200; ++b) all.push_back(b);
  struct Case {
    const char* condition;
    std::vector<std::uint64_t> kept;
  };
  const Case cases[] = {
      // At block 200 five minutes (and a second) reach back past block 174.
      {"max of p.a between t=t-minutes(5) and t > 1e9", kept_from_174},
      // The longest window over the field counts.
      {"max of p.a between t=t-minutes(5) and t > 1e9 AND min of p.a between t=t-minutes(10) and t=t-minutes(8) > 0",
       kept_from_149},
      // A window from the start folds what it drops: it reaches back no
      // further than its end.
      {"max of p.a between t=0 and t > 1e9", {0, 199}},
      {"max of p.a between t=0 and t > 1e9 AND min of p.a between t=t-minutes(5) and t > 0", kept_from_174},
      {"sum of p.a between t=0 and t=t-minutes(5) > 1e9", kept_from_174},
      // From a fixed time after the start (0.00002 years lies between
      // blocks 52 and 53), it folds what it drops from there on; before it,
      // it reads nothing. A start the run never reaches reads nothing.
      {"max of p.a between t=0.00002 and t > 1e9", {0, 199}},
      {"max of p.a between t=0.00002 and t > 1e9 AND sum of p.a between t=0.0002 and t > 1e9", {0, 199}},
      {"max of p.a between t=0.00002 and t > 1e9 AND min of p.a between t=t-minutes(5) and t > 0", kept_from_174},
      {"max of p.a between t=0.5 and t > 1e9", {0, 199}},
      // A daily function over such a window folds the daily values of
      // what it drops too, and keeps the record before the last one out of
      // reach.
      {"max of p.a between t=0.00002 and t > 1e9 AND volatility of p.a between t=0.00002 and t > 0", {0, 198, 199}},
      {"max of p.a between t=0 and t > 1e9 AND volatility of p.a between t=0 and t > 0", {0, 198, 199}},
      {"volatility of p.a between t=0 and t=t-minutes(5) > 0", {0, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182,
                                                               183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193,
                                                               194, 195, 196, 197, 198, 199}},
      // From a time relative to t to a fixed one, it reaches back as far as
      // its start until then (0.001 years lie past the run, 2,628 blocks);
      // 0.00001 years (block 26.28) lie more than five minutes and a second
      // before block 52, and from there on it reaches back nothing.
      {"max of p.a between t=t-minutes(5) and t=0.001 > 1e9", kept_from_174},
      {"volatility of p.a between t=t-minutes(10) and t=0.5 > 0", kept_from_149},
      {"max of p.a between t=t-days(1) and t=0.001 > 1e9", all},
      {"max of p.a between t=t-minutes(5) and t=0.00001 > 1e9", {0, 199}},
      {"max of p.a between t=t-minutes(10) and t=0.00001 > 1e9 AND min of p.a between t=t-minutes(5) and t > 0",
       kept_from_174},
      // A window that reaches back further than the run keeps every record.
      {"max_drawdown of p.a between t=t-weeks(5000) and t > 1e9", all},
  };
  for (const Case& c : cases) {
    Watcher w(squares(), {c.condition}, 0, 1, true, 0, 200);
    w.fired();
    EXPECT_EQ(w.recorded_blocks(), c.kept) << c.condition;
  }
}

TEST(ConditionHistory, DroppingRecordsChangesNoResult) {
  // Six days of a wandering value visited every 100 blocks, read by daily
  // and plain functions over up to three days; the second watcher's window
  // longer than the run keeps its whole history. Without the first record
  // the daily grid would move, and without the last one before the window
  // its first daily value would be another.
  Path wander = [](std::uint64_t b) {
    return engine::ObservationValue(Decimal::from_u64(1000 + (b * 7919) % 613));
  };
  const std::vector<std::string> windows = {"volatility of p.a between t=t-days(3) and t",
                                            "max_drawdown of p.a between t=t-days(2) and t",
                                            "mean of p.a between t=t-hours(5) and t"};
  Watcher trimmed(wander, {windows[0] + " > 0"}, 0, 100, false, 0, 6 * 7200);
  Watcher whole(wander, {windows[0] + " > 0", kKeepsEveryRecord}, 0, 100, false, 0, 6 * 7200);
  std::size_t defined = 0;
  while (true) {
    const std::uint64_t block = trimmed.sim.current_block;
    const bool more = trimmed.step();
    ASSERT_EQ(whole.step(), more);
    if (!more) break;
    for (const std::string& e : windows) {
      const double a = trimmed.value_at(block, e), b = whole.value_at(block, e);
      ASSERT_TRUE((std::isnan(a) && std::isnan(b)) || a == b) << e << " at " << block << ": " << a << " and " << b;
      defined += std::isnan(a) ? 0 : 1;
    }
  }
  EXPECT_GT(defined, 3 * 6 * 72u / 2);
  EXPECT_LT(trimmed.records().size(), 3 * 72u + 3);
  EXPECT_EQ(whole.records().size(), 6 * 72u + 1);
}

TEST(ConditionHistory, ARedoneBlockReplacesItsRecord) {
  Watcher w(squares(), {"max of p.a between t=t-minutes(5) and t > 1e9"}, 0, 1, true, 0, 12);
  auto& failing = add_generator(w.sim, std::make_unique<ScriptedGenerator>("z"));
  bool failed = false;
  failing.script = [&failed](std::uint64_t b) {
    Turn t;
    t.fail = b == 6 && !failed;
    failed = failed || t.fail;
    return t;
  };
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(w.step());
  ASSERT_EQ(w.sim.current_block, 6u);
  EXPECT_FALSE(simulation_run_loop(w.sim).ok());
  EXPECT_EQ(w.recorded_blocks().back(), 5u);
  w.fired();
  std::vector<std::uint64_t> once;
  for (std::uint64_t b = 0; b < 12; ++b) once.push_back(b);
  EXPECT_EQ(w.recorded_blocks(), once);
}

TEST(ConditionHistory, TheStoredFormCarriesTheHistoryAndAFormWithoutItReadsEmpty) {
  Watcher w(squares(), {"max of p.a between t=t-minutes(5) and t > 1e9"}, 0, 1, true, 0, 8);
  w.fired();
  const std::string written = serial::to_json_text(*w.core);
  EXPECT_NE(written.find(R"("history":[[)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"([7,"49"]]]])"), std::string::npos) << written;
  auto read = serial::from_json<CoreObservables>(written);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->history, w.core->history);
  EXPECT_EQ(serial::to_json_text(*read), written);

  const std::string without = R"({"agents":[]})";
  auto old = serial::from_json<CoreObservables>(without);
  ASSERT_TRUE(old.ok()) << old.error().message;
  EXPECT_TRUE(old->history.empty());

  const std::size_t at = written.find(R"([7,"49"])");
  std::string falling = written;
  falling.replace(at, 3, "[1,");
  auto refused = serial::from_json<CoreObservables>(falling);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("does not rise block by block: block 1 follows block 6"), std::string::npos)
      << refused.error().message;

  // A field listed twice is refused rather than one list silently kept.
  const std::size_t lists = written.find(R"("history":[)") + 11;
  const std::string list = written.substr(lists, written.size() - 2 - lists);
  const std::string twice = written.substr(0, lists) + list + "," + list + "]}";
  auto doubled = serial::from_json<CoreObservables>(twice);
  ASSERT_FALSE(doubled.ok()) << twice;
  EXPECT_NE(doubled.error().message.find("the history holds two lists for "), std::string::npos)
      << doubled.error().message;
}

TEST(ConditionHistory, ARunRestoredMidwayFromItsStoredCoreFinishesAsTheUnbrokenRun) {
  const std::vector<std::string> conditions = {"max of p.a between t=t-minutes(3) and t > 300",
                                               "mean of p.a between t=t-minutes(2) and t > 150"};
  Watcher unbroken(squares(), conditions, 0, 4, true, 0, 40);
  const auto expected = unbroken.fired();
  ASSERT_FALSE(expected[0].empty());

  Watcher broken(squares(), conditions, 0, 4, true, 0, 40);
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(broken.step());
  const std::vector<std::int64_t> before = executed(broken.sim);
  auto restored = serial::from_json<CoreObservables>(serial::to_json_text(*broken.core));
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  auto& slot = broken.sim.generators.back();
  slot = std::make_unique<CoreObservables>(std::move(restored).value());
  broken.core = static_cast<CoreObservables*>(slot.get());
  broken.fired();
  EXPECT_EQ(executed(broken.sim), executed(unbroken.sim));
  EXPECT_EQ(broken.core->history, unbroken.core->history);
  EXPECT_LT(before.size(), executed(broken.sim).size());
}


TEST(ConditionHistory, AValueRecordedExactlyAtAWindowsStartOrEndIsInsideIt) {
  // p.a is 100 at block 10 only, recorded by the visit at block 11; the
  // watcher looks again at block `at`, when an edge of its window falls on
  // block 10 exactly or a block (12 seconds) past it. Five minutes, an hour,
  // a day and a week are 25, 300, 7,200 and 50,400 blocks.
  struct Case {
    const char* condition;
    std::uint64_t at;
    std::vector<std::uint64_t> fires;
  };
  const Case cases[] = {
      {"max of p.a between t=t-minutes(5) and t > 50", 35, {11, 35}},
      {"max of p.a between t=t-minutes(5) and t > 50", 36, {11}},
      {"max of p.a between t=t-hours(1) and t > 50", 310, {11, 310}},
      {"max of p.a between t=t-hours(1) and t > 50", 311, {11}},
      {"max of p.a between t=t-days(1) and t > 50", 7210, {11, 7210}},
      {"max of p.a between t=t-days(1) and t > 50", 7211, {11}},
      {"max of p.a between t=t-weeks(1) and t > 50", 50410, {11, 50410}},
      {"max of p.a between t=t-weeks(1) and t > 50", 50411, {11}},
      // The window's end on the record, and a block before the record.
      {"max of p.a between t=t-minutes(10) and t=t-minutes(5) > 50", 35, {35}},
      {"max of p.a between t=t-minutes(10) and t=t-minutes(5) > 50", 34, {}},
      // Through the whole series rather than the plain functions' bisection:
      // at block 35 the window holds 100 (block 10) and 1 (block 34), at
      // block 36 the 1 alone.
      {"abs_return of p.a between t=t-minutes(5) and t > 98", 35, {11, 35}},
      {"abs_return of p.a between t=t-minutes(5) and t > 98", 36, {11}},
  };
  for (const Case& c : cases) {
    Watcher w(spike(10, 10, 100), {c.condition}, 11, c.at - 11, false, 0, c.at);
    EXPECT_EQ(w.fired()[0], c.fires) << c.condition << " at " << c.at;
  }
}

TEST(ConditionHistory, DroppingRecordsGivesTheWholeHistorysResultsOverSeededRandomRuns) {
  // Each seed draws a path, a start block, a visiting period and, for every
  // function, a window in minutes, hours or days ending at t or before it.
  // A watcher that also reads a window longer than the run keeps every
  // record; at every visited block both must give the same bits for every
  // window.
  const char* functions[] = {"sum",          "mean",         "min",          "max",          "return",
                             "abs_return",   "last_value",   "volatility",   "sharpe_ratio", "calmar_ratio",
                             "max_drawdown", "sortino_ratio"};
  const char* units[] = {"minutes", "hours", "days"};
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    std::mt19937_64 rng(seed);
    const auto draw = [&rng](std::uint64_t lo, std::uint64_t hi) { return lo + rng() % (hi - lo + 1); };
    const std::uint64_t start = draw(1, 5000), every = draw(25, 240), stop = start + 3 * 7200 + draw(0, 7200);
    auto path = std::make_shared<std::vector<std::int64_t>>();
    for (std::uint64_t b = 0; b <= stop; ++b) path->push_back(static_cast<std::int64_t>(draw(1, 1000)));
    std::vector<std::string> windows, conditions;
    for (const char* fn : functions) {
      const std::uint64_t unit = draw(0, 2);
      const std::uint64_t n = unit == 0 ? draw(1, 300) : unit == 1 ? draw(1, 30) : draw(1, 2);
      const std::string end = draw(0, 2) == 0 ? "t=t-minutes(" + std::to_string(draw(0, 90)) + ")" : "t";
      windows.push_back(std::string(fn) + " of p.a between t=t-" + units[unit] + "(" + std::to_string(n) + ") and " +
                        end);
      conditions.push_back(windows.back() + " > 0");
    }
    const Path values = [path](std::uint64_t b) { return engine::ObservationValue(Decimal::from_i64((*path)[b])); };
    Watcher trimmed(values, conditions, start, every, false, start, stop);
    conditions.push_back(kKeepsEveryRecord);
    Watcher whole(values, conditions, start, every, false, start, stop);
    bool same = true;
    std::size_t defined = 0, compared = 0;
    while (same) {
      const std::uint64_t block = trimmed.sim.current_block;
      const bool more = trimmed.step();
      ASSERT_EQ(whole.step(), more) << "seed " << seed;
      if (!more) break;
      for (const std::string& e : windows) {
        const double a = trimmed.value_at(block, e), b = whole.value_at(block, e);
        same = (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
        EXPECT_TRUE(same) << "seed " << seed << ", " << e << " at " << block << ": " << a << " and " << b;
        ++compared;
        defined += std::isnan(a) ? 0 : 1;
        if (!same) break;
      }
    }
    EXPECT_GT(defined, compared / 2) << "seed " << seed;
    EXPECT_EQ(executed(trimmed.sim), executed(whole.sim)) << "seed " << seed;
    EXPECT_LT(trimmed.records().size(), whole.records().size()) << "seed " << seed;
  }
}

// Parameters that know p.a, with recent_max() returning the largest p.a of
// the last five minutes.
microlang::SealedParameters knowing_recent_max() {
  microlang::Parameters p = microlang::test::parameters_knowing({"p.a"}, genesis_time());
  const SimulationField a = field(microlang::seal_parameters(p), "p.a");
  const microlang::Window five_minutes{microlang::BoundExpr::delayed({microlang::TimeExpr::Unit::Minutes, 5}),
                                       microlang::BoundExpr::current_time()};
  p.custom_functions["recent_max"] = {
      "recent_max",
      {},
      {microlang::Statement::ret(
          microlang::NumExpr::aggregation("max", microlang::VecExpr{microlang::Identifier::field(a)}, five_minutes))}};
  return microlang::seal_parameters(std::move(p));
}

TEST(ConditionHistory, AnAggregationInACustomFunctionReadsTheKeptHistory) {
  // As the spike above: blocks 13 and 14 are in the windows of blocks 20 and 30.
  Watcher w(knowing_recent_max(), spike(13, 14, 100), {"recent_max() > 50"}, 10, 10, true, 0, 60);
  EXPECT_EQ(w.fired()[0], (std::vector<std::uint64_t>{20, 30}));
  EXPECT_EQ(w.recorded_blocks().front(), 0u);
  EXPECT_LT(w.records().size(), 60u);  // its five minutes bound what is kept
}

TEST(ConditionHistory, AFieldNoConditionAggregatesAnyLongerIsNoLongerKept) {
  // One look at block 5, then no event is left that aggregates p.a.
  Watcher w(squares(), {"max of p.a between t=t-minutes(5) and t > 1e9"}, 5, std::nullopt, true, 0, 12);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.step());
  EXPECT_EQ(w.recorded_blocks(), (std::vector<std::uint64_t>{0, 1, 2, 3}));
  ASSERT_TRUE(w.step());
  EXPECT_TRUE(w.core->history.empty());
  w.fired();
  EXPECT_TRUE(w.core->history.empty());
}

TEST(ConditionHistory, TheStoredHistoryListsItsFieldsInOneOrderWhateverTheirInsertion) {
  const microlang::SealedParameters params = sealed_knowing({"p.a", "p.b", "p.c"});
  const std::vector<std::string> names = {"p.c", "p.a", "p.b"};
  microlang::MetricHistory forward, backward;
  for (auto it = names.begin(); it != names.end(); ++it)
    forward[field(params, *it)].push_back({1, Decimal::from_i64(1)});
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    backward[field(params, *it)].push_back({1, Decimal::from_i64(1)});
  CoreObservables a, b;
  a.history = forward;
  b.history = backward;
  const std::string text = serial::to_json_text(a);
  EXPECT_EQ(serial::to_json_text(b), text);
  // In the order of the fields' debug texts.
  std::vector<std::pair<std::string, std::size_t>> at;
  for (const std::string& n : names) at.emplace_back(field(params, n).debug(), text.find(serial::to_json_text(field(params, n))));
  std::sort(at.begin(), at.end());
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1].second, at[i].second) << text;

  // An absent observation is kept as NaN and reads back as one.
  a.history[field(params, "p.a")].push_back({2, Decimal::nan()});
  const std::string with_nan = serial::to_json_text(a);
  auto read = serial::from_json<CoreObservables>(with_nan);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_TRUE(read->history.at(field(params, "p.a")).back().value.is_nan());
  EXPECT_EQ(serial::to_json_text(*read), with_nan);
}

}  // namespace condition_history_test
}  // namespace dva::simulator

namespace dva::simulator {
namespace condition_history_test {

TEST(ConditionHistory, KeptAggregationsGiveTheBitsOfTheRecordsReadAfresh) {
  // Every function over windows from the start, relative and exact, read at
  // every visited block of four days with the cache the run keeps, against
  // the same expression read from the records afresh (the evaluator without
  // a cache). Runs: unbroken; saved and restored halfway; with blocks redone
  // after a failure; and with relative windows only, so that records are
  // dropped as the windows move on; and restored halfway from a form without
  // the history (which fills again from there, so that windows begin at its
  // first record), with the visits a divisor of a day apart, so that records
  // fall on window bounds and on the daily grid's times. The path has absent
  // values (NaN).
  const char* functions[] = {"sum",        "mean",         "min",          "max",          "return",
                             "abs_return", "last_value",   "volatility",   "sharpe_ratio", "calmar_ratio",
                             "max_drawdown", "sortino_ratio", "ewma"};
  // With visits 48 blocks apart, the last window's bounds (385 and 145
  // blocks back) fall on records, each standing as the block before a visit.
  const std::vector<std::string> relative = {"t=t-hours(2) and t", "t=t-days(1) and t=t-hours(1)",
                                             "t=t-days(2) and t", "t=t-minutes(77) and t=t-minutes(29)"};
  const std::vector<std::string> fixed = {"t=0 and t", "t=0.0001 and t", "t=0.0001 and t=0.004"};
  enum class Run { Unbroken, Restored, RestoredWithoutHistory, Redone, Dropping };
  struct Case {
    const char* name;
    Run run;
    std::uint64_t every;
  };
  const Case cases[] = {{"unbroken", Run::Unbroken, 53},
                        {"restored halfway", Run::Restored, 53},
                        {"blocks redone", Run::Redone, 53},
                        {"records dropped", Run::Dropping, 53},
                        {"restored without the history, records on the bounds", Run::RestoredWithoutHistory, 48}};
  constexpr std::uint64_t kStart = 300, kStop = kStart + 4 * 7200;
  auto path = std::make_shared<std::vector<engine::ObservationValue>>();
  std::mt19937_64 rng(7);
  for (std::uint64_t b = 0; b <= kStop; ++b) {
    if (rng() % 40 == 0) {
      path->push_back(std::nullopt);
    } else {
      path->push_back(Decimal::from_i64(static_cast<std::int64_t>(1 + rng() % 1000)));
    }
  }
  for (const Case& c : cases) {
    // A block observed again reads another value, so that a redone block's
    // record differs from the one it replaces.
    auto observed = std::make_shared<std::vector<int>>(kStop + 1, 0);
    const Path values = [path, observed](std::uint64_t b) {
      const int again = (*observed)[b]++;
      if (again == 0 || !(*path)[b]) return (*path)[b];
      return engine::ObservationValue(*(*path)[b] + Decimal::from_i64(500 * again));
    };
    std::vector<std::string> expressions, conditions;
    for (const char* fn : functions) {
      for (const std::string& w : relative) expressions.push_back(std::string(fn) + " of p.a between " + w);
      if (c.run == Run::Dropping) continue;
      for (const std::string& w : fixed) expressions.push_back(std::string(fn) + " of p.a between " + w);
    }
    // ewma fails every evaluation, which would end the run.
    for (const std::string& e : expressions) {
      if (!e.starts_with("ewma")) conditions.push_back(e + " > 0");
    }
    const std::uint64_t every = c.every;
    Watcher w(values, conditions, kStart, every, false, kStart, kStop);
    if (c.run == Run::Redone) {
      auto& failing = add_generator(w.sim, std::make_unique<ScriptedGenerator>("z"));
      auto failed = std::make_shared<std::vector<std::uint64_t>>();
      failing.script = [failed, every](std::uint64_t b) {
        Turn t;
        t.fail = (b - kStart) % (7 * every) == 0 && std::find(failed->begin(), failed->end(), b) == failed->end();
        if (t.fail) failed->push_back(b);
        return t;
      };
    }
    std::size_t visits = 0, defined = 0, compared = 0, failures = 0;
    bool same = true;
    while (same) {
      const std::uint64_t block = w.sim.current_block;
      auto r = simulation_run_loop(w.sim, [] { return true; });
      if (!r && r.error().message() != kRunInterrupted) {
        ASSERT_NE(r.error().chain_text().find("z failed at " + std::to_string(block)), std::string::npos) << c.name;
        ++failures;
        continue;
      }
      if (r && !r.value()) break;
      if (++visits == 270 && (c.run == Run::Restored || c.run == Run::RestoredWithoutHistory)) {
        auto restored = serial::from_json<CoreObservables>(serial::to_json_text(*w.core));
        ASSERT_TRUE(restored.ok()) << restored.error().message;
        if (c.run == Run::RestoredWithoutHistory) restored.value().history.clear();
        auto& slot = w.sim.generators.back();
        slot = std::make_unique<CoreObservables>(std::move(restored).value());
        w.core = static_cast<CoreObservables*>(slot.get());
      }
      for (const std::string& e : expressions) {
        const std::string afresh = w.reading(block, e, false), kept = w.reading(block, e, true);
        same = afresh == kept;
        EXPECT_EQ(kept, afresh) << c.name << ": " << e << " at block " << block;
        ++compared;
        defined += afresh.starts_with("error") || afresh == "nan" ? 0 : 1;
        if (!same) break;
      }
    }
    EXPECT_GT(visits, 4 * 7200 / every) << c.name;
    EXPECT_GT(defined, compared / 3) << c.name;
    EXPECT_EQ(failures > 0, c.run == Run::Redone) << c.name;
    if (c.run == Run::Dropping) {
      EXPECT_LT(w.records().size(), 2 * 7200 / every + 10) << c.name;
    }
    if (c.run == Run::RestoredWithoutHistory) {
      // The history begins after the start, and holds a record a day (7,200
      // blocks of 12 seconds) after its first.
      const std::vector<std::uint64_t> blocks = w.recorded_blocks();
      EXPECT_GT(blocks.front(), kStart) << c.name;
      EXPECT_NE(std::find(blocks.begin(), blocks.end(), blocks.front() + 7200), blocks.end()) << c.name;
    }
  }
}

}  // namespace condition_history_test
}  // namespace dva::simulator

namespace dva::simulator {
namespace condition_history_test {

TEST(ConditionHistory, SlidingWindowsKeptAsTheyMoveGiveTheBitsOfTheRecordsReadAfresh) {
  // Windows whose start moves with t, read with the cache the run keeps (the
  // minimum and maximum kept as the window slides, the two ends found by
  // bisection, a sum of integers kept while exact) against the records read
  // afresh. The path has few distinct values, so that a window holds many
  // equal ones, among them 0 and -0, which compare equal and differ in their
  // bits (a minimum keeps the first of them), and absent values (NaN), some
  // in a run longer than a window. Two windows of one function over one
  // metric, and windows that end before t, move on side by side. Rows:
  // evaluated at every block with every block visited; every 7 blocks with
  // records dropped behind the windows, the visits between them adding
  // records unread, and every 2 blocks without absent values, so that the
  // sums kept of the longest windows outlive the records dropped under them
  // (one record at a time, the last out of their reach); values in
  // tenths, which a float sum rounds; integers so large that a window's sum
  // leaves the exact integers of a float (2^53); and integers whose running
  // sum in the window's order passes 2^53 and rounds there while the
  // window's own sum stays far below it.
  const std::vector<std::string> windows = {"t=t-minutes(1) and t",          "t=t-minutes(20) and t",
                                            "t=t-hours(1) and t=t-minutes(5)", "t=t-minutes(3) and t=t-minutes(2)",
                                            "t=t-minutes(7) and t=t-minutes(7)"};
  const char* functions[] = {"min", "max", "return", "abs_return", "last_value", "sum", "mean"};
  struct Case {
    const char* name;
    std::uint64_t every;
    // The path's values besides 0 and -0: scale, -scale and 3 scale, or
    // these three when given.
    Decimal scale;
    std::vector<Decimal> values;
    bool absent;
  };
  const Decimal one = Decimal::from_i64(1);
  const std::int64_t below_2_53 = (std::int64_t{1} << 53) - 1;
  const Case cases[] = {
      {"every block", 1, one, {}, true},
      {"every 7 blocks, records dropped", 7, one, {}, true},
      {"every 2 blocks, records dropped, no absent values", 2, one, {}, false},
      {"tenths", 1, *Decimal::from_parts(1, 1, false), {}, true},
      {"integers summing past 2^53", 1, Decimal::from_i64((std::int64_t{1} << 50) + 1), {}, true},
      {"integers whose running sum passes 2^53", 1, one,
       {Decimal::from_i64(below_2_53), Decimal::from_i64(2), Decimal::from_i64(-below_2_53)}, false}};
  constexpr std::uint64_t kStart = 40, kStop = kStart + 3 * 300;
  for (const Case& c : cases) {
    auto path = std::make_shared<std::vector<engine::ObservationValue>>();
    std::mt19937_64 rng(3);
    std::vector<Decimal> kinds = {Decimal::from_i64(0), *Decimal::from_parts(0, 0, true)};
    if (c.values.empty()) {
      kinds.insert(kinds.end(), {c.scale, -c.scale, c.scale * Decimal::from_i64(3)});
    } else {
      kinds.insert(kinds.end(), c.values.begin(), c.values.end());
    }
    for (std::uint64_t b = 0; b <= kStop; ++b) {
      // Absent from block 400 to block 520 (longer than a 20-minute window).
      if (c.absent && ((b >= 400 && b <= 520) || rng() % 11 == 0)) {
        path->push_back(std::nullopt);
      } else {
        path->push_back(kinds[rng() % 5]);
      }
    }
    const Path values = [path](std::uint64_t b) { return (*path)[b]; };
    std::vector<std::string> expressions, conditions;
    for (const char* fn : functions) {
      for (const std::string& w : windows) {
        expressions.push_back(std::string(fn) + " of p.a between " + w);
        conditions.push_back(expressions.back() + " > 0");
      }
    }
    Watcher w(values, conditions, kStart, c.every, true, kStart, kStop);
    std::size_t compared = 0, negative_zero = 0, defined = 0;
    bool same = true;
    while (same) {
      const std::uint64_t block = w.sim.current_block;
      if (!w.step()) break;
      if ((block - kStart) % c.every != 0) continue;
      for (const std::string& e : expressions) {
        const std::string afresh = w.reading(block, e, false), kept = w.reading(block, e, true);
        same = afresh == kept;
        EXPECT_EQ(kept, afresh) << c.name << ": " << e << " at block " << block;
        ++compared;
        negative_zero += afresh == std::to_string(std::uint64_t{1} << 63) ? 1 : 0;
        defined += afresh == "nan" ? 0 : 1;
        if (!same) break;
      }
    }
    EXPECT_GT(compared, 35 * 3 * 300 / c.every - 35) << c.name;
    EXPECT_GT(defined, compared / 3) << c.name;
    EXPECT_GT(negative_zero, 0u) << c.name;
    if (c.every > 1) {
      EXPECT_LT(w.records().size(), 320u) << c.name;
    }
  }
}

}  // namespace condition_history_test
}  // namespace dva::simulator

namespace dva::simulator {
namespace condition_history_test {

// The annualised sample deviation of the returns of `values`, as the daily
// functions take it (a year of 365 days).
double annualised_volatility(const std::vector<double>& values) {
  std::vector<double> returns;
  for (std::size_t i = 1; i < values.size(); ++i) returns.push_back(values[i] / values[i - 1] - 1);
  double mean = 0;
  for (double r : returns) mean += r / static_cast<double>(returns.size());
  double squares_sum = 0;
  for (double r : returns) squares_sum += (r - mean) * (r - mean);
  return std::sqrt(squares_sum / static_cast<double>(returns.size() - 1)) * std::sqrt(365.0);
}

TEST(ConditionHistory, AKDayWindowHoldsKDailyValuesEvenExactlyKDaysAfterTheStart) {
  // The run starts at block 100; the watcher looks once a day from there, so
  // the records stand for blocks 99 (the starting value), 7299, 14499 and
  // 21699, exactly a day apart, and the daily grid takes them as they are:
  // 100, 110, 99, 120. Exactly k days after the start a k-day window begins
  // on the start block's time: it holds the k daily values after the
  // starting one, as a moment later; a window from t=0 keeps the starting
  // value, and so do the functions over the records themselves.
  const std::vector<double> days = {100, 110, 99, 120};
  constexpr std::uint64_t kStart = 100;
  const Path path = [days](std::uint64_t b) {
    const std::uint64_t day = b + 1 < kStart ? 0 : (b + 1 - kStart) / 7200;
    return engine::ObservationValue(Decimal::from_f64(days[std::min<std::size_t>(day, days.size() - 1)]));
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* expression;
    std::uint64_t at;
    double expected;
  };
  const Case cases[] = {
      // Two daily values (110, 99): one return, no deviation.
      {"volatility of p.a between t=t-days(2) and t", kStart + 2 * 7200, kNaN},
      {"volatility of p.a between t=t-days(3) and t", kStart + 3 * 7200, annualised_volatility({110, 99, 120})},
      {"volatility of p.a between t=t-days(2) and t", kStart + 3 * 7200, kNaN},
      {"volatility of p.a between t=0 and t", kStart + 2 * 7200, annualised_volatility({100, 110, 99})},
      {"volatility of p.a between t=0 and t", kStart + 3 * 7200, annualised_volatility({100, 110, 99, 120})},
      {"return of p.a between t=t-days(2) and t", kStart + 2 * 7200, (99.0 - 100.0) / 100.0},
  };
  std::vector<std::string> conditions;
  for (const Case& c : cases) conditions.push_back(std::string(c.expression) + " > 0");
  Watcher w(path, conditions, kStart, 7200, false, kStart, kStart + 3 * 7200);
  const auto fired = w.fired();
  EXPECT_EQ(w.recorded_blocks(), (std::vector<std::uint64_t>{99, 7299, 14499, 21699}));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const double got = w.value_at(c.at, c.expression);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.expression << " at " << c.at << ": " << got;
    } else {
      EXPECT_NEAR(got, c.expected, std::fabs(c.expected) * 1e-12) << c.expression << " at " << c.at;
    }
    // The kept daily series gives the same, and so does the agent's action.
    EXPECT_EQ(w.reading(c.at, c.expression, true), w.reading(c.at, c.expression, false)) << c.expression;
    const bool held = !std::isnan(c.expected) && c.expected > 0;
    EXPECT_EQ(std::find(fired[i].begin(), fired[i].end(), c.at) != fired[i].end(), held)
        << c.expression << " at " << c.at;
  }
}

TEST(ConditionHistory, AKDayWindowHoldsKDailyValuesAtEveryBlockOfAChainWithAMissedSlot) {
  // A cached chain whose start block 100 comes 24 seconds after block 99 (a
  // slot missed), then a block every 12 seconds, visited at every block: the
  // starting value, recorded for block 99, stands 24 seconds before the
  // start, and the daily grid falls on the records of blocks 7298 and 14498.
  // At block 14499, 12 seconds before two days after the start, a two-day
  // window begins between the starting value and the start; it holds the
  // daily values of blocks 7298 and 14498 alone, as at every block after it,
  // so that volatility over it is NaN at every block. A window from t=0
  // holds the starting value, and so does a plain function's window that
  // begins before the start.
  constexpr std::uint64_t kStart = 100, kStop = 14505;
  const Path path = [](std::uint64_t b) {
    return engine::ObservationValue(Decimal::from_i64(b < 7298 ? 100 : b < 14498 ? 110 : 99));
  };
  Watcher w(path, {"volatility of p.a between t=t-days(2) and t > 0", "volatility of p.a between t=0 and t > 0"},
            kStart, 1, true, kStart, kStop);
  const UtcTime t0 = UtcTime::from_unix(1'700'000'000, 0).value();
  w.sim.time.block_provider =
      clock::VediduzoBlockProvider{clock::block_cache_from_rows({{99, t0}, {100, t0.plus_seconds(24).value()}}).value()};
  const auto fired = w.fired();
  EXPECT_EQ(fired[0], std::vector<std::uint64_t>{});
  ASSERT_FALSE(fired[1].empty());
  EXPECT_EQ(fired[1].front(), 14499u);
  EXPECT_TRUE(std::isnan(w.value_at(14499, "volatility of p.a between t=t-days(2) and t")));
  const double three = annualised_volatility({100, 110, 99});
  EXPECT_NEAR(w.value_at(14499, "volatility of p.a between t=0 and t"), three, three * 1e-12);
  EXPECT_EQ(w.value_at(14499, "return of p.a between t=t-days(2) and t"), (99.0 - 100.0) / 100.0);
}

TEST(ConditionHistory, WindowsFromAFixedTimeOverFoldedRecordsGiveTheBitsOfTheWholeHistory) {
  // Every plain function over windows from a fixed time (to t, or to a time
  // before it), read at every visit of four days with and without the
  // cache, against a watcher that keeps every record. The fixed times lie
  // at or before the start, or after it: between two records (two of them
  // between the same two, sharing a fold), a millisecond before a record,
  // on it and two after it (the first visit after the start, block 352,
  // stands 624 s after it: 0.0000197869 years are 623,999 ms,
  // 0.0000197869101978691 years 624,000 ms as a double, 0.000019787 years
  // 624,002 ms), and after the run's end. Windows to a fixed time end
  // during the run, after it, on block 352's record, before the second
  // record (0.00001 years are 315 s), before the first record, before
  // they start, and between the same two records as their start. The
  // values are sevenths, so
  // that a sum's bits depend on the order of its additions, with absent
  // values (NaN). Runs: unbroken; saved and restored halfway, through JSON
  // and MessagePack; with blocks redone after a failure; and restored
  // halfway from the whole watcher's stored form, as a form from before
  // records were folded holds them, which folds them all at its first drop.
  const char* functions[] = {"sum", "mean", "min", "max", "return", "abs_return", "last_value"};
  const std::vector<std::string> from_start = {"t=0 and t",
                                               "t=-0.01 and t",
                                               "t=0 and t=t-hours(3)",
                                               "t=-1e-12 and t=t-minutes(31)",
                                               "t=0.001 and t",
                                               "t=0.001000001 and t",
                                               "t=0.0055 and t=t-hours(3)",
                                               "t=0.0005 and t=t-minutes(31)",
                                               "t=0.0000197869 and t",
                                               "t=0.0000197869101978691 and t",
                                               "t=0.000019787 and t",
                                               "t=0.02 and t",
                                               "t=0 and t=0.001",
                                               "t=-0.01 and t=0.0055",
                                               "t=0.001 and t=0.005",
                                               "t=0.0005 and t=0.0000197869101978691",
                                               "t=0.001 and t=0.001000001",
                                               "t=0 and t=0.02",
                                               "t=0 and t=0.0000197869101978691",
                                               "t=0 and t=0.00001",
                                               "t=-0.01 and t=-0.005"};
  // The folding watcher's other windows: a sliding one of each kind.
  const std::vector<std::string> others = {"max of p.a between t=t-hours(2) and t > 600",
                                           "sum of p.a between t=t-hours(1) and t > 5000",
                                           "volatility of p.a between t=t-days(1) and t > 0.5"};
  enum class Run { Unbroken, RestoredJson, RestoredMsgpack, Redone, RestoredFromWhole };
  struct Case {
    const char* name;
    Run run;
  };
  const Case cases[] = {{"unbroken", Run::Unbroken},
                        {"restored halfway from JSON", Run::RestoredJson},
                        {"restored halfway from MessagePack", Run::RestoredMsgpack},
                        {"blocks redone", Run::Redone},
                        {"restored from a whole history", Run::RestoredFromWhole}};
  constexpr std::uint64_t kStart = 300, kStop = kStart + 4 * 7200, kEvery = 53;
  auto path = std::make_shared<std::vector<engine::ObservationValue>>();
  std::mt19937_64 rng(11);
  for (std::uint64_t b = 0; b <= kStop; ++b) {
    if (rng() % 40 == 0) {
      path->push_back(std::nullopt);
    } else {
      path->push_back(Decimal::from_i64(static_cast<std::int64_t>(1 + rng() % 1000)) / Decimal::from_i64(7));
    }
  }
  std::vector<std::string> expressions, conditions = others;
  for (const char* fn : functions) {
    for (const std::string& w : from_start) expressions.push_back(std::string(fn) + " of p.a between " + w);
  }
  for (std::size_t i = 0; i < expressions.size(); ++i)
    conditions.push_back(expressions[i] + (i % 2 == 0 ? " > " : " < ") + std::to_string(i * 37 % 500));
  std::vector<std::string> keeping = conditions;
  keeping.push_back(kKeepsEveryRecord);
  for (const Case& c : cases) {
    // A block observed again reads another value, so that a redone block's
    // record differs from the one it replaces.
    const auto values = [path](std::shared_ptr<std::vector<int>> observed) -> Path {
      return [path, observed](std::uint64_t b) {
        const int again = (*observed)[b]++;
        if (again == 0 || !(*path)[b]) return (*path)[b];
        return engine::ObservationValue(*(*path)[b] + Decimal::from_i64(500 * again));
      };
    };
    Watcher folding(values(std::make_shared<std::vector<int>>(kStop + 1, 0)), conditions, kStart, kEvery, false,
                    kStart, kStop);
    Watcher whole(values(std::make_shared<std::vector<int>>(kStop + 1, 0)), keeping, kStart, kEvery, false, kStart,
                  kStop);
    if (c.run == Run::Redone) {
      for (Watcher* w : {&folding, &whole}) {
        auto& failing = add_generator(w->sim, std::make_unique<ScriptedGenerator>("z"));
        auto failed = std::make_shared<std::vector<std::uint64_t>>();
        failing.script = [failed](std::uint64_t b) {
          Turn t;
          t.fail = (b - kStart) % (7 * kEvery) == 0 && std::find(failed->begin(), failed->end(), b) == failed->end();
          if (t.fail) failed->push_back(b);
          return t;
        };
      }
    }
    std::size_t visits = 0, defined = 0, compared = 0, failures = 0, most_held = 0;
    bool same = true;
    while (same) {
      const std::uint64_t block = folding.sim.current_block;
      ASSERT_EQ(whole.sim.current_block, block) << c.name;
      auto r = simulation_run_loop(folding.sim, [] { return true; });
      auto q = simulation_run_loop(whole.sim, [] { return true; });
      ASSERT_EQ(r.ok(), q.ok()) << c.name << " at " << block;
      if (!r && r.error().message() != kRunInterrupted) {
        ASSERT_NE(r.error().chain_text().find("z failed at " + std::to_string(block)), std::string::npos) << c.name;
        ++failures;
        continue;
      }
      if (r && !r.value()) break;
      most_held = std::max(most_held, folding.records().size());
      if (++visits == 270 && c.run != Run::Unbroken && c.run != Run::Redone) {
        Result<CoreObservables, serial::Error> restored = serial::from_json<CoreObservables>("{}");
        if (c.run == Run::RestoredJson) {
          restored = serial::from_json<CoreObservables>(serial::to_json_text(*folding.core));
        }
        if (c.run == Run::RestoredMsgpack) {
          restored = serial::from_msgpack<CoreObservables>(serial::to_msgpack(*folding.core));
        }
        if (c.run == Run::RestoredFromWhole) {
          ASSERT_FALSE(whole.core->folded.has_value());
          restored = serial::from_json<CoreObservables>(serial::to_json_text(*whole.core));
          ASSERT_TRUE(restored.ok()) << restored.error().message;
          restored.value().agents = folding.core->agents;
        }
        ASSERT_TRUE(restored.ok()) << restored.error().message;
        auto& slot = folding.sim.generators.back();
        slot = std::make_unique<CoreObservables>(std::move(restored).value());
        folding.core = static_cast<CoreObservables*>(slot.get());
      }
      for (const std::string& e : expressions) {
        const std::string expected = whole.reading(block, e, false);
        const std::string afresh = folding.reading(block, e, false), kept = folding.reading(block, e, true);
        same = afresh == expected && kept == expected;
        EXPECT_EQ(afresh, expected) << c.name << ": " << e << " at block " << block;
        EXPECT_EQ(kept, expected) << c.name << ": " << e << " at block " << block;
        ++compared;
        defined += expected.starts_with("error") || expected == "nan" ? 0 : 1;
        if (!same) break;
      }
    }
    EXPECT_GT(visits, 4 * 7200 / kEvery) << c.name;
    EXPECT_GT(defined, compared / 2) << c.name;
    EXPECT_EQ(failures > 0, c.run == Run::Redone) << c.name;
    EXPECT_EQ(executed(folding.sim), executed(whole.sim)) << c.name;
    // A day of visits, the first record and the last before the day; the
    // whole watcher holds every visit.
    EXPECT_LE(folding.records().size(), 7200 / kEvery + 3) << c.name;
    if (c.run != Run::RestoredFromWhole) {
      EXPECT_LE(most_held, 7200 / kEvery + 3) << c.name;
    }
    EXPECT_GT(whole.records().size(), 4 * 7200 / kEvery) << c.name;
    ASSERT_TRUE(folding.core->folded.has_value()) << c.name;
    // One fold from the first record to t, and one for each first record
    // read from a fixed time after the start that the run reached: 0.001
    // years and the start 31.5 s later lie between the same two records,
    // and a millisecond before block 352's record and on it read from it.
    // One for each window to a fixed time that holds a record after the
    // first: five of the nine.
    const auto& folds = *folding.core->folded;
    const auto count = [&folds](bool from, bool until) {
      return std::count_if(folds.begin(), folds.end(), [&](const microlang::FoldedRecords& f) {
        return f.from.has_value() == from && f.until.has_value() == until;
      });
    };
    EXPECT_EQ(count(false, false), 1) << c.name;
    EXPECT_EQ(count(true, false), 5) << c.name;
    EXPECT_EQ(count(false, true) + count(true, true), 5) << c.name;
  }
}

TEST(ConditionHistory, DailyFunctionsFromAFixedTimeOverFoldedRecordsGiveTheBitsOfTheWholeHistory) {
  // Every function of the daily series over windows from a fixed time (at,
  // before and after the start, to t, to a bound before it and to a fixed
  // time; and from a time before t to a fixed time, which reaches back to
  // its start until that start passes its end), read at every visit of nine
  // days with and without the cache, against a watcher that keeps every
  // record. The grid falls between the
  // visits (every 97 blocks), so that each daily value is interpolated from
  // two records; the values are sevenths with a few absent (NaN). Runs:
  // unbroken; restored halfway through JSON and MessagePack; with blocks
  // redone after a failure (every seventh visit; and every visit with only
  // the windows that end at t or at a fixed time, whose reach is the last
  // record alone, so that a redone block replaces the record a daily value
  // was last interpolated to unless the one before it is kept); restored
  // from a history kept whole.
  const char* functions[] = {"volatility",   "sharpe_ratio",  "calmar_ratio",
                             "max_drawdown", "sortino_ratio", "ewma"};
  const std::vector<std::string> windows = {"t=0 and t",
                                            "t=-0.01 and t",
                                            "t=0 and t=t-hours(30)",
                                            "t=0.005 and t",
                                            "t=0.0131 and t=t-hours(3)",
                                            "t=0 and t=0.012",
                                            "t=0.004 and t=0.02",
                                            "t=0.03 and t",
                                            "t=t-days(2) and t=0.015"};
  const std::vector<std::string> others = {"max of p.a between t=t-hours(2) and t > 600",
                                           "volatility of p.a between t=t-days(1) and t > 0.5",
                                           "max of p.a between t=0 and t > 140"};
  enum class Run { Unbroken, RestoredJson, RestoredMsgpack, Redone, RestoredFromWhole };
  struct Case {
    const char* name;
    Run run;
    bool relative_to_fixed;  // with the window from t-days(2) to a fixed time
    std::uint64_t redone_every = 7;  // visits, when blocks are redone
    bool ending_at_t = false;        // only the windows that end at t or at a fixed time
    bool after_start_only = false;   // only the windows from a fixed time after the start, alone
  };
  const Case cases[] = {{"unbroken", Run::Unbroken, false},
                        {"restored halfway from JSON", Run::RestoredJson, false},
                        {"restored halfway from MessagePack", Run::RestoredMsgpack, false},
                        {"blocks redone", Run::Redone, false},
                        {"every visit's block redone, windows ending at t", Run::Redone, false, 1, true},
                        {"restored from a whole history", Run::RestoredFromWhole, false},
                        {"beside a window from a relative time to a fixed one", Run::Unbroken, true},
                        // No window from the start: the daily values are
                        // folded from the first record all the same.
                        {"windows from after the start alone", Run::Unbroken, false, 7, false, true}};
  constexpr std::uint64_t kStart = 300, kDays = 9, kStop = kStart + kDays * 7200, kEvery = 97;
  auto path = std::make_shared<std::vector<engine::ObservationValue>>();
  std::mt19937_64 rng(23);
  for (std::uint64_t b = 0; b <= kStop; ++b) {
    if (rng() % 60 == 0) {
      path->push_back(std::nullopt);
    } else {
      path->push_back(Decimal::from_i64(static_cast<std::int64_t>(700 + rng() % 300)) / Decimal::from_i64(7));
    }
  }
  for (const Case& c : cases) {
    std::vector<std::string> expressions,
        conditions = c.ending_at_t || c.after_start_only ? std::vector<std::string>{} : others;
    for (const char* fn : functions) {
      for (const std::string& w : windows) {
        if (w.starts_with("t=t-") && !c.relative_to_fixed) continue;
        if (c.ending_at_t && w.find("t-") != std::string::npos) continue;
        if (c.after_start_only && !w.starts_with("t=0.0")) continue;
        expressions.push_back(std::string(fn) + " of p.a between " + w);
      }
    }
    for (std::size_t i = 0; i < expressions.size(); ++i) {
      if (!expressions[i].starts_with("ewma"))
        conditions.push_back(expressions[i] + (i % 2 == 0 ? " > " : " < ") + std::to_string(i % 3));
    }
    std::vector<std::string> keeping = conditions;
    keeping.push_back(kKeepsEveryRecord);
    const auto values = [path](std::shared_ptr<std::vector<int>> observed) -> Path {
      return [path, observed](std::uint64_t b) {
        const int again = (*observed)[b]++;
        if (again == 0 || !(*path)[b]) return (*path)[b];
        return engine::ObservationValue(*(*path)[b] + Decimal::from_i64(50 * again));
      };
    };
    Watcher folding(values(std::make_shared<std::vector<int>>(kStop + 1, 0)), conditions, kStart, kEvery, false,
                    kStart, kStop);
    Watcher whole(values(std::make_shared<std::vector<int>>(kStop + 1, 0)), keeping, kStart, kEvery, false, kStart,
                  kStop);
    if (c.run == Run::Redone) {
      for (Watcher* w : {&folding, &whole}) {
        auto& failing = add_generator(w->sim, std::make_unique<ScriptedGenerator>("z"));
        auto failed = std::make_shared<std::vector<std::uint64_t>>();
        failing.script = [failed, every = c.redone_every](std::uint64_t b) {
          Turn t;
          t.fail = (b - kStart) % (every * kEvery) == 0 && std::find(failed->begin(), failed->end(), b) == failed->end();
          if (t.fail) failed->push_back(b);
          return t;
        };
      }
    }
    std::size_t visits = 0, defined = 0, compared = 0, failures = 0, most_held = 0;
    bool same = true;
    while (same) {
      const std::uint64_t block = folding.sim.current_block;
      ASSERT_EQ(whole.sim.current_block, block) << c.name;
      auto r = simulation_run_loop(folding.sim, [] { return true; });
      auto q = simulation_run_loop(whole.sim, [] { return true; });
      ASSERT_EQ(r.ok(), q.ok()) << c.name << " at " << block;
      if (!r && r.error().message() != kRunInterrupted) {
        ASSERT_NE(r.error().chain_text().find("z failed at " + std::to_string(block)), std::string::npos)
            << c.name << ": " << r.error().chain_text();
        ++failures;
        continue;
      }
      if (r && !r.value()) break;
      most_held = std::max(most_held, folding.records().size());
      if (++visits == kDays * 7200 / kEvery / 2 && c.run != Run::Unbroken && c.run != Run::Redone) {
        Result<CoreObservables, serial::Error> restored = serial::from_json<CoreObservables>("{}");
        if (c.run == Run::RestoredJson) restored = serial::from_json<CoreObservables>(serial::to_json_text(*folding.core));
        if (c.run == Run::RestoredMsgpack) restored = serial::from_msgpack<CoreObservables>(serial::to_msgpack(*folding.core));
        if (c.run == Run::RestoredFromWhole) {
          ASSERT_FALSE(whole.core->folded.has_value());
          restored = serial::from_json<CoreObservables>(serial::to_json_text(*whole.core));
          ASSERT_TRUE(restored.ok()) << restored.error().message;
          restored.value().agents = folding.core->agents;
        }
        ASSERT_TRUE(restored.ok()) << restored.error().message;
        if (c.run != Run::RestoredFromWhole) {
          ASSERT_TRUE(restored.value().folded.has_value()) << c.name;
          EXPECT_EQ(restored.value().folded, folding.core->folded) << c.name;
        }
        auto& slot = folding.sim.generators.back();
        slot = std::make_unique<CoreObservables>(std::move(restored).value());
        folding.core = static_cast<CoreObservables*>(slot.get());
      }
      for (const std::string& e : expressions) {
        const std::string expected = whole.reading(block, e, false);
        const std::string afresh = folding.reading(block, e, false), kept = folding.reading(block, e, true);
        same = afresh == expected && kept == expected;
        EXPECT_EQ(afresh, expected) << c.name << ": " << e << " at block " << block;
        EXPECT_EQ(kept, expected) << c.name << ": " << e << " at block " << block;
        ++compared;
        defined += expected.starts_with("error") || expected == "nan" ? 0 : 1;
        if (!same) break;
      }
    }
    EXPECT_GT(visits, kDays * 7200 / kEvery) << c.name;
    // Windows from after the start read nothing before it.
    EXPECT_GT(defined, compared / (c.after_start_only ? 5 : 3)) << c.name;
    EXPECT_EQ(failures > 0, c.run == Run::Redone) << c.name;
    EXPECT_EQ(executed(folding.sim), executed(whole.sim)) << c.name;
    EXPECT_GT(whole.records().size(), kDays * 7200 / kEvery) << c.name;
    // The day and a half that the windows to t-hours(30) and the sliding
    // day reach, the first record, the last one before the reach and the
    // one before it: records that a year would hold as well.
    const std::size_t reach = (7200 + 7200 / 4 + 7200 / 24) / kEvery + 4;
    EXPECT_LE(folding.records().size(), reach) << c.name;
    if (c.relative_to_fixed) {
      // The window from t-days(2) to 0.015 years (5.475 days) reaches two
      // days back until its start passes its end, 7.475 days in.
      EXPECT_LE(most_held, 2 * 7200 / kEvery + 4) << c.name;
      EXPECT_GT(most_held, 2 * 7200 / kEvery - 2) << c.name;
    } else if (c.run != Run::RestoredFromWhole) {
      EXPECT_LE(most_held, reach) << c.name;
    }
    // One daily value for every grid time up to the list's second record,
    // from the starting value, stamped (kEvery - 1) blocks before the first
    // visit, the start: about a value a day.
    ASSERT_TRUE(folding.core->folded.has_value()) << c.name;
    const microlang::FoldedRecords* from_first = microlang::folded_records(folding.folded(), field(folding.params, "p.a"));
    ASSERT_NE(from_first, nullptr) << c.name;
    ASSERT_TRUE(from_first->daily.has_value()) << c.name;
    const std::uint64_t second = folding.records()[1].block;
    EXPECT_EQ(from_first->daily->size(), (second - (kStart - 1)) / 7200 + 1) << c.name;
    // What a saved state's load counts from the records' block times.
    EXPECT_EQ(folded_daily_count(folding.records(), folding.sim.time), from_first->daily->size()) << c.name;
    EXPECT_GE(from_first->daily->size(), kDays - 2) << c.name;
  }
}

TEST(ConditionHistory, AWindowToAFixedTimeHoldsTheRecordOnItsEndUntilItsStartPassesIt) {
  // Every block visited, p.a = block² recorded as the block before. The
  // windows end on block 100's record, 1,200 s after the start
  // (0.0000380517503805175 years are 1,200,000 ms as a double), and start
  // five minutes (25 blocks) before t: at block 124 they hold blocks 99 and
  // 100, at block 125 block 100 alone, at block 126 nothing, and their
  // records go from then on.
  const std::string end = " between t=t-minutes(5) and t=0.0000380517503805175";
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string expression;
    std::uint64_t at;
    double expected;
  };
  const Case cases[] = {
      {"sum of p.a" + end, 124, 99.0 * 99 + 100.0 * 100},
      {"last_value of p.a" + end, 124, 100.0 * 100},
      {"sum of p.a" + end, 125, 100.0 * 100},
      {"min of p.a" + end, 125, 100.0 * 100},
      {"sum of p.a" + end, 126, 0},
      {"last_value of p.a" + end, 126, kNaN},
  };
  std::vector<std::string> conditions;
  for (const Case& c : cases) conditions.push_back(c.expression + " > 1e9");
  Watcher w(squares(), conditions, 0, 1, true, 0, 200);
  std::size_t checked = 0;
  while (true) {
    const std::uint64_t block = w.sim.current_block;
    if (!w.step()) break;
    for (const Case& c : cases) {
      if (c.at != block) continue;
      for (bool cached : {false, true}) {
        const std::string got = w.reading(block, c.expression, cached);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &c.expected, sizeof bits);
        EXPECT_EQ(got, std::isnan(c.expected) ? "nan" : std::to_string(bits)) << c.expression << " at " << block;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 2 * std::size(cases));
  EXPECT_EQ(w.recorded_blocks(), (std::vector<std::uint64_t>{0, 199}));
}

TEST(ConditionHistory, WindowsFromARelativeTimeToAFixedOneGiveTheBitsOfTheWholeHistory) {
  // Every function over windows from a time relative to t (minutes to days
  // back) to a fixed time, read at every visit of five days with and
  // without the cache, against a watcher that keeps every record. Visits
  // come every 97 blocks from block 300, so records stand for blocks 299,
  // 396, 493, ...; record k (k > 0) lies (97 k - 1) 12 s after the start.
  // The ends lie before the run, between records (0.0005 years are 4.38
  // hours, 0.0074 years 2.7 days, 0.009 years 3.285 days), on block
  // 9,999's record (116,388,000 ms: 0.0036906392694063925 years as a
  // double) and a millisecond before it, and after the run. Beside them,
  // windows from fixed times fold their records, and a daily function's
  // folds its daily values. The values are sevenths, so that a sum's bits
  // depend on the order of its additions, with absent values (NaN). Runs:
  // unbroken; restored halfway through JSON and MessagePack; with blocks
  // redone after a failure; and without the window that ends after the
  // run, whose records all go once every window's start is past its end.
  const char* functions[] = {"sum",        "mean",         "min",          "max",          "return",
                             "abs_return", "last_value",   "volatility",   "sharpe_ratio", "calmar_ratio",
                             "max_drawdown", "sortino_ratio", "ewma"};
  const std::vector<std::string> windows = {"t=t-minutes(30) and t=-0.001",
                                            "t=t-minutes(7) and t=0.0005",
                                            "t=t-hours(5) and t=0.0036906392694063925",
                                            "t=t-hours(5) and t=0.003690639269406392",
                                            "t=t-days(1) and t=0.0074",
                                            "t=t-hours(30) and t=0.009",
                                            "t=t-days(2) and t=1"};
  const std::vector<std::string> others = {"max of p.a between t=0 and t > 140", "sum of p.a between t=0.002 and t > 5000",
                                           "volatility of p.a between t=0 and t > 0.5"};
  enum class Run { Unbroken, RestoredJson, RestoredMsgpack, Redone, Ending };
  struct Case {
    const char* name;
    Run run;
  };
  const Case cases[] = {{"unbroken", Run::Unbroken},
                        {"restored halfway from JSON", Run::RestoredJson},
                        {"restored halfway from MessagePack", Run::RestoredMsgpack},
                        {"blocks redone", Run::Redone},
                        {"every window ending during the run", Run::Ending}};
  constexpr std::uint64_t kStart = 300, kDays = 5, kStop = kStart + kDays * 7200, kEvery = 97;
  auto path = std::make_shared<std::vector<engine::ObservationValue>>();
  std::mt19937_64 rng(29);
  for (std::uint64_t b = 0; b <= kStop; ++b) {
    if (rng() % 50 == 0) {
      path->push_back(std::nullopt);
    } else {
      path->push_back(Decimal::from_i64(static_cast<std::int64_t>(700 + rng() % 300)) / Decimal::from_i64(7));
    }
  }
  for (const Case& c : cases) {
    std::vector<std::string> expressions, conditions = others;
    for (const char* fn : functions) {
      for (const std::string& w : windows) {
        if (c.run == Run::Ending && w.ends_with("t=1")) continue;
        expressions.push_back(std::string(fn) + " of p.a between " + w);
      }
    }
    for (std::size_t i = 0; i < expressions.size(); ++i) {
      if (!expressions[i].starts_with("ewma"))
        conditions.push_back(expressions[i] + (i % 2 == 0 ? " > " : " < ") + std::to_string(100 * (i % 3)));
    }
    std::vector<std::string> keeping = conditions;
    keeping.push_back(kKeepsEveryRecord);
    const auto values = [path](std::shared_ptr<std::vector<int>> observed) -> Path {
      return [path, observed](std::uint64_t b) {
        const int again = (*observed)[b]++;
        if (again == 0 || !(*path)[b]) return (*path)[b];
        return engine::ObservationValue(*(*path)[b] + Decimal::from_i64(50 * again));
      };
    };
    Watcher folding(values(std::make_shared<std::vector<int>>(kStop + 1, 0)), conditions, kStart, kEvery, false,
                    kStart, kStop);
    Watcher whole(values(std::make_shared<std::vector<int>>(kStop + 1, 0)), keeping, kStart, kEvery, false, kStart,
                  kStop);
    if (c.run == Run::Redone) {
      for (Watcher* w : {&folding, &whole}) {
        auto& failing = add_generator(w->sim, std::make_unique<ScriptedGenerator>("z"));
        auto failed = std::make_shared<std::vector<std::uint64_t>>();
        failing.script = [failed](std::uint64_t b) {
          Turn t;
          t.fail = (b - kStart) % (5 * kEvery) == 0 && std::find(failed->begin(), failed->end(), b) == failed->end();
          if (t.fail) failed->push_back(b);
          return t;
        };
      }
    }
    std::size_t visits = 0, defined = 0, compared = 0, failures = 0, most_held = 0;
    bool same = true;
    while (same) {
      const std::uint64_t block = folding.sim.current_block;
      ASSERT_EQ(whole.sim.current_block, block) << c.name;
      auto r = simulation_run_loop(folding.sim, [] { return true; });
      auto q = simulation_run_loop(whole.sim, [] { return true; });
      ASSERT_EQ(r.ok(), q.ok()) << c.name << " at " << block;
      if (!r && r.error().message() != kRunInterrupted) {
        ASSERT_NE(r.error().chain_text().find("z failed at " + std::to_string(block)), std::string::npos)
            << c.name << ": " << r.error().chain_text();
        ++failures;
        continue;
      }
      if (r && !r.value()) break;
      most_held = std::max(most_held, folding.records().size());
      if (++visits == kDays * 7200 / kEvery / 2 && (c.run == Run::RestoredJson || c.run == Run::RestoredMsgpack)) {
        auto restored = c.run == Run::RestoredJson
                            ? serial::from_json<CoreObservables>(serial::to_json_text(*folding.core))
                            : serial::from_msgpack<CoreObservables>(serial::to_msgpack(*folding.core));
        ASSERT_TRUE(restored.ok()) << restored.error().message;
        EXPECT_EQ(restored.value().history, folding.core->history) << c.name;
        auto& slot = folding.sim.generators.back();
        slot = std::make_unique<CoreObservables>(std::move(restored).value());
        folding.core = static_cast<CoreObservables*>(slot.get());
      }
      for (const std::string& e : expressions) {
        const std::string expected = whole.reading(block, e, false);
        const std::string afresh = folding.reading(block, e, false), kept = folding.reading(block, e, true);
        same = afresh == expected && kept == expected;
        EXPECT_EQ(afresh, expected) << c.name << ": " << e << " at block " << block;
        EXPECT_EQ(kept, expected) << c.name << ": " << e << " at block " << block;
        ++compared;
        defined += expected.starts_with("error") || expected == "nan" ? 0 : 1;
        if (!same) break;
      }
    }
    EXPECT_GT(visits, kDays * 7200 / kEvery) << c.name;
    // Most windows hold nothing once their start is past their end.
    EXPECT_GT(defined, compared / 5) << c.name;
    EXPECT_EQ(failures > 0, c.run == Run::Redone) << c.name;
    EXPECT_EQ(executed(folding.sim), executed(whole.sim)) << c.name;
    EXPECT_GT(whole.records().size(), kDays * 7200 / kEvery) << c.name;
    // The longest window's records (two days, or thirty hours without the
    // one that ends after the run), the first record, the last one before
    // the reach and the one before it that the daily values keep.
    const std::size_t longest = c.run == Run::Ending ? 30 * 300 : 2 * 7200;
    EXPECT_LE(most_held, longest / kEvery + 4) << c.name;
    EXPECT_GT(most_held, longest / kEvery - 2) << c.name;
    if (c.run == Run::Ending) {
      // Every start is past its end: the first record, the one the daily
      // values keep, the last out of reach and the latest.
      EXPECT_LE(folding.records().size(), 4u) << c.name;
    } else {
      EXPECT_GT(folding.records().size(), longest / kEvery - 2) << c.name;
    }
  }
}

TEST(ConditionHistory, MinSumAndVolatilityToAFixedTimeMatchTheirValuesWorkedOutFromEveryRecord) {
  // Ten days visited every 97 blocks from block 0 (records of blocks 0,
  // 96, 193, ..., 12 s apart a block), p.a = 1000 + 7919 b mod 613. The
  // windows run from four days before t to 0.015 years (473,040,000 ms,
  // 5.475 days). Their values are worked out here from the records of a
  // watcher that keeps them all, by the functions' definitions: `min` and
  // `sum` (in the records' order) of the records whose time lies in the
  // window (from the first record while its start is at or before the
  // start block); `volatility` the sample deviation of the simple returns
  // of the daily values in it (interpolated linearly in whole seconds on a
  // grid a day apart from the first record), times the root of 365. The
  // window's start passes its end by the second's slack at block 68,220.08,
  // so the visit at block 68,288 is the first after which it holds nothing
  // and its records go; the runs are restored from the stored form at the
  // visits on either side of it, and with those two visits failing once and
  // redone, each observation of a block that is redone giving 50 more.
  constexpr std::uint64_t kEvery = 97, kStop = 10 * 7200;
  constexpr std::int64_t kEndMs = 473'040'000, kReachMs = 4 * 86'400'000LL, kDayMs = 86'400'000LL;
  const auto path = [](std::shared_ptr<std::vector<int>> observed) -> Path {
    return [observed](std::uint64_t b) {
      return engine::ObservationValue(Decimal::from_u64(1000 + (b * 7919) % 613 + 50 * (*observed)[b]++));
    };
  };
  const std::string window = " of p.a between t=t-days(4) and t=0.015";
  const std::vector<std::string> conditions = {"min" + window + " > 1e9", "sum" + window + " < 0",
                                               "volatility" + window + " > 1e9"};
  enum class Saved { None, Json, Msgpack };
  struct Case {
    const char* name;
    std::uint64_t restored_at;
    Saved form;
    bool redone = false;
  };
  const Case cases[] = {{"unbroken", 0, Saved::None},
                        {"restored from JSON the visit before the cut", 68'191, Saved::Json},
                        {"restored from MessagePack the visit after the cut", 68'288, Saved::Msgpack},
                        {"restored from JSON the visit after the cut", 68'288, Saved::Json},
                        {"the visits on either side of the cut redone", 0, Saved::None, true}};
  for (const Case& c : cases) {
    Watcher folding(path(std::make_shared<std::vector<int>>(kStop + 1, 0)), conditions, 0, kEvery, false, 0, kStop);
    std::vector<std::string> keeping = conditions;
    keeping.push_back(kKeepsEveryRecord);
    Watcher whole(path(std::make_shared<std::vector<int>>(kStop + 1, 0)), keeping, 0, kEvery, false, 0, kStop);
    if (c.redone) {
      for (Watcher* w : {&folding, &whole}) {
        auto& failing = add_generator(w->sim, std::make_unique<ScriptedGenerator>("z"));
        auto failed = std::make_shared<std::vector<std::uint64_t>>();
        failing.script = [failed](std::uint64_t b) {
          Turn t;
          t.fail = (b == 68'191 || b == 68'288) && std::find(failed->begin(), failed->end(), b) == failed->end();
          if (t.fail) failed->push_back(b);
          return t;
        };
      }
    }
    std::size_t with_volatility = 0, with_records = 0, empty = 0, failures = 0;
    while (true) {
      const std::uint64_t block = folding.sim.current_block;
      auto r = simulation_run_loop(folding.sim, [] { return true; });
      auto q = simulation_run_loop(whole.sim, [] { return true; });
      ASSERT_EQ(r.ok(), q.ok()) << c.name << " at " << block;
      if (!r && r.error().message() != kRunInterrupted) {
        ASSERT_NE(r.error().chain_text().find("z failed at " + std::to_string(block)), std::string::npos)
            << c.name << ": " << r.error().chain_text();
        ++failures;
        continue;
      }
      if (r && !r.value()) break;
      if (block == c.restored_at && c.form != Saved::None) {
        auto restored = c.form == Saved::Json
                            ? serial::from_json<CoreObservables>(serial::to_json_text(*folding.core))
                            : serial::from_msgpack<CoreObservables>(serial::to_msgpack(*folding.core));
        ASSERT_TRUE(restored.ok()) << restored.error().message;
        auto& slot = folding.sim.generators.back();
        slot = std::make_unique<CoreObservables>(std::move(restored).value());
        folding.core = static_cast<CoreObservables*>(slot.get());
      }
      // The window in ms after the start block's time.
      const std::int64_t now = static_cast<std::int64_t>(block) * 12'000, begin = now - kReachMs;
      const microlang::MetricRecords& all = whole.records();
      const auto time_of = [](const microlang::MetricRecord& r) { return static_cast<std::int64_t>(r.block) * 12'000; };
      std::optional<double> least;
      double sum = 0;
      for (const auto& r : all) {
        const std::int64_t t = time_of(r);
        if ((t < begin && begin > 0) || t > kEndMs || begin > kEndMs) continue;
        const double x = r.value.to_f64();
        least = least ? std::min(*least, x) : x;
        sum += x;
      }
      // Daily values on the grid from the first record, then those in the
      // window (its start not moved back: it moves with t).
      std::vector<double> daily;
      const std::int64_t first = time_of(all.front()), last = time_of(all.back());
      for (std::int64_t g = first, i = 1; g <= last; g += kDayMs) {
        while (time_of(all[i]) < g) ++i;
        const auto& lo = g == first ? all[0] : all[i - 1];
        const auto& hi = g == first ? all[0] : all[i];
        double v = hi.value.to_f64();
        if (g != time_of(hi)) {
          const double w = static_cast<double>((g - time_of(lo)) / 1000) / static_cast<double>((time_of(hi) - time_of(lo)) / 1000);
          v = (hi.value.to_f64() - lo.value.to_f64()) * w + lo.value.to_f64();
        }
        if (g >= begin && g <= kEndMs) daily.push_back(v);
      }
      std::optional<double> volatility;
      if (daily.size() >= 3) {
        std::vector<double> returns;
        for (std::size_t i = 1; i < daily.size(); ++i) returns.push_back(daily[i] / daily[i - 1] - 1);
        double mean = 0;
        for (double r : returns) mean += r;
        mean /= static_cast<double>(returns.size());
        double squares_sum = 0;
        for (double r : returns) squares_sum += (r - mean) * (r - mean);
        volatility = std::sqrt(squares_sum / static_cast<double>(returns.size() - 1)) * std::sqrt(365.0);
      }
      const auto as_double = [](const std::string& reading) {
        if (reading == "nan") return std::numeric_limits<double>::quiet_NaN();
        const std::uint64_t bits = std::stoull(reading);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      };
      for (bool cached : {false, true}) {
        const std::string at = std::string(c.name) + " at " + std::to_string(block) + (cached ? " cached" : "");
        const double got_min = as_double(folding.reading(block, "min" + window, cached));
        const double got_sum = as_double(folding.reading(block, "sum" + window, cached));
        const double got_volatility = as_double(folding.reading(block, "volatility" + window, cached));
        if (least) {
          EXPECT_EQ(got_min, *least) << at;
        } else {
          EXPECT_TRUE(std::isnan(got_min)) << at;
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got_sum), std::bit_cast<std::uint64_t>(sum)) << at;
        if (volatility) {
          EXPECT_NEAR(got_volatility, *volatility, *volatility * 1e-12) << at;
        } else {
          EXPECT_TRUE(std::isnan(got_volatility)) << at;
        }
      }
      with_volatility += volatility ? 1 : 0;
      with_records += least ? 1 : 0;
      empty += begin > kEndMs ? 1 : 0;
      // Four days of records until the cut; after it, the first record, the
      // last one before the reach, the one a redone block may replace and
      // the latest.
      if (block >= 68'288) {
        EXPECT_LE(folding.records().size(), 4u) << c.name << " at " << block;
      } else if (block > 4 * 7200) {
        EXPECT_GT(folding.records().size(), kReachMs / 12'000 / kEvery - 2) << c.name << " at " << block;
      }
    }
    EXPECT_EQ(failures, c.redone ? 2u : 0u) << c.name;
    EXPECT_EQ(executed(folding.sim), executed(whole.sim)) << c.name;
    EXPECT_GT(with_volatility, 100u) << c.name;
    EXPECT_GT(with_records, 600u) << c.name;
    EXPECT_GT(empty, 30u) << c.name;
  }
}

TEST(ConditionHistory, WindowsFromAndToFixedTimesOnAChainOfUnevenBlocksFoldTheRecordsTheirTimesHold) {
  // A cached chain whose blocks come 1 to 29 seconds apart (block b is
  // 1 + 7919·b mod 29 seconds after block b - 1), started at block 5 and
  // visited at every block, values in sevenths, absent (NaN) at blocks 60,
  // 701 (the first that a window from after block 700 reads) and 1180. Each
  // window's bounds are given here in milliseconds after the start block's
  // time, worked out apart from the module: the years written are the
  // shortest decimals whose double, times 31,536,000,000, truncates to
  // those milliseconds. Every plain function of every window is read at
  // every block, with and without the cache, and compared with a fold of
  // the records whose block times lie in the window, made here from the
  // path in the records' order. Starts: 10 s and 15 s after block 100's
  // record (both before block 101's), on block 300's record, a millisecond
  // before block 500's and after block 700's, half a year on. Ends: on
  // block 900's record, a millisecond before block 1100's, 5 s after block
  // 701's, two minutes before t, before the first record.
  constexpr std::uint64_t kStart = 5, kStop = 1250;
  const auto gap = [](std::uint64_t b) { return static_cast<std::int64_t>(1 + (b * 7919) % 29); };
  const UtcTime t0 = UtcTime::from_unix(1'700'000'000, 0).value();
  std::vector<clock::BlockRow> rows;
  std::vector<std::int64_t> seconds;  // after block 0
  for (std::uint64_t b = 0; b <= kStop; ++b) {
    seconds.push_back(b == 0 ? 0 : seconds.back() + gap(b));
    rows.emplace_back(b, t0.plus_seconds(seconds.back()).value());
  }
  // Milliseconds of block b after the start block.
  const auto after_start = [&](std::uint64_t b) { return (seconds[b] - seconds[kStart]) * 1000; };
  auto path = std::make_shared<std::vector<engine::ObservationValue>>();
  std::mt19937_64 rng(29);
  for (std::uint64_t b = 0; b <= kStop; ++b) {
    if (b == 60 || b == 701 || b == 1180) {
      path->push_back(std::nullopt);
    } else {
      path->push_back(Decimal::from_i64(static_cast<std::int64_t>(1 + rng() % 1000)) / Decimal::from_i64(7));
    }
  }
  const Path values = [path](std::uint64_t b) { return (*path)[b]; };
  enum class End { AtT, BeforeT, Fixed };
  struct Window {
    const char* text;
    std::optional<std::int64_t> begin_ms;  // none: from the first record
    End end;
    std::int64_t end_ms;  // before t, or after the start
    std::int64_t slides_ms = 0;  // a start this long before t, if not 0
  };
  const std::int64_t a = 1'475'000, a2 = 1'480'000, on_300 = 4'435'000, before_500 = 7'422'999,
                     after_700 = 10'429'001, on_900 = 13'453'000, before_1100 = 16'465'999, past_701 = 10'445'000;
  // The chain is laid out as intended.
  ASSERT_TRUE(after_start(100) < a && a2 < after_start(101));
  ASSERT_EQ(after_start(300), on_300);
  ASSERT_EQ(after_start(500), before_500 + 1);
  ASSERT_EQ(after_start(700), after_700 - 1);
  ASSERT_EQ(after_start(900), on_900);
  ASSERT_EQ(after_start(1100), before_1100 + 1);
  ASSERT_TRUE(after_start(701) < past_701 && past_701 < after_start(702));
  const std::vector<Window> fixed = {
      {"t=0.000046771943176052765 and t", a, End::AtT, 0},
      {"t=0.00004693049213597159 and t", a2, End::AtT, 0},
      {"t=0.00014063292744799594 and t", on_300, End::AtT, 0},
      {"t=0.00023538175418569255 and t", before_500, End::AtT, 0},
      {"t=0.5 and t", 15'768'000'000, End::AtT, 0},
      {"t=0 and t=0.000426591831557585", std::nullopt, End::Fixed, on_900},
      {"t=-0.01 and t=0.0005221334030948758", std::nullopt, End::Fixed, before_1100},
      {"t=0.000046771943176052765 and t=0.000426591831557585", a, End::Fixed, on_900},
      {"t=0.00014063292744799594 and t=0.0003312087772704211", on_300, End::Fixed, past_701},
      {"t=0.00023538175418569255 and t=0.0003312087772704211", before_500, End::Fixed, past_701},
      {"t=0.0003307014523084729 and t=0.5", after_700, End::Fixed, 15'768'000'000},
      {"t=0.000046771943176052765 and t=0.00004693049213597159", a, End::Fixed, a2},
      {"t=-0.01 and t=-0.005", std::nullopt, End::Fixed, -157'680'000},
      {"t=0 and t", std::nullopt, End::AtT, 0},
  };
  // Beside them, a window with an end before t and one that slides, so
  // that the records dropped lie further back.
  std::vector<Window> with_reach = fixed;
  with_reach.push_back({"t=0.0003307014523084729 and t=t-minutes(2)", after_700, End::BeforeT, 120'000});
  with_reach.push_back({"t=t-minutes(10) and t", std::nullopt, End::AtT, 0, 600'000});
  const char* functions[] = {"sum", "mean", "min", "max", "return", "abs_return", "last_value"};
  // The bits of a function of the values, as its definition gives them:
  // absent values count and add as NaN, but min and max pass them over.
  const auto by_hand = [](std::string_view fn, const std::vector<double>& xs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double sum = 0, low = nan, high = nan;
    for (double x : xs) {
      sum = sum + x;
      if (!std::isnan(x) && (std::isnan(low) || x < low)) low = x;
      if (!std::isnan(x) && (std::isnan(high) || x > high)) high = x;
    }
    const double n = static_cast<double>(xs.size());
    double v = nan;
    if (fn == "sum") v = sum;
    if (fn == "mean" && !xs.empty()) v = sum / n;
    if (fn == "min") v = low;
    if (fn == "max") v = high;
    if (fn == "return" && xs.size() >= 2) v = (xs.back() - xs.front()) / xs.front();
    if (fn == "abs_return" && xs.size() >= 2) v = std::fabs(xs.back() - xs.front());
    if (fn == "last_value" && !xs.empty()) v = xs.back();
    if (std::isnan(v)) return std::string("nan");
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return std::to_string(bits);
  };
  enum class Run { Unbroken, RestoredJson, RestoredMsgpack };
  struct Case {
    const char* name;
    const std::vector<Window>* windows;
    Run run;
    std::size_t most_held;
  };
  const Case cases[] = {
      {"windows from or to fixed times", &fixed, Run::Unbroken, 3},
      {"the same, restored halfway from JSON", &fixed, Run::RestoredJson, 3},
      {"with an end before t and a sliding window", &with_reach, Run::Unbroken, 10 * 60 + 3},
      {"the same, restored halfway from MessagePack", &with_reach, Run::RestoredMsgpack, 10 * 60 + 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> conditions;
    for (const Window& w : *c.windows) conditions.push_back("max of p.a between " + std::string(w.text) + " > 1e9");
    Watcher watcher(values, conditions, kStart, 1, true, kStart, kStop);
    watcher.sim.time.block_provider = clock::VediduzoBlockProvider{clock::block_cache_from_rows(rows).value()};
    std::size_t visits = 0, compared = 0, defined = 0, most_held = 0;
    bool same = true;
    while (same) {
      const std::uint64_t block = watcher.sim.current_block;
      if (!watcher.step()) break;
      most_held = std::max(most_held, watcher.records().size());
      if (++visits == 600 && c.run != Run::Unbroken) {
        auto restored = c.run == Run::RestoredJson
                            ? serial::from_json<CoreObservables>(serial::to_json_text(*watcher.core))
                            : serial::from_msgpack<CoreObservables>(serial::to_msgpack(*watcher.core));
        ASSERT_TRUE(restored.ok()) << restored.error().message;
        auto& slot = watcher.sim.generators.back();
        slot = std::make_unique<CoreObservables>(std::move(restored).value());
        watcher.core = static_cast<CoreObservables*>(slot.get());
      }
      // Records stand for the blocks from the one before the start to the
      // one before this.
      const std::int64_t now = after_start(block);
      for (const Window& w : *c.windows) {
        const std::int64_t end = w.end == End::AtT ? now : w.end == End::BeforeT ? now - w.end_ms : w.end_ms;
        // A start at or before the start block's time reads from the first
        // record.
        std::optional<std::int64_t> begin = w.begin_ms;
        if (w.slides_ms != 0 && now - w.slides_ms > 0) begin = now - w.slides_ms;
        std::vector<double> xs;
        for (std::uint64_t r = kStart - 1; r < block; ++r) {
          const std::int64_t at = after_start(r);
          if ((!begin || (at >= *begin && *begin <= end)) && at <= end)
            xs.push_back((*path)[r] ? (*path)[r]->to_f64() : std::numeric_limits<double>::quiet_NaN());
        }
        for (const char* fn : functions) {
          const std::string e = std::string(fn) + " of p.a between " + w.text;
          const std::string expected = by_hand(fn, xs);
          const std::string afresh = watcher.reading(block, e, false), kept = watcher.reading(block, e, true);
          EXPECT_EQ(afresh, expected) << c.name << ": " << e << " at block " << block;
          EXPECT_EQ(kept, expected) << c.name << ": " << e << " at block " << block;
          same = same && afresh == expected && kept == expected;
          ++compared;
          defined += expected == "nan" ? 0 : 1;
        }
      }
    }
    EXPECT_EQ(visits, kStop - kStart + 1) << c.name;
    EXPECT_GT(defined, compared / 2) << c.name;
    // Records a second apart at the least: the slack and the window's
    // reach hold at most that many, beside the first and the last before.
    EXPECT_LE(most_held, c.most_held) << c.name;
    ASSERT_TRUE(watcher.core->folded.has_value()) << c.name;
    // Folds from blocks 101 (two starts), 300, 500 and, with the end before
    // t, 701; from the first record to t; and one for each window to a
    // fixed time that holds a record after the first: six of eight.
    const auto& folds = *watcher.core->folded;
    const auto count = [&folds](bool until) {
      return std::count_if(folds.begin(), folds.end(),
                           [&](const microlang::FoldedRecords& f) { return f.until.has_value() == until; });
    };
    EXPECT_EQ(count(false), c.windows == &fixed ? 4 : 5) << c.name;
    EXPECT_EQ(count(true), 6) << c.name;
    // What each fold stores is the fold of the records in its window from
    // its first block (or the first record) through `through`, which the
    // next record in its window follows only among those held.
    const microlang::MetricRecords& held = watcher.records();
    ASSERT_GE(held.size(), 2u) << c.name;
    const auto text = [](std::uint64_t bits) {
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      return std::isnan(d) ? std::string("nan") : std::to_string(bits);
    };
    for (const microlang::FoldedRecords& f : folds) {
      const std::string which = std::string(c.name) + ": fold from " + (f.from ? std::to_string(*f.from) : "first") +
                                " until " + (f.until ? std::to_string(*f.until) : "t");
      if (f.from) {
        EXPECT_TRUE(*f.from == 101 || *f.from == 300 || *f.from == 500 || *f.from == 701) << which;
      }
      EXPECT_LT(f.through, held[1].block) << which;
      std::vector<double> xs;
      std::uint64_t next = UINT64_MAX;
      for (std::uint64_t r = f.from.value_or(kStart - 1); r < kStop; ++r) {
        if (f.until && after_start(r) > *f.until) break;
        if (r > f.through) {
          next = r;
          break;
        }
        xs.push_back((*path)[r] ? (*path)[r]->to_f64() : std::numeric_limits<double>::quiet_NaN());
      }
      ASSERT_FALSE(xs.empty()) << which;
      EXPECT_TRUE(next == UINT64_MAX || next >= held[1].block) << which << ": " << next;
      EXPECT_EQ(f.count, xs.size()) << which;
      EXPECT_EQ(text(f.sum), by_hand("sum", xs)) << which;
      EXPECT_EQ(text(f.min), by_hand("min", xs)) << which;
      EXPECT_EQ(text(f.max), by_hand("max", xs)) << which;
      EXPECT_EQ(text(f.last), by_hand("last_value", xs)) << which;
      EXPECT_EQ(text(f.first), by_hand("last_value", {xs.front()})) << which;
    }
  }
}

TEST(ConditionHistory, AWindowFromTheStartReadRarelyCountsTheRecordsDroppedBetweenItsReads) {
  // The sum from the start is read only when the last value tops 990 (about
  // one visit in a hundred), while the five-minute window drops records at
  // every visit: what the run keeps of the sum between its reads must take
  // in the records folded meanwhile. Every read is checked against a
  // watcher that keeps every record, at every visit and at the end.
  auto path = std::make_shared<std::vector<std::int64_t>>();
  std::mt19937_64 rng(5);
  constexpr std::uint64_t kStop = 2 * 7200, kEvery = 10;
  for (std::uint64_t b = 0; b <= kStop; ++b) path->push_back(static_cast<std::int64_t>(1 + rng() % 1000));
  const Path values = [path](std::uint64_t b) {
    return engine::ObservationValue(Decimal::from_i64((*path)[b]) / Decimal::from_i64(7));
  };
  const std::string sum = "sum of p.a between t=0 and t";
  // Sevenths: 990 / 7 is about 141.4; the sum grows by about 71.5 a visit,
  // so it passes 71.5 * 720 about a day in, and decides the action in both
  // halves of the run.
  const std::vector<std::string> conditions = {"last_value of p.a between t=t-minutes(5) and t > 141.4 AND " + sum +
                                               " > 71.5 * 720"};
  std::vector<std::string> keeping = conditions;
  keeping.push_back(kKeepsEveryRecord);
  Watcher folding(values, conditions, 0, kEvery, false, 0, kStop);
  Watcher whole(values, keeping, 0, kEvery, false, 0, kStop);
  std::uint64_t last = 0;
  while (true) {
    last = folding.sim.current_block;
    const bool more = folding.step();
    ASSERT_EQ(whole.step(), more);
    if (!more) break;
  }
  EXPECT_EQ(executed(folding.sim), executed(whole.sim));
  // Some reads held and some did not.
  EXPECT_FALSE(executed(folding.sim).empty());
  EXPECT_LT(executed(folding.sim).size(), kStop / kEvery / 20);
  EXPECT_EQ(folding.reading(last, sum, true), whole.reading(last, sum, false));
  EXPECT_EQ(folding.reading(last, sum, false), whole.reading(last, sum, false));
  EXPECT_LT(folding.records().size(), 40u);
  // The watcher it is checked against held every visit's record.
  EXPECT_FALSE(whole.core->folded.has_value());
  EXPECT_EQ(whole.records().size(), kStop / kEvery + 1);
}

TEST(ConditionHistory, AWindowFromAFixedTimeEvaluatedEveryFewVisitsTakesInTheRecordsFoldedUnseen) {
  // Every block is visited and recorded, but the watcher's event falls due
  // every 7 blocks and nothing else reads p.a: between two evaluations
  // records are folded that the evaluation never saw. Every function from
  // the start or a fixed time after it, read where the run reads it (at the event's blocks), must give
  // the bits of a watcher that keeps every record.
  auto path = std::make_shared<std::vector<std::int64_t>>();
  std::mt19937_64 rng(17);
  constexpr std::uint64_t kStop = 7200, kEvery = 7;
  for (std::uint64_t b = 0; b <= kStop; ++b) path->push_back(static_cast<std::int64_t>(rng() % 2001) - 1000);
  const Path values = [path](std::uint64_t b) {
    return engine::ObservationValue(Decimal::from_i64((*path)[b]) / Decimal::from_i64(7));
  };
  const std::vector<std::string> expressions = {
      "max of p.a between t=0 and t",  "min of p.a between t=0 and t",        "sum of p.a between t=0 and t",
      "mean of p.a between t=0 and t", "last_value of p.a between t=0 and t",
      // Its end lies on a record (block - 5): that record is in the window.
      "sum of p.a between t=0 and t=t-minutes(1)", "return of p.a between t=-1 and t=t-minutes(1)",
      // From fixed times after the start (blocks 262.8 and 5256).
      "max of p.a between t=0.0001 and t", "sum of p.a between t=0.0001 and t",
      "mean of p.a between t=0.002 and t=t-minutes(1)", "return of p.a between t=0.002 and t"};
  std::vector<std::string> conditions;
  for (const std::string& e : expressions) conditions.push_back(e + " > 0");
  std::vector<std::string> keeping = conditions;
  keeping.push_back(kKeepsEveryRecord);
  Watcher folding(values, conditions, 0, kEvery, true, 0, kStop);
  Watcher whole(values, keeping, 0, kEvery, true, 0, kStop);
  std::size_t compared = 0;
  while (true) {
    const std::uint64_t block = folding.sim.current_block;
    const bool more = folding.step();
    ASSERT_EQ(whole.step(), more);
    if (!more) break;
    if (block % kEvery != 0) continue;
    for (const std::string& e : expressions) {
      const std::string expected = whole.reading(block, e, false);
      ASSERT_EQ(folding.reading(block, e, true), expected) << e << " at block " << block;
      ASSERT_EQ(folding.reading(block, e, false), expected) << e << " at block " << block << ", afresh";
      ++compared;
    }
  }
  EXPECT_GT(compared, expressions.size() * (kStop / kEvery - 1));
  EXPECT_EQ(executed(folding.sim), executed(whole.sim));
  // The first record, the last one before the minute and the minute's.
  EXPECT_EQ(folding.records().size(), 2u + 5u);
  // The watcher it is checked against held every block's record.
  EXPECT_FALSE(whole.core->folded.has_value());
  EXPECT_EQ(whole.records().size(), kStop);
}

TEST(ConditionHistory, ABlockRecordedAgainAtOrBeforeItsFoldedRecordsIsAnErrorAndRecordsNothing) {
  // The history of p.a holds its first record (block 10) and block 40; its
  // records were folded through block 30, from the first record to t, or
  // for a window from a fixed time (from block 20) or to one. A block seen
  // again after the fold replaces what follows; one at or before it cannot
  // (a saved state can ask for it, a run does not), and then no field
  // records anything.
  const microlang::SealedParameters params = sealed_knowing({"p.a", "p.b"});
  const fields::SimulationField a = field(params, "p.a"), b = field(params, "p.b");
  struct Case {
    std::uint64_t block;
    std::vector<std::uint64_t> blocks_after;  // of p.a; empty for the error
  };
  const Case cases[] = {{41, {10, 40, 41}}, {40, {10, 40}}, {31, {10, 31}}, {30, {}}, {12, {}}, {10, {}}};
  struct Shape {
    std::optional<std::uint64_t> from;
    std::optional<std::int64_t> until;
  };
  const Shape shapes[] = {{std::nullopt, std::nullopt}, {20, std::nullopt}, {std::nullopt, 600'000}, {20, 600'000}};
  for (const Shape& shape : shapes) {
    for (const Case& c : cases) {
      const std::string where = "block " + std::to_string(c.block) + (shape.from ? ", fold from block 20" : "") +
                                (shape.until ? ", fold until a fixed time" : "");
      microlang::MetricHistory history;
      history[a] = {{10, Decimal::from_i64(1)}, {40, Decimal::from_i64(4)}};
      history[b] = {{10, Decimal::from_i64(1)}};
      microlang::WindowFold fold;
      for (double x : {1.0, 2.0, 3.0}) fold.add(x);
      const std::optional<microlang::FoldedHistory> folded = microlang::FoldedHistory{
          microlang::FoldedRecords::of(a, 30, fold, shape.from, shape.until)};
      const KeptSeriesList kept = {{b, 0, false, {}, {}, false, {}}, {a, 0, true, {}, {}, false, {}}};
      engine::ObserverOutputs observations;
      observations.insert_point(b, engine::SeriesPoint{c.block, Decimal::from_i64(7)});
      observations.insert_point(a, engine::SeriesPoint{c.block, Decimal::from_i64(9)});
      microlang::HistoryCache cache;
      auto r = record_observations(history, folded, kept, observations, cache);
      std::vector<std::uint64_t> blocks;
      for (const auto& rec : history[a]) blocks.push_back(rec.block);
      if (c.blocks_after.empty()) {
        ASSERT_FALSE(r.ok()) << where;
        EXPECT_EQ(r.error().chain_text(), "block " + std::to_string(c.block) + " of " + a.debug() +
                                              " is recorded again, but its records were folded through block 30");
        EXPECT_EQ(blocks, (std::vector<std::uint64_t>{10, 40})) << where;
        EXPECT_EQ(history[b].size(), 1u) << where;
      } else {
        ASSERT_TRUE(r.ok()) << where;
        EXPECT_EQ(blocks, c.blocks_after) << where;
      }
    }
  }
}

TEST(ConditionHistory, AWindowFromAFixedTimeHoldsAFewRecordsHoweverLongTheRun) {
  // Sixty days visited every minute: a `max` (or `sum`) from a fixed time
  // holds the first record and the last one, and its value is the largest
  // (or the sum) of the path from that time on, worked out here (0.05
  // years are 1,576,800 s, block 131,400 exactly; half a year lies beyond
  // the run); with an hour's window beside it, an hour of records. A
  // window from an hour before t to a fixed time holds an hour of records.
  constexpr std::uint64_t kEvery = 5, kDays = 60;
  const Path path = [](std::uint64_t b) {
    return engine::ObservationValue(Decimal::from_u64((b * 7919) % 100'003));
  };
  struct Case {
    std::vector<std::string> conditions;
    std::size_t most;
    const char* expression;
    std::uint64_t from;  // the first block whose record the expression reads
    std::uint64_t to = UINT64_MAX;  // and the last one
  };
  const char* const from_start = "max of p.a between t=0 and t";
  const char* const from_later = "max of p.a between t=0.05 and t";
  const char* const beyond = "max of p.a between t=0.5 and t";
  const Case cases[] = {
      {{"max of p.a between t=0 and t > 100002"}, 2, from_start, 0},
      {{"max of p.a between t=0 and t > 100002", "min of p.a between t=t-hours(1) and t < 0"}, 300 / kEvery + 2,
       from_start, 0},
      {{"max of p.a between t=0.05 and t > 100002"}, 2, from_later, 131'400},
      {{"max of p.a between t=0.05 and t > 100002", "min of p.a between t=0.1 and t < 0",
        "min of p.a between t=t-hours(1) and t < 0"},
       300 / kEvery + 2, from_later, 131'400},
      {{"max of p.a between t=0.5 and t > 100002"}, 2, beyond, kDays * 7200 + 1},
      // 1e-15 years are less than a millisecond: the window starts at the
      // start block's time, and so reads from the first record.
      {{"max of p.a between t=1e-15 and t > 100002"}, 2, "max of p.a between t=1e-15 and t", 0},
      // On block 131,404's record (1,576,848,000 ms as a double): it is in.
      {{"sum of p.a between t=0.05000152207001522 and t < 0"}, 2, "sum of p.a between t=0.05000152207001522 and t",
       131'404},
      // To 0.1 years, block 262,800.
      {{"sum of p.a between t=0.05 and t=0.1 < 0"}, 2, "sum of p.a between t=0.05 and t=0.1", 131'400, 262'800},
      {{"max of p.a between t=0 and t=0.1 > 100002", "max of p.a between t=0 and t > 100002"}, 2,
       "max of p.a between t=0 and t=0.1", 0, 262'800},
      // From an hour before t to a fixed time: an hour of records until its
      // start passes its end (0.1 years in), and none after; an hour before
      // the run's end, block 431,700, to half a year on, past the run.
      {{"max of p.a between t=t-hours(1) and t=0.1 > 100002"}, 300 / kEvery + 2,
       "max of p.a between t=t-hours(1) and t=0.1", kDays * 7200 + 1},
      {{"max of p.a between t=t-hours(1) and t=0.5 > 100002"}, 300 / kEvery + 2,
       "max of p.a between t=t-hours(1) and t=0.5", kDays * 7200 - 300},
  };
  for (const Case& c : cases) {
    Watcher w(path, c.conditions, 0, kEvery, false, 0, kDays * 7200);
    std::size_t most = 0, visits = 0;
    std::uint64_t last = 0;
    while (true) {
      last = w.sim.current_block;
      if (!w.step()) break;
      ++visits;
      most = std::max(most, w.records().size());
    }
    EXPECT_GT(visits, kDays * 7200 / kEvery - 2);
    EXPECT_LE(most, c.most) << c.conditions.back();
    // A window past its end holds nothing: only the first record and the
    // last are left.
    if (c.from > kDays * 7200) {
      EXPECT_LE(w.records().size(), 2u) << c.conditions.back();
    }
    // Records stand for the blocks before the visits: 0, 4, 9, 14, ...
    // Whole numbers below 2^53 all along: a sum in any order is exact.
    std::optional<std::uint64_t> largest, sum;
    for (std::uint64_t b = 0; b < last; b = b == 0 ? kEvery - 1 : b + kEvery) {
      if (b < c.from || b > c.to) continue;
      largest = std::max(largest.value_or(0), (b * 7919) % 100'003);
      sum = sum.value_or(0) + (b * 7919) % 100'003;
    }
    const double got = w.value_at(last, c.expression);
    if (largest) {
      const bool sums = std::string_view(c.expression).starts_with("sum");
      EXPECT_EQ(got, static_cast<double>(sums ? *sum : *largest)) << c.conditions.back();
    } else {
      EXPECT_TRUE(std::isnan(got)) << c.conditions.back() << ": " << got;
    }
  }
}

}  // namespace condition_history_test
}  // namespace dva::simulator
