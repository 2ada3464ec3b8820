// Price processes against an independent computation: the levels of
// tests/fixtures/spot/process_levels.txt come from the reference normals of
// the seed-42 generator and Python's math.exp and math.sqrt
// (gen_process_levels.py beside it), compared bit for bit.
#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/serial.hpp"
#include "spot/process.hpp"
#include "spot/stored_forms.hpp"
#include "spot_test_support.hpp"

namespace dva::spot {
namespace process_test {

using test::block_time;
using test::pair;

// Reference data for the tests below, keyed by process kind ("wgn", "gbm", "ou"). `params` holds
// start level, mean and volatility in that order, which `config` relies on; `levels` holds the
// expected levels in file order, so entry k is the level after step k + 1.
struct Fixture {
  std::map<std::string, std::vector<double>> params;
  std::map<std::string, std::vector<double>> levels;
};

// Reads the file once, on the first call, and returns the same object from then on. A file that
// can't be opened leaves both maps empty, and the `at` lookups in the tests then throw.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/spot/process_levels.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind, a, b, c;
      words >> kind >> a >> b;
      // The word count tells the two kinds of line apart: a fourth word makes it a parameter line,
      // otherwise it is a level line.
      if (words >> c) {
        out.params[kind] = {std::strtod(a.c_str(), nullptr), std::strtod(b.c_str(), nullptr),
                            std::strtod(c.c_str(), nullptr)};
      } else {
        // The second word of a level line is not read, so the lines of one kind must stand in step
        // order.
        out.levels[kind].push_back(std::strtod(b.c_str(), nullptr));
      }
    }
    return out;
  }();
  return f;
}

// Expects at least three values in `p`; the indexing is unchecked.
template <ProcessKind K>
ProcessConfig<K> config(const std::vector<double>& p) {
  ProcessConfig<K> c;
  c.pair = pair("A", "B");
  c.s0 = p[0];
  c.mean = p[1];
  c.vol = p[2];
  return c;
}

// Builds a process at its fixture parameters with its clock at `start`. A kind without parameters
// throws at the lookup, so the last return is reached just for "ou" as long as the fixture holds
// these three kinds.
RandomProcess process_of(const std::string& kind, std::int64_t start) {
  const std::vector<double>& p = fixture().params.at(kind);
  if (kind == "wgn") return new_wgn_process(kProcessSeed, config<ProcessKind::Wgn>(p), start);
  if (kind == "gbm") return new_gbm_process(kProcessSeed, config<ProcessKind::Gbm>(p), start);
  return OUProcess{config<ProcessKind::Ou>(p), start};
}

// Comparing bit patterns is stricter than ==: it tells 0.0 from -0.0, and a NaN matches only the
// same NaN.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(PriceProcesses, LevelsMatchThePythonComputationBitForBit) {
  const clock::SimulationTime time = test::simulated(0);
  for (const std::string kind : {"wgn", "gbm", "ou"}) {
    RandomProcess process = process_of(kind, block_time(0));
    // A fresh generator for each kind, so that all three start from the same first shock.
    NormalProcess normal = new_normal_process();
    const std::vector<double>& expected = fixture().levels.at(kind);
    ASSERT_EQ(expected.size(), 2000u) << kind;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      step_price_process(process, normal, time, k + 1);
      // An assertion rather than an expectation: a wrong level would usually carry into the
      // following steps and repeat the failure up to 2000 times.
      ASSERT_EQ(bits(process_level(process)), bits(expected[k])) << kind << " step " << k + 1;
    }
  }
}

TEST(PriceProcesses, FirstGeometricStepOfTwelveSecondsGivesTheKnownLevel) {
  GBMProcessConfigCalibrated c;
  c.pair = pair("A", "B");
  c.s0 = 2000.0;
  c.mean = 0.05;
  c.vol = 0.6;
  RandomProcess process = new_gbm_process(kProcessSeed, c, block_time(0));
  NormalProcess normal = new_normal_process();
  step_price_process(process, normal, test::simulated(0), 1);
  EXPECT_EQ(process_level(process), 2001.188346932882);
  EXPECT_EQ(std::get<GBMProcess>(process).current_timestamp, block_time(1));
}

// The process and its shock generator are saved separately, and both are needed to go on. 1000
// steps, a JSON round trip and 1000 more must end on the fixture's 2000th level, which a generator
// restored at another position would miss.
TEST(PriceProcesses, SavedAndRestoredProcessesContinueWithTheSameDraws) {
  const clock::SimulationTime time = test::simulated(0);
  for (const std::string kind : {"wgn", "gbm", "ou"}) {
    RandomProcess process = process_of(kind, block_time(0));
    NormalProcess normal = new_normal_process();
    for (std::uint64_t k = 1; k <= 1000; ++k) step_price_process(process, normal, time, k);
    auto process_back = serial::from_json<RandomProcess>(serial::to_json_text(process));
    auto normal_back = serial::from_json<NormalProcess>(serial::to_json_text(normal));
    ASSERT_TRUE(process_back.ok()) << process_back.error().message;
    ASSERT_TRUE(normal_back.ok()) << normal_back.error().message;
    RandomProcess restored = std::move(process_back).value();
    NormalProcess restored_normal = std::move(normal_back).value();
    EXPECT_EQ(restored, process) << kind;
    EXPECT_EQ(restored_normal, normal) << kind;
    for (std::uint64_t k = 1001; k <= 2000; ++k) step_price_process(restored, restored_normal, time, k);
    EXPECT_EQ(bits(process_level(restored)), bits(fixture().levels.at(kind).back())) << kind;
  }
}

// White noise is left out because it draws a new level even when no time passes. The generator
// must still move on, or later shocks would shift against a run that counts one draw per step.
TEST(PriceProcesses, AStepWithoutElapsedTimeKeepsTheLevelButDrawsAShock) {
  const clock::SimulationTime time = test::simulated(5);
  for (const std::string kind : {"gbm", "ou"}) {
    RandomProcess process = process_of(kind, block_time(5));
    NormalProcess normal = new_normal_process();
    const double before = process_level(process);
    step_price_process(process, normal, time, 5);
    EXPECT_EQ(process_level(process), before) << kind;
    EXPECT_NE(normal.rng, new_normal_process().rng) << kind;
  }
}

TEST(PriceProcesses, AStepBackInTimeKeepsTheTimeAndATimeBoundLevelButDrawsAShock) {
  // A new oracle priced at the block before a run's start steps processes
  // that start at the run's start back by one block.
  const clock::SimulationTime time = test::simulated(5);
  struct Case {
    const char* kind;
    bool level_kept;  // white noise draws its level whatever the time
  };
  const Case cases[] = {{"gbm", true}, {"ou", true}, {"wgn", false}};
  for (const Case& c : cases) {
    RandomProcess process = process_of(c.kind, block_time(5));
    NormalProcess normal = new_normal_process();
    const double before = process_level(process);
    step_price_process(process, normal, time, 4);
    // A second generator replays the draws: equality after one shock shows that the step back took
    // exactly one.
    NormalProcess one_draw = new_normal_process();
    const double shock = next_shock(one_draw);
    EXPECT_EQ(normal, one_draw) << c.kind;
    const std::vector<double>& p = fixture().params.at(c.kind);
    // White noise is recomputed from its parameters as mean x (1 + vol x shock), without the start
    // level or the elapsed time.
    EXPECT_EQ(bits(process_level(process)), bits(c.level_kept ? before : p[1] * (1.0 + p[2] * shock))) << c.kind;
    EXPECT_EQ(std::visit([](const auto& x) { return x.current_timestamp; }, process), block_time(5)) << c.kind;
    // The next step forward spans the time from the start.
    step_price_process(process, normal, time, 6);
    // The reference takes just the forward step, from block 5 to 6, with the second draw. Had the
    // step back moved the clock to block 4, the tested process would span 24 s here instead of 12.
    RandomProcess from_start = process_of(c.kind, block_time(5));
    step_process(from_start, block_time(6), next_shock(one_draw));
    EXPECT_EQ(bits(process_level(process)), bits(process_level(from_start))) << c.kind;
    EXPECT_EQ(std::visit([](const auto& x) { return x.current_timestamp; }, process), block_time(6)) << c.kind;
  }
}

// With volatility 0 the shock drops out, leaving exact results for start 2 and mean 0.5: 0.5 for
// white noise, 2 x exp(0.5) for the geometric process, and 2 + 0.5 x (0.5 - 2) = 1.25 for "ou".
// The last is one linear step over the whole year, not an exponential decay towards the mean.
TEST(PriceProcesses, ZeroVolatilityFollowsTheDriftAlone) {
  const clock::SimulationTime time = test::simulated(0);
  const std::vector<double> p = {2.0, 0.5, 0.0};
  struct Case {
    const char* name;
    RandomProcess process;
    double expected;
  };
  // One year of 12-second blocks is 2,628,000 blocks: D = 1 exactly.
  const std::uint64_t year_block = 2'628'000;
  const Case cases[] = {
      {"wgn is its mean", new_wgn_process(0, config<ProcessKind::Wgn>(p), block_time(0)), 0.5},
      {"gbm grows by exp(mean D)", new_gbm_process(0, config<ProcessKind::Gbm>(p), block_time(0)), 2.0 * std::exp(0.5)},
      {"ou moves by mean (mean - s0) D", OUProcess{config<ProcessKind::Ou>(p), block_time(0)}, 2.0 + 0.5 * (0.5 - 2.0)},
  };
  // Taken by copy, since stepping changes the process and the table is const.
  for (Case c : cases) {
    NormalProcess normal = new_normal_process();
    step_price_process(c.process, normal, time, year_block);
    EXPECT_EQ(process_level(c.process), c.expected) << c.name;
  }
}

TEST(PriceProcesses, AStoredTimeAtTheEdgeOfSixtyFourBitsStepsOverItsExactDistance) {
  // A saved state may hold any time; the seconds to the block's time are the
  // exact difference, past 2^63 here, not one wrapped into a negative span.
  const clock::SimulationTime time = test::simulated(0);
  const std::vector<double> p = {1.0, 0.5, 0.0};
  RandomProcess ou = OUProcess{config<ProcessKind::Ou>(p), INT64_MIN};
  NormalProcess normal = new_normal_process();
  step_price_process(ou, normal, time, 0);
  // 2^63 is added as a double because negating INT64_MIN does not fit in 64 bits. The divisor is a
  // year of 365 days in seconds.
  const double years = (static_cast<double>(block_time(0)) + 9223372036854775808.0) / 31536000.0;
  EXPECT_EQ(process_level(ou), 1.0 + 0.5 * (0.5 - 1.0) * years);
  // The level starts above its mean, so a huge positive span pulls it far below zero; a span
  // wrapped to negative could not.
  EXPECT_LT(process_level(ou), 0.0);
}

TEST(PriceProcesses, GeneratorWordsBeyondSixtyFourBitsRoundTripAndTwoToThe128IsRefused) {
  const Pcg64 g = seed_generator(42);
  // Makes sure the state really needs more than 64 bits, otherwise the round trip would not
  // exercise the upper half.
  ASSERT_GT(g.state(), u128{UINT64_MAX});
  const std::string text = serial::to_json_text(g);
  auto back = serial::from_json<RngState>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  // The JSON is read into the plain state form, and the generator is then rebuilt from its two
  // 128-bit numbers.
  const Pcg64 restored = Pcg64::from_state(back.value().state.value, back.value().increment.value);
  EXPECT_EQ(restored, g);
  EXPECT_EQ(serial::to_json_text(restored), text);

  struct Case {
    const char* text;
    bool ok;
  };
  // Accepted are plain integer literals from 0 to 2^128 - 1. The form counts as well as the value:
  // 1e3 is a whole number and "1" holds one, yet both are refused.
  const Case cases[] = {
      {R"({"state":340282366920938463463374607431768211455,"increment":1})", true},  // 2^128 - 1
      {R"({"state":340282366920938463463374607431768211456,"increment":1})", false},  // 2^128
      {R"({"state":-1,"increment":1})", false},
      {R"({"state":1.5,"increment":1})", false},
      {R"({"state":"1","increment":1})", false},
      {R"({"state":1e3,"increment":1})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(serial::from_json<RngState>(c.text).ok(), c.ok) << c.text;
}

}  // namespace process_test
}  // namespace dva::spot
