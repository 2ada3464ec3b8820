// The validation pass over whole documents: every broken rule with its path,
// in walk order (agents, common, environment, spot), and nothing for a valid
// document.
#include <string>

#include <gtest/gtest.h>

#include "config/document.hpp"
#include "config/validation.hpp"
#include "microlang/parser.hpp"

namespace {

using dva::config::read_config_json;
using dva::config::validate_config;

std::string doc(const std::string& common_extra, const std::string& env, const std::string& rest = "") {
  return R"({"version": "1.0.0", "common": {"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC")" +
         common_extra + "}, " + env + rest + "}";
}
constexpr const char* kSim = R"("simulation_environment": {})";

struct Case {
  const char* name;
  std::string text;
  std::string report;  // the report's text form
};

const Case kCases[] = {
    {"valid document", doc("", kSim), ""},
    {"negative wallet balance",
     doc("", kSim, R"(, "agents": [{"name": "a", "wallet": {"WETH": -1, "USDC": 0}}])"),
     "[0].agents[0].wallet: WETH: lower than 0\n\n"},
    {"custom variable named with a digit",
     doc("", kSim, R"(, "agents": [{"name": "a", "strategy": {"custom_variables": [{"name": "1x", "value": 1}]}}])"),
     "[0].agents[0].strategy.custom_variables[0].name: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n"},
    {"negative spot values",
     doc("", kSim, R"(, "spot": {"spot_list": [{"name": "WETH/USDC", "gbm": {"s0": -1, "vol": -2}}, {"name": "WBTC/USDC", "ou": {"vol": "NaN"}}]})"),
     "[0].spot.spot_list[0].gbm.s0: lower than 0\n[0].spot.spot_list[0].gbm.vol: lower than 0\n"},
};

TEST(ValidationPass, ReportsEveryBrokenRuleWithItsPath) {
  for (const Case& c : kCases) {
    auto cfg = read_config_json(c.text);
    ASSERT_TRUE(cfg.ok()) << c.name << ": " << cfg.error().message;
    EXPECT_EQ(validate_config(cfg.value()).text(), c.report) << c.name;
  }
}

TEST(ValidationPass, ReportsAConditionWithTheParsersMessageAfterTheOtherActionRules) {
  auto cfg = read_config_json(doc("", kSim, R"(, "agents": [{"name": "a", "strategy": {"timed_events": [{"block_number": 1, "name": "e", "actions": [{"action_name": "swap", "protocol_id": "p", "condition": "x >", "custom_variables": [{"name": "9", "value": null}]}]}]}}])"));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  std::string parser = dva::microlang::validate_condition_syntax("x >").error().message();
  const std::string action = "[0].agents[0].strategy.timed_events[0].Event.actions[0].";
  EXPECT_EQ(validate_config(cfg.value()).text(),
            action + "condition: " + parser + "\n" + action +
                "custom_variables[0].name: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n");
}

TEST(ValidationPass, WalksAgentsThenCommonThenSpot) {
  auto cfg = read_config_json(doc("", kSim, R"(, "spot": {"spot_list": [{"name": "WETH/USDC", "wgn": {"s0": -1}}]}, "agents": [{"name": "a", "wallet": {"X": -0.5}}])"));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(validate_config(cfg.value()).text(),
            "[0].agents[0].wallet: X: lower than 0\n\n[0].spot.spot_list[0].wgn.s0: lower than 0\n");
}

}  // namespace
