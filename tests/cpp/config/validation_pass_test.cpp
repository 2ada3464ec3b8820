// The validation pass over whole documents: every broken rule with its path,
// in walk order (agents, common, environment, spot), and nothing for a valid
// document.
#include <string>

#include <gtest/gtest.h>

#include "config/document.hpp"
#include "config/validation.hpp"
#include "microlang/parser.hpp"
#include "serial/serial.hpp"

namespace validation_pass_test {

using dva::config::read_config_json;
using dva::config::validate_config;

// The pieces are spliced in as raw text, so the commas matter. common_extra lands inside the
// common object and must start with a comma, as must rest, which follows the environment; env must
// not, since its comma is written here. With both extras empty the result is a valid document over
// blocks 1 to 2.
std::string doc(const std::string& common_extra, const std::string& env, const std::string& rest = "") {
  return R"({"version": "1.0.0", "common": {"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC")" +
         common_extra + "}, " + env + rest + "}";
}
// An empty environment adds nothing to a report, so the cases can vary the other sections freely.
constexpr const char* kSim = R"("simulation_environment": {})";

struct Case {
  const char* name;
  std::string text;
  std::string report;  // the report's text form
};

// Every path starts with "[0]." in this form. A wallet is a map of balances, so its failures name
// the key after a colon and end with an additional newline, unlike those of plain members. The
// text "0_0" reads as 0 and is refused like the number, whereas null counts as left out and
// passes.
const Case kCases[] = {
    {"valid document", doc("", kSim), ""},
    {"negative wallet balance",
     doc("", kSim, R"(, "agents": [{"name": "a", "wallet": {"WETH": -1, "USDC": 0}}])"),
     "[0].agents[0].wallet: WETH: lower than 0\n\n"},
    {"custom variable named with a digit",
     doc("", kSim, R"(, "agents": [{"name": "a", "strategy": {"custom_variables": [{"name": "1x", "value": 1}]}}])"),
     "[0].agents[0].strategy.custom_variables[0].name: \"1x\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n"},
    // Left out, a short run may observe nothing; written, 0 is a slip.
    {"block_step_metrics written as 0", doc(R"(, "block_step_metrics": 0)", kSim),
     "[0].common.common.block_step_metrics: 0 observes nothing: leave block_step_metrics out for its default, or "
     "give 1 or more\n"},
    {"block_step_metrics written as a text of 0", doc(R"(, "block_step_metrics": "0_0")", kSim),
     "[0].common.common.block_step_metrics: 0 observes nothing: leave block_step_metrics out for its default, or "
     "give 1 or more\n"},
    {"block_step_metrics of 1", doc(R"(, "block_step_metrics": 1)", kSim), ""},
    {"block_step_metrics null, as if left out", doc(R"(, "block_step_metrics": null)", kSim), ""},
    {"negative spot values",
     doc("", kSim, R"(, "spot": {"spot_list": [{"name": "WETH/USDC", "gbm": {"s0": -1, "vol": -2}}, {"name": "WBTC/USDC", "ou": {"vol": 0}}]})"),
     "[0].spot.spot_list[0].gbm.s0: lower than 0\n[0].spot.spot_list[0].gbm.vol: lower than 0\n"},
};

TEST(ValidationPass, ReportsEveryBrokenRuleWithItsPath) {
  for (const Case& c : kCases) {
    auto cfg = read_config_json(c.text);
    // Each document must read: a rule broken by a value is the validation's business, not the
    // reader's.
    ASSERT_TRUE(cfg.ok()) << c.name << ": " << cfg.error().message;
    EXPECT_EQ(validate_config(cfg.value()).text(), c.report) << c.name;
  }
}

// The amount alone cannot decide this. Both -1e308 and 1e308 read as NaN, which is not lower than
// 0, yet only the first may be refused, so the sign has to come from the number as written. The
// same holds for -1e-300, whose digits are lost in the decimal. Minus zero is not below zero and
// passes.
TEST(ValidationPass, RefusesEveryWalletBalanceWrittenBelowZeroHoweverLarge) {
  struct Balance {
    // Pasted into the document unchanged, so the quotes of a text value are part of it.
    const char* written;
    bool refused;
    bool yaml_only;  // a YAML number JSON cannot write
  };
  const Balance balances[] = {
      {"-1", true, false},
      {"-1e308", true, false},   // beyond the decimal's range: a NaN amount, but written below 0
      {"-1e29", true, false},    // just beyond the range
      {"-1e-300", true, false},  // below 0 as a double, though no decimal digit survives
      {R"("-1")", true, false},
      {"0", false, false},
      {"-0.0", false, false},
      {"1e308", false, false},  // a NaN amount that no rule refuses
      {R"("NaN")", false, false},
      {"-.inf", true, true},
      {".nan", false, true},
  };
  for (const Balance& b : balances) {
    const std::string text = doc("", kSim, std::string(R"(, "agents": [{"name": "a", "wallet": {"WETH": )") +
                                               b.written + "}}]");
    // The one text goes through both readers, since YAML accepts JSON's braces and quotes. The
    // expected report is the same for both.
    for (bool yaml : {false, true}) {
      if (b.yaml_only && !yaml) continue;
      auto cfg = yaml ? dva::config::read_config_yaml(text) : read_config_json(text);
      ASSERT_TRUE(cfg.ok()) << b.written << ": " << cfg.error().message;
      EXPECT_EQ(validate_config(cfg.value()).text(), b.refused ? "[0].agents[0].wallet: WETH: lower than 0\n\n" : "")
          << b.written << (yaml ? " (YAML)" : "");
    }
  }
}

TEST(ValidationPass, RefusesAnIntervalThatEndsBeforeItStarts) {
  struct Interval {
    const char* common;
    const char* report;  // of the whole document; the common section alone reports the same under "common"
  };
  // Equal ends pass and negative timestamps are compared as signed numbers: -6 is before -5. The
  // block number 18446744073709551615 is the largest unsigned 64-bit value. Taken as signed it
  // would be -1, and an end of 0 would wrongly seem to come after it.
  const Interval intervals[] = {
      {R"("timestamp_start": 200, "timestamp_end": 100)", "timestamp_end: 100 is before timestamp_start 200"},
      {R"("timestamp_start": -5, "timestamp_end": -6)", "timestamp_end: -6 is before timestamp_start -5"},
      {R"("timestamp_start": 100, "timestamp_end": 100)", ""},  // one instant is an interval
      {R"("block_number_start": 9, "block_number_end": 8)", "block_number_end: 8 is before block_number_start 9"},
      {R"("block_number_start": 18446744073709551615, "block_number_end": 0)",
       "block_number_end: 0 is before block_number_start 18446744073709551615"},
      {R"("block_number_start": 8, "block_number_end": 8)", ""},
  };
  for (const Interval& c : intervals) {
    const std::string common = std::string("{") + c.common + R"(, "numeraire": "USDC"})";
    // The document is written out here because doc() already fixes the block numbers at 1 and 2,
    // which would clash with the intervals under test.
    auto cfg = read_config_json(R"({"version": "1.0.0", "common": )" + common + ", " + kSim + "}");
    ASSERT_TRUE(cfg.ok()) << c.common << ": " << cfg.error().message;
    // An empty report means no line at all, so the newline is added only when there is a message.
    const std::string line = *c.report ? std::string(c.report) + "\n" : "";
    EXPECT_EQ(validate_config(cfg.value()).text(), *c.report ? "[0].common." + line : "") << c.common;
    // The same section is read and checked by itself. Its paths then start at the member, without
    // the "[0].common." that the whole document puts in front.
    auto alone = dva::serial::from_json<dva::config::CommonConfig>(common);
    ASSERT_TRUE(alone.ok()) << alone.error().message;
    EXPECT_EQ(dva::config::validate_common(alone.value()).text(), line) << c.common;
  }
}

TEST(ValidationPass, ReportsAConditionWithTheParsersMessageAfterTheOtherActionRules) {
  auto cfg = read_config_json(doc("", kSim, R"(, "agents": [{"name": "a", "strategy": {"timed_events": [{"block_number": 1, "name": "e", "actions": [{"action_name": "swap", "protocol_id": "p", "condition": "x >", "custom_variables": [{"name": "9", "value": null}]}]}]}}])"));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  // The wording is taken from the parser itself, so this test checks where the message ends up and
  // does not fail when the parser rephrases it.
  std::string parser = dva::microlang::validate_condition_syntax("x >").error().message();
  const std::string action = "[0].agents[0].strategy.timed_events[0].Event.actions[0].";
  // One action breaks two rules and both are reported: a bad condition does not end the walk. The
  // condition's line comes first, then the variable's name.
  EXPECT_EQ(validate_config(cfg.value()).text(),
            action + "condition: " + parser + "\n" + action +
                "custom_variables[0].name: \"9\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n");
}

// The document writes spot before agents, yet the agents' failure is reported first, so the order
// comes from the walk and not from the text. The valid common section between them adds nothing.
TEST(ValidationPass, WalksAgentsThenCommonThenSpot) {
  auto cfg = read_config_json(doc("", kSim, R"(, "spot": {"spot_list": [{"name": "WETH/USDC", "wgn": {"s0": -1}}]}, "agents": [{"name": "a", "wallet": {"X": -0.5}}])"));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(validate_config(cfg.value()).text(),
            "[0].agents[0].wallet: X: lower than 0\n\n[0].spot.spot_list[0].wgn.s0: lower than 0\n");
}

}  // namespace validation_pass_test

namespace validation_pass_test {

// The build's text of the same report: each rule's message, then its value's
// key path in the document as every reader's refusal gives it, one line per
// rule; the paths are written by hand from the documents.
TEST(ValidationPass, TheBuildPlacesEachRefusalAtItsKeyPathInTheDocument) {
  const std::string parser = dva::microlang::validate_condition_syntax("x >").error().message();
  const std::string pattern = "does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/";
  // Compared with the report's own text, the leading "[0]." and the "Event" step are gone, leaving
  // only keys that can be found in the document. A key that is not an identifier is given in
  // brackets and quotes, as in wallet["W E"], while WETH follows a dot. Continuous events come
  // before timed ones even though the document writes them after.
  const Case cases[] = {
      {"valid document", doc("", kSim), ""},
      {"negative wallet balances",
       doc("", kSim, R"(, "agents": [{"name": "a"}, {"name": "b", "wallet": {"WETH": -1, "USDC": 0, "W E": "-2"}}])"),
       "lower than 0 (in agents[1].wallet.WETH)\nlower than 0 (in agents[1].wallet[\"W E\"])"},
      {"timed and continuous conditions",
       doc("", kSim,
           R"(, "agents": [{"name": "a", "strategy": {"timed_events": [{"block_number": 1, "name": "e", "actions": [{"action_name": "swap", "protocol_id": "p", "condition": "x >", "custom_variables": [{"name": "9", "value": null}]}]}], "continuous_events": [{"timestamp": 1, "frequency": 1, "name": "c", "actions": [{"action_name": "swap", "protocol_id": "p", "condition": "x >"}]}]}}])"),
       parser + " (in agents[0].strategy.continuous_events[0].actions[0].condition)\n" + parser +
           " (in agents[0].strategy.timed_events[0].actions[0].condition)\n\"9\" " + pattern +
           " (in agents[0].strategy.timed_events[0].actions[0].custom_variables[0].name)"},
      {"block_step_metrics written as 0", doc(R"(, "block_step_metrics": 0)", kSim),
       "0 observes nothing: leave block_step_metrics out for its default, or give 1 or more (in "
       "common.block_step_metrics)"},
      {"interval ending before its start",
       R"({"version": "1.0.0", "common": {"timestamp_start": 200, "timestamp_end": 100, "numeraire": "USDC"}, )" +
           std::string(kSim) + "}",
       "100 is before timestamp_start 200 (in common.timestamp_end)"},
      {"negative spot values",
       doc("", kSim, R"(, "spot": {"spot_list": [{"name": "WETH/USDC", "gbm": {"s0": -1, "vol": -2}}]})"),
       "lower than 0 (in spot.spot_list[0].gbm.s0)\nlower than 0 (in spot.spot_list[0].gbm.vol)"},
  };
  for (const Case& c : cases) {
    auto cfg = read_config_json(c.text);
    ASSERT_TRUE(cfg.ok()) << c.name << ": " << cfg.error().message;
    // The texts must match to the last character, and this form has no newline after its final
    // line.
    EXPECT_EQ(dva::config::document_refusal_text(validate_config(cfg.value())), c.report) << c.name;
  }
}

}  // namespace validation_pass_test
