// The history agents' conditions aggregate over, as the run loop fills it:
// one record per visited block of every aggregated field (the value before
// the block's transactions, as the block before), windows that see values
// between two evaluations, plain reads of the block before, daily functions
// over several days, the records dropped out of every window's reach with the
// results unchanged, a redone block, and the history carried by the stored
// form. Expected values are worked out by hand from the published path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "microlang/condition.hpp"
#include "microlang/eval.hpp"
#include "serial/serial.hpp"
#include "simulator/condition_history.hpp"
#include "simulator/core_observables.hpp"
#include "simulator_test_support.hpp"

namespace dva::simulator {
namespace {

using namespace testing;
using Path = std::function<engine::ObservationValue(std::uint64_t)>;

// One agent whose event "watch" falls due at `first` and every `every`
// blocks after, with one action per condition; action i credits the ledger
// with i + 1. `every_block` adds an observation at every block, so that the
// loop visits them all.
struct Watcher {
  microlang::SealedParameters params = sealed_knowing({"p.a"});
  Simulator sim;
  CoreObservables* core = nullptr;

  Watcher(Path path, const std::vector<std::string>& conditions, std::uint64_t first, std::uint64_t every,
          bool every_block, std::uint64_t start, std::uint64_t stop)
      : sim(simulator_over(start, stop, params)) {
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

  std::vector<std::uint64_t> recorded_blocks() const {
    std::vector<std::uint64_t> out;
    for (const auto& r : records()) out.push_back(r.block);
    return out;
  }

  // The value of a numeric expression at the block over the kept history.
  double value_at(std::uint64_t block, const std::string& expression) const {
    auto record = microlang::parse_and_check_condition(expression + " > 0", params);
    if (!record) dva::stop("test expression does not check: " + record.error().chain_text());
    const microlang::EvalContext ctx{sim.time, block, params, core->history};
    microlang::LocalVariables locals;
    auto v = microlang::eval_num_expr(*std::get<0>(record->tree.comparison()), ctx, locals);
    if (!v) dva::stop("test expression fails: " + v.error().chain_text());
    return v.value().to_f64();
  }
};

Path spike(std::uint64_t from, std::uint64_t to, std::int64_t high) {
  return [=](std::uint64_t b) { return engine::ObservationValue(Decimal::from_i64(b >= from && b <= to ? high : 1)); };
}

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
  // The second condition's exact-time window keeps the whole history.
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
      // An exact time stays where it is: nothing is dropped.
      {"max of p.a between t=0 and t > 1e9", all},
  };
  for (const Case& c : cases) {
    Watcher w(squares(), {c.condition}, 0, 1, true, 0, 200);
    w.fired();
    EXPECT_EQ(w.recorded_blocks(), c.kept) << c.condition;
  }
}

TEST(ConditionHistory, DroppingRecordsChangesNoResult) {
  // Six days of a wandering value visited every 100 blocks, read by daily
  // and plain functions over up to three days; the second watcher's
  // exact-time window keeps its whole history. Without the first record the
  // daily grid would move, and without the last one before the window its
  // first daily value would be another.
  Path wander = [](std::uint64_t b) {
    return engine::ObservationValue(Decimal::from_u64(1000 + (b * 7919) % 613));
  };
  const std::vector<std::string> windows = {"volatility of p.a between t=t-days(3) and t",
                                            "max_drawdown of p.a between t=t-days(2) and t",
                                            "mean of p.a between t=t-hours(5) and t"};
  Watcher trimmed(wander, {windows[0] + " > 0"}, 0, 100, false, 0, 6 * 7200);
  Watcher whole(wander, {windows[0] + " > 0", "min of p.a between t=0 and t < 0"}, 0, 100, false, 0, 6 * 7200);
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
  EXPECT_NE(refused.error().message.find("does not rise block by block"), std::string::npos) << refused.error().message;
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

}  // namespace
}  // namespace dva::simulator
