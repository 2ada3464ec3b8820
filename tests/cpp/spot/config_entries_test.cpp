// The spot section of a configuration document, read by the configuration's
// own reader, handed entry by entry to the builder.
#include <gtest/gtest.h>

#include "config/spot.hpp"
#include "serial/serial.hpp"
#include "spot/config_entries.hpp"
#include "spot_test_support.hpp"

namespace dva::spot {
namespace config_entries_test {

using test::pair;
using test::sym;

TEST(SpotConfigEntries, EachEntryBecomesItsPairOracleInDocumentOrder) {
  // The gbm entry needs a registered pool to be built; the custom entry for DAI/USDC brings its
  // own series.
  test::add_process_pool("WETH", "USDC", 11);
  auto list = serial::from_json<config::SpotList>(R"({"spot_list":[
      {"name":"WETH/USDC","gbm":{"s0":2000,"mu":0.05,"vol":0.6}},
      {"name":"DAI/USDC","custom":{"timestamps":[1438269985,1438269973],"path":[2.0,1.0]}}]})");
  ASSERT_TRUE(list.ok()) << list.error().message;
  auto built = build_pair_oracles(list.value().spot_list, test::simulated(0));
  ASSERT_TRUE(built.ok()) << built.error().message();
  ASSERT_EQ(built.value().size(), 2u);
  EXPECT_EQ(pair_of(built.value()[0]), pair("WETH", "USDC"));
  const auto& custom = std::get<CustomSpotOracle>(built.value()[1]);
  // The document lists the later timestamp first. The rows come out in rising time, and each value
  // stays with its own timestamp: 1.0 with 1438269973 and 2.0 with 1438269985.
  EXPECT_EQ(custom.spots_data.rows, (std::vector<clock::SeriesRow>{{1438269973, 1.0}, {1438269985, 2.0}}));

  config::CommonConfigParams common;
  common.numeraire = sym("USDC");
  // Met by the DAI/USDC entry, so the build below gets past the check for mandatory tokens.
  common.mandatory_tokens = {sym("DAI")};
  // The list of oracles is moved out of `built` here, so the checks that read its entries,
  // `custom` among them, have to come before.
  const SpotOracle o = build_spot_oracle(spot_oracle_builder(common, ExecutionMode::Simulation,
                                                             std::move(built).value()))
                           .value();
  // 2.0 is the value of the later row.
  EXPECT_EQ(o.get_spot(sym("DAI"), sym("USDC"), test::simulated(0), 1).value(), 2.0);
}

// Both entries are faulty: the first has a negative mu, the second has one timestamp for two path
// values. Only the first one's error comes back, so the entries are taken in order and the stage
// does not gather errors.
TEST(SpotConfigEntries, TheFirstFailingEntryEndsTheStage) {
  test::add_process_pool("WETH", "USDC", 11);
  auto list = serial::from_json<config::SpotList>(R"({"spot_list":[
      {"name":"WETH/USDC","gbm":{"s0":2000,"mu":-0.1,"vol":0.6}},
      {"name":"DAI/USDC","custom":{"timestamps":[1],"path":[2.0,1.0]}}]})");
  ASSERT_TRUE(list.ok()) << list.error().message;
  auto built = build_pair_oracles(list.value().spot_list, test::simulated(0));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(), "negative values: spot_list[0], the gbm entry of WETH/USDC, has mu -0.1");
}

TEST(SpotConfigEntries, NegativeValuesNameTheEntryAndEachAmountBelowZero) {
  test::add_process_pool("WETH", "USDC", 11);
  struct Case {
    const char* entry;
    const char* expected;
  };
  // Just the amounts below zero are listed, in the order s0, mu or mean, vol. In the first case mu
  // is 0.05 and is left out between s0 and vol.
  const Case cases[] = {
      {R"({"name":"WETH/USDC","gbm":{"s0":-1,"mu":0.05,"vol":-0.25}})",
       "negative values: spot_list[1], the gbm entry of WETH/USDC, has s0 -1, vol -0.25"},
      {R"({"name":"WETH/USDC","wgn":{"s0":1,"mean":-3,"vol":0.5}})",
       "negative values: spot_list[1], the wgn entry of WETH/USDC, has mean -3"},
      // The builder leaves the sign of an Ornstein-Uhlenbeck entry free.
      {R"({"name":"WETH/USDC","ou":{"s0":1,"mean":-3,"vol":0.5}})", "ok"},
  };
  for (const Case& c : cases) {
    // A good entry goes in front, so the one under test has index 1. That shows the number in the
    // message is the position in the whole list, counted from 0.
    auto list = serial::from_json<config::SpotList>(
        std::string(R"({"spot_list":[{"name":"DAI/USDC","custom":{"timestamps":[1],"path":[1.0]}},)") + c.entry +
        "]}");
    ASSERT_TRUE(list.ok()) << list.error().message;
    auto built = build_pair_oracles(list.value().spot_list, test::simulated(0));
    EXPECT_EQ(built.ok() ? "ok" : built.error().message(), c.expected) << c.entry;
  }
}

}  // namespace config_entries_test
}  // namespace dva::spot
