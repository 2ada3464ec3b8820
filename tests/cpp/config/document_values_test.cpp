// What documents read to: defaults, map order, call arguments, custom
// values, event forms, numbered keys from YAML, spot kinds chosen by the
// keys an entry names, and the common section written back for the factories.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/document.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"

namespace document_values_test {

using namespace dva::config;
using dva::serial::to_json;

// Opens the root object and leaves it open after a comma, so what is appended must start with a
// member and end with the closing brace. It is 132 characters on one line, and columns 187 and 153
// in the messages below count from its start: a change of length moves both.
const std::string kHead =
    R"({"version": "1.0.0", "simulation_environment": {}, "common": {"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"}, )";

// Closes the root object itself, so callers pass members without the last brace. A document that
// does not read is recorded as a failure, and the test goes on with a default ConfigVersion.
ConfigVersion read(const std::string& rest) {
  auto r = read_config_json(kHead + rest + "}");
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
  // in a function that returns one.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::get<0>(std::move(r).value()) : ConfigVersion{};
}

TEST(ConfigValues, AnAgentWithOnlyANameTakesEveryDefault) {
  ConfigVersion v = read(R"("agents": [{"name": "a"}])");
  // Fatal, since read gives a default value after a failure and the lines below index the first
  // agent.
  ASSERT_EQ(v.agents.size(), 1u);
  const Agent& a = v.agents[0];
  EXPECT_EQ(a.name.as_str(), "a");
  EXPECT_TRUE(a.wallet.empty());
  EXPECT_TRUE(a.strategy.timed_events.empty() && a.strategy.continuous_events.empty() &&
              a.strategy.custom_variables.empty());
  EXPECT_TRUE(a.benchmarks.empty());
  EXPECT_FALSE(v.spot.has_value());
}

// A document refuses a key written twice; a tree read on another road keeps
// a repeated token at its first place with its last value.
TEST(ConfigValues, ARepeatedWalletTokenKeepsItsFirstPlaceAndLastValueOffTheDocumentRoad) {
  // Carries its own closing brace because the same text goes to two readers, one that refuses the
  // repeat and one that accepts it.
  const std::string text = kHead + R"("agents": [{"name": "a", "wallet": {"B": 1, "A": 2, "B": 3}}]})";
  auto refused = read_config_json(text);
  ASSERT_FALSE(refused.ok());
  // Column 187 is the closing quote of the second B: 132 characters of kHead, 52 up to the space
  // after A's amount, then the three of the key.
  EXPECT_EQ(refused.error().message, "duplicate field `B` at line 1 column 187 (in agents[0].wallet)");
  auto r = dva::serial::from_json<ConfigFile>(text);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const ConfigVersion v = std::get<0>(std::move(r).value());
  const auto& w = v.agents[0].wallet;
  // The wallet is a sequence of pairs, so places can be checked. B=1 takes place 0 and A=2 place
  // 1; the second B then sets place 0 to 3 and adds no third pair.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].first.as_str(), "B");
  EXPECT_EQ(w[0].second.amount.value.to_string(), "3");
  EXPECT_EQ(w[1].first.as_str(), "A");
}

TEST(ConfigValues, ActionKeysBeyondItsOwnFormTheCallInKeyOrder) {
  ConfigVersion v = read(
      R"("agents": [{"name": "a", "strategy": {"timed_events": [{"block_number": 100, "name": "e", "actions": [
        {"action_name": "x", "protocol_id": "p", "name": "swap", "args": {"b": 1, "a": [1, {"d": 1, "c": 2}]}, "comment": 2},
        {"action_name": "y", "protocol_id": "0x00000000000000000000000000000000000000ab", "call": {"k": 1}}]}],
        "custom_variables": [{"name": "m", "value": {"z": null, "y": [true, 1.5]}}]}}])");
  const auto& event = v.agents[0].strategy.timed_events.at(0);
  ASSERT_EQ(event.index(), 1u);  // by block number
  const auto& body = std::get<1>(event);
  EXPECT_EQ(body.block_number.value, 100u);
  ASSERT_EQ(body.event.actions.size(), 2u);
  const Action& first = body.event.actions[0];
  // The keys action_name and protocol_id belong to the action itself and stay out of the call. The
  // other three were written name, args, comment and come back sorted; the trailing comma comes
  // from the loop.
  std::string keys;
  for (const auto& [k, val] : first.call) keys += k + ",";
  EXPECT_EQ(keys, "args,comment,name,");
  // Sorting reaches nested objects, so c comes before d, while the array keeps 1 ahead of its
  // object.
  EXPECT_EQ(to_json(first.call.at("args")), R"({"a":[1,{"c":2,"d":1}],"b":1})");
  EXPECT_EQ(to_json(first.call.at("comment")), "2");
  EXPECT_FALSE(first.condition.has_value());
  const Action& second = body.event.actions[1];
  EXPECT_TRUE(second.protocol_id.is_address());
  ASSERT_EQ(second.call.size(), 1u);
  // A key spelled call has no special meaning: it is kept as one more entry with its object as the
  // value, not unfolded into k.
  EXPECT_EQ(to_json(second.call.at("call")), R"({"k":1})");
  // A null inside a free-form value is kept as a value, so z is still there, sorted behind y.
  EXPECT_EQ(to_json(v.agents[0].strategy.custom_variables[0].value), R"({"y":[true,1.5],"z":null})");
}

// The document is read once, its texts and free-form values taken out of its
// tree: maps keyed by text keep the order as written. A document refuses a
// key written twice; read on another road, a repeat keeps its first place
// and its last value.
TEST(ConfigValues, TokenDetailsAndProtocolSectionsKeepTheirOrderFromJsonAndYaml) {
  // Both texts hold the same content and repeat two keys on purpose, WETH among the tokens and p2
  // among the protocol sections. Line breaks and indentation in the raw string count towards the
  // position in the expected message, so reindenting it breaks the test.
  const std::string json = R"({"version": "1.0.0", "agents": [],
    "common": {"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"},
    "simulation_environment": {"seed": 3,
      "tokens_info": {"WETH": {"decimals": 18}, "USDC": {"decimals": 5}, "WETH": {"decimals": 8}},
      "protocols_to_simulate": {"p2": {"pools": [{"b": 1, "a": "x"}]}, "p1": {"fee": 0.5}, "p2": {"n": [1, 2]}}}})";
  const std::string yaml = "version: 1.0.0\nagents: []\n"
                           "common: {block_number_start: 1, block_number_end: 2, numeraire: USDC}\n"
                           "simulation_environment:\n  seed: 3\n"
                           "  tokens_info: {WETH: {decimals: 18}, USDC: {decimals: 5}, WETH: {decimals: 8}}\n"
                           "  protocols_to_simulate: {p2: {pools: [{b: 1, a: x}]}, p1: {fee: 0.5}, p2: {n: [1, 2]}}\n";
  struct Case {
    const char* name;
    dva::Result<ConfigFile, dva::serial::Error> got;
  };
  // Gives the message, or the word read for a document that was accepted. A wrong acceptance then
  // fails the comparison with a clear text, and error() is not called on a good result.
  const auto refused = [](const dva::Result<ConfigFile, dva::serial::Error>& r) {
    return r.ok() ? std::string("read") : r.error().message;
  };
  // The token repeat is the one reported although p2 is repeated further on. Column 79 is the
  // closing quote of the second WETH, counting the six spaces that indent the line.
  EXPECT_EQ(refused(read_config_json(json)),
            "duplicate field `WETH` at line 4 column 79 (in simulation_environment.tokens_info)");
  // The YAML message gives the path but no line or column, so the two formats cannot share one
  // expected text.
  EXPECT_EQ(refused(read_config_yaml(yaml)), "duplicate field `WETH` (in simulation_environment.tokens_info)");
  Case cases[] = {{"json", dva::serial::from_json<ConfigFile>(json)}, {"yaml", dva::serial::from_yaml<ConfigFile>(yaml)}};
  for (auto& c : cases) {
    ASSERT_TRUE(c.got.ok()) << c.name << ": " << c.got.error().message;
    const auto& env = std::get<SimulationEnv>(std::get<0>(c.got.value()).simulation_or_backtest_environment);
    EXPECT_EQ(env.seed, 3u) << c.name;
    std::string tokens;
    for (const auto& [symbol, detail] : env.tokens_info) tokens += symbol + "=" + std::to_string(detail.decimals.value) + " ";
    // WETH is set to 18, USDC to 5, then WETH again to 8, which lands in the first place.
    EXPECT_EQ(tokens, "WETH=8 USDC=5 ") << c.name;
    std::string sections;
    for (const auto& [id, section] : env.protocols_to_simulate) sections += std::string(id.as_str()) + "=" + to_json(section) + " ";
    // The later p2 replaces the whole section and is not merged with the earlier one: pools is
    // gone and n remains.
    EXPECT_EQ(sections, R"(p2={"n":[1,2]} p1={"fee":0.5} )") << c.name;
  }
}

TEST(ConfigValues, NumberedKeysFromYamlSelectFieldsByPosition) {
  const std::string head = "version: 1.0.0\nsimulation_environment: {}\ncommon: {block_number_start: 1, "
                           "block_number_end: 2, numeraire: USDC}\n";
  // Position 0 is the name and 1 the wallet, in the order the unknown-field message below lists
  // them. Reordering the agent's fields would change what numbered documents mean.
  auto ok = read_config_yaml(head + "agents: [{0: a, 1: {WETH: 1}}]\n");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(std::get<0>(ok.value()).agents[0].name.as_str(), "a");
  EXPECT_EQ(std::get<0>(ok.value()).agents[0].wallet.size(), 1u);
  auto past = read_config_yaml(head + "agents: [{7: a}]\n");
  ASSERT_FALSE(past.ok());
  // The agent has four fields, so positions 0 to 3 exist and 7 is refused.
  EXPECT_EQ(past.error().message, "invalid value: integer `7`, expected field index 0 <= i < 4 (in agents[0])");
  // JSON keys are always text.
  auto json = read_config_json(kHead + R"("agents": [{"0": "a"}]})");
  ASSERT_FALSE(json.ok());
  // The quoted 0 is looked up as a field name and finds none. Column 153 is the brace that closes
  // the agent: 132 characters of kHead, then 21 more.
  EXPECT_EQ(json.error().message,
            "unknown field `0`, expected one of `name`, `wallet`, `strategy`, `benchmarks` at line 1 column 153 "
            "(in agents[0])");
}

TEST(ConfigValues, SpotEntriesReadAsTheKindTheyName) {
  // The number is the place of the kind in the entry's variant, so reordering the alternatives
  // breaks the table. An entry that names no kind reads as historical, 4. An empty value still
  // selects its kind, as the WGN and OU rows show.
  struct Case {
    const char* entry;
    std::size_t kind;  // Wgn, Gbm, Ou, Custom, Historical
  } cases[] = {
      {R"({"name": "A/B"})", 4},
      {R"({"name": "A/B", "colour": "red", "names": 1})", 4},  // keys of no kind are skipped
      {R"({"name": "A/B", "GBM": {"s0": 1}})", 1},              // the upper-case form
      {R"({"name": "A/B", "wgn": {"calibrate": false}})", 0},
      {R"({"name": "A/B", "wgn": {"s0": 1, "mean": 2}})", 0},
      {R"({"name": "A/B", "WGN": []})", 0},
      {R"({"name": "A/B", "gbm": [1, 2, 3]})", 1},
      {R"({"name": "A/B", "OU": {}})", 2},
      {R"({"name": "A/B", "custom": [[1], [2]]})", 3},
      {R"({"name": "A/B", "historical": null})", 4},
  };
  for (const auto& c : cases) {
    // The fragment closes the list and the spot section; read adds the brace of the root. No
    // agents are given, so a document may leave them out.
    ConfigVersion v = read(std::string(R"("spot": {"spot_list": [)") + c.entry + "]}");
    ASSERT_TRUE(v.spot.has_value()) << c.entry;
    EXPECT_EQ(v.spot->spot_list.at(0).index(), c.kind) << c.entry;
  }
  // What the kind's value does not read as is refused rather than read as
  // another kind (document_messages_test.cpp gives the messages).
  for (const char* entry : {R"({"name": "A/B", "Gbm": {"s0": 1}})", R"({"name": "A/B", "wgn": {"calibrate": true, "s0": 1}})",
                            R"({"name": "A/B", "gbm": [1, 2, 3], "ou": {}})", R"({"name": "A/B", "gbm": {"bad": 1}})",
                            R"({"name": "A/B", "custom": [[1]]})", R"({"name": "A/B", "gbm": [1, 2, 3, 4]})"}) {
    auto r = read_config_json(kHead + R"("spot": {"spot_list": [)" + entry + "]}}");
    ASSERT_FALSE(r.ok()) << entry;
    // With position 0, rfind can match at the start alone, so this is a prefix test.
    EXPECT_EQ(r.error().message.rfind("the entry of A/B ", 0), 0u) << entry << ": " << r.error().message;
  }
}

TEST(ConfigValues, AHistoricalEntryReadsItsStartFromEveryFormAlikeInJsonAndYaml) {
  struct Case {
    const char* entry;
    std::optional<std::int64_t> start;  // the process start timestamp read
  } cases[] = {
      {R"({"name": "A/B"})", std::nullopt},
      {R"({"name": "A/B", "historical": null})", std::nullopt},
      {R"({"name": "A/B", "historical": {}})", std::nullopt},
      {R"({"name": "A/B", "historical": []})", std::nullopt},  // no values: every field takes its default
      {R"({"name": "A/B", "historical": [null]})", std::nullopt},
      {R"({"name": "A/B", "historical": {"process_start_timestamp": 60}})", 60},
      {R"({"name": "A/B", "historical": [60]})", 60},
  };
  for (const auto& c : cases) {
    // The JSON text is YAML as well.
    const std::string text = kHead + R"("spot": {"spot_list": [)" + c.entry + "]}}";
    for (bool yaml : {false, true}) {
      auto r = yaml ? read_config_yaml(text) : read_config_json(text);
      ASSERT_TRUE(r.ok()) << c.entry << (yaml ? " (YAML): " : ": ") << r.error().message;
      const ConfigVersion& v = std::get<0>(r.value());
      ASSERT_TRUE(v.spot.has_value()) << c.entry;
      // For another kind get_if returns null, so the assertion below can name the entry where
      // std::get would throw.
      const auto* h = std::get_if<HistoricalSpotEntry>(&v.spot->spot_list.at(0));
      ASSERT_NE(h, nullptr) << c.entry;
      std::optional<std::int64_t> start;
      // Both levels are optional and have to be tested from the outside in. A missing historical
      // value and a missing timestamp end in the same nullopt, so null and {} compare alike.
      if (h->historical && h->historical->process_start_timestamp)
        start = h->historical->process_start_timestamp->seconds;
      EXPECT_EQ(start, c.start) << c.entry << (yaml ? " (YAML)" : "");
    }
  }
  // Two values are one too many: the entry names historical and does not
  // read as it.
  for (bool yaml : {false, true}) {
    const std::string text = kHead + R"("spot": {"spot_list": [{"name": "A/B", "historical": [60, 61]}]}})";
    auto r = yaml ? read_config_yaml(text) : read_config_json(text);
    ASSERT_FALSE(r.ok());
    // 72 is the length of the expected text, so whatever follows it is not compared and one
    // expectation serves both formats. A change of wording needs a new length as well.
    EXPECT_EQ(r.error().message.substr(0, 72),
              "the entry of A/B names the price kind historical but does not read as it");
  }
}

TEST(ConfigValues, CommonSectionIsWrittenBackWithOnlyWhatIsSet) {
  // Left out when written: a zero gas fee, an empty token list, a zero arbitrage frequency, a
  // false use_arbitrageur, and a null collect_all_observables. A set block_step_metrics of 0 and a
  // set collect_all_observables of false stay. An absent gas_fee_ccy is written as null.
  struct Case {
    const char* common;
    const char* written;
  } cases[] = {
      {R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC"})",
       R"({"timestamp_start":1,"timestamp_end":2,"numeraire":"USDC","gas_fee_ccy":null})"},
      {R"({"timestamp_start": -86400, "timestamp_end": 0, "numeraire": "USDC", "gas_fee": 0, "mandatory_tokens": [], "arbitrage_block_frequency": 0, "use_arbitrageur": false, "collect_all_observables": null})",
       R"({"timestamp_start":-86400,"timestamp_end":0,"numeraire":"USDC","gas_fee_ccy":null})"},
      {R"({"block_number_start": 5, "block_number_end": "1e3", "numeraire": "USDC", "gas_fee": 1.5, "gas_fee_ccy": "ETH", "mandatory_tokens": ["A"], "plot_output": true, "save_metrics": true, "use_arbitrageur": true, "arbitrage_block_frequency": 7, "block_step_metrics": 0, "collect_all_observables": false})",
       R"({"block_number_start":5,"block_number_end":1000,"numeraire":"USDC","block_step_metrics":0,"collect_all_observables":false,"use_arbitrageur":true,"arbitrage_block_frequency":7,"mandatory_tokens":["A"],"plot_output":true,"save_metrics":true,"gas_fee_ccy":"ETH","gas_fee":"1.5"})"},
  };
  for (const auto& c : cases) {
    auto r = dva::serial::from_json<CommonConfig>(c.common);
    ASSERT_TRUE(r.ok()) << c.common << ": " << r.error().message;
    // The comparison is on text, so the order of the keys counts too. The third row also shows two
    // conversions: the text 1e3 becomes the number 1000, and the number 1.5 becomes a text.
    EXPECT_EQ(to_json(common_config_json(r.value())), c.written) << c.common;
    // What is written reads back to the same section.
    auto again = dva::serial::from_value<CommonConfig>(common_config_json(r.value()));
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(to_json(common_config_json(again.value())), c.written);
  }
}

TEST(ConfigValues, CommonSectionGivesTheClocksBounds) {
  // The pair of keys present decides the kind of bounds: block numbers give BlockBounds,
  // timestamps TimeBounds. std::get throws on the other alternative, so a mix-up fails the test.
  auto blocks = dva::serial::from_json<CommonConfig>(R"({"block_number_start": 5, "block_number_end": 9, "numeraire": "A"})");
  ASSERT_TRUE(blocks.ok());
  auto b = blocks->bounds();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(std::get<dva::clock::BlockBounds>(b.value()).start, 5u);
  EXPECT_EQ(std::get<dva::clock::BlockBounds>(b.value()).end, 9u);
  auto times = dva::serial::from_json<CommonConfig>(R"({"timestamp_start": 60, "timestamp_end": 120, "numeraire": "A"})");
  ASSERT_TRUE(times.ok());
  auto t = times->bounds();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(std::get<dva::clock::TimeBounds>(t.value()).end.unix_seconds(), 120);
}

}  // namespace document_values_test

namespace document_values_test {

TEST(ConfigValues, BenchmarkStrategyIsANameOrAOneKeyMapWithNull) {
  // Stops inside the open benchmarks list; a row supplies one benchmark, and the loop closes the
  // list, the agent and the agents.
  const std::string head = "version: 1.0.0\nsimulation_environment: {}\ncommon: {block_number_start: 1, "
                           "block_number_end: 2, numeraire: USDC}\nagents: [{name: a, benchmarks: [";
  struct Case {
    const char* benchmark;
    const char* expected;  // the variant read, or the message
  } cases[] = {
      {"{strategy_name: hodl}", "0"},
      {"{strategy_name: {long_token: null}}", "1"},
      {"{strategy_name: {1: null}}", "1"},  // a numbered key names the variant by position
      {"{strategy_name: {2: null}}",
       "invalid value: integer `2`, expected variant index 0 <= i < 2 (in agents[0].benchmarks[0].strategy_name)"},
      {"{strategy_name: {hodl: null, long_token: null}}",
       "invalid value: map, expected map with a single key (in agents[0].benchmarks[0].strategy_name)"},
  };
  for (const auto& c : cases) {
    auto r = read_config_yaml(head + c.benchmark + "]}]\n");
    // One column serves both outcomes: a strategy that was read is compared as the text of its
    // enum number, a refusal as its full message. A row that should be refused but reads compares
    // a digit with a message and fails.
    if (r.ok())
      EXPECT_EQ(std::to_string(static_cast<int>(std::get<0>(r.value()).agents[0].benchmarks[0].strategy_name)),
                c.expected)
          << c.benchmark;
    else
      EXPECT_EQ(r.error().message, c.expected) << c.benchmark;
  }
}

// The strategy's position stands for its name, in a document of either
// form: 0 hodl, 1 long_token.
TEST(ConfigValues, BenchmarkStrategyIsAlsoItsPosition) {
  struct Case {
    const char* written;
    const char* expected;  // the variant read, or the message before its place
  } cases[] = {
      {"0", "0"},
      {"1", "1"},
      {"2", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"-1", "invalid value: integer `-1`, expected variant index 0 <= i < 2"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 2"},
      {"1.0", "invalid type: floating point `1.0`, expected string or map"},  // a position is a whole number
      {"\"1\"", "unknown variant `1`, expected `hodl` or `long_token`"},    // a text is a name
  };
  const std::string place = " (in agents[0].benchmarks[0].strategy_name)";
  for (const auto& c : cases) {
    const std::string yaml = "version: 1.0.0\nsimulation_environment: {}\ncommon: {block_number_start: 1, "
                             "block_number_end: 2, numeraire: USDC}\nagents: [{name: a, benchmarks: [{strategy_name: " +
                             std::string(c.written) + "}]}]\n";
    // The value goes in without added quotes, so both formats get the same token; the row for the
    // text 1 brings its own.
    const std::string json = R"({"version": "1.0.0", "simulation_environment": {}, "common": {"block_number_start": 1,
        "block_number_end": 2, "numeraire": "USDC"}, "agents": [{"name": "a", "benchmarks": [{"strategy_name": )" +
                             std::string(c.written) + "}]}]}";
    for (auto r : {read_config_yaml(yaml), read_config_json(json)}) {
      if (r.ok()) {
        EXPECT_EQ(std::to_string(static_cast<int>(std::get<0>(r.value()).agents[0].benchmarks[0].strategy_name)),
                  c.expected)
            << c.written;
      } else {
        const std::string& m = r.error().message;
        // A JSON message can carry a line and column before the place, so the two ends are checked
        // and the middle is left open. The largest unsigned 64-bit number, 18446744073709551615,
        // must appear as written and not wrap round to -1.
        EXPECT_TRUE(m.starts_with(c.expected) && m.ends_with(place)) << c.written << ": " << m;
      }
    }
  }
}

TEST(ConfigValues, TokenAddressesReadWithOrWithoutTheirPrefix) {
  auto r = read_config_json(
      R"({"version": "1.0.0", "common": {"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"},
          "backtest_environment": {"token_addresses": {"A": "0x00000000000000000000000000000000000000aB",
                                                       "B": "00000000000000000000000000000000000000Ab"}}})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The key backtest_environment puts a BackTestEnv in the same field that holds a SimulationEnv
  // for the other form; std::get throws if the wrong one was chosen.
  const auto& env = std::get<BackTestEnv>(std::get<0>(r.value()).simulation_or_backtest_environment);
  ASSERT_EQ(env.token_addresses.size(), 2u);
  // The two texts differ in the prefix and in the case of the last two digits, and neither may
  // affect the address.
  EXPECT_EQ(env.token_addresses[0].second, env.token_addresses[1].second);
}

}  // namespace document_values_test

namespace document_values_test {

TEST(ConfigValues, DebugTextNamesTheVersionFormAndTheCommonForm) {
  auto r = read_config_json(
      R"({"version": "1.0.0", "common": {"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"},
          "backtest_environment": {"token_addresses": {"A": "0x00000000000000000000000000000000000000ab"}}})");
  ASSERT_TRUE(r.ok());
  std::string text = dva::serial::debug_text(r.value());
  // A prefix test that stops before the numeraire's value, so how a token is printed there is left
  // open.
  EXPECT_EQ(text.rfind("Version100(ConfigVersion { common: BlockNumber { block_number_start: UInt64(1), "
                       "block_number_end: UInt64(2), common: CommonConfigParams { numeraire: ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("BackTestEnv { token_addresses: {TokenSymbol("), std::string::npos) << text;
}

TEST(ConfigValues, SpotEntriesShowAsTheirKindsRecord) {
  // The first two entries are one kind in different forms, so the text must tell Calibrated from
  // Props; the bare name must show as Historical with None.
  auto list = dva::serial::from_json<SpotList>(
      R"({"spot_list": [{"name": "A/B", "wgn": {"calibrate": true}}, {"name": "A/B", "wgn": {"s0": 1}}, {"name": "A/B"}]})");
  ASSERT_TRUE(list.ok()) << list.error().message;
  std::string text = dva::serial::debug_text(list.value());
  // The opening bracket ties this search to the first entry of the list.
  EXPECT_NE(text.find("[Wgn { name: "), std::string::npos) << text;
  EXPECT_NE(text.find("wgn: Calibrated { calibrate: true } }"), std::string::npos) << text;
  EXPECT_NE(text.find("wgn: Props(SpotMeanProps { s0: Amount("), std::string::npos) << text;
  EXPECT_NE(text.find("Historical { name: "), std::string::npos) << text;
  EXPECT_NE(text.find("historical: None }"), std::string::npos) << text;
}

}  // namespace document_values_test
