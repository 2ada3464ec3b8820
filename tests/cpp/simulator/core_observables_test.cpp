// The core fields CoreObservables publishes: market spots of whitelisted
// oracle tokens, wallet holdings in whole tokens and net positions in the
// numeraire, with the description it gives of itself.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <thread>

#include "fields/builtin_parsers.hpp"
#include "simulator/core_observables.hpp"
#include "simulator_test_support.hpp"
#include "spot/oracle.hpp"
#include "wallet/wallet.hpp"

namespace dva::simulator {
namespace core_observables_test {

using namespace testing;
using fields::AgentAnyProtocolField;
using fields::CommonField;

TokenSymbol sym(std::string_view s) { return TokenSymbol::literal(s); }

spot::PairSpotOracle constant(std::string_view pair, double value) {
  const std::int64_t times[] = {0};
  const double values[] = {value};
  return spot::new_custom_oracle(TokenSymbolPair::parse(pair).value(), times, values).value();
}

struct World {
  engine::SharedState state;
  clock::SimulationTime time;
  explicit World(double weth_in_usdc = 2000.0, std::string_view first_agent = "alice") {
    microlang::Parameters p = microlang::new_default_field_registry(time.timestamp_at_block(0));
    (void)microlang::add_whitelist_tokens(p, std::vector<std::string>{"WETH", "USDC", "DAI"});
    (void)p.registry.add_agent(std::string(first_agent));
    (void)p.registry.add_agent("bob");  // no wallet
    state.parameters = engine::Opaque<microlang::SealedParameters>::make(microlang::seal_parameters(std::move(p)));
    spot::SpotOracle oracle;
    oracle.numeraire = sym("USDC");
    oracle.tokens = {sym("USDC"), sym("WETH"), sym("DAI")};
    oracle.processes.insert_or_assign(TokenSymbolPair::parse("WETH/USDC").value(), constant("WETH/USDC", weth_in_usdc));
    oracle.processes.insert_or_assign(TokenSymbolPair::parse("DAI/USDC").value(), constant("DAI/USDC", 1.0));
    oracle.processes.insert_or_assign(TokenSymbolPair::parse("WETH/DAI").value(), constant("WETH/DAI", 2000.0));
    state.spot_oracle = engine::Opaque<spot::SpotOracle>::make(std::move(oracle));
  }

  // Gives alice a wallet holding raw amounts of tokens; decimals per token,
  // nullopt for a token without metadata.
  void alice_holds(const std::vector<std::tuple<std::string, std::string, std::optional<int>>>& held) {
    wallet::Wallet w;
    for (const auto& [token, raw, decimals] : held) {
      w.holdings.insert_unrecorded(sym(token), wallet::unscaled(Decimal::parse(raw).value()));
      if (decimals) {
        wallet::TokenMetadata m;
        m.symbol = sym(token);
        m.decimals = static_cast<std::uint8_t>(*decimals);
        w.tokens_metadata.insert_unrecorded(sym(token), m);
      }
    }
    const Address address{};
    state.address_book.agent_addrs.insert_unrecorded(Identifier::literal("alice"), address);
    state.address_book.wallets.insert_unrecorded(address, std::move(w));
  }

  engine::ObservationMap observe(const engine::FieldSet* filter = nullptr) {
    auto r = CoreObservables{}.observe(filter, time, 5, state.view());
    if (!r) dva::stop("observe failed: " + r.error().message());
    return std::move(r).value();
  }
};

SimulationField agent_field(std::string_view agent, AgentAnyProtocolField::Variant v, std::uint64_t token = 0) {
  return SimulationField::agent_protocol_field(fields::DynField::make(AgentAnyProtocolField{v, {token}}),
                                               key("all"), Identifier::literal(agent));
}

std::string text(const engine::ObservationValue* v) {
  if (v == nullptr) return "(no entry)";
  return v->has_value() ? (*v)->normalized().to_string() : "NaN";
}

TEST(CoreObservables, MarketSpotsCoverEveryPairOfWhitelistedOracleTokens) {
  World w;
  const auto values = w.observe();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const auto& entry : values) {
    if (const CommonField* c = entry.key.field().as<CommonField>()) pairs.emplace_back(c->pair.base.position, c->pair.quote.position);
  }
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {{1, 0}, {0, 1}, {1, 2}, {2, 1}, {0, 2}, {2, 0}};
  EXPECT_EQ(pairs, expected);
  for (const auto& entry : values) {
    const CommonField* c = entry.key.field().as<CommonField>();
    if (c != nullptr && c->pair.base.position == 0 && c->pair.quote.position == 1) {
      EXPECT_EQ(text(&entry.value), "2000");
    }
    if (c != nullptr && c->pair.base.position == 1 && c->pair.quote.position == 0) {
      EXPECT_EQ(text(&entry.value), "0.0005");
    }
  }
}

TEST(CoreObservables, WalletHoldingsAndNetPositions) {
  using V = AgentAnyProtocolField::Variant;
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, std::optional<int>>> held;
    const char* usdc_holding;  // alice's USDC (whitelist index 1)
    const char* net;           // alice's net position
  };
  const Case cases[] = {
      {"six decimals", {{"USDC", "1500000", 6}}, "1.5", "1.5"},
      {"two tokens", {{"USDC", "1500000", 6}, {"WETH", "2000000000000000000", 18}}, "1.5", "4001.5"},
      {"a token without a price is left out", {{"USDC", "1", 0}, {"ZZZ", "5", 0}}, "1", "1"},
      {"a held token without metadata", {{"USDC", "1", 0}, {"DAI", "5", std::nullopt}}, "1", "NaN"},
      {"a token without metadata held at zero", {{"USDC", "1", 0}, {"DAI", "0", std::nullopt}}, "1", "1"},
      {"overflow", {{"WETH", "79228162514264337593543950335", 0}}, "(no entry)", "NaN"},
      {"decimals above 28", {{"USDC", "5", 29}}, "NaN", "NaN"},
  };
  for (const Case& c : cases) {
    World w;
    w.alice_holds(c.held);
    const auto values = w.observe();
    EXPECT_EQ(text(values.get(agent_field("alice", V::NetPosition))), c.net) << c.name;
    // Asked for alone, the net position is the same.
    engine::FieldSet alone;
    alone.insert_unrecorded(agent_field("alice", V::NetPosition), Unit{});
    EXPECT_EQ(text(w.observe(&alone).get(agent_field("alice", V::NetPosition))), c.net) << c.name << ", alone";
    EXPECT_EQ(text(values.get(agent_field("alice", V::WalletHoldings, 1))), c.usdc_holding) << c.name;
    EXPECT_EQ(text(values.get(agent_field("bob", V::NetPosition))), "0") << c.name;
  }
}

// One wallet observed block after block: a price that changes, one that
// comes back after others, and prices one unit in the last place apart
// must each give their own net position (2 WETH and 1.5 USDC).
TEST(CoreObservables, NetPositionFollowsEachObservedPrice) {
  using V = AgentAnyProtocolField::Variant;
  struct Case {
    double weth_in_usdc;
    const char* net;  // 2 * price + 1.5, by hand
  };
  const Case cases[] = {
      {2000.0, "4001.5"}, {2000.5, "4002.5"}, {3042.1178953, "6085.7357906"}, {2000.5, "4002.5"},
      {0.1, "1.7"},       {7.0, "15.5"},      {1e-7, "1.5000002"},             {3042.1178953, "6085.7357906"},
      {2000.0, "4001.5"}, {2000.0, "4001.5"},
      // Prices one unit in the last place apart share all but their lowest
      // bits.
      {2000.0000000000002, "4001.5000000000004"}, {1999.9999999999998, "4001.4999999999996"},
      {2000.0, "4001.5"},
  };
  for (const Case& c : cases) {
    World w(c.weth_in_usdc);
    w.alice_holds({{"USDC", "1500000", 6}, {"WETH", "2000000000000000000", 18}});
    const auto values = w.observe();
    EXPECT_EQ(text(values.get(agent_field("alice", V::NetPosition))), c.net) << c.weth_in_usdc;
  }
}

// One wallet observed block after block, its USDC amount the same raw
// number throughout while the token's decimals change, go and come back:
// each net position and holding is that amount over its own decimals
// (1500000 / 10^decimals, by hand, plus 2 WETH at 2000).
TEST(CoreObservables, NetPositionFollowsEachTokensDecimals) {
  using V = AgentAnyProtocolField::Variant;
  struct Case {
    std::optional<int> usdc_decimals;  // nullopt: no metadata
    const char* usdc_holding;
    const char* net;
  };
  const Case cases[] = {
      {6, "1.5", "4001.5"},
      {3, "1500", "5500"},
      {6, "1.5", "4001.5"},
      {0, "1500000", "1504000"},
      {std::nullopt, "0", "NaN"},  // a balance without metadata reads 0
      {6, "1.5", "4001.5"},
      {29, "NaN", "NaN"},
      {28, "0.00000000000000000000015", "4000.00000000000000000000015"},
  };
  for (const Case& c : cases) {
    World w;
    w.alice_holds({{"USDC", "1500000", c.usdc_decimals}, {"WETH", "2000000000000000000", 18}});
    const auto values = w.observe();
    const std::string decimals = c.usdc_decimals ? std::to_string(*c.usdc_decimals) : "none";
    EXPECT_EQ(text(values.get(agent_field("alice", V::NetPosition))), c.net) << decimals;
    EXPECT_EQ(text(values.get(agent_field("alice", V::WalletHoldings, 1))), c.usdc_holding) << decimals;
  }
}

// Market spots observed block after block: more distinct prices than a
// thread remembers the decimal forms of, then earlier ones again, prices one
// unit in the last place apart, and two prices whose inverses are the same
// double. Each spot is its own price's shortest digits (Python's repr, by
// hand for the inverses 1 / price).
TEST(CoreObservables, MarketSpotsFollowEachObservedPrice) {
  struct Case {
    double weth_in_usdc;
    const char* weth_usdc;
    const char* usdc_weth;
  };
  const Case cases[] = {
      {2000.0, "2000", "0.0005"},
      {2000.0000000000002, "2000.0000000000002", "0.0004999999999999999"},
      {1999.9999999999998, "1999.9999999999998", "0.0005"},
      {1500.25, "1500.25", "0.0006665555740709882"},
      {3042.1178953, "3042.1178953", "0.00032871835820201984"},
      {0.5, "0.5", "2"},
      {7.0, "7", "0.14285714285714285"},
      {1234.5678, "1234.5678", "0.0008100000664200054"},
      {2500.0, "2500", "0.0004"},
      {1800.0, "1800", "0.0005555555555555556"},
      {999.999, "999.999", "0.001000001000001"},
      {2000.5, "2000.5", "0.0004998750312421895"},
      {2000.0, "2000", "0.0005"},
      {1999.9999999999998, "1999.9999999999998", "0.0005"},
      {2000.0000000000002, "2000.0000000000002", "0.0004999999999999999"},
      {3042.1178953, "3042.1178953", "0.00032871835820201984"},
      {0.5, "0.5", "2"},
      {2000.0, "2000", "0.0005"},
  };
  for (const bool held : {false, true}) {
    for (const Case& c : cases) {
      World w(c.weth_in_usdc);
      if (held) w.alice_holds({{"WETH", "1000000000000000000", 18}});
      const auto observed = w.observe();
      // One WETH is worth its price.
      if (held) {
        EXPECT_EQ(text(observed.get(agent_field("alice", AgentAnyProtocolField::Variant::NetPosition))), c.weth_usdc)
            << c.weth_in_usdc;
      }
      std::string weth_usdc = "(no entry)";
      std::string usdc_weth = "(no entry)";
      for (const auto& entry : observed) {
        const CommonField* f = entry.key.field().as<CommonField>();
        if (f == nullptr) continue;
        if (f->pair.base.position == 0 && f->pair.quote.position == 1) weth_usdc = text(&entry.value);
        if (f->pair.base.position == 1 && f->pair.quote.position == 0) usdc_weth = text(&entry.value);
      }
      EXPECT_EQ(weth_usdc, c.weth_usdc) << c.weth_in_usdc << (held ? ", held" : "");
      EXPECT_EQ(usdc_weth, c.usdc_weth) << c.weth_in_usdc << (held ? ", held" : "");
    }
  }
}

// A net position to the bit, scale included, observed in turn with and
// without an oracle: a token without metadata held at zero adds nothing to
// it (not even a zero of its price's scale, 0 * 2000.5 being 0.0), and
// without an oracle a wallet's net position is absent, empty or not, while
// an agent without a wallet is worth 0.
TEST(CoreObservables, NetPositionToTheBitWithAndWithoutAnOracle) {
  using V = AgentAnyProtocolField::Variant;
  struct Case {
    const char* name;
    bool oracle;
    std::vector<std::tuple<std::string, std::string, std::optional<int>>> held;
    const char* net;  // unnormalised text, by hand
  };
  const Case cases[] = {
      {"a zero without metadata", true, {{"USDC", "1", 0}, {"WETH", "0", std::nullopt}}, "1"},
      {"no oracle", false, {{"USDC", "1", 0}, {"WETH", "0", std::nullopt}}, "NaN"},
      {"no oracle, two tokens", false, {{"USDC", "1", 0}, {"WETH", "2", 0}}, "NaN"},
      {"no oracle, an empty wallet", false, {}, "NaN"},
      {"a zero without metadata again", true, {{"USDC", "1", 0}, {"WETH", "0", std::nullopt}}, "1"},
      {"two tokens", true, {{"USDC", "1", 0}, {"WETH", "2", 0}}, "4002.0"},
  };
  const auto exact = [](const engine::ObservationValue* v) -> std::string {
    if (v == nullptr) return "(no entry)";
    return v->has_value() ? (*v)->to_string() : "NaN";
  };
  for (const Case& c : cases) {
    World w(2000.5);
    if (!c.oracle) w.state.spot_oracle = {};
    w.alice_holds(c.held);
    EXPECT_EQ(exact(w.observe().get(agent_field("alice", V::NetPosition))), c.net) << c.name;
    engine::FieldSet alone;
    alone.insert_unrecorded(agent_field("alice", V::NetPosition), Unit{});
    EXPECT_EQ(exact(w.observe(&alone).get(agent_field("alice", V::NetPosition))), c.net) << c.name << ", alone";
    EXPECT_EQ(exact(w.observe().get(agent_field("bob", V::NetPosition))), "0") << c.name;
  }
}

// A zero price and a negative zero one compare equal as doubles but are
// two decimals (the sign is kept, and stored): observed in turn, each spot
// is its own price's decimal, sign and scale included.
TEST(CoreObservables, MarketSpotsKeepTheSignOfAZeroPrice) {
  const double prices[] = {0.0, -0.0, 0.0, -0.0, -0.0, 0.0, 2000.0, -0.0};
  for (const double price : prices) {
    World w(price);
    const auto observed = w.observe();
    const engine::ObservationValue* spot = nullptr;
    for (const auto& entry : observed) {
      const CommonField* f = entry.key.field().as<CommonField>();
      if (f != nullptr && f->pair.base.position == 0 && f->pair.quote.position == 1) spot = &entry.value;
    }
    ASSERT_NE(spot, nullptr) << price;
    ASSERT_TRUE(spot->has_value()) << price;
    EXPECT_EQ((*spot)->is_negative(), std::signbit(price)) << price;
    EXPECT_TRUE((*spot)->identical(Decimal::from_f64(price))) << price << ": " << (*spot)->debug();
  }
}

// The market spot of a token in the numeraire is the price its holders'
// wallets are valued at: the same whether a wallet holds the token (its
// price asked for the wallet first) or none does. WETH/USDC runs through
// (t-30, 1999.37) and (t+90, 2003.11) at the observed block's time t: a
// quarter of the way, 0.75 * 1999.37 + 0.25 * 2003.11 in doubles is
// 2000.3049999999998, its inverse 0.000499923761626352 (Python's repr).
TEST(CoreObservables, MarketSpotInTheNumeraireIsThePriceTheWalletsAreValuedAt) {
  using V = AgentAnyProtocolField::Variant;
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, std::optional<int>>> held;  // empty: no wallet
    const char* net;  // alice's net position, by Python's decimal
  };
  const Case cases[] = {
      {"a wallet holds WETH", {{"USDC", "1500000", 6}, {"WETH", "2000000000000000000", 18}}, "4002.1099999999996"},
      {"no wallet holds WETH", {{"USDC", "1500000", 6}}, "1.5"},
      {"no wallet at all", {}, "0"},
  };
  for (const Case& c : cases) {
    World w;
    const std::int64_t t = w.time.timestamp_at_block(5).unix_seconds();
    const std::int64_t times[] = {t - 30, t + 90};
    const double values[] = {1999.37, 2003.11};
    spot::SpotOracle& oracle = *w.state.spot_oracle.get();
    oracle.processes.insert_or_assign(
        TokenSymbolPair::parse("WETH/USDC").value(),
        spot::new_custom_oracle(TokenSymbolPair::parse("WETH/USDC").value(), times, values).value());
    if (!c.held.empty()) w.alice_holds(c.held);
    const auto observed = w.observe();
    std::string weth_usdc = "(no entry)";
    std::string usdc_weth = "(no entry)";
    for (const auto& entry : observed) {
      const CommonField* f = entry.key.field().as<CommonField>();
      if (f == nullptr) continue;
      if (f->pair.base.position == 0 && f->pair.quote.position == 1) weth_usdc = text(&entry.value);
      if (f->pair.base.position == 1 && f->pair.quote.position == 0) usdc_weth = text(&entry.value);
    }
    EXPECT_EQ(weth_usdc, "2000.3049999999998") << c.name;
    EXPECT_EQ(usdc_weth, "0.000499923761626352") << c.name;
    EXPECT_EQ(text(observed.get(agent_field("alice", V::NetPosition))), c.net) << c.name;
  }
}

// In a numeraire other than USDC the market spots into it are the inverses
// the wallets are valued at: with WETH as numeraire, USDC and DAI are each
// 1 / 2000 = 0.0005 WETH, so alice's 1.5 USDC and 1 DAI make 0.00125 WETH;
// DAI/USDC, not into the numeraire, stays the oracle's 1.
TEST(CoreObservables, MarketSpotsIntoAnotherNumeraireAreThePricesTheWalletsAreValuedAt) {
  using V = AgentAnyProtocolField::Variant;
  struct Case {
    std::uint64_t base, quote;  // whitelist positions: WETH 0, USDC 1, DAI 2
    const char* spot;
  };
  const Case cases[] = {{1, 0, "0.0005"}, {2, 0, "0.0005"}, {0, 1, "2000"}, {0, 2, "2000"}, {2, 1, "1"}, {1, 2, "1"}};
  for (const bool holds : {true, false}) {
    World w;
    w.state.spot_oracle.get()->numeraire = sym("WETH");
    if (holds) w.alice_holds({{"USDC", "1500000", 6}, {"DAI", "1000000000000000000", 18}});
    const auto observed = w.observe();
    for (const Case& c : cases) {
      std::string got = "(no entry)";
      for (const auto& entry : observed) {
        const CommonField* f = entry.key.field().as<CommonField>();
        if (f != nullptr && f->pair.base.position == c.base && f->pair.quote.position == c.quote) got = text(&entry.value);
      }
      EXPECT_EQ(got, c.spot) << c.base << "/" << c.quote << (holds ? " held" : " not held");
    }
    EXPECT_EQ(text(observed.get(agent_field("alice", V::NetPosition))), holds ? "0.00125" : "0");
  }
}

// A token the oracle cannot price in the numeraire fails the observation
// with the oracle's own error, whether or not a wallet asked for that price
// first (a wallet's net position merely leaves such a token out). DAI comes
// first among the oracle's tokens, so DAI/USDC is the first market spot asked;
// through a path, the first failing step's own error is the one given.
TEST(CoreObservables, AnUnpricedTokenFailsTheObservationWithTheOraclesErrorWhoeverHoldsIt) {
  struct Case {
    const char* name;
    bool dai_path;  // DAI/USDC through WETH, DAI/WETH with no points
    bool alice_holds_dai;
    const char* error;
  };
  const char* no_source = "Spot error: No data source found for pair DAI/USDC";
  const char* no_points = "Spot error: Timestamp out of bounds for interpolation";
  const Case cases[] = {
      {"no source, DAI held", false, true, no_source},
      {"no source, DAI not held", false, false, no_source},
      {"path without points, DAI held", true, true, no_points},
      {"path without points, DAI not held", true, false, no_points},
  };
  for (const Case& c : cases) {
    World w;
    spot::SpotOracle& oracle = *w.state.spot_oracle.get();
    oracle.tokens = {sym("DAI"), sym("USDC"), sym("WETH")};
    oracle.processes = {};
    oracle.processes.insert_or_assign(TokenSymbolPair::parse("WETH/USDC").value(), constant("WETH/USDC", 2000.0));
    if (c.dai_path) {
      oracle.processes.insert_or_assign(
          TokenSymbolPair::parse("DAI/WETH").value(),
          spot::new_custom_oracle(TokenSymbolPair::parse("DAI/WETH").value(), {}, {}).value());
      oracle.paths.insert_or_assign(TokenSymbolPair::parse("DAI/USDC").value(),
                                    std::vector<TokenSymbol>{sym("DAI"), sym("WETH"), sym("USDC")});
    }
    if (c.alice_holds_dai) w.alice_holds({{"USDC", "1500000", 6}, {"DAI", "1000000000000000000", 18}});
    const auto r = CoreObservables{}.observe(nullptr, w.time, 5, w.state.view());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

// Every entry of a map, key and value to the bit, in the map's order.
std::string written(const engine::ObservationMap& values) {
  std::string out;
  for (const auto& entry : values) {
    out += entry.key.debug() + "=" + (entry.value ? entry.value->to_string() : "NaN") + "\n";
  }
  return out;
}

// Four worlds alive at once, observed in turn on one thread at the same
// block, whole and for one field: what one observation keeps for the next
// (price forms, kept prices, the last published map) must never answer for
// another world. Each observation must be the one a fresh thread makes of
// that world alone, and alice's net positions those worked by hand: 2 WETH
// at 2000 and 1.5 USDC; 1 WETH at 3042.1178953 and 2.5 USDC; no wallet, 0;
// and no alice where carol stands in her place, keys of the same shape.
TEST(CoreObservables, WorldsObservedInTurnOnOneThreadEachGiveTheirOwnValues) {
  using V = AgentAnyProtocolField::Variant;
  World a(2000.0), b(3042.1178953), c(2000.0), d(2000.0, "carol");
  a.alice_holds({{"USDC", "1500000", 6}, {"WETH", "2000000000000000000", 18}});
  b.alice_holds({{"USDC", "2500000", 6}, {"WETH", "1000000000000000000", 18}});
  World* const worlds[] = {&a, &b, &c, &d};
  const char* const nets[] = {"4001.5", "3044.6178953", "0", "(no entry)"};
  engine::FieldSet alone;
  alone.insert_unrecorded(agent_field("alice", V::NetPosition), Unit{});
  std::string fresh[4], fresh_alone[4];
  for (std::size_t w = 0; w < 4; ++w) {
    std::thread([&, w] {
      fresh[w] = written(worlds[w]->observe());
      fresh_alone[w] = written(worlds[w]->observe(&alone));
    }).join();
    ASSERT_FALSE(fresh[w].empty()) << w;
  }
  EXPECT_NE(fresh[0], fresh[1]);
  EXPECT_NE(fresh[0], fresh[2]);
  EXPECT_NE(fresh[2], fresh[3]);
  const std::size_t turns[] = {0, 1, 0, 2, 1, 1, 2, 3, 2, 0, 3, 3, 2, 0, 1};
  for (const std::size_t w : turns) {
    const auto whole = worlds[w]->observe();
    EXPECT_EQ(written(whole), fresh[w]) << w;
    EXPECT_EQ(text(whole.get(agent_field("alice", V::NetPosition))), nets[w]) << w;
    EXPECT_EQ(written(worlds[w]->observe(&alone)), fresh_alone[w]) << w;
  }
}

TEST(CoreObservables, RequestedFieldsAreAnsweredAloneAndOthersIgnored) {
  using V = AgentAnyProtocolField::Variant;
  World w;
  w.alice_holds({{"USDC", "1500000", 6}});
  const auto params = sealed_knowing({"p.x"});
  engine::FieldSet filter;
  filter.insert_unrecorded(agent_field("alice", V::WalletHoldings, 2), Unit{});  // DAI, not held: 0
  filter.insert_unrecorded(agent_field("carol", V::WalletHoldings, 1), Unit{});  // unknown agent: nothing
  filter.insert_unrecorded(agent_field("carol", V::NetPosition), Unit{});        // unknown agent: 0
  filter.insert_unrecorded(agent_field("alice", V::TotalFees), Unit{});          // not a core value
  filter.insert_unrecorded(field(params, "p.x"), Unit{});                         // another parser's field
  const auto values = w.observe(&filter);
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(text(values.get(agent_field("alice", V::WalletHoldings, 2))), "0");
  EXPECT_EQ(text(values.get(agent_field("carol", V::NetPosition))), "0");
}

TEST(CoreObservables, DescribeNamesTheCoreProtocolsAndAggregations) {
  World w;
  auto d = CoreObservables{}.describe(*w.state.parameters);
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_EQ(d->protocol_ids.size(), 3u);
  EXPECT_EQ(d->protocol_ids[0].as_str(), "all");
  EXPECT_EQ(d->protocol_ids[1].as_str(), "common");
  EXPECT_EQ(d->protocol_ids[2].as_str(), "variables");
  ASSERT_EQ(d->aggregation_targets.size(), 2u);
  ASSERT_EQ(d->aggregation_outputs.size(), 1u);
  EXPECT_TRUE(d->aggregation_outputs[0].from.agent);
}

TEST(CoreObservables, RegisterTheAgentsNamesOnce) {
  microlang::Parameters p = microlang::new_default_field_registry(genesis_time());
  Agent alice;
  alice.name = Identifier::literal("alice");
  CoreObservables core({alice});
  ASSERT_TRUE(core.register_parameters(p).ok());
  auto again = core.register_parameters(p);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "Agent already exists alice");
}

}  // namespace core_observables_test
}  // namespace dva::simulator
