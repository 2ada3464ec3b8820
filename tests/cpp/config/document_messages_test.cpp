// Reading whole configuration documents: one table of documents, each read
// as JSON text and again as YAML text (JSON text is YAML flow text), with the
// same message expected from both readers. Only JSON puts positions on the
// faults of the text and of its version tag; where YAML reads a document
// differently (a plain 1 is text there) the case says so.
#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "config/document.hpp"

namespace document_messages_test {

using dva::config::read_config_json;
using dva::config::read_config_yaml;

// The hand-counted columns further down rest on the exact length of this text, 91 bytes. The "no
// version" case shows it directly: one byte for the opening brace, 91 for this and one for the
// closing brace give column 93. Changing a number or a space here moves the expected column of
// each case built on it. Being constexpr, the pointer is ready before kCases is built at program
// start.
constexpr const char* kCommon = R"("common": {"timestamp_start": 1700000000, "timestamp_end": 1700003600, "numeraire": "USDC"})";
// An empty section is enough for the document to read, as the "minimal document" case expects. At
// 28 bytes it also counts towards the columns of the agent and spot cases.
constexpr const char* kSim = R"("simulation_environment": {})";

// Puts a valid version tag in front, so that a refusal comes from the body and not from the tag.
// The prefix is 21 bytes long, so the body starts at column 22. The body must hold at least one
// member and no leading comma, because a comma is already written before it.
std::string doc(const std::string& body) { return "{\"version\": \"1.0.0\", " + body + "}"; }
// The text goes between the brackets of the list, so it may hold several agents separated by
// commas, as the case of the same key in two maps does. The first agent starts at column 156: 21
// bytes of prefix, 91 of kCommon, 2 for the comma and space, 28 of kSim and 13 for the key and
// bracket.
std::string with_agent(const std::string& agent) {
  // One operand has to be a std::string from the start, since two const char* values cannot be
  // joined with +. The other helpers wrap kCommon for the same reason.
  return doc(std::string(kCommon) + ", " + kSim + ", \"agents\": [" + agent + "]");
}
// Takes the value alone, from its opening brace or bracket, and writes the key itself. The value
// starts at column 32, so the 14 bytes of the list [1, 2, "USDC"] end at column 45, the position
// expected for "common as a list".
std::string with_common(const std::string& common) { return doc("\"common\": " + common + ", " + kSim); }
// Unlike with_common and with_spot, this takes whole members with their keys, so that a case can
// name either environment, or both in a chosen order. The text starts at column 115: the seed of
// -1 ends 37 bytes into it, which gives the expected column 151.
std::string with_env(const std::string& env) { return doc(std::string(kCommon) + ", " + env); }
// The value may be of any JSON kind, since null, a list and a map are all tried through it. It
// starts at column 153, so an empty map or list ends at column 154, as the tables of positions
// expect.
std::string with_spot(const std::string& spot) {
  return doc(std::string(kCommon) + ", " + kSim + ", \"spot\": " + spot);
}
// Nests the event in the timed events of a single agent, so its place is always
// agents[0].strategy.timed_events[0]. The wrapping adds 44 bytes before the event, which therefore
// starts at column 200. The 50 bytes of the event with a comment end at column 249.
std::string with_event(const std::string& event) {
  return with_agent(R"({"name": "a", "strategy": {"timed_events": [)" + event + "]}}");
}

// One row of the table. A refused row gives the message common to both readers, and the test adds
// the position and the place, which are kept by name in kJsonPositions and kPlaces.
struct Case {
  // Also the key into kJsonPositions and kPlaces, so it has to be unique: two rows of one name
  // would be given the same position and place.
  const char* name;
  // Given unchanged to both readers, so it has to be JSON, apart from a fault the row is meant to
  // show.
  std::string text;
  std::string message;     // "" when the document reads
  // Used for faults of the text, of the version tag and of the root, while other positions stand
  // in kJsonPositions. The test joins both to the message, so a row that filled in both would
  // expect two positions.
  std::string json_place;  // what JSON adds to the message
  // Replaces the whole message for YAML and does not add to it, so any position YAML gives has to
  // be written inside it, as the syntax error row does. The place is still added after it. Rows
  // that leave it out get nullptr, which means that YAML is expected to say the same as JSON.
  const char* yaml_message = nullptr;  // where YAML differs
};

// To add a refused row, give it an entry in kPlaces unless the fault is one of the document's
// root, and a position in kJsonPositions if JSON reports one and json_place is empty. Some raw
// strings run over two source lines, and the line break and the indentation are part of the
// document. In "spot path with a typo" the second line begins with 6 spaces and "2280x" ends at
// column 34, so indenting that line again would change the expected column.
const Case kCases[] = {
    {"minimal document", doc(std::string(kCommon) + ", " + kSim), "", ""},
    {"version last", std::string("{") + kCommon + ", " + kSim + R"(, "version": "1.0.0"})", "", ""},
    {"syntax error before everything", R"({"version": "1.0.0", "common": {,})", "key must be a string",
     " at line 1 column 33", "did not find expected node content at line 1 column 33, while parsing a flow node"},
    {"version 1.0", R"({"version": "1.0", "common": 5})", "unknown variant `1.0`, expected `1.0.0`",
     " at line 1 column 17"},
    {"version 1.0.1", R"({"version": "1.0.1", "common": 5})", "unknown variant `1.0.1`, expected `1.0.0`",
     " at line 1 column 19"},
    {"version as a number", R"({"version": 1, "common": 5})", "invalid type: integer `1`, expected variant identifier",
     " at line 1 column 13", "unknown variant `1`, expected `1.0.0`"},
    {"no version", std::string("{") + kCommon + "}", "missing field `version`", " at line 1 column 93"},
    {"two versions", R"({"version": "1.0.0", "version": "1.0.0"})", "duplicate field `version`",
     " at line 1 column 30"},
    {"list root", R"(["1.0.0", {}])", "invalid type: sequence, expected struct ConfigVersion", ""},
    {"empty list root", "[]", "missing field `version`", " at line 1 column 2"},
    {"number root", "5", "invalid type: integer `5`, expected internally tagged enum ConfigFile",
     " at line 1 column 1"},
    {"common error before a missing environment", with_common(R"({"numeraire": "USDC"})"),
     "data did not match any variant of untagged enum CommonConfig (as Timestamp: missing field `timestamp_start`)", ""},
    {"missing common", doc(kSim), "missing field `common`", ""},
    {"misspelt common", doc(std::string(R"("comon": {})") + ", " + kSim),
     "missing field `common`; unknown field `comon`", ""},
    {"neither environment", doc(kCommon),
     "no variant of enum SimulationOrBacktestEnvironment found in flattened data (no key `simulation_environment` "
     "or `backtest_environment`)", ""},
    {"both environments, back-test first",
     with_env(R"("backtest_environment": {}, "simulation_environment": {})"),
     "found both `backtest_environment` and `simulation_environment`, expected one of them", ""},
    // Two are refused as two, before either is read.
    {"both environments, the first faulty",
     with_env(R"("simulation_environment": {}, "backtest_environment": {"seed": 1})"),
     "found both `simulation_environment` and `backtest_environment`, expected one of them", ""},
    {"a faulty environment",
     with_env(R"("backtest_environment": {"seed": 1})"),
     "unknown field `seed`, expected `token_addresses` or `protocols_to_replay`", ""},
    {"misspelt root key", doc(std::string(kCommon) + ", " + kSim + R"(, "agent": [])"), "unknown field `agent`",
     ""},
    {"agents null", doc(std::string(kCommon) + ", " + kSim + R"(, "agents": null)"),
     "invalid type: unit value, expected a sequence", ""},
    {"spot null", with_spot("null"), "", ""},
    // Agents.
    {"agent with a capitalised key", with_agent(R"({"Name": "a"})"),
     "unknown field `Name`, expected one of `name`, `wallet`, `strategy`, `benchmarks`", ""},
    {"agent as an empty list", with_agent("[]"), "invalid length 0, expected struct Agent with 4 elements", ""},
    {"agent name beginning with a digit", with_agent(R"({"name": "1a"})"),
     "\"1a\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/", ""},
    {"agent name with a hyphen", with_agent(R"({"name": "my-agent"})"),
     "\"my-agent\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/", ""},
    {"strategy with an unknown key", with_agent(R"({"name": "a", "strategy": {"events": []}})"),
     "unknown field `events`, expected one of `timed_events`, `continuous_events`, `custom_variables`", ""},
    // A key nothing reads is refused, as in the other sections.
    {"custom variable with an extra key",
     with_agent(R"({"name": "a", "strategy": {"custom_variables": [{"name": "x", "value": 1, "note": 2}]}})"),
     "unknown field `note`, expected `name` or `value`", ""},
    {"an action's custom variable with an extra key",
     with_event(R"({"block_number": 1, "name": "e", "actions": [{"action_name": "x", "protocol_id": "p",
      "custom_variables": [{"name": "x", "value": 1, "colour": 2}]}]})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: "
     "unknown field `colour`, expected `name` or `value`)", ""},
    {"benchmark Hodl", with_agent(R"({"name": "a", "benchmarks": [{"strategy_name": "Hodl"}]})"),
     "unknown variant `Hodl`, expected `hodl` or `long_token`", ""},
    {"benchmark hold", with_agent(R"({"name": "a", "benchmarks": [{"strategy_name": "hold"}]})"),
     "unknown variant `hold`, expected `hodl` or `long_token`", ""},
    {"benchmark as a one-key map", with_agent(R"({"name": "a", "benchmarks": [{"strategy_name": {"hodl": null}}]})"),
     "", ""},
    {"benchmark params without token",
     with_agent(R"({"name": "a", "benchmarks": [{"strategy_name": "hodl", "params": {}}]})"),
     "missing field `token`", ""},
    {"block event", with_event(R"({"block_number": 100, "name": "e"})"), "", ""},
    {"event with both moments", with_event(R"({"timestamp": 1, "block_number": 100, "name": "e"})"),
     "data did not match any variant of untagged enum Event (as Timestamp: unknown field `block_number`)", ""},
    {"event with a comment", with_event(R"({"block_number": 100, "name": "e", "comment": "x"})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: unknown field `comment`)", ""},
    {"timed event with a frequency", with_event(R"({"block_number": 100, "name": "e", "frequency": 1})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: unknown field `frequency`)", ""},
    {"block number 1.5", with_event(R"({"block_number": 1.5, "name": "e"})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: invalid value: floating point `1.5`, "
     "expected a whole number, 0 or more)", ""},
    {"block number as text with underscores", with_event(R"({"block_number": "1_000", "name": "e"})"), "", ""},
    {"action named with a digit",
     with_event(R"({"block_number": 1, "name": "e", "actions": [{"action_name": "1x", "protocol_id": "p"}]})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: \"1x\" does not match "
     "pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/)", ""},
    {"continuous event without frequency",
     with_agent(R"({"name": "a", "strategy": {"continuous_events": [{"block_number": 1, "name": "e"}]}})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: missing field `frequency`)", ""},
    {"misspelt frequency",
     with_agent(R"({"name": "a", "strategy": {"continuous_events": [{"block_number": 1, "name": "e", "frequncy": 5}]}})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: missing field `frequency`; unknown field "
     "`frequncy`)", ""},
    {"negative frequency",
     with_agent(R"({"name": "a", "strategy": {"continuous_events": [{"block_number": 1, "name": "e", "frequency": -5}]}})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: invalid value: integer "
     "`-5`, expected a whole number of blocks, 0 or more)", ""},
    {"fractional frequency",
     with_agent(R"({"name": "a", "strategy": {"continuous_events": [{"block_number": 1, "name": "e", "frequency": 70.5}]}})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: invalid value: floating "
     "point `70.5`, expected a whole number of blocks, 0 or more)", ""},
    {"misspelt action_name",
     with_event(R"({"block_number": 1, "name": "e", "actions": [{"action_nme": "x", "protocol_id": "p"}]})"),
     "data did not match any variant of untagged enum Event (as BlockNumber: missing field "
     "`action_name`)", ""},
    // Common.
    {"common with an unknown key",
     with_common(R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "colour": 1})"),
     "data did not match any variant of untagged enum CommonConfig (as Timestamp: unknown field `colour`)", ""},
    {"common without numeraire", with_common(R"({"timestamp_start": 1, "timestamp_end": 2})"),
     "data did not match any variant of untagged enum CommonConfig (as Timestamp: missing field `numeraire`)", ""},
    {"block_step_metrics as a word",
     with_common(R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "block_step_metrics": "ten"})"),
     "data did not match any variant of untagged enum CommonConfig (as Timestamp: invalid "
     "value: string \"ten\", expected a whole number, 0 or more)", ""},
    {"common with both pairs",
     with_common(R"({"timestamp_start": 1, "timestamp_end": 2, "block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"})"),
     "data did not match any variant of untagged enum CommonConfig (as Timestamp: unknown field `block_number_start`)", ""},
    {"common with one bound of each pair",
     with_common(R"({"timestamp_start": 1, "block_number_end": 2, "numeraire": "USDC"})"),
     "data did not match any variant of untagged enum CommonConfig (as Timestamp: missing field `timestamp_end`; unknown field "
     "`block_number_end`)", ""},
    {"common by block numbers in text with an exponent",
     with_common(R"({"block_number_start": "1_000", "block_number_end": "1e3", "numeraire": "USDC"})"), "", ""},
    {"common with use_arbitrageur null",
     with_common(R"({"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC", "use_arbitrageur": null})"),
     "data did not match any variant of untagged enum CommonConfig (as BlockNumber: invalid type: unit value, "
     "expected a boolean)", ""},
    {"common with a misspelt member",
     with_common(R"({"block_number_start": 1, "block_number_end": 2, "numeraires": "USDC"})"),
     "data did not match any variant of untagged enum CommonConfig (as BlockNumber: missing field `numeraire`; unknown field "
     "`numeraires`)", ""},
    // Symbols are checked as they are read, so a bad one never reaches the
    // validation pass.
    {"mandatory token with a slash",
     with_common(R"({"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC", "mandatory_tokens": ["A", "B/C"]})"),
     "data did not match any variant of untagged enum CommonConfig (as BlockNumber: \"B/C\" does not match "
     "pattern /^[^/]+$/)", ""},
    {"common as a list", with_common("[1, 2, \"USDC\"]"),
     "data did not match any variant of untagged enum CommonConfig (as Timestamp: invalid type: sequence, expected struct variant "
     "CommonConfig::Timestamp)", ""},
    // Environments.
    {"seed -1", with_env(R"("simulation_environment": {"seed": -1})"),
     "invalid value: integer `-1`, expected u64", ""},
    {"misspelt simulation key", with_env(R"("simulation_environment": {"seeds": 1})"),
     "unknown field `seeds`, expected one of `seed`, `tokens_info`, `protocols_to_simulate`", ""},
    {"token detail with a slash in its key",
     with_env(R"("simulation_environment": {"tokens_info": {"A/B": {"decimals": 18}}})"), "", ""},
    {"token detail without decimals", with_env(R"("simulation_environment": {"tokens_info": {"A": {}}})"),
     "missing field `decimals`", ""},
    {"token detail as an empty list", with_env(R"("simulation_environment": {"tokens_info": {"A": []}})"),
     "invalid length 0, expected struct TokenDetail with 1 element", ""},
    {"token detail list too long", with_env(R"("simulation_environment": {"tokens_info": {"A": [18, 1]}})"),
     "invalid length 2, expected 1 element in sequence", ""},
    {"token address key with a slash",
     with_env(R"("backtest_environment": {"token_addresses": {"A/B": "0x0000000000000000000000000000000000000001"}})"),
     "\"A/B\" does not match pattern /^[^/]+$/", ""},
    // Spot.
    {"spot without spot_list", with_spot("{}"), "missing field `spot_list`", ""},
    {"spot as an empty list", with_spot("[]"), "invalid length 0, expected struct SpotList with 2 elements", ""},
    {"spot as a one-element list", with_spot(R"([[{"name": "WETH/USDC"}]])"), "", ""},
    {"spot entry without name", with_spot(R"({"spot_list": [{"gbm": {}}]})"),
     "data did not match any variant of untagged enum Spot (as Gbm: missing field `name`)", ""},
    {"spot pair with equal sides", with_spot(R"({"spot_list": [{"name": "USDC/USDC"}]})"),
     "data did not match any variant of untagged enum Spot (as Wgn: Tokens in token pair USDC/USDC cannot be the "
     "same)", ""},
    {"spot_list not a list", with_spot(R"({"spot_list": 5})"), "invalid type: integer `5`, expected a sequence", ""},
    // An entry that names a price kind is read as that kind or refused,
    // naming the pair, the kind and the key.
    {"spot path with a typo", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "custom": {"timestamps": [1, 2, 3],
      "path": [2300, 2350, "2280x"]}}]})"),
     "the entry of WETH/USDC names the price kind custom but does not read as it: invalid value: string \"2280x\", "
     "expected a Decimal type representing a fixed-point number", ""},
    {"spot paths misspelt", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "custom": {"timestamps": [1],
      "paths": [2300]}}]})"),
     "the entry of WETH/USDC names the price kind custom but does not read as it: unknown field `paths`, expected "
     "`timestamps` or `path`", ""},
    {"spot gbm with a key of another name", with_spot(R"({"spot_list": [{"name": "WETH/USDC",
      "gbm": {"s0": 2000, "sigma": 0.5}}]})"),
     "the entry of WETH/USDC names the price kind gbm but does not read as it: unknown field `sigma`, expected one of "
     "`s0`, `mu`, `vol`", ""},
    {"spot kind key in another case", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "Gbm": {"s0": 2000}}]})"),
     "the entry of WETH/USDC names the price kind gbm as Gbm, which is not its key: write gbm or GBM", ""},
    {"spot entry of two kinds", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "gbm": {}, "ou": {}}]})"),
     "the entry of WETH/USDC names two price kinds, gbm and ou: give it one", ""},
    {"spot kind and its other form", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "ou": {}, "OU": {}}]})"),
     "the entry of WETH/USDC names the price kind ou but does not read as it: duplicate field `ou`", ""},
    {"spot kind's key beside it", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "gbm": {"s0": 1}, "vol": 2}]})"),
     "the entry of WETH/USDC holds vol outside of its price kind: vol is a key of wgn, gbm and ou, written under one "
     "of them", ""},
    {"spot kind's key without its kind", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "path": [1]}]})"),
     "the entry of WETH/USDC holds path outside of its price kind: path is a key of custom, written under custom", ""},
    {"spot kind's key as a singular", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "timestamp": [1]}]})"),
     "the entry of WETH/USDC holds timestamp outside of its price kind: timestamps is a key of custom, written under "
     "custom", ""},
    {"spot wgn in neither form", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "wgn": {"calibrate": true,
      "s0": 1}}]})"),
     "the entry of WETH/USDC names the price kind wgn but does not read as it: data did not match any variant of "
     "untagged enum WhiteGaussianNoise (as Calibrated: unknown field `s0`, expected `calibrate`)", ""},
    {"spot historical of two values", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "historical": [1, 2]}]})"),
     "the entry of WETH/USDC names the price kind historical but does not read as it: invalid length 2, expected 1 "
     "element in sequence", ""},
    {"spot entry naming no kind", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "colour": "red"}]})"), "", ""},
    {"spot entry of a kind in its other form", with_spot(R"({"spot_list": [{"name": "WETH/USDC", "OU": [1, 1]}]})"),
     "", ""},
};

// The line and column JSON gives a value refused as a choice reads it again
// (no position of its own): just after the value the place names (the key
// where the closest form failed), or just before a container refused for
// its kind. "agents": null in the minimal document ends at byte 158, and
// "frequency": -5 in its event at byte 252, counted by hand.
const std::map<std::string, std::string> kJsonPositions = {
    {"custom variable with an extra key", " at line 1 column 239"},
    {"an action's custom variable with an extra key", " at line 2 column 65"},
    {"spot path with a typo", " at line 2 column 34"},
    {"spot paths misspelt", " at line 2 column 22"},
    {"spot gbm with a key of another name", " at line 2 column 39"},
    {"spot kind key in another case", " at line 1 column 208"},
    {"spot entry of two kinds", " at line 1 column 208"},
    {"spot kind and its other form", " at line 1 column 197"},
    {"spot kind's key beside it", " at line 1 column 215"},
    {"spot kind's key without its kind", " at line 1 column 200"},
    {"spot kind's key as a singular", " at line 1 column 205"},
    {"spot wgn in neither form", " at line 2 column 14"},
    {"spot historical of two values", " at line 1 column 209"},
    {"agent name beginning with a digit", " at line 1 column 168"},
    {"agent name with a hyphen", " at line 1 column 174"},
    {"action named with a digit", " at line 1 column 264"},
    {"mandatory token with a slash", " at line 1 column 132"},
    {"token address key with a slash", " at line 1 column 211"},
    {"common error before a missing environment", " at line 1 column 52"},
    {"a faulty environment", " at line 1 column 149"},
    {"agents null", " at line 1 column 158"},
    {"agent with a capitalised key", " at line 1 column 168"},
    {"agent as an empty list", " at line 1 column 157"},
    {"strategy with an unknown key", " at line 1 column 195"},
    {"benchmark Hodl", " at line 1 column 208"},
    {"benchmark hold", " at line 1 column 208"},
    {"benchmark params without token", " at line 1 column 222"},
    {"event with both moments", " at line 1 column 249"},
    {"event with a comment", " at line 1 column 249"},
    {"timed event with a frequency", " at line 1 column 249"},
    {"block number 1.5", " at line 1 column 219"},
    {"continuous event without frequency", " at line 1 column 236"},
    {"misspelt frequency", " at line 1 column 251"},
    {"negative frequency", " at line 1 column 252"},
    {"fractional frequency", " at line 1 column 254"},
    {"misspelt action_name", " at line 1 column 283"},
    {"common with an unknown key", " at line 1 column 107"},
    {"common without numeraire", " at line 1 column 73"},
    {"block_step_metrics as a word", " at line 1 column 122"},
    {"common with both pairs", " at line 1 column 142"},
    {"common with one bound of each pair", " at line 1 column 97"},
    {"common with use_arbitrageur null", " at line 1 column 124"},
    {"common with a misspelt member", " at line 1 column 101"},
    {"common as a list", " at line 1 column 45"},
    {"seed -1", " at line 1 column 151"},
    {"misspelt simulation key", " at line 1 column 152"},
    {"token detail without decimals", " at line 1 column 164"},
    {"token detail as an empty list", " at line 1 column 164"},
    {"token detail list too long", " at line 1 column 169"},
    {"spot without spot_list", " at line 1 column 154"},
    {"spot as an empty list", " at line 1 column 154"},
    {"spot entry without name", " at line 1 column 178"},
    {"spot pair with equal sides", " at line 1 column 187"},
    {"spot_list not a list", " at line 1 column 167"},
};

// Where each refused value stands, which both readers give after the
// message (and JSON after its position): " (in agents[0].strategy)".
const std::map<std::string, std::string> kPlaces = {
    {"custom variable with an extra key", "agents[0].strategy.custom_variables[0]"},
    {"an action's custom variable with an extra key", "agents[0].strategy.timed_events[0].actions[0].custom_variables[0]"},
    {"spot path with a typo", "spot.spot_list[0].custom.path[2]"},
    {"spot paths misspelt", "spot.spot_list[0].custom"},
    {"spot gbm with a key of another name", "spot.spot_list[0].gbm"},
    {"spot kind key in another case", "spot.spot_list[0].Gbm"},
    {"spot entry of two kinds", "spot.spot_list[0].ou"},
    {"spot kind and its other form", "spot.spot_list[0].ou"},
    {"spot kind's key beside it", "spot.spot_list[0].vol"},
    {"spot kind's key without its kind", "spot.spot_list[0].path"},
    {"spot kind's key as a singular", "spot.spot_list[0].timestamp"},
    {"spot wgn in neither form", "spot.spot_list[0].wgn"},
    {"spot historical of two values", "spot.spot_list[0].historical"},
    {"agent name beginning with a digit", "agents[0].name"},
    {"agent name with a hyphen", "agents[0].name"},
    {"action named with a digit", "agents[0].strategy.timed_events[0].actions[0].action_name"},
    {"mandatory token with a slash", "common.mandatory_tokens[1]"},
    {"token address key with a slash", "backtest_environment.token_addresses"},
    {"syntax error before everything", "common"},
    {"version 1.0", "version"},
    {"version 1.0.1", "version"},
    {"version as a number", "version"},
    {"common error before a missing environment", "common"},
    {"a faulty environment", "backtest_environment"},
    {"agents null", "agents"},
    {"agent with a capitalised key", "agents[0]"},
    {"agent as an empty list", "agents[0]"},
    {"strategy with an unknown key", "agents[0].strategy"},
    {"benchmark Hodl", "agents[0].benchmarks[0].strategy_name"},
    {"benchmark hold", "agents[0].benchmarks[0].strategy_name"},
    {"benchmark params without token", "agents[0].benchmarks[0].params"},
    {"event with both moments", "agents[0].strategy.timed_events[0]"},
    {"event with a comment", "agents[0].strategy.timed_events[0]"},
    {"timed event with a frequency", "agents[0].strategy.timed_events[0]"},
    {"block number 1.5", "agents[0].strategy.timed_events[0].block_number"},
    {"continuous event without frequency", "agents[0].strategy.continuous_events[0]"},
    {"misspelt frequency", "agents[0].strategy.continuous_events[0]"},
    {"negative frequency", "agents[0].strategy.continuous_events[0].frequency"},
    {"fractional frequency", "agents[0].strategy.continuous_events[0].frequency"},
    {"misspelt action_name", "agents[0].strategy.timed_events[0].actions[0]"},
    {"common with an unknown key", "common"},
    {"common without numeraire", "common"},
    {"block_step_metrics as a word", "common.block_step_metrics"},
    {"common with both pairs", "common"},
    {"common with one bound of each pair", "common"},
    {"common with use_arbitrageur null", "common.use_arbitrageur"},
    {"common with a misspelt member", "common"},
    {"common as a list", "common"},
    {"seed -1", "simulation_environment.seed"},
    {"misspelt simulation key", "simulation_environment"},
    {"token detail without decimals", "simulation_environment.tokens_info.A"},
    {"token detail as an empty list", "simulation_environment.tokens_info.A"},
    {"token detail list too long", "simulation_environment.tokens_info.A"},
    {"spot without spot_list", "spot"},
    {"spot as an empty list", "spot"},
    {"spot entry without name", "spot.spot_list[0]"},
    {"spot pair with equal sides", "spot.spot_list[0].name"},
    {"spot_list not a list", "spot.spot_list"},
};

TEST(ConfigDocument, JsonAndYamlGiveTheSameMessages) {
  for (const Case& c : kCases) {
    // Both readers run before anything is checked, and on the same text, so a difference between
    // the results comes from the readers and not from the input.
    auto j = read_config_json(c.text);
    auto y = read_config_yaml(c.text);
    // A name missing from the table is not an error: the place is then empty. A reader that does
    // report a place for such a row fails the comparison, so an entry that was forgotten is
    // noticed through the message.
    const auto place = kPlaces.find(c.name);
    const std::string in = place == kPlaces.end() ? "" : std::string(" (in ") + place->second + ")";
    // Only the JSON expectation uses this. As with the place, a missing entry means that nothing
    // is added to the message.
    const auto position = kJsonPositions.find(c.name);
    const std::string at = position == kJsonPositions.end() ? "" : position->second;
    // An empty message marks a document that has to read in both readers. The row ends here,
    // because there is no error to compare.
    if (c.message.empty()) {
      // The conditional keeps error() from being called on a result that succeeded. EXPECT is used
      // so that a failure in JSON still lets the YAML result and the later rows be checked.
      EXPECT_TRUE(j.ok()) << c.name << ": " << (j.ok() ? "" : j.error().message);
      EXPECT_TRUE(y.ok()) << c.name << " (YAML): " << (y.ok() ? "" : y.error().message);
      continue;
    }
    // ASSERT leaves the whole test function and not just this row, so a document that is wrongly
    // accepted also stops the later rows and the check of the tables. It has to come before the
    // next line, which takes the error of the result.
    ASSERT_FALSE(j.ok()) << c.name;
    EXPECT_EQ(j.error().message, c.message + c.json_place + at + in) << c.name;
    ASSERT_FALSE(y.ok()) << c.name << " (YAML)";
    // The choice is between two whole messages, and the place follows either of them. For "version
    // as a number" JSON speaks of an integer, while YAML reads the plain 1 as text and calls it an
    // unknown variant, yet both end with " (in version)".
    EXPECT_EQ(y.error().message, (c.yaml_message ? std::string(c.yaml_message) : c.message) + in)
        << c.name << " (YAML)";
  }
  // A misspelt name in the tables of places would leave its case unchecked.
  for (const auto* table : {&kPlaces, &kJsonPositions}) {
    // Looks up each table name among the rows by comparing the text, since the tables hold
    // std::string keys and the rows hold const char* names. EXPECT lets one run list all names
    // that match no row.
    for (const auto& [name, _] : *table) {
      EXPECT_TRUE(std::any_of(std::begin(kCases), std::end(kCases), [&](const Case& c) { return name == c.name; }))
          << name;
    }
  }
}

// The document also lacks its common section, which the table expects to be refused as a missing
// field. Here the message has to be about the trailing text instead, so the end of the text must
// be checked before a missing section is reported.
TEST(ConfigDocument, TrailingTextIsReportedWithItsPlaceBeforeTheSections) {
  // The document itself takes 21 + 28 + 1 = 50 bytes. The added space is column 51 and the x is
  // column 52, the first character that does not belong there.
  auto j = read_config_json(doc(kSim) + " x");
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().message, "trailing characters at line 1 column 52");
}

}  // namespace document_messages_test

namespace document_messages_test {

// Both texts are small and well formed, but costly to read: one by its depth, the other by what
// its aliases stand for. Each has to be stopped by a limit before its content is judged, since
// neither document has the sections it needs.
TEST(ConfigDocument, HostileTextIsRefusedByTheReadersLimits) {
  // The 200 opening brackets are matched by 200 closing ones, so the depth is what is wrong with
  // the syntax, and not a missing bracket. The unknown key x must not be reported first.
  std::string deep = "{\"version\": \"1.0.0\", \"x\": " + std::string(200, '[') + std::string(200, ']') + "}";
  auto j = read_config_json(deep);
  ASSERT_FALSE(j.ok());
  // Calling rfind with position 0 can match only at the start, so this asks whether the message
  // begins with these words. What follows them is left open, and the whole message is printed on
  // failure.
  EXPECT_EQ(j.error().message.rfind("recursion limit exceeded", 0), 0u) << j.error().message;
  // Aliases that would copy far more than the text holds.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Stays one letter behind c, since the loop advances both together. The line for b therefore
  // refers to a, the line for c to b, and so on up to k, so each anchor is defined before it is
  // used.
  char prev = 'a';
  // Ten lines, b to k, each list the previous anchor ten times. The list a holds 10 items, b
  // stands for 100, c for 1000, and k for 10 to the power of 11, all from a text of about half a
  // kilobyte. Each line starts from a std::string, because adding a char to a string literal would
  // move the pointer and not append the letter.
  for (char c = 'b'; c <= 'k'; ++c, ++prev)
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  // The valid version comes first, so that the refusal cannot be about the tag. The keys a to k
  // mean nothing at the root and the common section is absent, but the limit has to be reported
  // before either.
  auto y = read_config_yaml("version: 1.0.0\n" + bomb);
  ASSERT_FALSE(y.ok());
  EXPECT_EQ(y.error().message.rfind("repetition limit exceeded", 0), 0u) << y.error().message;
}

}  // namespace document_messages_test

namespace document_messages_test {

// " at line L column C" just after the last `written` of `text`, counted here
// from the text itself.
std::string after_last(const std::string& text, const std::string& written) {
  // This is the offset just past the match, which is the same number as the 1-based column of its
  // last character when the text has one line. In the wallet case the second "WETH" ends 58 bytes
  // into an agent that starts after 155 bytes, which gives 213.
  const std::size_t end = text.rfind(written) + written.size();
  // Counts the line breaks before the end of the match and adds one, because lines are numbered
  // from 1.
  const std::size_t line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n')) + 1;
  // The search starts at the last character of the match, so a line break after it is not taken
  // for the start of its line. The test for 0 keeps the unsigned subtraction from wrapping.
  const std::size_t line_start = text.rfind('\n', end == 0 ? 0 : end - 1);
  const std::size_t column = line_start == std::string::npos ? end : end - line_start - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// A key written twice in one map would read as its later value: refused in
// every map of the document, free-form ones (an action's arguments, a
// factory's section) included, naming the key and the map; in JSON just after
// the repeated key. The same key in two maps, or two keys that differ but for
// case, are no repetition.
TEST(ConfigDocument, AKeyWrittenTwiceInOneMapIsRefusedWhereverItStands) {
  // The argument is given twice with values a hundredfold apart, 0.8 and 80. The line break inside
  // the raw string makes this the case that tests a position on a second line within an event.
  const std::string args = R"({"block_number": 1, "name": "e", "actions": [{"action_name": "x", "protocol_id": "p",
      "args": {"amount0_in": 0.8, "amount0_in": 80}}]})";
  // Hides the Case of the surrounding namespace within this test. Here the place carries its own "
  // (in ...)" wrapping, so it is joined to the message as it stands.
  struct Case {
    const char* name;
    std::string text;
    const char* key;         // nullptr: the document reads
    const char* written;     // the repeated key as the JSON text writes it
    const char* place;
  } cases[] = {
      {"a wallet's token", with_agent(R"({"name": "a", "wallet": {"WETH": 10, "USDC": 20000, "WETH": 99}})"), "WETH",
       R"("WETH")", " (in agents[0].wallet)"},
      {"a token written with an escape", with_agent(R"({"name": "a", "wallet": {"WETH": 10, "\u0057ETH": 99}})"),
       "WETH", R"("\u0057ETH")", " (in agents[0].wallet)"},
      {"an action's argument", with_event(args), "amount0_in", R"("amount0_in")",
       " (in agents[0].strategy.timed_events[0].actions[0].args)"},
      {"a pool's fee tier",
       with_env(R"("simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state":
        {"custom_state": {"pools": [{"pool_name": "p", "fee_tier": 0.003, "fee_tier": 0.01}]}}}}})"),
       "fee_tier", R"("fee_tier")",
       " (in simulation_environment.protocols_to_simulate.uniswap_v3.initial_state.custom_state.pools[0])"},
      {"a record's member", with_common(R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC",
        "numeraire": "WETH"})"), "numeraire", R"("numeraire")", " (in common)"},
      {"a key of other characters", with_agent(R"({"name": "a", "wallet": {"WE/TH": 1, "WE/TH": 2}})"), "WE/TH",
       R"("WE/TH")", " (in agents[0].wallet)"},
      {"a map in a list in a list", with_spot(R"({"spot_list": [], "correlation": [[{"a": 1, "a": 2}]]})"), "a",
       R"("a")", " (in spot.correlation[0][0])"},
      {"the same key in two maps",
       with_agent(R"({"name": "a", "wallet": {"WETH": 1}}, {"name": "b", "wallet": {"WETH": 1}})"), nullptr, "", ""},
      {"keys that differ in case", with_agent(R"({"name": "a", "wallet": {"WETH": 1, "weth": 2}})"), nullptr, "", ""},
  };
  for (const Case& c : cases) {
    auto j = read_config_json(c.text);
    auto y = read_config_yaml(c.text);
    // These rows guard against refusing too much: the same key in two agents' wallets, and WETH
    // beside weth in one wallet. The check has to come before the key is joined to a string below,
    // as a null pointer cannot be.
    if (c.key == nullptr) {
      EXPECT_TRUE(j.ok()) << c.name << ": " << (j.ok() ? "" : j.error().message);
      EXPECT_TRUE(y.ok()) << c.name << " (YAML): " << (y.ok() ? "" : y.error().message);
      continue;
    }
    const std::string refused = std::string("duplicate field `") + c.key + "`";
    ASSERT_FALSE(j.ok()) << c.name;
    EXPECT_EQ(j.error().message, refused + after_last(c.text, c.written) + c.place) << c.name;
    ASSERT_FALSE(y.ok()) << c.name << " (YAML)";
    // YAML has to name the same key and place, without the position. The row with an escape also
    // checks that YAML decodes it before comparing keys, as the text is inside double quotes.
    EXPECT_EQ(y.error().message, refused + c.place) << c.name << " (YAML)";
  }
}

// A spot entry's key that names nothing is a note when it holds a plain
// value; holding a map or a list, the forms a price kind takes, it is a
// misspelt kind, refused rather than read as a historical entry.
TEST(ConfigDocument, ASpotEntrysKeyNamingNothingIsRefusedWhenItHoldsASection) {
  // The end of the message shared by all refused rows, from the comma after the key. Each row
  // writes only the start, which names the pair, the form that was found (a map or a list) and the
  // key.
  const std::string kinds =
      ", which names no price kind: write wgn, gbm, ou, custom or historical for a price kind; only a note holding a "
      "plain value is skipped";
  // Another local Case that hides the outer one. The place is bare here, unlike in the test above,
  // and the wrapping is added where it is compared.
  struct Case {
    const char* name;
    // A single entry of the spot list, without the list around it. The loop adds the list and the
    // rest of the document, so the entry always stands at spot.spot_list[0].
    const char* entry;
    std::string message;  // "" when the document reads
    const char* place;
  } cases[] = {
      {"a misspelt custom", R"({"name": "WETH/USDC", "custon": {"timestamps": [1, 2], "path": [1, 2]}})",
       "the entry of WETH/USDC holds a map under custon" + kinds, "spot.spot_list[0].custon"},
      {"a map beside a kind", R"({"name": "WETH/USDC", "gbm": {"s0": 1}, "extra": {}})",
       "the entry of WETH/USDC holds a map under extra" + kinds, "spot.spot_list[0].extra"},
      {"a list of a misspelt kind", R"({"name": "WETH/USDC", "Ouu": [1, 1, 0.01]})",
       "the entry of WETH/USDC holds a list under Ouu" + kinds, "spot.spot_list[0].Ouu"},
      {"a note of text", R"({"name": "WETH/USDC", "note": "made up"})", "", ""},
      {"a note of a number beside a kind", R"({"name": "WETH/USDC", "gbm": {"s0": 1}, "note": 5})", "", ""},
      {"a note of null", R"({"name": "WETH/USDC", "note": null})", "", ""},
  };
  for (const Case& c : cases) {
    const std::string text = with_spot(std::string(R"({"spot_list": [)") + c.entry + "]}");
    auto j = read_config_json(text);
    auto y = read_config_yaml(text);
    // The accepted rows show the other side of the rule: text, a number and null are plain values,
    // and the number is accepted even beside a real price kind.
    if (c.message.empty()) {
      EXPECT_TRUE(j.ok()) << c.name << ": " << (j.ok() ? "" : j.error().message);
      EXPECT_TRUE(y.ok()) << c.name << " (YAML): " << (y.ok() ? "" : y.error().message);
      continue;
    }
    ASSERT_FALSE(j.ok()) << c.name;
    // JSON puts a position between the message and the place, and these rows do not state it, so
    // the two ends are compared separately. A message shorter than expected makes substr return
    // what there is, and the comparison fails without an exception.
    EXPECT_EQ(j.error().message.substr(0, c.message.size()), c.message) << c.name << ": " << j.error().message;
    // The closing bracket is part of the comparison, so a longer place that merely contains the
    // expected one does not pass. ends_with on std::string needs C++20.
    EXPECT_TRUE(j.error().message.ends_with(std::string(" (in ") + c.place + ")")) << c.name << ": " << j.error().message;
    ASSERT_FALSE(y.ok()) << c.name << " (YAML)";
    // YAML gives no position here, so the whole message can be compared, which also shows that
    // nothing else stands between the two parts.
    EXPECT_EQ(y.error().message, c.message + " (in " + c.place + ")") << c.name << " (YAML)";
  }
}

}  // namespace document_messages_test

namespace document_messages_test {

// A plain YAML key that is a whole number is the kind's own numbered key (1
// for the kind's key), read as the key it stands for, not a misspelt kind;
// in JSON the quoted "1" is text that names nothing, refused.
TEST(ConfigDocument, ASpotEntrysNumberedKindKeyStillReadsAsTheKind) {
  // Both YAML documents hold this same section, so the key above it is the one thing that differs
  // between them.
  const std::string section = R"({"timestamps": [1700000000, 1700003600], "path": [2300, 2350]})";
  // The key is put in as written, without quotes being added, so the caller decides whether it is
  // the plain number 1 or the text "1". That difference is what the test is about.
  const auto entry = [&](const std::string& kind_key) {
    return with_spot(R"({"spot_list": [{"name": "WETH/USDC", )" + kind_key + ": " + section + "}]}");
  };
  // A plain 1 as a key is valid in a YAML flow map but not in JSON, where keys must be strings, so
  // this form is tried with the YAML reader alone.
  auto numbered = read_config_yaml(entry("1"));
  auto named = read_config_yaml(entry(R"("custom")"));
  ASSERT_TRUE(numbered.ok()) << numbered.error().message;
  ASSERT_TRUE(named.ok()) << named.error().message;
  // The spot section is optional in a document, so following the pointer relies on the text having
  // one, which `entry` always writes.
  const auto& got = std::get<0>(numbered.value()).spot->spot_list;
  const auto& want = std::get<0>(named.value()).spot->spot_list;
  // Has to stop the test when it fails, because the next lines index the list without a check of
  // their own.
  ASSERT_EQ(got.size(), 1u);
  // Checks the kind before std::get takes it, which would throw for another one. This is the main
  // claim of the test: the key 1 gave a custom entry, and not a historical one with a skipped
  // note.
  ASSERT_TRUE(std::holds_alternative<dva::config::CustomSpotEntry>(got[0]));
  const auto& a = std::get<dva::config::CustomSpotEntry>(got[0]).custom;
  const auto& b = std::get<dva::config::CustomSpotEntry>(want[0]).custom;
  EXPECT_EQ(a.timestamps, b.timestamps);
  // Fixes the number of prices, so that a path read as empty cannot pass the loop below without a
  // comparison.
  EXPECT_EQ(a.path.size(), 2u);
  // Compares the prices one at a time, and a failure names the index of the price that differs.
  for (std::size_t i = 0; i < a.path.size(); ++i) EXPECT_TRUE(a.path[i] == b.path[i]) << i;
  // The same document with the key in quotes, the one way JSON can write it. The number is then
  // ordinary text and falls under the rule for keys that name nothing, and since it holds a map it
  // is refused.
  auto quoted = read_config_json(entry(R"("1")"));
  ASSERT_FALSE(quoted.ok());
  // Only the start is compared, because the rest of the wording, the position and the place are
  // covered by the test before this one.
  EXPECT_TRUE(quoted.error().message.starts_with("the entry of WETH/USDC holds a map under 1, which names no price kind"))
      << quoted.error().message;
}

}  // namespace document_messages_test
