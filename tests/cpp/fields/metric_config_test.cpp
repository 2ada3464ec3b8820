// Metric-name configurations: reading YAML and JSON documents, the check of
// repeated symbols, registration (reserved words, component values,
// singletons), and the built-in configurations against the tables in
// tests/fixtures/fields/builtin_metric_names.tsv.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fields/config_parser.hpp"
#include "fields/metric_config.hpp"
#include "fields_test_support.hpp"
#include "serial/serial.hpp"

using namespace dva;
using namespace dva::fields;

namespace {

// A short summary of what a configuration reads to, or the error.
std::string summary(const Result<ProtocolParserConfig, serial::Error>& r) {
  // A failed read yields the bare message without its causes, so one string comparison covers both
  // accepted and refused documents.
  if (!r.ok()) return r.error().message;
  const auto& c = r.value().config();
  // A missing singleton prints as "-", which keeps it apart from one whose text is the word null:
  // `singleton: ~` gives "singleton=-", while the quoted "null" gives "singleton=null".
  std::string out = std::string(c.name.as_str()) + " singleton=" + (c.singleton ? std::string(c.singleton->as_str()) : "-") +
                    " components=" + std::to_string(c.components.size()) + " protocol=";
  // Metrics are written back to back with no separator, each as symbol(name,parameter:type). For
  // example a metric `a` named `A` with one positional parameter `t` becomes
  // "a(A,t:Option<Token>:pos)", and a bare symbol becomes "a(-)".
  auto list = [](const std::vector<ProtocolParserFieldConfig>& metrics) {
    std::string s;
    for (const auto& m : metrics) {
      s += std::string(m.symbol.as_str()) + "(";
      s += m.name ? std::string(m.name->as_str()) : "-";
      for (const auto& p : m.parameters) {
        // The type is printed by its stored name, the same spelling the documents use, so the
        // expected texts can be checked against the YAML by eye.
        s.append(",").append(p.name.as_str()).append(":").append(stored_name(p.type)).append(p.optional_name ? ":pos" : "");
      }
      s += ")";
    }
    return s;
  };
  // The protocol list comes before the agent list, and both labels are printed even when a list is
  // empty, so a metric that landed on the wrong side shows up in the text.
  return out + list(c.protocol_metrics) + " agent=" + list(c.agent_metrics);
}

// The text has to be a valid JSON array, because the result is unwrapped without a check. The
// elements stay untyped here, so a wrong shape such as ["USDC"] gets through to registration,
// which is what has to report it.
std::vector<serial::Value> params_of(std::string_view json) { return serial::from_json<std::vector<serial::Value>>(json).value(); }

}  // namespace

// Three neighbouring rules are easy to break. A list key with nothing after it reads as an empty
// list, but an explicit `~` is an error. Symbols must be unique within one list only, so `a` may
// be both a protocol and an agent metric. When both lists hold repeats, the protocol one is
// reported. An empty text and a lone "---" also differ: the first has no value at all, the second
// fails on the missing name.
TEST(MetricNameConfig, YamlDocuments) {
  struct Case {
    const char* what;
    const char* yaml;
    // Either a whole summary or an exact error message; the lists of allowed variants inside the
    // messages are compared too, so a new parameter kind changes this text.
    std::string expected;
  } cases[] = {
      {"name only", "name: P\n", "P singleton=- components=0 protocol= agent="},
      {"empty list values", "name: P\ncomponents:\nprotocol_metrics:\nagent_metrics:\n",
       "P singleton=- components=0 protocol= agent="},
      {"null singleton", "name: P\nsingleton: ~\n", "P singleton=- components=0 protocol= agent="},
      {"quoted null singleton", "name: P\nsingleton: \"null\"\n", "P singleton=null components=0 protocol= agent="},
      {"address singleton", "name: P\nsingleton: \"0x00000000000000000000000000000000000000aB\"\n",
       "P singleton=0x00000000000000000000000000000000000000aB components=0 protocol= agent="},
      {"list given as null", "name: P\nprotocol_metrics: ~\n",
       "invalid type: unit value, expected a sequence"},
      {"extra keys", "name: P\nextra: 1\nprotocol_metrics:\n  - symbol: a\n    description: x\n    parameters:\n      - name: t\n        type: Token\n",
       "P singleton=- components=0 protocol=a(-,t:Token) agent="},
      {"parameter flags", "name: P\nagent_metrics:\n  - symbol: a\n    name: A\n    parameters:\n      - {name: t, type: \"Option<Token>\", optional_name: true}\n",
       "P singleton=- components=0 protocol= agent=a(A,t:Option<Token>:pos)"},
      {"missing name", "components: []\n", "missing field `name`"},
      {"metric without symbol", "name: P\nprotocol_metrics:\n  - name: A\n", "missing field `symbol`"},
      {"parameter without type", "name: P\nprotocol_metrics:\n  - symbol: a\n    parameters:\n      - name: t\n",
       "missing field `type`"},
      {"lower-case kind", "name: P\nprotocol_metrics:\n  - symbol: a\n    parameters:\n      - {name: t, type: token}\n",
       "unknown variant `token`, expected one of `Token`, `Option<Token>`, `TokenPair`, `Option<TokenPair>`, "
       "`Identifier`, `Option<Identifier>`, `IdentifierOrAddress`, `Option<IdentifierOrAddress>`, `Address`, "
       "`Option<Address>`, `String`, `Option<String>`"},
      {"unknown component", "name: P\ncomponents: [\"Whitelist<Pair>\"]\n",
       "unknown variant `Whitelist<Pair>`, expected `Whitelist<Token>`"},
      {"symbol with a blank", "name: P\nprotocol_metrics:\n  - symbol: two words\n",
       "\"two words\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/"},
      {"same symbol on both sides", "name: P\nprotocol_metrics:\n  - symbol: a\nagent_metrics:\n  - symbol: a\n",
       "P singleton=- components=0 protocol=a(-) agent=a(-)"},
      {"repeated agent symbol", "name: P\nagent_metrics:\n  - symbol: liquidity\n  - symbol: liquidity\n",
       "Encounter metric symbol `liquidity` multiple times, should be unique"},
      {"repeats on both sides", "name: P\nprotocol_metrics:\n  - symbol: p\n  - symbol: p\nagent_metrics:\n  - symbol: a\n  - symbol: a\n",
       "Encounter metric symbol `p` multiple times, should be unique"},
      {"two documents", "name: P\n---\nname: Q\n", "deserializing from YAML containing more than one document is not supported"},
      {"no document", "", "EOF while parsing a value"},
      {"empty document", "---\n", "missing field `name`"},
  };
  // The label is printed on a mismatch because the multi-line YAML would be hard to read in the
  // test output.
  for (const auto& c : cases) EXPECT_EQ(summary(protocol_config_from_yaml(c.yaml)), c.expected) << c.what;
}

// Structs may also be given as arrays, in a fixed member order: name, singleton, components,
// protocol metrics, agent metrics for a configuration, and name, doc, symbol, parameters for a
// metric. Trailing members with a default may be left out, so ["P"] is complete, while [] and the
// metric ["A"] are too short. Reordering the members would change what such arrays mean.
TEST(MetricNameConfig, JsonDocuments) {
  struct Case {
    const char* json;
    // Errors carry a position that points at the last character read. In {"name":"P","name":"Q"}
    // the second key ends at column 18, and in the trailing text case the stray x stands at column
    // 14.
    std::string expected;
  } cases[] = {
      {R"({"name":"P"})", "P singleton=- components=0 protocol= agent="},
      {R"(["P"])", "P singleton=- components=0 protocol= agent="},
      {R"(["P",null,["Whitelist<Token>"],[["Spot","doc","s",[["t",{"Token":null}]]]]])",
       "P singleton=- components=1 protocol=s(Spot,t:Token) agent="},
      {R"([])", "invalid length 0, expected struct ProtocolParserConfigUnchecked with 5 elements at line 1 column 2"},
      {R"({"name":"P","protocol_metrics":[["A"]]})",
       "invalid length 1, expected struct ProtocolParserFieldConfig with 4 elements at line 1 column 37"},
      {R"({"name":"P","protocol_metrics":[{"symbol":"a","parameters":[["t"]]}]})",
       "invalid length 1, expected struct ProtocolParserFieldParameterConfig with 3 elements at line 1 column 65"},
      {R"({"name":"P","agent_metrics":null})", "invalid type: unit value, expected a sequence at line 1 column 32"},
      {R"({"name":"P","name":"Q"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"P"} x)", "trailing characters at line 1 column 14"},
  };
  // Here the document is short enough to serve as its own label.
  for (const auto& c : cases) EXPECT_EQ(summary(protocol_config_from_json(c.json)), c.expected) << c.json;
}

// Registration fails on a reserved word, on component values of the wrong shape or on a name that
// is no identifier. The reserved check looks at the name that will really be registered: with
// singleton `lender` the otherwise reserved `common` passes, and with singleton `all` the harmless
// `pool` is refused. The check is case-sensitive, so `Common` is accepted.
TEST(MetricNameConfig, RegistrationNamesComponentsAndReservedWords) {
  // One component is declared, so the first parameter value is its token list. A second value such
  // as ["B"] has no component to go to and is ignored.
  const char* const yaml = "name: UniswapV3\ncomponents: [\"Whitelist<Token>\"]\nprotocol_metrics:\n  - symbol: fee\n"
                           "    parameters:\n      - {name: token, type: Token, optional_name: true}\n";
  struct Case {
    const char* what;
    // Null leaves the key out altogether, so the name passed to registration is used.
    const char* singleton;  // prepended when set
    const char* name;
    // JSON array with one element per component; the element for the whitelist is itself an array
    // of symbols.
    const char* params;
    std::string expected;  // "ok <registered name> <whitelist>" or the error with its causes
  } cases[] = {
      {"reserved name", nullptr, "variables", "[]", "Cannot add UniswapV3 protocol with reserved word 'variables'"},
      {"reserved singleton", "all", "pool", "[]", "Cannot add UniswapV3 protocol with reserved word 'all'"},
      {"singleton wins", "lender", "common", R"([["A"]])", "ok lender A,"},
      {"not reserved when cased", nullptr, "Common", R"([["A"]])", "ok Common A,"},
      {"repeats dropped", nullptr, "pool", R"([["USDC","WETH","USDC"]])", "ok pool USDC,WETH,"},
      {"no values: no components", nullptr, "pool", "[]", "ok pool -"},
      {"extra values ignored", nullptr, "pool", R"([["A"],["B"]])", "ok pool A,"},
      {"value not an array", nullptr, "pool", R"(["USDC"])",
       "Expected Token array: invalid type: string \"USDC\", expected a sequence"},
      {"element not a string", nullptr, "pool", R"([[1]])",
       "Expected Token array: invalid type: integer `1`, expected a string"},
      {"element not a symbol", nullptr, "pool", R"([["A/B"]])",
       "Expected Token array: \"A/B\" does not match pattern /^[^/]+$/"},
      {"name not an identifier", nullptr, "1pool", "[]",
       "\"1pool\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ (the name of a protocol)"},
  };
  for (const auto& c : cases) {
    // Each case gets a new registry, since several of them register the name `pool` and a shared
    // one would refuse the second as already existing.
    SimulatorRegistry r = SimulatorRegistry::with_defaults();
    // The singleton line can simply go in front because the order of top-level YAML keys does not
    // matter.
    std::string text = c.singleton ? std::string("singleton: ") + c.singleton + "\n" + yaml : yaml;
    auto config = protocol_config_from_yaml(text);
    // The document itself must read without error in each case, so the failures in the table can
    // only come from registration.
    ASSERT_TRUE(config.ok()) << config.error().message;
    auto added = add_protocol_field_parser(r, std::move(config).value(), c.name, params_of(c.params));
    std::string got;
    if (!added.ok()) {
      // The full chain is needed, as the top message "Expected Token array" alone would not tell
      // the three malformed values apart.
      got = added.error().chain_text();
    } else {
      const auto& entries = r.parsers().entries();
      // Default entries are already present, so the new protocol is looked up as the last entry;
      // this relies on registration appending.
      const auto& last = entries.back();
      const auto* parser = last.value.protocol->as<ConfigFieldParser>();
      const auto* agent = last.value.agent->as<ConfigFieldParser>();
      got = "ok " + std::string(last.key.as_str()) + " ";
      // With no values given there is no whitelist object, which is different from an empty list
      // and prints as "-".
      if (parser->whitelist() == nullptr) {
        got += "-";
      } else {
        // Symbols are printed in stored order, so the test also fixes that repeats keep their
        // first position: USDC, WETH, USDC gives "USDC,WETH,".
        for (const auto& s : parser->whitelist()->symbols()) got += std::string(s.as_str()) + ",";
        // The whitelist has to be the same on the protocol and the agent side, or a token would be
        // accepted in one kind of key and refused in the other.
        EXPECT_TRUE(*agent->whitelist() == *parser->whitelist());
      }
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// The configurations are flattened to tab-separated rows and compared with the table as one text,
// so order, names, docs and parameter flags all count. A change to a built-in configuration needs
// the same change in the table.
TEST(MetricNameConfig, BuiltInConfigurationsReadToTheirTables) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/fields/builtin_metric_names.tsv");
  std::string expected, line;
  while (std::getline(in, line)) {
    // Comment and blank lines are dropped, and the newline that getline removed is put back to
    // match the rows built below.
    if (!line.empty() && line[0] != '#') expected += line + "\n";
  }
  std::string got;
  // The table has to list the metrics in this order: Uniswap before Compound, and protocol metrics
  // before agent metrics within each.
  for (std::string_view text : {uniswap_v3_metric_config_text(), compound_v2_metric_config_text()}) {
    auto config = protocol_config_from_yaml(text);
    ASSERT_TRUE(config.ok()) << config.error().message;
    const auto& c = config.value().config();
    ASSERT_EQ(c.components.size(), 1u);
    EXPECT_EQ(c.singleton.has_value(), c.name.as_str() == "CompoundV2");
    if (c.singleton) {
      EXPECT_EQ(c.singleton->as_str(), "compound_v2");
    }
    // Pointers to the two lists are used so that the row can tell its section by comparing
    // addresses.
    for (const auto* list : {&c.protocol_metrics, &c.agent_metrics}) {
      for (const auto& m : *list) {
        // Name and doc are optional in general but are read here without a check, so each built-in
        // metric must have both.
        got += std::string(c.name.as_str()) + "\t" + (list == &c.protocol_metrics ? "protocol_metrics" : "agent_metrics") +
               "\t" + std::string(m.symbol.as_str()) + "\t" + std::string(m.name->as_str()) + "\t" +
               std::string(m.doc->as_str()) + "\t";
        for (std::size_t i = 0; i < m.parameters.size(); ++i) {
          const auto& p = m.parameters[i];
          // Parameters share one column, joined by ";", with ":positional" added to those that may
          // be given without their name.
          got.append(i ? ";" : "").append(p.name.as_str()).append(":").append(stored_name(p.type));
          got.append(p.optional_name ? ":positional" : "");
        }
        got += "\n";
      }
    }
  }
  EXPECT_EQ(got, expected);
}

// One registry is used throughout, so the order matters: the agent and the pools must exist before
// keys naming them are resolved.
TEST(MetricNameConfig, BuiltInLoadsRegisterTheirProtocols) {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  ASSERT_TRUE(r.add_agent("alice").ok());
  ASSERT_TRUE(add_uniswap_v3_protocol(r, "pool_a", "USDC", "WETH").ok());
  // The same configuration is loaded again under another name with its own tokens. That is why
  // USDC is accepted for pool_a and refused for pool_b.
  ASSERT_TRUE(add_uniswap_v3_protocol(r, "pool_b", "DAI", "WETH").ok());
  // The key is given with a bare value and printed with the parameter's name, which is the full
  // form.
  EXPECT_EQ(test::outcome(r, "pool_a.total_fees:{\"USDC\"}"), "ok: pool_a.total_fees:{token=\"USDC\"}");
  EXPECT_EQ(test::outcome(r, "pool_b.total_fees:{\"USDC\"}"), "Error parsing field: Symbol USDC is not allowed here");
  // "liquidity" names a protocol metric and an agent metric.
  const auto protocol_side = test::resolve(r, "pool_a.liquidity").value();
  // The agent prefix alone decides which of the two metrics is meant. The field holds one option
  // entry even though the key names no parameter.
  const auto agent_side = test::resolve(r, "alice.pool_a.liquidity").value();
  EXPECT_EQ(protocol_side.field().as<ConfigField>()->index, 1u);
  EXPECT_EQ(agent_side.field().as<ConfigField>()->options.size(), 1u);

  ASSERT_TRUE(add_compound_v2_protocol(r, {"USDC", "DAI"}).ok());
  // No name is passed for this protocol, as its singleton fixes it to compound_v2. A second load
  // therefore collides even with a different token list.
  auto twice = add_compound_v2_protocol(r, {"WETH"});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "Protocol already exists compound_v2");
  EXPECT_EQ(test::outcome(r, "alice.compound_v2.current_debt:{\"DAI\"}"), "ok: alice.compound_v2.current_debt:{token=\"DAI\"}");
  auto reserved = add_uniswap_v3_protocol(r, "common", "A", "B");
  EXPECT_EQ(reserved.error().message(), "Cannot add UniswapV3 protocol with reserved word 'common'");

  // The context text comes from the caller, not from the document: it speaks of compound_v2
  // although the configuration is called X. The parse error follows it as the cause.
  auto broken = load_protocol_metric_config(r, "name: X\nagent_metrics:\n  - symbol: a\n  - symbol: a\n",
                                            "Failed to parse compound_v2 metric name config", "x", {});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().chain_text(),
            "Failed to parse compound_v2 metric name config: Encounter metric symbol `a` multiple times, should be unique");
}
