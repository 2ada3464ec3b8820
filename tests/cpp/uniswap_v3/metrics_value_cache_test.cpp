// The evaluation's value cache: keys kept in tables by variant and token (the
// pool's, an agent's, an agent's labelled position's) and keys kept in its
// hash map (a token beyond the pool's two) behave alike: values in the order
// first inserted, a second insertion replacing the value in place, agents
// told apart by their names' texts whatever object holds the name, and
// clearing forgetting everything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uniswap_v3/metrics/evaluation.hpp"

namespace dva::uv3 {
namespace {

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

}  // namespace
}  // namespace dva::uv3
