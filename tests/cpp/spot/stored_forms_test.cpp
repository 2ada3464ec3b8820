// The saved state of the spot oracle: an oracle with all three kinds of pair
// reads back equal and writes the same text again; the readers' rules on
// runtime texts, enumerations, pair keys, numbers and generator words.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "serial/serial.hpp"
#include "spot/stored_forms.hpp"
#include "spot_test_support.hpp"

namespace dva::spot {
namespace stored_forms_test {

using test::pair;
using test::sym;

// Joins the three kinds into one graph around the numeraire B: A/B stochastic, C/B historical and
// D/C custom, so D reaches B only through C. The oracle comes back advanced to block 5, so that a
// save has to carry state in mid-run and not just the starting values.
SpotOracle three_kinds() {
  // Has to come before data_source_instance() below, because this call installs the factory that
  // the process-wide lookup uses.
  auto source = test::process_source();
  const clock::SimulationTime time = test::simulated(1);
  HistoricalPoolInfo info;
  info.tokens = pair("C", "B");
  info.token_addresses = {test::address(1), test::address(2)};
  info.token_decimals = {18, 6};
  info.pool_address = test::address(77);
  info.fee_tier = FeeTier::parse("0.0005").value();
  info.tvl = 1234.5;
  info.reversed = true;
  // The first rate lies a quarter second after block 0, so the saved text has to keep fractions of
  // a second. The second falls on block 3, within the blocks the loop below runs through.
  source->exchange_rates[test::address(77)] = {
      {UtcTime::from_unix(test::block_time(0), 250'000'000).value(), 0, 4.0},
      {UtcTime::from_unix(test::block_time(3)).value(), 3, 4.5}};
  HistoricalSpotOracle historical = HistoricalSpotOracle::with_pool(
      time, info, clock::data_source_instance().value(), engine::StateRuntime::instance().value());
  // Brings the historical pair to block 1, the start block, where the stochastic pair also begins.
  // The loop after the build can then move all the pairs on together from block 2.
  EXPECT_TRUE(historical.update(time, 1).ok());

  GBMProcessConfigCalibrated gbm;
  gbm.pair = pair("A", "B");
  gbm.s0 = 2000.0;
  gbm.mean = 0.05;
  gbm.vol = 0.6;
  StochasticSpotOracle stochastic = new_stochastic_oracle(CustomPoolInfo{pair("A", "B"), {18, 6}},
                                                          new_gbm_process(kProcessSeed, gbm, test::block_time(1)))
                                        .value();
  // The second point lies at block 9, past the last block advanced here. A save therefore has to
  // hold the whole path, including points the run has not reached.
  const std::int64_t times[] = {test::block_time(0), test::block_time(9)};
  const double values[] = {1.0, 2.5};

  SpotOracleBuilder b;
  b.numeraire = sym("B");
  b.execution_mode = ExecutionMode::Backtest;
  b.processes.push_back(std::move(stochastic));
  b.processes.push_back(std::move(historical));
  b.processes.push_back(new_custom_oracle(pair("D", "C"), times, values).value());
  SpotOracle o = build_spot_oracle(std::move(b)).value();
  // Four steps, blocks 2 to 5, taken in order. A step that fails is reported but does not stop the
  // helper, so the caller still gets an oracle.
  for (std::uint64_t block = 2; block <= 5; ++block) EXPECT_TRUE(o.advance_block_processes(time, block).ok());
  return o;
}

// Checks the round trip three ways: the oracles compare equal, a second write gives the same text,
// and both go on to the same price. The middle check would also show a difference in the text that
// the equality of oracles passes over.
TEST(SpotOracleStoredForm, AnOracleWithAllThreeKindsReadsBackEqual) {
  const SpotOracle o = three_kinds();
  const std::string text = write_spot_oracle_json(o);
  auto back = read_spot_oracle_json(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), o);
  EXPECT_EQ(write_spot_oracle_json(back.value()), text);
  // These fragments pin the spelling of the saved form. A round trip alone would still pass if
  // writer and reader changed a name together, while documents saved earlier would no longer read.
  EXPECT_NE(text.find(R"("execution_mode":"Backtest")"), std::string::npos);
  EXPECT_NE(text.find(R"("runtime":"StateRuntime")"), std::string::npos);
  EXPECT_NE(text.find(R"("data_source":"VediduzoDataSource")"), std::string::npos);
  EXPECT_NE(text.find(R"("fee_tier":"0.0005")"), std::string::npos);
  EXPECT_NE(text.find(R"("calibration_param":"MaxTvl")"), std::string::npos);
  EXPECT_NE(text.find(R"("cache":{"ignore_past":false,"chunk_size":100000,"max_cache":1000000,"cached_up_to":)"),
            std::string::npos);
  // The time of the first exchange rate: block 0 plus the 250,000,000 nanoseconds given in
  // three_kinds, written with three decimals.
  EXPECT_NE(text.find(R"(2015-07-30T15:26:13.250Z)"), std::string::npos);
  EXPECT_NE(text.find(R"([)" + std::to_string(test::block_time(9)) + ",2.5]"), std::string::npos);

  // The restored stochastic pair draws the same shocks as the original.
  SpotOracle a = o;
  // Moves the oracle out of back, so this has to stay below the last check that reads
  // back.value().
  SpotOracle b = std::move(back).value();
  const clock::SimulationTime time = test::simulated(1);
  // Goes on from block 6 because three_kinds stopped at 5. The run passes the last exchange rate,
  // at block 3, and the last custom point, at block 9, and each step must still succeed.
  for (std::uint64_t block = 6; block <= 20; ++block) {
    ASSERT_TRUE(a.advance_block_processes(time, block).ok());
    ASSERT_TRUE(b.advance_block_processes(time, block).ok());
  }
  // Compared without a tolerance: a generator word, timestamp or level that came back even
  // slightly different would part the two prices within these fifteen steps.
  EXPECT_EQ(a.get_spot(sym("A"), sym("B"), time, 20).value(), b.get_spot(sym("A"), sym("B"), time, 20).value());
}

TEST(SpotOracleStoredForm, ReadersKeepTheirRules) {
  // Called in this test as well, since a test may be run alone. Later calls return the same static
  // source and install nothing again.
  test::process_source();
  const std::string empty = R"({"numeraire":"B","execution_mode":"Simulation","tokens":["B"],"processes":{},"paths":{}})";
  const std::string custom_ab = R"({"Custom":{"tokens":"A/B","spots_data":[[1,2.0]]}})";
  // Wraps a processes map in a document whose tokens are A and B, so an accepted map has to price
  // just that pair. An empty paths map suits it, because a pair priced directly needs no path.
  const auto with = [](const std::string& processes, const std::string& paths = "{}") {
    return R"({"numeraire":"B","execution_mode":"Simulation","tokens":["A","B"],"processes":)" + processes +
           R"(,"paths":)" + paths + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // A refused row departs from an accepted form in one respect, so the refusal can be put down to
  // that rule. The array form gives the five members in order without keys, which is why four
  // elements are too few. An unknown key is passed over together with its nested value, while a
  // known member given twice is refused.
  const Case cases[] = {
      {"an empty oracle", empty, true},
      {"the array form", R"(["B","Simulation",["B"],{},{}])", true},
      {"an array form too short", R"(["B","Simulation",["B"],{}])", false},
      {"a missing key", R"({"numeraire":"B","execution_mode":"Simulation","tokens":["B"],"processes":{}})", false},
      {"an unknown key with any value", R"({"x":[{"y":1}],"numeraire":"B","execution_mode":"Simulation","tokens":["B"],"processes":{},"paths":{}})", true},
      {"a key given twice", R"({"numeraire":"B","numeraire":"B","execution_mode":"Simulation","tokens":["B"],"processes":{},"paths":{}})", false},
      {"execution mode as a one-key object", R"({"numeraire":"B","execution_mode":{"Backtest":null},"tokens":["B"],"processes":{},"paths":{}})", true},
      {"an unknown execution mode", R"({"numeraire":"B","execution_mode":"Live","tokens":["B"],"processes":{},"paths":{}})", false},
      {"a custom pair", with(R"({"A/B":)" + custom_ab + "}"), true},
      {"a bare variant name", with(R"({"A/B":"Stochastic"})"), false},
      {"an unknown variant", with(R"({"A/B":{"Random":{}}})"), false},
      {"a key without a slash", with(R"({"AB":)" + custom_ab + "}"), false},
      {"a key with equal sides", with(R"({"A/A":)" + custom_ab + "}"), false},
      {"a key with two slashes", with(R"({"A/B/C":)" + custom_ab + "}"), false},
      {"a null spot value", with(R"({"A/B":{"Custom":{"tokens":"A/B","spots_data":[[1,null]]}}})"), false},
      {"a spot time with a fraction", with(R"({"A/B":{"Custom":{"tokens":"A/B","spots_data":[[1.5,1.0]]}}})"), false},
      {"a path naming unknown tokens is made again from the pairs",
       with(R"({"A/B":)" + custom_ab + "}", R"({"A/Z":["A","Q","Z"]})"), true},
  };
  for (const Case& c : cases) {
    auto r = read_spot_oracle_json(c.text);
    // The error is read only when the result failed, since a row expected to be refused may turn
    // out to read and then has no error to print.
    EXPECT_EQ(r.ok(), c.ok) << c.name << (r.ok() ? std::string() : ": " + r.error().message);
  }
  // The same key twice in a map keeps the later entry.
  auto twice = read_spot_oracle_json(with(
      R"({"A/B":{"Custom":{"tokens":"A/B","spots_data":[[1,2.0]]}},"A/B":{"Custom":{"tokens":"A/B","spots_data":[[1,3.0]]}}})"));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice.value().processes.size(), 1u);
  // The one entry left holds 3.0, the later value: the second entry replaces the first, and their
  // points are not merged.
  EXPECT_EQ(std::get<CustomSpotOracle>(*twice.value().processes.find(sym("A"), sym("B"))).spots_data.rows[0].second, 3.0);
}

// A custom path as the document that made it had it: times that rise, and a
// price at each; refused naming the point, under its pair and variant.
TEST(SpotOracleStoredForm, ACustomPathsTimesRiseAndEachHoldsAPrice) {
  test::process_source();
  // Puts the points into an otherwise valid document for A/B, so that a refusal can come only from
  // them. The closing braces end the path record, its variant and the processes map.
  const auto oracle = [](const std::string& points) {
    return R"({"numeraire":"B","execution_mode":"Simulation","tokens":["A","B"],"processes":{"A/B":{"Custom":)"
           R"({"tokens":"A/B","spots_data":)" + points + "}}},\"paths\":{}}";
  };
  // Completes a message that starts with the two times. For 5, 9, 7 it is the third point that is
  // refused, with "time 7 is not after 9". Equal times are refused too, so the rise is strict.
  const std::string rise = ", the time of the point before it: the times of a custom price path rise";
  const std::string rule = ": a price process takes the numbers a decimal holds";
  // The verdict depends on the number as written and not only on its double.
  // 79228162514264337593543950336 is 2^96 and is refused, while 7.922816251426434e28 reads,
  // although both round to the same double. The first is one more than the largest decimal, and
  // the second is the shortest text of that decimal's float.
  const std::string beyond = ", beyond the 28 digits a decimal holds" + rule;
  // Digits past the 28th place are cut, not rounded: -9e-29 counts as 0, though the nearest value
  // with 28 places would be -1e-28. A price written as zero is accepted; only a nonzero number
  // that would turn into zero is refused.
  const std::string as_zero = ", which reads as 0 at the 28 places a decimal holds" + rule;
  // The place is the end of the error path, counted from 0. A time out of order or a null price
  // names the whole point, as in "[1]", and a number out of range names the price within it, as in
  // "[1][1]". In [[5,null],[4,1.0]] both points are at fault, and the earlier one is reported.
  struct Case {
    const char* name;
    const char* points;
    std::string expected;  // "" when it reads; else the message before its position
    const char* place;
  } cases[] = {
      {"one point", "[[5,2300.0]]", "", ""},
      {"rising times", "[[5,2300.0],[6,2350.0],[100,2280.0]]", "", ""},
      {"a negative price is a price", "[[5,-1.0]]", "", ""},
      {"times that go back", "[[5,2300.0],[9,2350.0],[7,2280.0]]", "time 7 is not after 9" + rise, "[2]"},
      {"a time repeated", "[[5,2300.0],[5,2300.0],[9,2280.0]]", "time 5 is not after 5" + rise, "[1]"},
      {"a null price", "[[5,2300.0],[6,null]]", "price null is no number: a custom price path prices every time",
       "[1]"},
      {"a null price at the first point", "[[5,null],[4,1.0]]",
       "price null is no number: a custom price path prices every time", "[0]"},
      // The prices a document could give, kept as saved, and those it refuses.
      {"the largest a decimal holds", "[[5,2300.0],[6,79228162514264337593543950335]]", "", ""},
      {"the float of the largest a decimal holds", "[[5,2300.0],[6,7.922816251426434e28]]", "", ""},
      {"the 28th place", "[[5,2300.0],[6,1e-28]]", "", ""},
      {"a price of 0", "[[5,2300.0],[6,-0.0]]", "", ""},
      {"a price past a decimal", "[[5,2300.0],[6,1e308]]", "written as 1e308" + beyond, "[1][1]"},
      {"2^96", "[[5,79228162514264337593543950336],[6,1.0]]", "written as 79228162514264337593543950336" + beyond,
       "[0][1]"},
      {"1e29", "[[5,2300.0],[6,1e29]]", "written as 1e29" + beyond, "[1][1]"},
      {"the smallest float", "[[5,2300.0],[6,5e-324]]", "written as 5e-324" + as_zero, "[1][1]"},
      {"below the 28th place", "[[5,2300.0],[6,-9e-29]]", "written as -9e-29" + as_zero, "[1][1]"},
  };
  for (const Case& c : cases) {
    auto r = read_spot_oracle_json(oracle(c.points));
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().message);
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(c.expected + " at line 1 column")) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().path, "processes[\"A/B\"].Custom.spots_data" + std::string(c.place)) << c.name;
  }
  // A price is kept as the float saved, digits past the 28th place too.
  auto kept = read_spot_oracle_json(oracle("[[5,1.2345678901234567e-20]]"));
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  // find gives a pointer, and get_if returns null both for a null pointer and for another variant.
  // The one assertion below thus covers an absent pair and a pair of the wrong kind.
  const auto* path = std::get_if<CustomSpotOracle>(kept.value().processes.find(sym("A"), sym("B")));
  ASSERT_TRUE(path != nullptr);
  EXPECT_EQ(path->spots_data.rows.at(0).second, 1.2345678901234567e-20);
}

// A process's parameters as a document gives them: numbers a decimal holds
// (none that reads as 0 but is not), vol 0 or more, mean 0 or more but for
// OU; the level (s0) moves with the run and may fall below the 28th place.
// Refused naming the member.
TEST(SpotOracleStoredForm, AProcessKeepsTheParametersADocumentGivesIt) {
  const std::string rng = R"({"state":1,"increment":3})";
  // Takes the numbers as raw JSON text, so a row can also pass null or a quoted word. An OU record
  // is written without rng, the other kinds with it. The kind is turned into a std::string before
  // the comparison, since comparing two char pointers would compare addresses.
  const auto process = [&](const char* kind, const char* s0, const char* mean, const char* vol) {
    const std::string config = std::string(R"({"pair":"A/B","s0":)") + s0 + R"(,"mean":)" + mean + R"(,"vol":)" + vol + "}";
    const std::string with_rng = std::string(kind) == "OU" ? "" : R"("rng":)" + rng + ",";
    return std::string(R"({")") + kind + R"(":{)" + with_rng + R"("config":)" + config + R"(,"current_timestamp":1}})";
  };
  // Ends the messages about a sign. They print the value as a float, so a mean given as -1 is
  // reported as -1.0.
  const std::string below = ", which no document gives a price process";
  const std::string no_number = " is no number: a price process takes the numbers a decimal holds";
  // The limit is tight: 7.922816251426434e28 is the double 2^96 and reads, and
  // 7.922816251426436e28, the very next double, is refused.
  const std::string beyond = ", beyond the 28 digits a decimal holds: a price process takes the numbers a decimal holds";
  const std::string as_zero =
      ", which reads as 0 at the 28 places a decimal holds: a price process takes the numbers a decimal holds";
  // Only these three spellings are taken, with their case: "Infinity" and "nan" are refused, and
  // so is a finite number in quotes such as "2300".
  const std::string level = R"(a float, or "inf", "-inf" or "NaN")";
  // The bounds belong to the member, not to the number: 1e308 reads as s0 but is refused as mean
  // or vol. A mean of -1.5 is accepted for OU and one of -0.05 refused for Gbm, while a vol below
  // 0 is refused for OU as well.
  struct Case {
    std::string text;
    std::string expected;  // "" when it reads; else the message before its position
    const char* member;
  } cases[] = {
      {process("Gbm", "2300", "0.05", "0.6"), "", ""},
      // The level, which a run moves, may fall below the 28th place or climb
      // past 2^96 and the largest float, and the run goes on from it; a
      // level past the largest float is saved as its text, never as null.
      {process("Gbm", "1e-300", "0.05", "0.6"), "", ""},
      {process("Gbm", "79228162514264337593543950335", "0", "0"), "", ""},
      {process("Gbm", "null", "0.05", "0.6"), "null" + no_number, "s0"},
      {process("Gbm", R"("inf")", "0.05", "0.6"), "", ""},
      {process("OU", R"("-inf")", "1", "1"), "", ""},
      {process("Wgn", R"("NaN")", "0.05", "0.6"), "", ""},
      {process("Gbm", R"("Infinity")", "0.05", "0.6"), R"(invalid type: string "Infinity", expected )" + level, "s0"},
      {process("OU", R"("nan")", "1", "1"), R"(invalid type: string "nan", expected )" + level, "s0"},
      {process("Gbm", R"("2300")", "0.05", "0.6"), R"(invalid type: string "2300", expected )" + level, "s0"},
      {process("Gbm", "1e308", "0.05", "0.6"), "", ""},
      {process("Wgn", "-1e29", "0.05", "0.6"), "", ""},
      // The largest decimal, 2^96 - 1, as its float (Python: float(2**96 - 1)
      // == 2.0**96 == 7.922816251426434e28); a float past it is refused.
      {process("Gbm", "2300", "7.922816251426434e28", "7.922816251426434e28"), "", ""},
      {process("OU", "2300", "-7.922816251426434e28", "1"), "", ""},
      {process("Gbm", "2300", "0.05", "7.922816251426436e28"), "written as 7.922816251426436e28" + beyond, "vol"},
      {process("Gbm", "2300", "1e308", "0.6"), "written as 1e308" + beyond, "mean"},
      {process("OU", "2300", "1", "1e308"), "written as 1e308" + beyond, "vol"},
      {process("Wgn", "2300", "5e-324", "0.6"), "written as 5e-324" + as_zero, "mean"},
      {process("OU", "2300", "-1e-29", "0.6"), "written as -1e-29" + as_zero, "mean"},
      {process("Gbm", "2300", "0.05", "1e-28"), "", ""},
      {process("OU", "-5", "-1.5", "0.6"), "", ""},      // OU pulls toward a level below 0
      {process("Wgn", "-5", "0", "0"), "", ""},
      {process("Gbm", "2300", "-0.05", "0.6"), "mean -0.05 is below 0" + below, "mean"},
      {process("Wgn", "2300", "-1", "0.6"), "mean -1.0 is below 0" + below, "mean"},
      {process("OU", "2300", "1", "-0.5"), "vol -0.5 is below 0" + below, "vol"},
      {process("Gbm", "2300", "null", "0.6"), "null" + no_number, "mean"},
      {process("OU", "2300", "1", "null"), "null" + no_number, "vol"},
  };
  for (const Case& c : cases) {
    auto r = serial::from_json<RandomProcess>(c.text);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << (r.ok() ? "" : r.error().message);
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.expected + " at line 1 column")) << c.text << ": " << r.error().message;
    // Only the end of the path is compared, because what comes before config is not what these
    // rows are about.
    EXPECT_TRUE(r.error().path.ends_with(std::string("config.") + c.member)) << c.text << ": " << r.error().path;
  }
}

// A level a run takes past the largest float is saved as the text of that
// float and read back as it: the restored process steps on as the unbroken
// one, to the same float (NaN as NaN); a finite level is saved as before,
// its shortest digits.
TEST(SpotOracleStoredForm, ALevelPastTheLargestFloatIsSavedAsItsTextAndStepsOnAsBefore) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ProcessKind kind;
    double level;
    const char* written;  // the level as the saved text holds it
  } cases[] = {
      {"gbm past the largest float", ProcessKind::Gbm, kInf, R"("s0":"inf")"},
      {"ou past the least float", ProcessKind::Ou, -kInf, R"("s0":"-inf")"},
      {"ou at infinity less infinity", ProcessKind::Ou, kInf - kInf, R"("s0":"NaN")"},
      {"gbm at infinity times 0", ProcessKind::Gbm, kInf * 0.0, R"("s0":"NaN")"},
      {"wgn's NaN with its sign bit clear", ProcessKind::Wgn, std::numeric_limits<double>::quiet_NaN(),
       R"("s0":"NaN")"},
      {"the largest float", ProcessKind::Gbm, std::numeric_limits<double>::max(), R"("s0":1.7976931348623157e308)"},
      {"minus zero", ProcessKind::Ou, -0.0, R"("s0":-0.0)"},
  };
  // Takes the config by value with a deduced type, so one lambda fills the three config types
  // through the member names they share.
  const auto config = [](auto c, double level, double mean, double vol) {
    c.pair = pair("A", "B");
    c.s0 = level;
    c.mean = mean;
    c.vol = vol;
    return c;
  };
  // The return type is spelled out because the branches yield different types that convert to
  // RandomProcess. An OU process is built without a seed, as it holds no generator. The mean and
  // vol stay within what the reader accepts, 1e27 being below 2^96, so only the level is put to
  // the test.
  const auto make = [&](ProcessKind kind, double level) -> RandomProcess {
    switch (kind) {
      case ProcessKind::Wgn:
        return new_wgn_process(kProcessSeed, config(WGNProcessConfigCalibrated{}, level, 2.0, 0.5), 1000);
      case ProcessKind::Gbm:
        return new_gbm_process(kProcessSeed, config(GBMProcessConfigCalibrated{}, level, 0.05, 0.6), 1000);
      default:
        return OUProcess{config(OUProcessConfig{}, level, 1e27, 1.0), 1000};
    }
  };
  // Any NaN matches any other. Other values are compared by their bytes, which tells -0.0 from 0.0
  // where == would not.
  const auto same = [](double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
  };
  for (const Case& c : cases) {
    RandomProcess unbroken = make(c.kind, c.level);
    const std::string text = serial::to_json_text(unbroken);
    EXPECT_NE(text.find(c.written), std::string::npos) << c.name << ": " << text;
    auto back = serial::from_json<RandomProcess>(text);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().message;
    EXPECT_TRUE(same(process_level(back.value()), c.level)) << c.name;
    // Holds for the NaN rows too, so the equality of processes must not rest on a plain == of the
    // levels, which is false for NaN.
    EXPECT_EQ(back.value(), unbroken) << c.name;
    EXPECT_EQ(serial::to_json_text(back.value()), text) << c.name;
    RandomProcess restored = std::move(back).value();
    std::int64_t t = 1000;
    // The shocks are handed in directly, so this compares the stepping alone and draws nothing
    // from the generators. The times run 1012, 1024 and 1036, on from the 1000 that make set.
    for (const double shock : {0.5, -2.0, 1e-3}) {
      t += 12;
      step_process(unbroken, t, shock);
      step_process(restored, t, shock);
      EXPECT_TRUE(same(process_level(restored), process_level(unbroken)))
          << c.name << ": " << process_level(restored) << " against " << process_level(unbroken);
    }
  }
}

// The tokens and paths are the pairs' (by hand: A/B and C/B priced, B the
// numeraire, give the tokens A, B, C and the paths A-B-C and C-B-A); what
// the pairs cannot give is refused, named by the member.
TEST(SpotOracleStoredForm, TokensAndPathsAreMadeAgainFromThePairs) {
  test::process_source();
  const auto custom = [](const char* pair, const char* points) {
    return std::string(R"({"Custom":{"tokens":")") + pair + R"(","spots_data":)" + points + "}}";
  };
  // Each document built here carries a path from A to Z over Q, tokens that no pair prices. A read
  // that succeeds shows that the saved paths are set aside.
  const auto oracle = [](const std::string& tokens, const std::string& processes) {
    return R"({"numeraire":"B","execution_mode":"Simulation","tokens":)" + tokens + R"(,"processes":)" + processes +
           R"(,"paths":{"A/Z":["A","Q","Z"]}})";
  };
  const std::string two = R"({"A/B":)" + custom("A/B", "[[1,2.0]]") + R"(,"C/B":)" + custom("C/B", "[[1,3.0]]") + "}";
  auto read = read_spot_oracle_json(oracle(R"(["A","B","C"])", two));
  ASSERT_TRUE(read.ok()) << read.error().message;
  const SpotOracle& o = read.value();
  // A/B and C/B are priced directly and get no path. Only A and C need a token in between, once in
  // each direction, which makes two.
  EXPECT_EQ(o.paths.size(), 2u);
  const auto* ac = o.paths.find(sym("A"), sym("C"));
  const auto* ca = o.paths.find(sym("C"), sym("A"));
  ASSERT_TRUE(ac != nullptr && ca != nullptr);
  EXPECT_EQ(*ac, (std::vector<TokenSymbol>{sym("A"), sym("B"), sym("C")}));
  EXPECT_EQ(*ca, (std::vector<TokenSymbol>{sym("C"), sym("B"), sym("A")}));
  // A key is its process's pair.
  auto keyed = read_spot_oracle_json(oracle(R"(["A","B"])", R"({"X/Y":)" + custom("A/B", "[[1,2.0]]") + "}"));
  ASSERT_TRUE(keyed.ok()) << keyed.error().message;
  // The key X/Y is well formed and so gets through, but the process is filed under its own tokens.
  // X and Y do not count as tokens of the oracle either, or the list A, B would have been refused.
  EXPECT_TRUE(keyed.value().processes.contains(sym("A"), sym("B")));

  struct Case {
    const char* name;
    std::string text;
    std::string refusal;
  };
  // Unlike the paths, the token list is compared and not replaced: with C listed but only A/B
  // priced, the document is refused. The reversed pair is blamed on the later entry, B/A. Pricing
  // only A/C leaves B with no link to the graph.
  const Case cases[] = {
      {"a custom path without a point", oracle(R"(["A","B"])", R"({"A/B":)" + custom("A/B", "[]") + "}"),
       "processes.A/B.Custom.spots_data is empty: a custom price path holds at least one point"},
      {"a pair dropped", oracle(R"(["A","B","C"])", R"({"A/B":)" + custom("A/B", "[[1,2.0]]") + "}"),
       "tokens [A, B, C] are not [A, B], the numeraire and the tokens of the pairs priced"},
      {"a pair priced both ways",
       oracle(R"(["A","B"])", R"({"A/B":)" + custom("A/B", "[[1,2.0]]") + R"(,"B/A":)" + custom("B/A", "[[1,0.5]]") + "}"),
       "processes.B/A prices B/A again: a pair is priced once, in one of its orientations"},
      {"pairs that leave the numeraire unpriced", oracle(R"(["A","B","C"])", R"({"A/C":)" + custom("A/C", "[[1,2.0]]") + "}"),
       "processes: Spot Oracle pairs do not form a single acyclic graph: no pair prices B, the numeraire"},
  };
  for (const Case& c : cases) {
    auto r = read_spot_oracle_json(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    // Compares the start of the message only. substr stops at the end of a shorter message, so a
    // different refusal shows up as a plain mismatch with both texts.
    EXPECT_EQ(r.error().message.substr(0, c.refusal.size()), c.refusal) << c.name << ": " << r.error().message;
  }
}

TEST(SpotOracleStoredForm, ProcessAndPoolRecordsKeepTheirRules) {
  const std::string rng = R"({"state":1,"increment":3})";
  const std::string config = R"({"pair":"A/B","s0":1,"mean":0.5,"vol":0.1})";
  // A negative timestamp is accepted, as the time is a signed number of seconds.
  const std::string ou = R"({"OU":{"config":)" + config + R"(,"current_timestamp":-5}})";
  // Gathers several forms the reader accepts in one record: an address with and without 0x, a fee
  // tier and a tvl given as plain numbers, and an enumeration as a one-key object holding null.
  // The rows below make their refused records by editing this one.
  const std::string info =
      R"({"tokens":"A/B","token_addresses":["0x0000000000000000000000000000000000000001","0000000000000000000000000000000000000002"],)"
      R"("token_decimals":[18,6],"pool_address":"0x0000000000000000000000000000000000000003","fee_tier":0.3,"tvl":5,)"
      R"("calibration_param":{"MaxTvl":null},"reversed":false})";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // An rng given to an OU process is passed over like any unknown key. The timestamp has to be
  // whole, and the pair needs two different sides here just as it does in a map key.
  const Case processes[] = {
      {"an OU process", ou, true},
      {"an OU process carrying rng", R"({"OU":{"rng":)" + rng + R"(,"config":)" + config + R"(,"current_timestamp":1}})", true},
      {"a timestamp with a fraction", R"({"OU":{"config":)" + config + R"(,"current_timestamp":1.5}})", false},
      {"a Gbm pair with equal sides",
       R"({"Gbm":{"rng":)" + rng + R"(,"config":{"pair":"A/A","s0":1,"mean":0.5,"vol":0.1},"current_timestamp":1}})", false},
      {"a null level",
       R"({"Wgn":{"rng":)" + rng + R"(,"config":{"pair":"A/B","s0":null,"mean":0.5,"vol":0.1},"current_timestamp":1}})", false},
      {"an unknown kind", R"({"Levy":{}})", false},
  };
  for (const Case& c : processes)
    EXPECT_EQ(serial::from_json<RandomProcess>(c.text).ok(), c.ok) << c.name;

  // The unknown calibration swaps the 15 characters of {"MaxTvl":null} for another name, on a copy
  // because replace edits in place. Cutting info at ,"reversed" also drops its closing brace,
  // hence the two braces added there. 256 is one past the largest value eight bits hold.
  const Case infos[] = {
      {"historical info", R"({"Historical":)" + info + "}", true},
      {"custom info", R"({"Custom":{"tokens":"A/B","tokens_decimals":[18,6]}})", true},
      {"custom info as an array", R"({"Custom":["A/B",[18,6]]})", true},
      {"custom info as a short array", R"({"Custom":["A/B"]})", false},
      {"a bare variant name", R"("Custom")", false},
      {"an unknown calibration", R"({"Historical":)" + std::string(info).replace(info.find("{\"MaxTvl\":null}"), 15, "\"MinTvl\"") + "}", false},
      {"a missing reversed", R"({"Historical":)" + info.substr(0, info.find(",\"reversed\"")) + "}}", false},
      {"decimals beyond u8", R"({"Custom":{"tokens":"A/B","tokens_decimals":[256,6]}})", false},
  };
  for (const Case& c : infos) EXPECT_EQ(serial::from_json<PoolInfo>(c.text).ok(), c.ok) << c.name;

  // A fee tier given as a number keeps the number's text; written back as text.
  const PoolInfo read = serial::from_json<PoolInfo>(R"({"Historical":)" + info + "}").value();
  EXPECT_EQ(std::get<HistoricalPoolInfo>(read).fee_tier.text(), "0.3");
  // The number went in without quotes and comes out with them, so a document of this form reads
  // well but is not written back letter for letter.
  EXPECT_NE(serial::to_json_text(read).find(R"("fee_tier":"0.3")"), std::string::npos);
}

}  // namespace stored_forms_test
}  // namespace dva::spot
