// The evaluation's value cache: keys kept in tables by variant and token (the
// pool's, an agent's, an agent's labelled position's) and keys kept in its
// hash map (a token beyond the pool's two) behave alike: values in the order
// first inserted, a second insertion replacing the value in place, agents
// told apart by their names' texts whatever object holds the name, and
// clearing forgetting everything; an agent's metric given by its parts is
// the same entry as given by its key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/address_book.hpp"
#include "uniswap_v3/metrics/evaluation.hpp"

namespace dva::uv3 {
namespace metrics_value_cache_test {

using fields::WhitelistIndex;
using PV = FieldUniswapV3::Variant;
using AV = FieldAgentUniswapV3::Variant;

TEST(MetricsValueCache, TableAndMapKeysKeepOrderAndReplaceInPlace) {
  const Identifier alice = Identifier::literal("alice");
  const Identifier alice_again = Identifier::parse(std::string("ali") + "ce").value();  // another object
  const Identifier bob = Identifier::literal("bob");
  const Identifier carol = Identifier::literal("carol");  // never inserted
  const auto agent = [](const Identifier& who, AV v, std::optional<WhitelistIndex> t = {},
                        std::optional<ArcStr> p = {}) {
    return MetricKey{AgentMetricKey{FieldAgentUniswapV3{v, t, std::move(p)}, &who}};
  };
  const auto pool = [](PV v, std::optional<WhitelistIndex> t = {}) { return MetricKey{FieldUniswapV3{v, t}}; };
  struct Case {
    const char* name;
    MetricKey key;
    MetricKey same;  // the same key built again (another name object for agents)
  };
  const std::vector<Case> cases = {
      {"pool, no token", pool(PV::DexSpot), pool(PV::DexSpot)},
      {"pool, token 1", pool(PV::TotalVolume, WhitelistIndex{1}), pool(PV::TotalVolume, WhitelistIndex{1})},
      {"pool, token 2 (map)", pool(PV::TotalVolume, WhitelistIndex{2}), pool(PV::TotalVolume, WhitelistIndex{2})},
      {"agent, no token", agent(alice, AV::NetPosition), agent(alice_again, AV::NetPosition)},
      {"agent, token 0", agent(alice, AV::TokenAmount, WhitelistIndex{0}),
       agent(alice_again, AV::TokenAmount, WhitelistIndex{0})},
      {"other agent", agent(bob, AV::NetPosition), agent(bob, AV::NetPosition)},
      {"agent, position", agent(alice, AV::Liquidity, {}, ArcStr("lp")),
       agent(alice_again, AV::Liquidity, {}, ArcStr("lp"))},
      {"agent, second position", agent(alice, AV::Liquidity, {}, ArcStr("lp2")),
       agent(alice_again, AV::Liquidity, {}, ArcStr("lp2"))},
      {"other agent, same label", agent(bob, AV::Liquidity, {}, ArcStr("lp")),
       agent(bob, AV::Liquidity, {}, ArcStr("lp"))},
      {"agent, position and token", agent(alice, AV::FeesCollected, WhitelistIndex{1}, ArcStr("lp")),
       agent(alice_again, AV::FeesCollected, WhitelistIndex{1}, ArcStr("lp"))},
      {"agent, token 5 (map)", agent(bob, AV::TokenAmount, WhitelistIndex{5}),
       agent(bob, AV::TokenAmount, WhitelistIndex{5})},
  };
  ValueCache cache;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cache.get(cases[i].same), nullptr) << cases[i].name;
    cache.insert_unrecorded(cases[i].key, double(i));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cache.insert_unrecorded(cases[i].same, double(i) + 0.5);  // replaces, keeps the place
  }
  ASSERT_EQ(cache.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(cache.entries()[i].key == cases[i].key) << cases[i].name;
    EXPECT_EQ(cache.entries()[i].value, double(i) + 0.5) << cases[i].name;
    const double* held = cache.get(cases[i].key);
    ASSERT_NE(held, nullptr) << cases[i].name;
    EXPECT_EQ(*held, double(i) + 0.5) << cases[i].name;
  }
  // Keys near the kept ones are not found.
  for (const MetricKey& missing : {pool(PV::DexSpot, WhitelistIndex{0}), agent(bob, AV::TokenAmount, WhitelistIndex{0}),
                                   agent(alice, AV::Liquidity, {}, ArcStr("other")),
                                   agent(bob, AV::Liquidity, {}, ArcStr("lp2")),
                                   agent(alice, AV::FeesCollected, WhitelistIndex{0}, ArcStr("lp")),
                                   agent(carol, AV::NetPosition)}) {
    EXPECT_EQ(cache.get(missing), nullptr);
  }
  cache.clear_unrecorded();
  EXPECT_TRUE(cache.empty());
  for (const Case& c : cases) EXPECT_EQ(cache.get(c.key), nullptr) << c.name;
  cache.insert_unrecorded(cases[3].key, 7.0);
  ASSERT_NE(cache.get(cases[3].same), nullptr);
  EXPECT_EQ(*cache.get(cases[3].same), 7.0);
}

// An agent's metric given by its parts (name, variant, token, label) is the
// entry its key names: stored by one form, it is found, replaced and kept in
// its place by the other, and the entry made from parts holds the full key.
TEST(MetricsValueCache, AnAgentMetricByItsPartsIsTheEntryOfItsKey) {
  const Identifier alice = Identifier::literal("alice");
  const Identifier alice_again = Identifier::parse(std::string("ali") + "ce").value();
  const Identifier bob = Identifier::literal("bob");
  const Identifier carol = Identifier::literal("carol");
  const Identifier carol_again = Identifier::parse(std::string("car") + "ol").value();
  const Identifier dave = Identifier::literal("dave");
  const Identifier dave_again = Identifier::parse(std::string("da") + "ve").value();
  const ArcStr lp("lp");
  const ArcStr lp_again(std::string("l") + "p");
  struct Case {
    const char* name;
    const Identifier* agent;
    const Identifier* same_agent;  // another object with the same name
    AV variant;
    std::optional<WhitelistIndex> token;
    const ArcStr* label;
    const ArcStr* same_label;
    bool by_parts;  // stored by its parts, else by its key
  };
  const std::vector<Case> cases = {
      {"no token, by parts", &alice, &alice_again, AV::NetPosition, {}, nullptr, nullptr, true},
      {"token 0, by key", &alice, &alice_again, AV::TokenAmount, WhitelistIndex{0}, nullptr, nullptr, false},
      {"label, by parts (new label table)", &alice, &alice_again, AV::Liquidity, {}, &lp, &lp_again, true},
      {"label and token, by key", &alice, &alice_again, AV::FeesCollected, WhitelistIndex{1}, &lp, &lp_again, false},
      {"label and token, by parts", &alice, &alice_again, AV::FeesCollected, WhitelistIndex{0}, &lp, &lp_again, true},
      {"new agent, by parts (new agent table)", &bob, &bob, AV::FeesNotCollected, WhitelistIndex{1}, nullptr, nullptr,
       true},
      {"new agent labelled first, by parts (agent and label tables at once)", &carol, &carol_again, AV::Liquidity, {},
       &lp, &lp_again, true},
      {"new agent labelled first, by key", &dave, &dave_again, AV::TokenAmount, WhitelistIndex{1}, &lp, &lp_again,
       false},
      {"token 5, by parts (map)", &bob, &bob, AV::TokenAmount, WhitelistIndex{5}, nullptr, nullptr, true},
      {"token 5 with label, by key (map)", &bob, &bob, AV::TokenAmount, WhitelistIndex{5}, &lp, &lp_again, false},
  };
  const auto key_of = [](const Case& c, bool same) {
    const ArcStr* label = same ? c.same_label : c.label;
    return MetricKey{AgentMetricKey{
        FieldAgentUniswapV3{c.variant, c.token, label ? std::optional<ArcStr>(*label) : std::nullopt},
        same ? c.same_agent : c.agent}};
  };
  ValueCache cache;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(cache.get(c.same_agent, c.variant, c.token, c.same_label), nullptr) << c.name;
    if (c.by_parts) {
      cache.insert_unrecorded(c.agent, c.variant, c.token, c.label, double(i));
    } else {
      cache.insert_unrecorded(key_of(c, false), double(i));
    }
  }
  // Each replaced through the other form, with the other name and label objects.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (c.by_parts) {
      cache.insert_unrecorded(key_of(c, true), double(i) + 0.5);
    } else {
      cache.insert_unrecorded(c.same_agent, c.variant, c.token, c.same_label, double(i) + 0.5);
    }
  }
  ASSERT_EQ(cache.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_TRUE(cache.entries()[i].key == key_of(c, false)) << c.name;
    EXPECT_EQ(cache.entries()[i].value, double(i) + 0.5) << c.name;
    const double* by_parts = cache.get(c.agent, c.variant, c.token, c.label);
    const double* by_key = cache.get(key_of(c, true));
    ASSERT_NE(by_parts, nullptr) << c.name;
    EXPECT_EQ(by_parts, by_key) << c.name;
  }
  // Parts near the kept ones are not found.
  EXPECT_EQ(cache.get(&alice, AV::FeesCollected, WhitelistIndex{1}, nullptr), nullptr);
  EXPECT_EQ(cache.get(&bob, AV::Liquidity, {}, &lp), nullptr);
  const ArcStr other("other");
  EXPECT_EQ(cache.get(&alice, AV::Liquidity, {}, &other), nullptr);
  EXPECT_EQ(cache.get(&bob, AV::TokenAmount, WhitelistIndex{6}, nullptr), nullptr);
}

// A pass's look-ups, the same script for each agent: what each found (-1 for
// nothing), in order, with the pool's look-ups after the agents'.
// `later` more of the pool's look-ups come last, after the script's.
std::vector<double> run_pass(ValueCache& cache, const std::vector<const Identifier*>& agents, double base,
                             int later = 0) {
  std::vector<double> seen;
  const auto saw = [&](const double* v) { seen.push_back(v == nullptr ? -1.0 : *v); };
  const ArcStr lp("lp");
  const auto key = [&](const Identifier* who, AV v, std::optional<WhitelistIndex> t = {}, bool labelled = false) {
    return MetricKey{AgentMetricKey{FieldAgentUniswapV3{v, t, labelled ? std::optional<ArcStr>(lp) : std::nullopt}, who}};
  };
  cache.begin_pass();
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const Identifier* who = agents[i];
    cache.pass_agent(i, *who, engine::agent_address(who->as_str()), nullptr, nullptr, false);
    const double b = base + 10.0 * static_cast<double>(i);
    saw(cache.get(key(who, AV::ActiveLiquidity)));
    cache.insert_unrecorded(key(who, AV::ActiveLiquidity), b + 1);
    saw(cache.get(who, AV::FeesCollected, WhitelistIndex{0}, &lp));
    cache.insert_unrecorded(who, AV::FeesCollected, WhitelistIndex{0}, &lp, b + 2);
    seen.push_back(cache.insert_absent(key(who, AV::FeesCollected, WhitelistIndex{0}, true), b + 99));
    seen.push_back(cache.insert_absent(key(who, AV::TotalFees), b + 3));
    cache.insert_unrecorded(key(who, AV::ActiveLiquidity), b + 4);
    saw(cache.get(key(who, AV::ActiveLiquidity)));
  }
  cache.pass_agents_end(agents.size());
  cache.insert_unrecorded(MetricKey{FieldUniswapV3{PV::DexSpot, {}}}, base + 5);
  seen.push_back(cache.insert_absent(MetricKey{FieldUniswapV3{PV::TotalFees, WhitelistIndex{1}}}, base + 6));
  saw(cache.get(MetricKey{FieldUniswapV3{PV::DexSpot, {}}}));
  for (int i = 0; i < later; ++i) {
    const MetricKey extra{FieldUniswapV3{i % 2 == 0 ? PV::CurrentTick : PV::Liquidity, {}}};
    saw(cache.get(extra));
    seen.push_back(cache.insert_absent(extra, base + 7 + i));
  }
  cache.end_pass(true, &cache);
  return seen;
}

// A cache that kept the pass before answers every look-up of the next pass
// as a fresh cache does, with its entries holding this pass's name objects
// (those of the pass before are gone): for the same agents (whose look-ups
// come from the record), for agents that differ from some point on, for
// fewer and for more agents than before.
TEST(MetricsValueCache, APassAfterAKeptOneFindsWhatAFreshCacheFinds) {
  const std::vector<std::string> first = {"alice", "bob", "carol"};
  struct Case {
    const char* name;
    std::vector<std::string> agents;
  };
  const std::vector<Case> cases = {
      {"the same agents", {"alice", "bob", "carol"}},
      {"the second agent differs", {"alice", "dave", "carol"}},
      {"one agent fewer", {"alice", "bob"}},
      {"one agent more", {"alice", "bob", "carol", "erin"}},
      {"no agents", {}},
  };
  const auto names = [](const std::vector<std::string>& texts) {
    std::vector<Identifier> ids;
    for (const std::string& t : texts) ids.push_back(Identifier::parse(t).value());
    return ids;
  };
  const auto pointers = [](const std::vector<Identifier>& ids) {
    std::vector<const Identifier*> p;
    for (const Identifier& id : ids) p.push_back(&id);
    return p;
  };
  for (const Case& c : cases) {
    ValueCache kept;
    {
      const std::vector<Identifier> before = names(first);
      run_pass(kept, pointers(before), 100.0);
      kept.clear_unrecorded();
    }
    const std::vector<Identifier> now = names(c.agents);
    ValueCache fresh;
    const std::vector<double> expected = run_pass(fresh, pointers(now), 500.0);
    // Twice: a pass replayed whole, or left part-way, is kept in turn.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(run_pass(kept, pointers(now), 500.0), expected) << c.name << ", round " << round;
      ASSERT_EQ(kept.size(), fresh.size()) << c.name;
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        const auto& got = kept.entries()[i];
        const auto& want = fresh.entries()[i];
        EXPECT_TRUE(got.key == want.key) << c.name << ", entry " << i;
        EXPECT_EQ(got.value, want.value) << c.name << ", entry " << i;
        if (const auto* agent = std::get_if<AgentMetricKey>(&got.key.v)) {
          EXPECT_EQ(agent->agent, std::get<AgentMetricKey>(want.key.v).agent) << c.name << ", entry " << i;
        }
      }
      // Looked up through the tables afterwards, each key finds its entry.
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        const double* held = kept.get(fresh.entries()[i].key);
        ASSERT_NE(held, nullptr) << c.name << ", entry " << i;
        EXPECT_EQ(held, &kept.entries()[i].value) << c.name << ", entry " << i;
      }
      kept.clear_unrecorded();
      fresh.clear_unrecorded();
      run_pass(fresh, pointers(now), 500.0);
    }
  }
}

// The same agents as the kept pass, but look-ups the record lacks after its
// end (and a pass that asks fewer): the record runs out, the tables are made
// from the entries stored so far and each later look-up finds what a fresh
// cache finds; the pass after it replays what this one recorded.
TEST(MetricsValueCache, APassThatOutrunsTheKeptOneFindsWhatAFreshCacheFinds) {
  const std::vector<Identifier> ids = {Identifier::parse("alice").value(), Identifier::parse("bob").value()};
  const std::vector<const Identifier*> agents = {&ids[0], &ids[1]};
  for (const auto& [kept_later, later] : {std::pair{0, 3}, std::pair{1, 3}, std::pair{3, 1}}) {
    ValueCache kept;
    run_pass(kept, agents, 100.0, kept_later);
    kept.clear_unrecorded();
    ValueCache fresh;
    const std::vector<double> expected = run_pass(fresh, agents, 500.0, later);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(run_pass(kept, agents, 500.0, later), expected) << kept_later << " then " << later << ", round " << round;
      ASSERT_EQ(kept.size(), fresh.size());
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_TRUE(kept.entries()[i].key == fresh.entries()[i].key) << "entry " << i;
        EXPECT_EQ(kept.entries()[i].value, fresh.entries()[i].value) << "entry " << i;
        EXPECT_EQ(kept.get(fresh.entries()[i].key), &kept.entries()[i].value) << "entry " << i;
      }
      kept.clear_unrecorded();
    }
  }
}

// A second pass on a cache still holding the first pass's values (recorded
// or replayed) finds them there, as the script says: it neither replays nor
// records.
TEST(MetricsValueCache, APassOnACacheHoldingValuesFindsThem) {
  const std::vector<Identifier> ids = {Identifier::parse("alice").value(), Identifier::parse("bob").value()};
  const std::vector<const Identifier*> agents = {&ids[0], &ids[1]};
  // Per agent i (b = base + 10 i): the active liquidity and the labelled
  // fees the first pass left (b + 4, b + 2), the fees just stored, the total
  // fees the first pass left, the active liquidity just stored; then the
  // pool's token1 fees the first pass left, its price just stored.
  std::vector<double> expected;
  for (int i = 0; i < 2; ++i) {
    for (const double v : {504.0, 502.0, 902.0, 503.0, 904.0}) expected.push_back(v + 10.0 * i);
  }
  expected.push_back(506.0);
  expected.push_back(905.0);
  ValueCache fresh;
  run_pass(fresh, agents, 500.0);
  EXPECT_EQ(run_pass(fresh, agents, 900.0), expected) << "after a recorded pass";
  ValueCache kept;
  run_pass(kept, agents, 100.0);
  kept.clear_unrecorded();
  run_pass(kept, agents, 500.0);  // replayed
  EXPECT_EQ(run_pass(kept, agents, 900.0), expected) << "after a replayed pass";
  ASSERT_EQ(kept.size(), fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_TRUE(kept.entries()[i].key == fresh.entries()[i].key) << "entry " << i;
    EXPECT_EQ(kept.entries()[i].value, fresh.entries()[i].value) << "entry " << i;
  }
}

}  // namespace metrics_value_cache_test
}  // namespace dva::uv3
