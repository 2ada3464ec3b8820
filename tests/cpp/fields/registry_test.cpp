// Resolving composed metric names through the default registry, adding
// agents and protocols, extending the built-in whitelists, and printing keys
// back.
#include <gtest/gtest.h>

#include "fields/builtin_parsers.hpp"
#include "fields/registry.hpp"
#include "fields_test_support.hpp"

using namespace dva;
using namespace dva::fields;
using dva::fields::test::outcome;
using dva::fields::test::resolve;

namespace {

// Gives the tests a default registry with one agent and two allowed tokens, WETH at position 0 and
// USDC at position 1. The checks are EXPECT and not ASSERT because googletest's ASSERT macros
// return without a value and so compile only in functions returning void; a failed step is
// therefore reported, but the registry is still returned.
SimulatorRegistry registry_with_alice() {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  EXPECT_TRUE(r.add_agent("alice").ok());
  EXPECT_TRUE(r.extend_token_whitelists(std::vector<std::string>{"WETH", "USDC"}).ok());
  return r;
}

}  // namespace

// The number of parts picks the parser: one part goes to the base parser, two to the protocol side
// of the named protocol, three to the agent side, and four are refused as an identifier. That is
// why market_spot resolves under "common" but not under "alice.common", and total_fees under
// "alice.all" but not under "all". An option given by position prints back by name, so {"WETH"}
// comes back as {token="WETH"}.
TEST(SimulatorRegistry, ResolvesNamesByTheirNumberOfParts) {
  const SimulatorRegistry r = registry_with_alice();
  struct Case {
    const char* name;
    // Holds the outer context of an error, not its whole chain. The DAI/USDC row therefore ends at
    // "Error in option pair:" with no word of the refused symbol; a cause is seen only through
    // chain_text(), as in the next test.
    std::string expected;
  } cases[] = {
      {"current_time", "ok: current_time"},
      {"last_update", "ok: last_update"},
      {"block", "Error parsing field: Unknown field block"},
      {"current_time:{x=\"1\"}", "Error parsing field: Unknown named parameter x: 1"},
      {"current_time:{\"1\"}", "Error parsing field: Unknown positional parameter 0: 1"},
      {"common.market_spot:{pair=\"WETH/USDC\"}", "ok: common.market_spot:{pair=\"WETH/USDC\"}"},
      {"common.market_spot:{\"USDC/WETH\"}", "ok: common.market_spot:{pair=\"USDC/WETH\"}"},
      {"common.market_spot", "Error parsing field: Missing named positional parameter pair(0)"},
      {"common.market_spot:{\"WETH/USDC\", pair=\"USDC/WETH\"}",
       "Error parsing field: Duplicate parameter pair: USDC/WETH and WETH/USDC at position 0"},
      {"common.market_spot:{\"WETH/USDC\", \"x\"}", "Error parsing field: Unknown positional parameter 1: x"},
      {"common.market_spot:{\"WETH/USDC\", z=\"1\"}", "Error parsing field: Unknown named parameter z: 1"},
      {"common.market_spot:{\"DAI/USDC\"}", "Error parsing field: Error in option pair:"},
      {"alice.all.total_fees", "ok: alice.all.total_fees"},
      {"alice.all.pnl", "ok: alice.all.pnl"},
      {"alice.all.total_holding", "ok: alice.all.total_holding"},
      {"alice.all.net_position", "ok: alice.all.net_position"},
      {"alice.all.pnl:{\"x\"}", "Error parsing field: Unknown positional parameter 0: x"},
      {"alice.all.wallet_holdings:{token=\"USDC\"}", "ok: alice.all.wallet_holdings:{token=\"USDC\"}"},
      {"alice.all.wallet_holdings:{\"WETH\"}", "ok: alice.all.wallet_holdings:{token=\"WETH\"}"},
      {"alice.all.wallet_holdings", "Error parsing field: Missing named positional parameter token(0)"},
      {"alice.all.anything_else", "Error parsing field: Unknown field anything_else"},
      {"bob.all.total_fees", "Unknown agent bob"},
      {"alice.nowhere.total_fees", "Unknown protocol nowhere"},
      {"alice.common.market_spot", "Error parsing field: Unknown field market_spot"},
      {"all.total_fees", "Error parsing field: Unknown field total_fees"},
      {"nowhere.total_fees", "Unknown protocol nowhere"},
      {"a.b.c.d", "Invalid identifier a.b.c.d"},
      {"alice.variables.x", "Error parsing field: Agent alice doesn't possess variable x"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(outcome(r, c.name), c.expected) << c.name;
}

// Calls parse_field directly instead of going through outcome(), since the error object itself is
// needed to read the causes beneath the top context.
TEST(SimulatorRegistry, AWhitelistFailureKeepsItsCauseUnderTheOptionContext) {
  const SimulatorRegistry r = registry_with_alice();
  auto id = parse_composed_identifier("alice.all.wallet_holdings:{token=\"DAI\"}");
  ASSERT_TRUE(id.ok());
  auto f = r.parse_field(id.value());
  ASSERT_FALSE(f.ok());
  // The doubled colon is expected: the context text already ends in a colon ("Error in option
  // token:") and the chain puts ": " between its links. Trimming either one changes this text.
  EXPECT_EQ(f.error().into_error().chain_text(),
            "Error parsing field: Error in option token:: Symbol DAI is not allowed here");
}

// Agents and protocols are kept as separate sets of names, each refusing a second entry. An agent
// may thus be called "common" although a protocol of that name is registered by default.
TEST(SimulatorRegistry, AddsAgentsAndProtocolsOnceEach) {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  // Built ahead of the table because its whitelist has to be filled before ownership passes to the
  // registry. A takes position 0 and B position 1, which lets the pair A/B resolve under the
  // address protocol at the end of the test.
  auto pair_parser = std::make_unique<CommonFieldParser>();
  pair_parser->whitelist.extend({TokenSymbol::literal("A"), TokenSymbol::literal("B")});
  struct Case {
    const char* what;
    Result<void, RegistryAddError> got;
    std::string expected;
  };
  Case cases[] = {
      {"agent", r.add_agent("alice"), "ok"},
      {"agent twice", r.add_agent("alice"), "Agent already exists alice"},
      {"agent named common", r.add_agent("common"), "ok"},
      {"agent not an identifier", r.add_agent("1x"),
       "\"1x\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ (the name of an agent)"},
      {"protocol not an identifier", r.add_protocol("a\x1b-b", std::make_unique<EmptyFieldParser>(),
                                                    std::make_unique<EmptyFieldParser>()),
       "\"a\\u{1b}-b\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ (the name of a protocol)"},
      {"protocol all again",
       r.add_protocol("all", std::make_unique<EmptyFieldParser>(), std::make_unique<EmptyFieldParser>()),
       "Protocol already exists all"},
      {"protocol by address",
       r.add_protocol("0x00000000000000000000000000000000000000aB", std::move(pair_parser),
                      std::make_unique<EmptyFieldParser>()),
       "ok"},
      {"same address in another case",
       r.add_protocol("0x00000000000000000000000000000000000000Ab", std::make_unique<EmptyFieldParser>(),
                      std::make_unique<EmptyFieldParser>()),
       "Protocol already exists 0x00000000000000000000000000000000000000Ab"},
  };
  // The results were stored when the table was built, so this loop only compares them and changes
  // nothing in the registry.
  for (auto& c : cases) EXPECT_EQ(c.got.ok() ? "ok" : c.got.error().message(), c.expected) << c.what;
  ASSERT_TRUE(r.extend_token_whitelists(std::vector<std::string>{"A", "B"}).ok());
  // An agent named like a protocol: the position in the name decides.
  EXPECT_EQ(outcome(r, "common.common.market_spot"), "Error parsing field: Unknown field market_spot");
  // The first of three parts is looked up among the agents and the second among the protocols, so
  // this reaches the agent side of "all" on behalf of the agent called common.
  EXPECT_EQ(outcome(r, "common.all.pnl"), "ok: common.all.pnl");
  // An address key is found whatever the case of its digits and prints as registered.
  EXPECT_EQ(outcome(r, "0x00000000000000000000000000000000000000AB.market_spot:{\"A/B\"}"),
            "ok: 0x00000000000000000000000000000000000000aB.market_spot:{pair=\"A/B\"}");
}

// Positions must stay put because resolved keys refer to tokens by position. A later extension may
// add at the end but must not reorder or remove symbols.
TEST(SimulatorRegistry, ExtendsTheFirstBuiltInWhitelistsKeepingPositions) {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  ASSERT_TRUE(r.add_agent("alice").ok());
  // With the defaults alone the whitelists are empty, so every token is refused until the first
  // extension.
  EXPECT_EQ(outcome(r, "alice.all.wallet_holdings:{\"B\"}"),
            "Error parsing field: Error in option token:");
  // The repeated A is dropped, leaving A=0 and B=1. The next call skips the known B and puts C at
  // 2, so five symbols given make three entries.
  ASSERT_TRUE(r.extend_token_whitelists(std::vector<std::string>{"A", "B", "A"}).ok());
  ASSERT_TRUE(r.extend_token_whitelists(std::vector<std::string>{"B", "C"}).ok());
  // These pointers refer to parsers owned by r. They are read again after the refused extension
  // below, so they must stay valid across it.
  const auto* agents = r.find_parser<AgentAnyProtocolFieldParser>();
  const auto* common = r.find_parser<CommonFieldParser>();
  ASSERT_NE(agents, nullptr);
  ASSERT_NE(common, nullptr);
  // One extension call feeds both parsers, so the agent-side and the protocol-side whitelist must
  // agree in symbols and order.
  for (const Whitelist* w : {&agents->whitelist, &common->whitelist}) {
    ASSERT_EQ(w->size(), 3u);
    EXPECT_EQ(w->symbols()[0].as_str(), "A");
    EXPECT_EQ(w->symbols()[1].as_str(), "B");
    EXPECT_EQ(w->symbols()[2].as_str(), "C");
  }
  // D is acceptable and stands before the bad X/Y, yet the size is still 3 afterwards: symbols are
  // checked before the whitelist is touched. The message gives the place in the input, tokens[1],
  // counted from zero.
  auto bad = r.extend_token_whitelists(std::vector<std::string>{"D", "X/Y"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "\"X/Y\" does not match pattern /^[^/]+$/ (tokens[1], a token symbol the metrics may name)");
  EXPECT_EQ(agents->whitelist.size(), 3u);

  // A registry made without with_defaults() has neither built-in parser, and the agent-side one is
  // reported first.
  SimulatorRegistry bare;
  auto missing = bare.extend_token_whitelists(std::vector<std::string>{"A"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "AgentAnyProtocolFieldParser cannot be missing, big bug happened");
  // add_protocol takes the protocol-side parser before the agent-side one, the reverse of the
  // order in the debug text and the stored form. Swapping the two would compile just as well, as
  // both are parsers.
  ASSERT_TRUE(bare.add_protocol("x", std::make_unique<EmptyFieldParser>(), std::make_unique<AgentAnyProtocolFieldParser>()).ok());
  missing = bare.extend_token_whitelists(std::vector<std::string>{"A"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "CommonFieldParser cannot be missing, big bug happened");
  // The agent whitelist already holds A although the call failed, because it is extended before
  // the common parser is looked for. Unlike a bad symbol, a missing parser does not leave
  // everything as it was.
  EXPECT_EQ(bare.find_parser<AgentAnyProtocolFieldParser>()->whitelist.size(), 1u);
}

TEST(SimulatorRegistry, AgentVariablesResolveOnceTheAgentHasThem) {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  ASSERT_TRUE(r.add_agent("alice").ok());
  EXPECT_EQ(outcome(r, "alice.variables.x"), "Error parsing field: Agent alice doesn't possess variable x");
  // Naming x twice in one call is accepted, unlike adding an agent twice, which is an error.
  ASSERT_TRUE(r.add_agent_variables("alice", {"x", "y", "x"}).ok());
  EXPECT_EQ(outcome(r, "alice.variables.x"), "ok: alice.variables.x");
  // A variable takes no options, so even a known variable is refused when one is given.
  EXPECT_EQ(outcome(r, "alice.variables.x:{a=\"1\"}"), "Error parsing field: Unknown named parameter a: 1");
  EXPECT_EQ(outcome(r, "alice.variables.z"), "Error parsing field: Agent alice doesn't possess variable z");
  // The variables parser registered under another name refuses every name.
  ASSERT_TRUE(r.add_protocol("vars", std::make_unique<EmptyFieldParser>(), std::make_unique<AgentVariableParser>()).ok());
  EXPECT_EQ(outcome(r, "alice.vars.x"),
            "Error parsing field: Agent variable parser only supports three-part identifiers: <agent>.variables.<name>");
}

// A registry copy must be deep. If both shared one parser object, extending the copy would also
// show one symbol in the original instead of zero.
TEST(SimulatorRegistry, CopiesOwnTheirParsers) {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  SimulatorRegistry copy = r;
  ASSERT_TRUE(copy.extend_token_whitelists(std::vector<std::string>{"A"}).ok());
  EXPECT_EQ(r.find_parser<CommonFieldParser>()->whitelist.size(), 0u);
  EXPECT_EQ(copy.find_parser<CommonFieldParser>()->whitelist.size(), 1u);
}

// Pins the whole text, including the order of the entries: all, variables, common, which is not
// alphabetical. The single A appears twice, once in each whitelist that the extension reaches.
TEST(SimulatorRegistry, DebugTextNamesEveryParserWithItsFields) {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  ASSERT_TRUE(r.add_agent("bob").ok());
  ASSERT_TRUE(r.extend_token_whitelists(std::vector<std::string>{"A"}).ok());
  EXPECT_EQ(r.debug(),
            "SimulatorRegistry { base_parser: GlobalFieldParser, agents: {Identifier(ArcStr(\"bob\"))}, parsers: {"
            "Identifier(Identifier(ArcStr(\"all\"))): ProtocolRegistryEntry { agent: AgentAnyProtocolFieldParser { "
            "whitelist: Whitelist([TokenSymbol(ArcStr(\"A\"))]) }, protocol: EmptyFieldParser }, "
            "Identifier(Identifier(ArcStr(\"variables\"))): ProtocolRegistryEntry { agent: AgentVariableParser { "
            "variables: {} }, protocol: EmptyFieldParser }, "
            "Identifier(Identifier(ArcStr(\"common\"))): ProtocolRegistryEntry { agent: EmptyFieldParser, protocol: "
            "CommonFieldParser { whitelist: Whitelist([TokenSymbol(ArcStr(\"A\"))]) } }} }");
}
