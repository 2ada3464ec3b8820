// The builder: mandatory tokens, duplicates in order of discovery, one tree
// of pairs, the conversion paths, and the first stage's entries (negative
// values, calibration, discovery keying a stochastic pair by its pool order).
#include <cmath>

#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "spot/builder.hpp"
#include "spot_test_support.hpp"

namespace dva::spot {
namespace builder_test {

using test::pair;
using test::sym;

// A series of a single point, 1.0 at block 0. The builder tests that use it look at pairs, tokens
// and paths, so the price is of no account. Unlike the stochastic entries further down, it is made
// without registering a pool, which lets the tables use bare names such as A and B.
PairSpotOracle custom(std::string_view base, std::string_view quote) {
  const std::int64_t times[] = {test::block_time(0)};
  const double values[] = {1.0};
  return new_custom_oracle(pair(base, quote), times, values).value();
}

// Keeps the pairs in the order given. That order matters to the tests: duplicates are reported in
// order of discovery, and the graph's errors name the pair at which the trouble shows.
SpotOracleBuilder builder_of(std::string_view numeraire, std::vector<std::pair<std::string, std::string>> pairs,
                             std::vector<std::string> mandatory = {}) {
  SpotOracleBuilder b;
  b.numeraire = sym(numeraire);
  for (const auto& [base, quote] : pairs) b.processes.push_back(custom(base, quote));
  for (const auto& m : mandatory) b.mandatory_tokens.push_back(sym(m));
  return b;
}

// Turns success and failure alike into text, so one table column can hold the expectation for
// both.
std::string outcome(const Result<SpotOracle, SpotOracleError>& r) { return r ? "ok" : r.error().message(); }
std::string debug_outcome(const Result<SpotOracle, SpotOracleError>& r) { return r ? "ok" : r.error().debug(); }

// A mandatory token counts as present if it is the numeraire: with numeraire B, no pairs and
// mandatory B and C, just C is missing. The same numeraire must be priced by some pair as soon as
// there are pairs, but with none at all the builder succeeds.
TEST(SpotOracleBuilder, ChecksTokensDuplicatesAndTheTreeInThatOrder) {
  struct Case {
    const char* name;
    SpotOracleBuilder builder;
    std::string expected;
  };
  // The message names the entry that repeats, in its own orientation: A/B followed by B/A is
  // reported as B/A.
  const std::string dup_ab_ba = "Duplicate processes: B/A configured more than once, in either orientation";
  const std::string dup_ab_twice = "Duplicate processes: A/B configured more than once, in either orientation";
  const Case cases[] = {
      {"no entries", builder_of("B", {}), "ok"},
      {"no entries, a mandatory token", builder_of("B", {}, {"B", "C"}), "Missing mandatory token C"},
      {"a chain", builder_of("B", {{"A", "B"}, {"B", "C"}}, {"A", "C"}), "ok"},
      {"two components", builder_of("B", {{"A", "B"}, {"C", "D"}}),
       "Spot Oracle pairs do not form a single acyclic graph: no chain of pairs joins A/B to C/D"},
      {"a cycle", builder_of("A", {{"A", "B"}, {"B", "C"}, {"C", "A"}}),
       "Spot Oracle pairs do not form a single acyclic graph: the pair C/A closes a cycle"},
      {"a numeraire joined to nothing", builder_of("C", {{"A", "B"}}),
       "Spot Oracle pairs do not form a single acyclic graph: no pair prices C, the numeraire"},
      {"two pairs, a numeraire joined to neither", builder_of("EUR", {{"WETH", "USDC"}, {"DAI", "USDC"}}),
       "Spot Oracle pairs do not form a single acyclic graph: no pair prices EUR, the numeraire"},
      {"two pairs listed twice", builder_of("A", {{"A", "B"}, {"C", "B"}, {"B", "A"}, {"C", "B"}}),
       "Duplicate processes: B/A, C/B configured more than once, in either orientation"},
      {"both orientations", builder_of("A", {{"A", "B"}, {"B", "A"}}), dup_ab_ba},
      {"one pair twice", builder_of("A", {{"A", "B"}, {"A", "B"}}), dup_ab_twice},
      // The mandatory check runs before the duplicate check, which runs
      // before the graph's.
      {"mandatory first", builder_of("A", {{"A", "B"}, {"B", "A"}, {"C", "D"}}, {"E"}), "Missing mandatory token E"},
      {"duplicates before the graph", builder_of("A", {{"A", "B"}, {"B", "A"}, {"C", "D"}}), dup_ab_ba},
  };
  // In the case with two pairs listed twice, the entries are A/B, C/B, B/A, C/B. The third repeats
  // the first and the fourth repeats the second, so the message lists B/A and then C/B, each once.
  for (const Case& c : cases) EXPECT_EQ(outcome(build_spot_oracle(c.builder)), c.expected) << c.name;
  // The debug form keeps every repeated orientation, in order of discovery.
  EXPECT_EQ(debug_outcome(build_spot_oracle(builder_of("A", {{"A", "B"}, {"C", "B"}, {"B", "A"}, {"C", "B"}}))),
            "DuplicateProcesses([" + test::pair("B", "A").debug() + ", " + test::pair("A", "B").debug() + ", " +
                test::pair("C", "B").debug() + ", " + test::pair("B", "C").debug() + "])");
}

// A path is stored for each ordered pair of tokens that no entry covers in either orientation, and
// it lists both end tokens as well as those between.
TEST(SpotOracleBuilder, FixesTheSortedTokensAndThePathsOfUnconfiguredPairs) {
  // Without any pairs the numeraire is still a token, the only one, and there is nothing to
  // convert.
  const SpotOracle none = build_spot_oracle(builder_of("B", {})).value();
  EXPECT_EQ(none.tokens, std::vector<TokenSymbol>{sym("B")});
  EXPECT_TRUE(none.processes.empty());
  EXPECT_TRUE(none.paths.empty());

  const SpotOracle chain = build_spot_oracle(builder_of("B", {{"C", "B"}, {"A", "B"}})).value();
  EXPECT_EQ(chain.tokens, (std::vector<TokenSymbol>{sym("A"), sym("B"), sym("C")}));
  // Three tokens make six ordered pairs. The two entries cover four of them, counting both
  // orientations, which leaves A to C and C to A.
  EXPECT_EQ(chain.paths.size(), 2u);
  EXPECT_EQ(*chain.paths.find(sym("A"), sym("C")), (std::vector<TokenSymbol>{sym("A"), sym("B"), sym("C")}));
  EXPECT_EQ(*chain.paths.find(sym("C"), sym("A")), (std::vector<TokenSymbol>{sym("C"), sym("B"), sym("A")}));

  // Byte order: a prefix sorts first, upper case before lower case.
  const SpotOracle order = build_spot_oracle(builder_of("USDC", {{"weth", "USDC"}, {"USD", "USDC"}})).value();
  // USD is a prefix of USDC and sorts before it, and the capital U has a lower byte than the small
  // w. The entries were given with weth first, so this order comes from sorting.
  EXPECT_EQ(order.tokens, (std::vector<TokenSymbol>{sym("USD"), sym("USDC"), sym("weth")}));

  // A longer tree: every unconfigured ordered pair has its unique path.
  const SpotOracle star = build_spot_oracle(builder_of("E", {{"A", "B"}, {"B", "C"}, {"C", "D"}, {"C", "E"}})).value();
  // Five tokens make 20 ordered pairs, and the four entries cover 8 of them in both orientations,
  // so 12 paths remain.
  EXPECT_EQ(star.paths.size(), 5u * 4u - 2u * 4u);
  // D hangs off C and is not on the way, so it must not appear in the path.
  EXPECT_EQ(*star.paths.find(sym("A"), sym("E")),
            (std::vector<TokenSymbol>{sym("A"), sym("B"), sym("C"), sym("E")}));
  EXPECT_EQ(*star.paths.find(sym("D"), sym("E")), (std::vector<TokenSymbol>{sym("D"), sym("C"), sym("E")}));
}

TEST(SpotOracleBuilder, EntriesRefuseNegativeValuesButNotForOrnsteinUhlenbeck) {
  // The entry functions look up the pair's pool, and the table below calls them while it is being
  // initialised. The pool therefore has to be registered before the table.
  test::add_process_pool("A", "B", 1);
  const clock::SimulationTime time = test::simulated(10);
  struct Case {
    const char* name;
    Result<PairSpotOracle, ChainedError> built;
    const char* expected;
  };
  // The sign test is a comparison with zero, which is false for NaN, so a NaN start value passes.
  // The last case shows that a negative mean is accepted for the `ou` entry, though the `gbm` and
  // `wgn` entries refuse amounts below zero.
  const Case cases[] = {
      {"gbm mu below zero", build_gbm_oracle(pair("A", "B"), {2000.0, -0.1, 0.6}, time), "negative values"},
      {"gbm s0 below zero", build_gbm_oracle(pair("A", "B"), {-1.0, 0.1, 0.6}, time), "negative values"},
      {"wgn vol below zero", build_wgn_oracle(pair("A", "B"), ProcessParams{1.0, 1.0, -0.1}, time), "negative values"},
      {"gbm NaN is not below zero", build_gbm_oracle(pair("A", "B"), {std::nan(""), 0.1, 0.6}, time), "ok"},
      {"ou mean below zero", build_ou_oracle(pair("A", "B"), {1.0, -1.0, 0.2}, time), "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.built ? std::string("ok") : c.built.error().message(), c.expected) << c.name;

  const PairSpotOracle gbm = build_gbm_oracle(pair("A", "B"), {2000.0, 0.05, 0.6}, time).value();
  const auto& s = std::get<StochasticSpotOracle>(gbm);
  // The process starts at the time handed to the entry, simulated block 10, and not at block 0.
  EXPECT_EQ(std::get<GBMProcess>(s.process).current_timestamp, test::block_time(10));
  EXPECT_EQ(s.normal_process, new_normal_process());
}

// Leaving the parameters out is what asks for calibration. The level is 5 for both the start and
// the mean, and with volatility 0 the process has no noise.
TEST(SpotOracleBuilder, ACalibratedWhiteNoiseEntryIsFlatAtFiveAndWarns) {
  test::add_process_pool("A", "B", 1);
  // Has to exist before the entry is built, or the warning would be logged with nobody recording
  // it.
  test_support::LogRecorder log(log::LevelFilter::Warn);
  const PairSpotOracle wgn = build_wgn_oracle(pair("A", "B"), std::nullopt, test::simulated(0)).value();
  const auto& config = std::get<WGNProcess>(std::get<StochasticSpotOracle>(wgn).process).config;
  EXPECT_EQ(config.s0.value, 5.0);
  EXPECT_EQ(config.mean.value, 5.0);
  EXPECT_EQ(config.vol.value, 0.0);
  // Stops the test if the count is wrong, since the lines below index the first record.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, log::Level::Warn);
  EXPECT_EQ(log.lines[0].target, "simulator::spot");
}

TEST(SpotOracleBuilder, AStochasticEntryIsKeyedByItsPoolOrderSoItsReverseIsADuplicate) {
  test::add_process_pool("WETH", "USDC", 7);  // the pool lists WETH first
  const clock::SimulationTime time = test::simulated(0);
  SpotOracleBuilder b;
  b.numeraire = sym("USDC");
  // Asked as USDC/WETH, while the pool lists WETH first. The oracle takes the pool's order as its
  // key and remembers in `reversed` that the request ran the other way.
  b.processes.push_back(build_gbm_oracle(pair("USDC", "WETH"), {0.0005, 0.05, 0.6}, time).value());
  EXPECT_EQ(pair_of(b.processes[0]), pair("WETH", "USDC"));
  const auto& info = std::get<HistoricalPoolInfo>(std::get<StochasticSpotOracle>(b.processes[0]).info);
  EXPECT_TRUE(info.reversed);
  // Works on a copy, so `b` keeps its single entry and can still be built further down.
  SpotOracleBuilder twice = b;
  // This request already has the pool's order. Both entries end up keyed WETH/USDC, which makes
  // them duplicates although their requests were written differently.
  twice.processes.push_back(build_gbm_oracle(pair("WETH", "USDC"), {2000.0, 0.05, 0.6}, time).value());
  ASSERT_FALSE(build_spot_oracle(twice).ok());
  EXPECT_EQ(build_spot_oracle(twice).error().kind(), SpotOracleError::Kind::DuplicateProcesses);
  const SpotOracle o = build_spot_oracle(b).value();
  // The start value is not inverted along with the pair: the 0.0005 given with USDC/WETH comes
  // back as the spot of WETH in USDC.
  EXPECT_EQ(o.get_spot(sym("WETH"), sym("USDC"), time, 0).value(), 0.0005);
}

// No pool is registered for these names, so the entry fails at discovery, and the discovery
// error's text arrives unchanged.
TEST(SpotOracleBuilder, AStochasticEntryFailsWithItsPairsDiscoveryError) {
  const clock::SimulationTime time = test::simulated(0);
  auto built = build_ou_oracle(pair("NOPE", "NADA"), {1.0, 1.0, 0.1}, time);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(), "Spot error: No data source found for pair NOPE/NADA");
}

}  // namespace builder_test
}  // namespace dva::spot
