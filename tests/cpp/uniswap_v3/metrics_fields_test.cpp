// The pool's metric names: both parsers against one table of written names
// (each parsed and printed back, or refused with its exact text), the stored
// forms of the fields and parsers, and equality and hashing of the keys they
// make.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/composed_identifier.hpp"
#include "fields/registry.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/metrics/metric_fields.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace dva::uv3 {
namespace metrics_fields_test {

using fields::DynField;
using fields::SimulationField;
using fields::Whitelist;
using fields::WhitelistIndex;

// Runs written names and stored values through the two pool parsers and compares the results with
// literal expected text. The two-token whitelist built here goes to both parsers, and fields refer
// to a token by its index in such a list, so valid indices are 0 and 1. The naming table goes
// through registry() and outcome(), which parse a name and print it back. The storage and key
// tests skip names and build fields directly from a variant, an optional token index and an
// optional position label. The storage tests call register_pool_types() before they write or read
// anything.
Whitelist pool_whitelist() { return Whitelist({TokenSymbol::literal("USDC"), TokenSymbol::literal("WETH")}); }

// Registers the two names that the table in the parsing test relies on, "alice" as an agent and
// "pool" as a protocol with its pair of parsers. The pool parser goes in first and the agent
// parser second, and outcome() reads them back as entry.protocol and entry.agent. The checks are
// EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and cannot be
// used in a function that returns one.
fields::SimulatorRegistry registry() {
  fields::SimulatorRegistry r = fields::SimulatorRegistry::with_defaults();
  EXPECT_TRUE(r.add_agent("alice").ok());
  EXPECT_TRUE(r.add_protocol("pool", std::make_unique<UniswapV3Parser>(pool_whitelist()),
                             std::make_unique<AgentUniswapV3Parser>(pool_whitelist()))
                  .ok());
  return r;
}

// "ok: <the name printed back>", or the parser's error with its causes.
std::string outcome(const fields::SimulatorRegistry& r, const std::string& name) {
  // A name that fails here never reaches a parser, so the fixed text keeps a typing mistake in the
  // table apart from a refusal by the parser under test.
  auto id = parse_composed_identifier(name);
  if (!id.ok()) return "not a composed name";
  const auto& entry = *r.get_protocol("pool").value().second;
  // Three components mean agent, protocol and field, as in "alice.pool.liquidity", and go to the
  // agent parser. Other names, such as "pool.dex_spot", go to the pool parser. The last component
  // is the field name in both cases.
  const fields::FieldParser& parser = id.value().components.size() == 3 ? *entry.agent : *entry.protocol;
  // The parser is called directly first so that its own error chain can be compared word for word.
  // The registry then parses the same name again, which shows that it accepts what the parser
  // accepts and yields a key it can print.
  auto f = parser.parse_field(id.value().components.back(), id.value());
  if (!f.ok()) return f.error().chain_text();
  auto key = r.parse_field(id.value());
  if (!key.ok()) return "registry refused a parsed name";
  auto text = r.field_to_string(key.value());
  return text.ok() ? "ok: " + text.value() : text.error().chain_text();
}

// Printing gives one canonical form: a positional token comes back named, so {"USDC"} prints as
// {token="USDC"}, and position is printed before token. When a name is written twice the last
// value wins, but a token given both by position and by name is refused even if the two values are
// equal.
TEST(UniswapV3Parsers, ParseTheWrittenNamesInOrderOfChecksAndPrintThemBack) {
  const fields::SimulatorRegistry r = registry();
  // Several entries break more than one rule and so pin down which error is reported. With {x="1",
  // a="2"} the error names a, although x is written first, and {zeta="a", alpha="b"} likewise
  // reports alpha. The doubled colon in "Error in option token:: Symbol" is the colon that ends
  // the outer message followed by the one that joins it to its cause.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      // pool metrics
      {"pool.dex_spot", "ok: pool.dex_spot"},
      {"pool.current_tick", "ok: pool.current_tick"},
      {"pool.total_volume:{\"USDC\"}", "ok: pool.total_volume:{token=\"USDC\"}"},
      {"pool.total_volume:{token=\"WETH\"}", "ok: pool.total_volume:{token=\"WETH\"}"},
      {"pool.total_holdings:{token=\"USDC\", token=\"WETH\"}", "ok: pool.total_holdings:{token=\"WETH\"}"},
      {"pool.total_fees", "ok: pool.total_fees"},
      {"pool.total_fees:{\"WETH\"}", "ok: pool.total_fees:{token=\"WETH\"}"},
      {"pool.total_volume:{\"USDC\", token=\"WETH\"}", "Duplicate parameter token: WETH and USDC at position 0"},
      {"pool.total_volume", "Missing named positional parameter token(0)"},
      {"pool.total_holdings", "Missing named positional parameter token(0)"},
      {"pool.dex_spot:{x=\"1\", a=\"2\"}", "Unknown named parameter a: 2"},
      {"pool.liquidity:{\"1\"}", "Unknown positional parameter 0: 1"},
      {"pool.total_volume:{\"WETH\", \"USDC\"}", "Unknown positional parameter 1: USDC"},
      {"pool.total_volume:{\"DAI\"}", "Error in option token:: Symbol DAI is not allowed here"},
      {"pool.total_volume:{\"usdc\"}", "Error in option token:: Symbol usdc is not allowed here"},
      {"pool.Total_fees", "Unknown field Total_fees"},
      // agent metrics
      {"alice.pool.token_amount:{\"USDC\"}", "ok: alice.pool.token_amount:{token=\"USDC\"}"},
      {"alice.pool.token_amount:{token=\"USDC\"}", "ok: alice.pool.token_amount:{token=\"USDC\"}"},
      {"alice.pool.token_amount:{\"WETH\", position=\"p1\"}",
       "ok: alice.pool.token_amount:{position=\"p1\", token=\"WETH\"}"},
      {"alice.pool.token_amount:{\"USDC\", token=\"USDC\"}", "Duplicate parameter token: USDC and USDC at position 0"},
      {"alice.pool.token_amount", "Missing named positional parameter token(0)"},
      {"alice.pool.token_amount:{\"USDC\", \"lp1\"}", "Unknown positional parameter 1: lp1"},
      {"alice.pool.fees_collected", "ok: alice.pool.fees_collected"},
      {"alice.pool.fees_not_collected:{\"WETH\"}", "ok: alice.pool.fees_not_collected:{token=\"WETH\"}"},
      {"alice.pool.active_liquidity", "ok: alice.pool.active_liquidity"},
      {"alice.pool.liquidity", "Missing named parameter position"},
      {"alice.pool.liquidity:{\"lp1\"}", "Missing named parameter position"},  // the position check comes first
      {"alice.pool.liquidity:{position=\"lp1\"}", "ok: alice.pool.liquidity:{position=\"lp1\"}"},
      {"alice.pool.lower_bound_price:{position=\"a\", position=\"b\"}",
       "ok: alice.pool.lower_bound_price:{position=\"b\"}"},
      {"alice.pool.net_position:{position=\"\"}", "ok: alice.pool.net_position:{position=\"\"}"},
      {"alice.pool.net_position:{\"lp1\"}", "Unknown positional parameter 0: lp1"},
      {"alice.pool.total_fees:{zeta=\"a\", alpha=\"b\"}", "Unknown named parameter alpha: b"},
      {"alice.pool.net_position:{token=\"USDC\"}", "Unknown named parameter token: USDC"},
      {"alice.pool.Liquidity:{position=\"a\"}", "Unknown field Liquidity"},
      {"alice.pool.fees_collected:{\"Weth\"}", "Error in option token:: Symbol Weth is not allowed here"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(r, c.name), c.expected) << c.name;

  // Exact symbols only: a trailing blank is another symbol.
  const ComposedIdentifier none;
  EXPECT_EQ(UniswapV3Parser(pool_whitelist()).parse_field("total_fees ", none).error().message(),
            "Unknown field total_fees ");
  // An empty field name is refused like any other unknown one, and the message then ends in the
  // blank before the missing name.
  EXPECT_EQ(AgentUniswapV3Parser(pool_whitelist()).parse_field("", none).error().message(), "Unknown field ");
}

// "A/B" is accepted as a parameter value by the name parser, so the failure comes later, when the
// field parser turns the value into a token. The test checks the outer message and that a cause is
// attached, and leaves the wording of the cause open.
TEST(UniswapV3Parsers, ATokenThatIsNoSymbolFailsUnderTheOptionContext) {
  auto id = parse_composed_identifier("pool.total_volume:{\"A/B\"}");
  ASSERT_TRUE(id.ok());
  auto f = UniswapV3Parser(pool_whitelist()).parse_field("total_volume", id.value());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "Error in option token:");
  EXPECT_TRUE(f.error().has_source());
}

// A DynField can hold either field type, so handing a parser the wrong one compiles and has to be
// caught at run time. Both directions are tried, with fields that carry no token or label, so the
// type alone causes the refusal.
TEST(UniswapV3Parsers, RefuseToPrintAFieldOfAnotherParser) {
  std::string out;
  const DynField agent = DynField::make(FieldAgentUniswapV3{FieldAgentUniswapV3::Variant::NetPosition, {}, {}});
  const DynField pool = DynField::make(FieldUniswapV3{FieldUniswapV3::Variant::DexSpot, {}});
  EXPECT_EQ(UniswapV3Parser(pool_whitelist()).write_field(out, agent).error().message(),
            "Parser was switched during runtime");
  EXPECT_EQ(AgentUniswapV3Parser(pool_whitelist()).write_field(out, pool).error().message(),
            "Parser was switched during runtime");
}

TEST(UniswapV3Parsers, RefuseToPrintATokenIndexBeyondTheirWhitelist) {
  // A stored field may carry any index; printing it fails instead of
  // stopping the program.
  std::string out;
  const DynField pool = DynField::make(FieldUniswapV3{FieldUniswapV3::Variant::TotalVolume, WhitelistIndex{5}});
  // Index 2 is the first one past a list of two tokens, so this case tests the exact boundary,
  // while index 5 above lies well beyond it.
  const DynField agent =
      DynField::make(FieldAgentUniswapV3{FieldAgentUniswapV3::Variant::TokenAmount, WhitelistIndex{2}, {}});
  auto p = UniswapV3Parser(pool_whitelist()).write_field(out, pool);
  auto a = AgentUniswapV3Parser(pool_whitelist()).write_field(out, agent);
  // These must be ASSERT, since the lines below read error(), which is there to be read only after
  // a failure.
  ASSERT_FALSE(p.ok());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(p.error().message(), "whitelist index 5 out of range");
  EXPECT_EQ(a.error().message(), "whitelist index 2 out of range");
}

TEST(UniswapV3Fields, StoredFormsReadBackByNameOrIndex) {
  // Called in both storage tests, so it has to tolerate a second call when they run in one
  // process.
  register_pool_types();
  using PV = FieldUniswapV3::Variant;
  using AV = FieldAgentUniswapV3::Variant;
  const WhitelistIndex t0{0};
  // A variant without parameters is stored as a bare string, one with parameters as an object
  // under its name. An absent token or position is written as null and not left out, as the
  // TotalFees and TokenAmount entries show. A token is stored as its index and not its symbol, so
  // a stored field needs the matching whitelist to be printed.
  struct Case {
    DynField field;
    const char* json;
  } cases[] = {
      {DynField::make(FieldUniswapV3{PV::DexSpot, {}}), R"({"FieldUniswapV3":"DexSpot"})"},
      {DynField::make(FieldUniswapV3{PV::TotalVolume, t0}), R"({"FieldUniswapV3":{"TotalVolume":{"token":[0,null]}}})"},
      {DynField::make(FieldUniswapV3{PV::TotalFees, {}}), R"({"FieldUniswapV3":{"TotalFees":{"token":null}}})"},
      {DynField::make(FieldAgentUniswapV3{AV::NetPosition, {}, {}}),
       R"({"FieldAgentUniswapV3":{"NetPosition":{"position":null}}})"},
      {DynField::make(FieldAgentUniswapV3{AV::TokenAmount, t0, {}}),
       R"({"FieldAgentUniswapV3":{"TokenAmount":{"token":[0,null],"position":null}}})"},
      {DynField::make(FieldAgentUniswapV3{AV::Liquidity, {}, ArcStr("lp1")}),
       R"({"FieldAgentUniswapV3":{"Liquidity":{"position":"lp1"}}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serial::to_json_text(c.field), c.json);
    auto back = serial::from_json<DynField>(c.json);
    ASSERT_TRUE(back.ok()) << c.json << ": " << back.error().message;
    EXPECT_TRUE(back.value() == c.field) << c.json;
  }
  // Input is accepted in more shapes than are written. Parameters may come as a list in declared
  // order, so [[1,null]] is one element, the token with index 1. TokenAmount needs two elements
  // and refuses a list of one. Unknown keys such as "other" are skipped, but Liquidity without a
  // position is an error.
  struct Read {
    const char* json;
    const char* expected;  // "ok: <debug>" or a part of the error
  } reads[] = {
      {R"({"FieldUniswapV3":"Dexspot"})", "unknown variant `Dexspot`"},
      {R"({"FieldUniswapV3":{"TotalVolume":[]}})", "struct variant FieldUniswapV3::TotalVolume with 1 element"},
      {R"({"FieldUniswapV3":{"TotalHoldings":[[1,null]]}})",
       "ok: TotalHoldings { token: WhitelistIndex(1, PhantomData<TokenSymbol>) }"},
      {R"({"FieldAgentUniswapV3":{"UpperBoundPrice":{"position":"x","other":1}}})",
       "ok: UpperBoundPrice { position: ArcStr(\"x\") }"},
      {R"({"FieldAgentUniswapV3":{"TokenAmount":[[0,null]]}})",
       "struct variant FieldAgentUniswapV3::TokenAmount with 2 elements"},
      {R"({"FieldAgentUniswapV3":{"Liquidity":{}}})", "missing field `position`"},
  };
  for (const Read& r : reads) {
    auto back = serial::from_json<DynField>(r.json);
    const std::string got = back.ok() ? "ok: " + back.value().object()->debug() : back.error().message;
    // Matches a part of the text, because an error message may carry more than the piece of
    // interest.
    EXPECT_NE(got.find(r.expected), std::string::npos) << r.json << " gave " << got;
  }
  // Compact forms may name the variant by its index.
  struct Indexed {
    std::string msgpack;
    const char* expected;
  } indexed[] = {
      {"\x07", "ok: CurrentTick"},
      {"\x08", "variant index 0 <= i < 8"},
      {std::string("\x81\x0e\x81\xa8position\xa1x", 14), "ok: UpperBoundPrice { position: ArcStr(\"x\") }"},
      {std::string("\x81\x0f\x81\xa8position\xa1x", 14), "variant index 0 <= i < 15"},
  };
  // The first two entries are pool fields and the last two agent fields, and from_msgpack needs
  // the type at compile time, hence two loops. A new entry in the table means changing these
  // bounds too.
  for (std::size_t i = 0; i < 2; ++i) {
    auto back = serial::from_msgpack<FieldUniswapV3>(indexed[i].msgpack);
    const std::string got = back.ok() ? "ok: " + back.value().debug() : back.error().message;
    EXPECT_NE(got.find(indexed[i].expected), std::string::npos) << i << " gave " << got;
  }
  for (std::size_t i = 2; i < 4; ++i) {
    auto back = serial::from_msgpack<FieldAgentUniswapV3>(indexed[i].msgpack);
    const std::string got = back.ok() ? "ok: " + back.value().debug() : back.error().message;
    EXPECT_NE(got.find(indexed[i].expected), std::string::npos) << i << " gave " << got;
  }
}

TEST(UniswapV3Fields, ParsersAreStoredWithTheirWhitelist) {
  register_pool_types();
  const fields::ParserBox pool = std::make_unique<UniswapV3Parser>(pool_whitelist());
  const fields::ParserBox agent = std::make_unique<AgentUniswapV3Parser>(pool_whitelist());
  EXPECT_EQ(serial::to_json_text(pool), R"({"UniswapV3Parser":{"whitelist":["USDC","WETH"]}})");
  EXPECT_EQ(serial::to_json_text(agent), R"({"AgentUniswapV3Parser":{"whitelist":["USDC","WETH"]}})");
  // The outer list stands for the parser's fields and the inner one for its whitelist. The tokens
  // are reversed here to show that the stored order is kept, which matters because fields point
  // into the list by index.
  auto back = serial::from_json<fields::ParserBox>(R"({"AgentUniswapV3Parser":[["WETH","USDC"]]})");
  ASSERT_TRUE(back.ok()) << back.error().message;
  // The expected text borrows the whitelist's own debug(), so this check does not depend on how a
  // whitelist is printed.
  EXPECT_EQ(back.value()->debug(), "AgentUniswapV3Parser { whitelist: " +
                                       Whitelist({TokenSymbol::literal("WETH"), TokenSymbol::literal("USDC")}).debug() +
                                       " }");
  // An empty list lacks the one element the parser needs, so reading fails instead of giving a
  // parser with an empty whitelist.
  auto short_form = serial::from_json<fields::ParserBox>(R"({"UniswapV3Parser":[]})");
  ASSERT_FALSE(short_form.ok());
  EXPECT_NE(short_form.error().message.find("struct UniswapV3Parser with 1 element"), std::string::npos)
      << short_form.error().message;
}

TEST(UniswapV3Fields, KeysAreEqualAndHashAlikeExactlyWhenTheirParametersAre) {
  using PV = FieldUniswapV3::Variant;
  using AV = FieldAgentUniswapV3::Variant;
  const IdentifierOrAddress pool(Identifier::literal("pool"));
  // Both helpers use the same pool, and agent_key always the same agent, so two keys from one
  // helper can differ only in the field they wrap.
  const auto pool_key = [&](FieldUniswapV3 f) { return SimulationField::protocol_field(DynField::make(f), pool); };
  const auto agent_key = [&](FieldAgentUniswapV3 f) {
    return SimulationField::agent_protocol_field(DynField::make(f), pool, Identifier::literal("alice"));
  };
  const WhitelistIndex t0{0}, t1{1};
  // The near misses matter most: an empty label is not the same as no label, and fees without a
  // token differ from fees with token 0. The last pair puts an agent field under a plain protocol
  // key, so both sides share the pool and the variant name Liquidity and differ in the field's
  // type.
  struct Case {
    const char* name;
    SimulationField a, b;
    bool equal;
  } cases[] = {
      {"same token", pool_key({PV::TotalVolume, t0}), pool_key({PV::TotalVolume, t0}), true},
      {"other token", pool_key({PV::TotalVolume, t0}), pool_key({PV::TotalVolume, t1}), false},
      {"fees with and without token", pool_key({PV::TotalFees, {}}), pool_key({PV::TotalFees, t0}), false},
      {"same label", agent_key({AV::Liquidity, {}, ArcStr("a")}), agent_key({AV::Liquidity, {}, ArcStr("a")}), true},
      {"empty label and none", agent_key({AV::NetPosition, {}, ArcStr("")}), agent_key({AV::NetPosition, {}, {}}),
       false},
      {"other variant", agent_key({AV::FeesCollected, t0, {}}), agent_key({AV::FeesNotCollected, t0, {}}), false},
      {"pool and agent field alike", pool_key({PV::Liquidity, {}}),
       SimulationField::protocol_field(DynField::make(FieldAgentUniswapV3{AV::Liquidity, {}, {}}), pool), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    // This asks for more than hashing usually promises, since unequal keys must also hash
    // differently here. A change to the hash could therefore fail this line through a mere
    // collision, with equality still correct.
    EXPECT_EQ(c.a.metric_name_hash() == c.b.metric_name_hash(), c.equal) << c.name;
  }
}

}  // namespace metrics_fields_test
}  // namespace dva::uv3
