// Liquidity published in its unit, L / 10^((d0 + d1) / 2), rounded once: a
// position's `liquidity` and `active_liquidity`, an agent's
// `active_liquidity` (the sum of its in-range positions' integer
// liquidities, rounded once) and the pool's `liquidity`. The expected figures
// are Python's float(Fraction(L, 10^((d0 + d1) / 2))), and for an odd sum the
// double nearest sqrt(L^2 / 10^(d0 + d1)) from an integer root taken 200 bits
// beyond the double's precision.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/shared_state.hpp"
#include "metrics_fixture.hpp"
#include "uniswap_v3/metrics/metric_fields.hpp"

namespace dva::uv3 {
namespace metrics_liquidity_rounding_test {

using fields::DynField;
using fields::SimulationField;
using test::MetricsPool;
using test::range;
using PV = FieldUniswapV3::Variant;
using AV = FieldAgentUniswapV3::Variant;

const Identifier kAlice = Identifier::literal("alice");
const Identifier kBob = Identifier::literal("bob");
const IdentifierOrAddress kPoolId(Identifier::literal("pool"));

Address owner(const Identifier& agent) { return engine::agent_address(agent.as_str()); }

SimulationField agent_field(const Identifier& agent, AV v, std::optional<std::string> label = std::nullopt) {
  std::optional<ArcStr> position;
  if (label) position = ArcStr(*label);
  return SimulationField::agent_protocol_field(DynField::make(FieldAgentUniswapV3{v, std::nullopt, position}), kPoolId,
                                               agent);
}

double value(const engine::ObservationMap& m, const SimulationField& f) {
  const engine::ObservationValue* v = m.get(f);
  if (v == nullptr || !*v) return -1.0;
  return (*v)->to_f64();
}

struct Held {
  const Identifier* agent;
  std::int32_t lower, upper;
  const char* liquidity;
  std::optional<std::string> label;
  double liquidity_figure;  // the label's `liquidity`
  double active_figure;     // the label's `active_liquidity`
};

struct Case {
  const char* name;
  std::uint8_t d0, d1;
  std::vector<Held> positions;
  double alice_active;  // alice's `active_liquidity`
  double pool;          // the pool's `liquidity`
};

// The pool's tick is 0 throughout: [-60, 0) is out of range, as is [60, 180).
TEST(LiquidityMetrics, AreRoundedOnceFromTheSummedIntegerLiquidities) {
  const std::vector<Case> cases = {
      // The figure of the round: 5 * 10^24 read as 5000000.000000001 when
      // converted first and scaled after.
      {"one position of two 18-decimal tokens",
       18,
       18,
       {{&kAlice, -60, 60, "5000000000000000000000000", "d1", 5000000.0, 5000000.0}},
       5000000.0,
       5000000.0},
      // The rounded parts sum to 86039444.13164501.
      {"several positions, some out of range",
       18,
       18,
       {{&kAlice, -60, 60, "9222929045290036232384567", "a", 9222929.045290036, 9222929.045290036},
        {&kAlice, -120, 120, "76816515086354963992373681", std::nullopt, 0, 0},
        {&kAlice, 60, 180, "12345678901234567890123", "c", 12345.678901234567, 0.0},
        {&kAlice, -60, 0, "300000000000000000000001", "d", 300000.0, 0.0},  // its upper tick is the pool's
        {&kBob, -600, 600, "1000000000000000000000007", std::nullopt, 0, 0}},
       86039444.131645,
       87039444.131645},
      // 10^12.5: a root; the rounded parts sum to 35513276807323.41.
      {"an odd sum of decimals",
       18,
       7,
       {{&kAlice, -60, 60, "77788705964286005199774860", "a", 24598948708426.84, 24598948708426.84},
        {&kAlice, -120, 120, "34514135922888644295453890", std::nullopt, 0, 0}},
       35513276807323.414,
       35513276807323.414},
      // Both labelled: the sum takes their integers, not their published
      // figures (which sum to 93328228989602.44).
      {"labelled positions only",
       6,
       18,
       {{&kAlice, -60, 60, "54298844417530480312036227", "a", 54298844417530.48, 54298844417530.48},
        {&kAlice, -120, 120, "39029384572071949270129042", "b", 39029384572071.95, 39029384572071.95}},
       93328228989602.42,
       93328228989602.42},
  };
  for (const Case& c : cases) {
    MetricsPool pool({.decimals0 = c.d0, .decimals1 = c.d1});
    for (const Held& h : c.positions) {
      const auto minted = h.label ? pool.mint(owner(*h.agent), range(h.lower, h.upper), U128::parse(h.liquidity).value(),
                                              *h.label)
                                  : pool.mint(owner(*h.agent), range(h.lower, h.upper), U128::parse(h.liquidity).value());
      ASSERT_TRUE(minted.ok()) << c.name << ": " << h.liquidity;
    }
    engine::SharedState s;
    s.protocol_states.insert_unrecorded(kPoolId, std::make_unique<UniswapV3StateObject>(pool.state));
    for (const Identifier* a : {&kAlice, &kBob}) s.address_book.agent_addrs.insert_unrecorded(*a, owner(*a));
    s.spot_oracle = engine::Opaque<spot::SpotOracle>::make(spot::SpotOracle(pool.oracle));

    // The whole pass, and each metric asked alone (its labelled parts not
    // entered before it).
    auto all = pool.pool->observe(nullptr, pool.time, pool.block, s.view());
    ASSERT_TRUE(all.ok()) << c.name << ": " << all.error().chain_text();
    const auto alone = [&](const SimulationField& f) {
      engine::FieldSet filter;
      filter.insert_unrecorded(f, Unit{});
      auto got = pool.pool->observe(&filter, pool.time, pool.block, s.view());
      EXPECT_TRUE(got.ok()) << c.name;
      return got.ok() ? value(got.value(), f) : -1.0;
    };
    const SimulationField pool_liquidity =
        SimulationField::protocol_field(DynField::make(FieldUniswapV3{PV::Liquidity, std::nullopt}), kPoolId);
    EXPECT_EQ(value(all.value(), pool_liquidity), c.pool) << c.name;
    const SimulationField active = agent_field(kAlice, AV::ActiveLiquidity);
    EXPECT_EQ(value(all.value(), active), c.alice_active) << c.name;
    EXPECT_EQ(alone(active), c.alice_active) << c.name;
    for (const Held& h : c.positions) {
      if (!h.label) continue;
      const SimulationField liquidity = agent_field(*h.agent, AV::Liquidity, h.label);
      const SimulationField position_active = agent_field(*h.agent, AV::ActiveLiquidity, h.label);
      EXPECT_EQ(value(all.value(), liquidity), h.liquidity_figure) << c.name << ": " << *h.label;
      EXPECT_EQ(value(all.value(), position_active), h.active_figure) << c.name << ": " << *h.label;
      EXPECT_EQ(alone(position_active), h.active_figure) << c.name << ": " << *h.label;
    }
  }
}

}  // namespace metrics_liquidity_rounding_test
}  // namespace dva::uv3
