// Pricing: direct prices, inversion, conversion paths, custom interpolation
// and the errors of unpriceable pairs, on oracles assembled by hand (as a
// read-back oracle may be, without the builder's checks).
#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "spot/error.hpp"
#include "spot/oracle.hpp"
#include "spot_test_support.hpp"

namespace dva::spot {
namespace oracle_test {

using test::block_time;
using test::pair;
using test::sym;

// A custom oracle holding `value` at every block.
PairSpotOracle constant(std::string_view base, std::string_view quote, double value) {
  CustomSpotOracle o;
  o.tokens = pair(base, quote);
  o.spots_data.rows = {{block_time(0), value}};
  return o;
}

PairSpotOracle stochastic_level(TokenSymbolPair key, double level) {
  StochasticSpotOracle s;
  s.info = CustomPoolInfo{key, {18, 6}};
  GBMProcessConfigCalibrated c;
  c.pair = TokenSymbolPair{key.quote, key.base};
  c.s0 = level;
  c.mean = 0.05;
  c.vol = 0.6;
  s.process = new_gbm_process(kProcessSeed, c, block_time(0));
  return s;
}

std::string message_of(const Result<double, clock::DataAccessError>& r) { return r ? "ok" : r.error().message(); }

TEST(SpotOracle, PricesDirectlyInvertedAndAlongPaths) {
  // A/B = 2, C/B = 4, numeraire B; paths as the builder would fix them.
  SpotOracle o;
  o.numeraire = sym("B");
  o.tokens = {sym("A"), sym("B"), sym("C")};
  o.processes.insert_or_assign(pair("A", "B"), constant("A", "B", 2.0));
  o.processes.insert_or_assign(pair("C", "B"), constant("C", "B", 4.0));
  o.paths.insert_or_assign(pair("A", "C"), {sym("A"), sym("B"), sym("C")});
  o.paths.insert_or_assign(pair("C", "A"), {sym("C"), sym("B"), sym("A")});
  const clock::SimulationTime time = test::simulated(0);
  struct Case {
    const char* base;
    const char* quote;
    double expected;
  };
  const Case cases[] = {
      {"A", "B", 2.0},  {"B", "A", 0.5},  {"C", "B", 4.0},  {"B", "C", 0.25},
      {"A", "C", 0.5},  // A, B, C: 2 x 0.25
      {"C", "A", 2.0},  // C, B, A: 4 x 0.5
      {"A", "A", 1.0},  {"Z", "Z", 1.0},  // a token in itself, known or not
  };
  for (const Case& c : cases) {
    auto p = o.get_spot(sym(c.base), sym(c.quote), time, 7);
    ASSERT_TRUE(p.ok()) << c.base << "/" << c.quote << ": " << message_of(p);
    EXPECT_EQ(p.value(), c.expected) << c.base << "/" << c.quote;
  }
  EXPECT_EQ(o.spot_in_numeraire(sym("C"), time, 7).value(), 4.0);
  EXPECT_EQ(message_of(o.get_spot(sym("A"), sym("Z"), time, 7)), "Spot error: No data source found for pair A/Z");
  EXPECT_EQ(message_of(o.direct_spot(sym("A"), sym("C"), time, 7)), "Spot error: No data source found for pair A/C");
}

TEST(SpotOracle, AReversePathIsWalkedBackwards) {
  // Only (A, C) is held: C in A walks it from C back to A.
  SpotOracle o;
  o.processes.insert_or_assign(pair("A", "B"), constant("A", "B", 2.0));
  o.processes.insert_or_assign(pair("C", "B"), constant("C", "B", 4.0));
  o.paths.insert_or_assign(pair("A", "C"), {sym("A"), sym("B"), sym("C")});
  EXPECT_EQ(o.get_spot(sym("C"), sym("A"), test::simulated(0), 0).value(), 2.0);
}

TEST(SpotOracle, LookupsTellApartSymbolsThatDifferInOneByteOrInOrder) {
  // Keys that differ only in a late byte of a long symbol, in length, or in
  // the order of the pair, each with its own price; a four-token path
  // through them both ways.
  const std::string long_a = "WRAPPED-STAKED-TOKEN-A";
  const std::string long_b = "WRAPPED-STAKED-TOKEN-B";
  SpotOracle o;
  o.processes.insert_or_assign(pair(long_a, "USD"), constant(long_a, "USD", 2.0));
  o.processes.insert_or_assign(pair(long_b, "USD"), constant(long_b, "USD", 3.0));
  o.processes.insert_or_assign(pair("USD", "US"), constant("USD", "US", 5.0));
  o.processes.insert_or_assign(pair("US", "USD"), constant("US", "USD", 7.0));
  o.processes.insert_or_assign(pair(long_b, "US"), constant(long_b, "US", 11.0));
  o.paths.insert_or_assign(pair(long_a, long_b), {sym(long_a), sym("USD"), sym("US"), sym(long_b)});
  const clock::SimulationTime time = test::simulated(0);
  struct Case {
    std::string base;
    std::string quote;
    double expected;
  };
  const Case cases[] = {
      {long_a, "USD", 2.0},
      {long_b, "USD", 3.0},
      {"USD", long_b, 1.0 / 3.0},
      {"USD", "US", 5.0},  // held both ways: each its own price
      {"US", "USD", 7.0},
      {long_a, long_b, 10.0 / 11.0},  // A, USD, US, B: 2 x 5 x 1/11, rounded once (not 10 x 0.0909...)
      {long_b, long_a, 38.5},                 // walked back: B, US, USD, A: 11 x 7 x 0.5
  };
  for (const Case& c : cases) {
    auto p = o.get_spot(sym(c.base), sym(c.quote), time, 0);
    ASSERT_TRUE(p.ok()) << c.base << "/" << c.quote << ": " << message_of(p);
    EXPECT_EQ(p.value(), c.expected) << c.base << "/" << c.quote;
  }
  EXPECT_EQ(message_of(o.get_spot(sym("WRAPPED-STAKED-TOKEN-C"), sym("USD"), time, 0)),
            "Spot error: No data source found for pair WRAPPED-STAKED-TOKEN-C/USD");
}

TEST(SpotOracle, StochasticPairIsKeyedByItsPoolOrder) {
  // Configured A/B, pool lists B first: keyed B/A, its level is B in A.
  SpotOracle o;
  o.processes.insert_or_assign(pair("B", "A"), stochastic_level(pair("B", "A"), 4.0));
  const clock::SimulationTime time = test::simulated(0);
  EXPECT_EQ(o.get_spot(sym("B"), sym("A"), time, 3).value(), 4.0);
  EXPECT_EQ(o.get_spot(sym("A"), sym("B"), time, 3).value(), 0.25);
  EXPECT_EQ(o.get_spot(sym("B"), sym("A"), time, 3000).value(), 4.0);  // any block: the last level
}

TEST(SpotOracle, CustomPointsInterpolateAtTheBlockTime) {
  // Points 100 s and 200 s after block 0's time, with values 1 and 3. Blocks
  // are 12 s apart, so times are reached through a chain whose block 0 sits
  // at t0: a point at t0 + 96 (block 8) and t0 + 192 (block 16).
  const std::int64_t t0 = block_time(0);
  const std::int64_t times[] = {t0 + 96, t0 + 192};
  const double values[] = {1.0, 3.0};
  auto custom = new_custom_oracle(pair("A", "B"), times, values);
  ASSERT_TRUE(custom.ok());
  SpotOracle o;
  o.processes.insert_or_assign(pair("A", "B"), PairSpotOracle(std::move(custom).value()));
  const clock::SimulationTime time = test::simulated(0);
  struct Case {
    std::uint64_t block;
    double expected;
  };
  const Case cases[] = {
      {12, 2.0},  // half-way
      {4, 0.0},   // before the first point: the line through the first two
      {25, 3.0},  // after the last point: held
      {8, 1.0},   // on a point
      {0, -1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(o.get_spot(sym("A"), sym("B"), time, c.block).value(), c.expected) << c.block;
}

TEST(SpotOracle, CustomOracleEdgeCases) {
  const clock::SimulationTime time = test::simulated(0);
  const std::int64_t one_time[] = {block_time(3)};
  const double one_value[] = {7.5};
  const PairSpotOracle single(new_custom_oracle(pair("A", "B"), one_time, one_value).value());
  for (std::uint64_t block : {0u, 3u, 1000u}) EXPECT_EQ(pair_oracle_spot(single, time, block).value(), 7.5);

  const PairSpotOracle empty(new_custom_oracle(pair("A", "B"), {}, {}).value());
  EXPECT_EQ(message_of(pair_oracle_spot(empty, time, 0)), "Spot error: Timestamp out of bounds for interpolation");

  const std::int64_t three[] = {1, 2, 3};
  const double two[] = {1.0, 2.0};
  auto mismatch = new_custom_oracle(pair("A", "B"), three, two);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(), "Spot error: Timestamps length (3) and path length (2) do not match");

  // Points come sorted by time, equal times in the order given.
  const std::int64_t unsorted[] = {30, 10, 30, 20};
  const double marks[] = {1.0, 2.0, 3.0, 4.0};
  const CustomSpotOracle sorted = new_custom_oracle(pair("A", "B"), unsorted, marks).value();
  const std::vector<clock::SeriesRow> expected = {{10, 2.0}, {20, 4.0}, {30, 1.0}, {30, 3.0}};
  EXPECT_EQ(sorted.spots_data.rows, expected);
}

TEST(SpotOracle, UnpriceablePairsAndFailingFactorsGiveTheirErrors) {
  const clock::SimulationTime time = test::simulated(0);
  SpotOracle o;
  o.processes.insert_or_assign(pair("A", "B"), PairSpotOracle(new_custom_oracle(pair("A", "B"), {}, {}).value()));
  o.processes.insert_or_assign(pair("C", "B"), constant("C", "B", 4.0));
  // Paths that name tokens without direct prices (as a read-back oracle may).
  o.paths.insert_or_assign(pair("C", "A"), {sym("C"), sym("B"), sym("A")});
  o.paths.insert_or_assign(pair("C", "X"), {sym("C"), sym("X")});
  o.paths.insert_or_assign(pair("C", "C"), {});
  struct Case {
    const char* base;
    const char* quote;
    const char* expected;
  };
  const Case cases[] = {
      // The direct attempt's own error is dropped.
      {"A", "B", "Spot error: No data source found for pair A/B"},
      {"B", "A", "Spot error: No data source found for pair B/A"},
      // A failing factor ends the product with its error.
      {"C", "A", "Spot error: Timestamp out of bounds for interpolation"},
      {"C", "X", "Spot error: No data source found for pair C/X"},
      {"X", "C", "Spot error: No data source found for pair X/C"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(o.get_spot(sym(c.base), sym(c.quote), time, 1)), c.expected);
  // A zero price inverts to infinity; a NaN propagates.
  SpotOracle z;
  z.processes.insert_or_assign(pair("A", "B"), constant("A", "B", 0.0));
  z.processes.insert_or_assign(pair("C", "B"), constant("C", "B", std::nan("")));
  EXPECT_EQ(z.get_spot(sym("B"), sym("A"), time, 0).value(), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(z.get_spot(sym("B"), sym("C"), time, 0).value()));
}

TEST(SpotOracle, AdvanceStepsEveryStochasticPairWithItsOwnShocks) {
  SpotOracle o;
  o.processes.insert_or_assign(pair("A", "B"), stochastic_level(pair("A", "B"), 2000.0));
  o.processes.insert_or_assign(pair("C", "B"), stochastic_level(pair("C", "B"), 2000.0));
  o.processes.insert_or_assign(pair("D", "B"), constant("D", "B", 3.0));
  const clock::SimulationTime time = test::simulated(0);
  for (std::uint64_t b = 1; b <= 10; ++b) ASSERT_TRUE(o.advance_block_processes(time, b).ok());
  const double a = o.get_spot(sym("A"), sym("B"), time, 10).value();
  EXPECT_NE(a, 2000.0);
  EXPECT_EQ(o.get_spot(sym("C"), sym("B"), time, 10).value(), a);  // the same shocks
  EXPECT_EQ(o.get_spot(sym("D"), sym("B"), time, 10).value(), 3.0);
}

// A price asked again at one block is the one found the first time, and is
// found afresh once the processes have stepped, in a copy,
// or after the oracle's members were changed: each checked against the
// pair's own level, read without the oracle.
TEST(SpotOracle, APriceAskedAgainIsFoundAfreshOnceTheProcessesMove) {
  SpotOracle o;
  o.processes.insert_or_assign(pair("A", "B"), stochastic_level(pair("A", "B"), 2000.0));
  o.processes.insert_or_assign(pair("D", "B"), constant("D", "B", 3.0));
  const clock::SimulationTime time = test::simulated(0);
  const auto level = [&](const SpotOracle& of) {
    return pair_oracle_spot(*of.processes.find(sym("A"), sym("B")), time, 6).value();
  };
  const auto asked = [&](const SpotOracle& of) { return of.get_spot(sym("A"), sym("B"), time, 6).value(); };
  for (std::uint64_t b = 1; b <= 5; ++b) ASSERT_TRUE(o.advance_block_processes(time, b).ok());
  const double at_5 = level(o);
  EXPECT_EQ(asked(o), at_5);
  ASSERT_TRUE(o.advance_block_processes(time, 6).ok());
  const double first = level(o);
  ASSERT_NE(first, at_5);
  EXPECT_EQ(asked(o), first);
  EXPECT_EQ(asked(o), first);  // kept
  EXPECT_EQ(o.get_spot(sym("B"), sym("A"), time, 6).value(), 1.0 / first);  // the reverse pair kept apart
  // Stepped on: a process's price is its level whatever the block asked.
  ASSERT_TRUE(o.advance_block_processes(time, 7).ok());
  const double second = level(o);
  ASSERT_NE(second, first);
  EXPECT_EQ(asked(o), second);
  // A copy steps on its own; the source keeps its price.
  SpotOracle copy = o;
  EXPECT_EQ(asked(copy), second);
  ASSERT_TRUE(copy.advance_block_processes(time, 8).ok());
  const double third = level(copy);
  ASSERT_NE(third, second);
  EXPECT_EQ(asked(copy), third);
  EXPECT_EQ(asked(o), second);
  ASSERT_TRUE(o.advance_block_processes(time, 8).ok());
  EXPECT_EQ(asked(o), third);  // the same step as the copy's
  // A pair configured both ways, its two prices not each other's inverse:
  // each way is its own entry's, whichever is asked first.
  SpotOracle both;
  both.processes.insert_or_assign(pair("A", "B"), constant("A", "B", 2.0));
  both.processes.insert_or_assign(pair("B", "A"), constant("B", "A", 0.25));
  both.processes.insert_or_assign(pair("C", "D"), constant("C", "D", 3.0));
  struct Asked {
    const char* base;
    const char* quote;
    double expected;
  };
  const Asked in_turn[] = {{"A", "B", 2.0}, {"B", "A", 0.25}, {"A", "B", 2.0},
                           {"D", "C", 1.0 / 3.0}, {"C", "D", 3.0}, {"D", "C", 1.0 / 3.0}};
  for (const Asked& a : in_turn)
    EXPECT_EQ(both.get_spot(sym(a.base), sym(a.quote), time, 6).value(), a.expected) << a.base << "/" << a.quote;
  // An oracle asked, then given another's state by copy or by move, prices
  // as that other: D/B held at 3, then 7, then 11.
  SpotOracle target;
  target.processes.insert_or_assign(pair("D", "B"), constant("D", "B", 3.0));
  SpotOracle seven;
  seven.processes.insert_or_assign(pair("D", "B"), constant("D", "B", 7.0));
  SpotOracle eleven;
  eleven.processes.insert_or_assign(pair("D", "B"), constant("D", "B", 11.0));
  EXPECT_EQ(target.get_spot(sym("D"), sym("B"), time, 6).value(), 3.0);
  target = seven;
  EXPECT_EQ(target.get_spot(sym("D"), sym("B"), time, 6).value(), 7.0);
  target = std::move(eleven);
  EXPECT_EQ(target.get_spot(sym("D"), sym("B"), time, 6).value(), 11.0);
  // Members changed by hand, then forgotten.
  EXPECT_EQ(o.get_spot(sym("D"), sym("B"), time, 6).value(), 3.0);
  o.processes.insert_or_assign(pair("D", "B"), constant("D", "B", 5.0));
  o.forget_prices();
  EXPECT_EQ(o.get_spot(sym("D"), sym("B"), time, 6).value(), 5.0);
}

TEST(SpotOracle, APriceReadFromPointsIsFoundAfreshWhenTheTimeGivesTheBlockAnotherTime) {
  // Points 0 and 120 s after block 0's time, values 1 and 11. On the
  // synthetic chain block 5 is 60 s in: 6. The same object then holds a
  // chain whose block 5 is 96 s in: 1 + 10 x 96 / 120 = 9, for A/B, for B/A
  // (its inverse) and for A/C along A, B, C with C/B = 2 held by a process.
  const std::int64_t t0 = block_time(0);
  const std::int64_t times[] = {t0, t0 + 120};
  const double values[] = {1.0, 11.0};
  auto custom = new_custom_oracle(pair("A", "B"), times, values);
  ASSERT_TRUE(custom.ok());
  SpotOracle o;
  o.processes.insert_or_assign(pair("A", "B"), PairSpotOracle(std::move(custom).value()));
  o.processes.insert_or_assign(pair("C", "B"), stochastic_level(pair("C", "B"), 2.0));
  o.paths.insert_or_assign(pair("A", "C"), {sym("A"), sym("B"), sym("C")});
  const double c_in_b = pair_oracle_spot(*o.processes.find(sym("C"), sym("B")), test::simulated(0), 5).value();
  clock::SimulationTime time = test::simulated(0);
  const auto prices = [&] {
    return std::array<double, 3>{o.get_spot(sym("A"), sym("B"), time, 5).value(),
                                 o.get_spot(sym("B"), sym("A"), time, 5).value(),
                                 o.get_spot(sym("A"), sym("C"), time, 5).value()};
  };
  EXPECT_EQ(prices(), (std::array<double, 3>{6.0, 1.0 / 6.0, 6.0 * (1.0 / c_in_b)}));
  auto cache = clock::block_cache_from_rows({{0, UtcTime::from_unix(t0).value()}, {5, UtcTime::from_unix(t0 + 96).value()}});
  ASSERT_TRUE(cache.ok());
  time.block_provider = clock::VediduzoBlockProvider{std::move(cache).value()};
  EXPECT_EQ(prices(), (std::array<double, 3>{9.0, 1.0 / 9.0, 9.0 * (1.0 / c_in_b)}));
}

}  // namespace oracle_test
}  // namespace dva::spot
