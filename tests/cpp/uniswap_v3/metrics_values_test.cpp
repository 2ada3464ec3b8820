// The pool's metrics view: the values of pool and agent metrics against what
// the pool core would pay for burning the positions (amounts valued at the
// price), the by-products an observation publishes, the requests it passes
// over or refuses, the all-metrics pass, and the registration of its names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "engine/shared_state.hpp"
#include "fields/observable_description.hpp"
#include "metrics_fixture.hpp"
#include "test_support.hpp"
#include "microlang/parameters.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/metrics/metric_fields.hpp"
#include "uniswap_v3/metrics/units.hpp"
#include "uniswap_v3/pool/position.hpp"

namespace dva::uv3 {
namespace metrics_values_test {

using fields::DynField;
using fields::SimulationField;
using fields::WhitelistIndex;
using test::kE18;
using test::MetricsPool;
using test::range;
using PV = FieldUniswapV3::Variant;
using AV = FieldAgentUniswapV3::Variant;

const Identifier kAlice = Identifier::literal("alice");
const Identifier kBob = Identifier::literal("bob");
const Identifier kCarol = Identifier::literal("carol");  // in the address book, without positions
const IdentifierOrAddress kPoolId(Identifier::literal("pool"));
const WhitelistIndex kT0{0}, kT1{1};

// Token0 of 18 decimals at about 2000 token1 of 6 decimals (numeraire token1,
// token0 priced 2000 by the oracle); alice holds a position around the price
// ("a") and one above it ("b"), bob one below it.
class PoolMetricsView : public ::testing::Test {
 protected:
  PoolMetricsView()
      : pool_({.sqrt_price_x96 = get_sqrt_ratio_at_tick(I24(-200000)).value(),
               .decimals0 = 18,
               .decimals1 = 6,
               .token0_price = 2000.0}) {
    EXPECT_TRUE(pool_.mint(owner(kAlice), kA, kE18 * U128(100u), "a").ok());
    EXPECT_TRUE(pool_.mint(owner(kAlice), kB, kE18 * U128(30u), "b").ok());
    EXPECT_TRUE(pool_.mint(owner(kBob), kBelow, kE18 * U128(50u)).ok());
    pool_.block = 1;
    EXPECT_TRUE(pool_.swap(true, wrapping_cast<I256>(kE18 * U128(20u))).ok());
    pool_.block = 2;
    EXPECT_TRUE(pool_.swap(false, wrapping_cast<I256>(U128(30000000000ull))).ok());
  }

  static Address owner(const Identifier& agent) { return engine::agent_address(agent.as_str()); }

  engine::SharedState shared() const { return shared({kAlice, kBob, kCarol}); }
  // The pool's state with these agents in the address book, in this order.
  engine::SharedState shared(const std::vector<Identifier>& book, bool with_oracle = true) const {
    engine::SharedState s;
    s.protocol_states.insert_unrecorded(kPoolId, std::make_unique<UniswapV3StateObject>(pool_.state));
    for (const Identifier& a : book) s.address_book.agent_addrs.insert_unrecorded(a, owner(a));
    if (with_oracle) s.spot_oracle = engine::Opaque<spot::SpotOracle>::make(spot::SpotOracle(pool_.oracle));
    return s;
  }

  Result<engine::ObservationMap, ChainedError> observe(const std::vector<SimulationField>& wanted) const {
    const engine::SharedState s = shared();
    engine::FieldSet filter;
    for (const SimulationField& f : wanted) filter.insert_unrecorded(f, Unit{});
    return pool_.pool->observe(&filter, pool_.time, pool_.block, s.view());
  }
  Result<engine::ObservationMap, ChainedError> observe_all() const {
    const engine::SharedState s = shared();
    return pool_.pool->observe(nullptr, pool_.time, pool_.block, s.view());
  }

  static SimulationField pool_field(PV v, std::optional<WhitelistIndex> t = std::nullopt) {
    return SimulationField::protocol_field(DynField::make(FieldUniswapV3{v, t}), kPoolId);
  }
  static SimulationField agent_field(const Identifier& agent, AV v, std::optional<WhitelistIndex> t = std::nullopt,
                                     std::optional<std::string> label = std::nullopt) {
    std::optional<ArcStr> position;
    if (label) position = ArcStr(*label);
    return SimulationField::agent_protocol_field(DynField::make(FieldAgentUniswapV3{v, t, position}), kPoolId, agent);
  }
  static double value(const engine::ObservationMap& m, const SimulationField& f) {
    const engine::ObservationValue* v = m.get(f);
    if (v == nullptr) return -1e300;
    if (!*v) return std::numeric_limits<double>::quiet_NaN();
    return (*v)->to_f64();
  }

  // What burning the whole position would pay, in whole tokens.
  Pair<double> burnt(const Address& who, const TickRange& r) const {
    UniswapV3State copy = pool_.state;
    StateLog log;
    const StateRef ref(copy, log.recorder());
    const Position* p = find_position(copy.positions, who, r);
    auto out = burn_position(pool_.pool->config(), ref, who, r, p->liquidity, 0);
    EXPECT_TRUE(out.ok());
    return {limbs_to_double(out.value().amount0) * 1e-18, limbs_to_double(out.value().amount1) * 1e-6};
  }

  // The pool's observation (every metric without a filter) on this thread
  // against the same on a thread of its own that kept nothing: the same keys
  // in the same order, the same values to the bit, the same first error.
  void expect_as_on_a_fresh_thread(const engine::SharedState& s, const engine::FieldSet* filter,
                                   const std::string& what) const {
    auto got = pool_.pool->observe(filter, pool_.time, pool_.block, s.view());
    std::optional<Result<engine::ObservationMap, ChainedError>> fresh;
    std::thread([&] { fresh.emplace(pool_.pool->observe(filter, pool_.time, pool_.block, s.view())); }).join();
    ASSERT_EQ(got.ok(), fresh->ok()) << what;
    if (!got.ok()) {
      EXPECT_EQ(got.error().chain_text(), fresh->error().chain_text()) << what;
      return;
    }
    const engine::ObservationMap& want = fresh->value();
    ASSERT_EQ(got.value().size(), want.size()) << what;
    auto g = got.value().begin();
    for (const auto& e : want) {
      EXPECT_TRUE(g->key == e.key) << what << ": " << g->key.debug() << " against " << e.key.debug();
      EXPECT_EQ(g->value.has_value(), e.value.has_value()) << what << ": " << e.key.debug();
      if (g->value && e.value) {
        EXPECT_TRUE(g->value->identical(*e.value)) << what << ": " << e.key.debug();
      }
      ++g;
    }
  }

  const TickRange kA = range(-201000, -199020);
  const TickRange kB = range(-198000, -196020);
  const TickRange kBelow = range(-204000, -202020);
  MetricsPool pool_;
};

void expect_relative(double got, double expected, const std::string& what) {
  EXPECT_NEAR(got, expected, 1e-9 * std::abs(expected)) << what;
}

TEST_F(PoolMetricsView, AmountsPositionsAndHoldingsAreWhatBurningWouldPayValuedAtThePrice) {
  const double price = pool_.collector().lvr.last_price;
  const Pair<double> a = burnt(owner(kAlice), kA), b = burnt(owner(kAlice), kB), below = burnt(owner(kBob), kBelow);
  ASSERT_GT(a.token0 * 1e18, 1e12);
  ASSERT_GT(a.token1 * 1e6, 1e12);
  EXPECT_EQ(b.token1, 0.0);      // above the price: token0 only
  EXPECT_EQ(below.token0, 0.0);  // below: token1 only

  auto got = observe({agent_field(kAlice, AV::TokenAmount, kT0, "a"), agent_field(kAlice, AV::TokenAmount, kT1, "a"),
                      agent_field(kAlice, AV::TokenAmount, kT0), agent_field(kAlice, AV::NetPosition),
                      agent_field(kBob, AV::NetPosition), pool_field(PV::TotalHoldings, kT0),
                      pool_field(PV::TotalHoldings, kT1), pool_field(PV::TotalValueLocked)});
  ASSERT_TRUE(got.ok()) << got.error().chain_text();
  const engine::ObservationMap& m = got.value();
  expect_relative(value(m, agent_field(kAlice, AV::TokenAmount, kT0, "a")), a.token0, "token0 of a");
  expect_relative(value(m, agent_field(kAlice, AV::TokenAmount, kT1, "a")), a.token1, "token1 of a");
  expect_relative(value(m, agent_field(kAlice, AV::TokenAmount, kT0)), a.token0 + b.token0, "alice's token0");
  // The portfolio left its labelled parts in the cache: published too.
  expect_relative(value(m, agent_field(kAlice, AV::TokenAmount, kT0, "b")), b.token0, "token0 of b");
  // Net positions in the numeraire (token1).
  expect_relative(value(m, agent_field(kAlice, AV::NetPosition)),
                  (a.token0 + b.token0) * price + a.token1 + b.token1, "alice's net position");
  expect_relative(value(m, agent_field(kBob, AV::NetPosition)), below.token1, "bob's net position");
  const double h0 = a.token0 + b.token0 + below.token0, h1 = a.token1 + b.token1 + below.token1;
  expect_relative(value(m, pool_field(PV::TotalHoldings, kT0)), h0, "pool's token0");
  expect_relative(value(m, pool_field(PV::TotalHoldings, kT1)), h1, "pool's token1");
  expect_relative(value(m, pool_field(PV::TotalValueLocked)), h0 * 2000.0 + h1, "total value locked");
}

// With token0 as the numeraire (token1 priced 1/2000), an agent's net
// position, static portfolio value and impermanent loss are in token0, and so
// are the entries their sum publishes for each labelled position: each equals
// the same name asked alone, and the net position of each equals what burning
// it would pay, valued at the price and put in token0.
TEST_F(PoolMetricsView, TheEntriesASumPublishesForItsPositionsAreInTheNumeraireAsWhenAskedAlone) {
  pool_.oracle.numeraire = test::sym("T0");
  const double price = pool_.collector().lvr.last_price;
  const std::pair<std::string, Pair<double>> positions[] = {{"a", burnt(owner(kAlice), kA)},
                                                            {"b", burnt(owner(kAlice), kB)}};
  for (AV v : {AV::NetPosition, AV::StaticPtfValue, AV::AbsImpermanentLoss}) {
    auto sum = observe({agent_field(kAlice, v)});
    ASSERT_TRUE(sum.ok()) << sum.error().chain_text();
    double parts = 0.0;
    for (const auto& [label, paid] : positions) {
      auto alone = observe({agent_field(kAlice, v, {}, label)});
      ASSERT_TRUE(alone.ok()) << alone.error().chain_text();
      const double asked = value(alone.value(), agent_field(kAlice, v, {}, label));
      EXPECT_EQ(value(sum.value(), agent_field(kAlice, v, {}, label)), asked) << static_cast<int>(v) << " " << label;
      if (v == AV::NetPosition) expect_relative(asked, (paid.token0 * price + paid.token1) / 2000.0, label);
      parts += asked;
    }
    EXPECT_NE(parts, 0.0) << static_cast<int>(v);
    expect_relative(value(sum.value(), agent_field(kAlice, v)), parts, "the sum");
  }
}

TEST_F(PoolMetricsView, ARequestPublishesWhatItWasComputedFrom) {
  auto got = observe({agent_field(kAlice, AV::TotalFeesRelativeToLvr), pool_field(PV::TotalFees)});
  ASSERT_TRUE(got.ok()) << got.error().chain_text();
  const engine::ObservationMap& m = got.value();
  for (const SimulationField& f :
       {agent_field(kAlice, AV::TotalFees), agent_field(kAlice, AV::FeesNotCollected),
        agent_field(kAlice, AV::FeesCollected), agent_field(kAlice, AV::LossVersusRebalancing),
        agent_field(kAlice, AV::FeesNotCollected, kT0), agent_field(kAlice, AV::FeesNotCollected, kT1),
        agent_field(kAlice, AV::FeesNotCollected, kT0, "a"), agent_field(kAlice, AV::LossVersusRebalancing, {}, "a"),
        pool_field(PV::TotalFees, kT0), pool_field(PV::TotalFees, kT1)}) {
    EXPECT_NE(m.get(f), nullptr) << f.debug();
  }
  const double fees = value(m, agent_field(kAlice, AV::TotalFees));
  const double lvr = value(m, agent_field(kAlice, AV::LossVersusRebalancing));
  EXPECT_GT(fees, 0.0);
  EXPECT_GT(lvr, 0.0);
  EXPECT_NEAR(value(m, agent_field(kAlice, AV::TotalFeesRelativeToLvr)), fees * 100.0 / lvr, 1e-9 * fees * 100 / lvr);
  EXPECT_NEAR(value(m, pool_field(PV::TotalFees)),
              value(m, pool_field(PV::TotalFees, kT0)) * 2000.0 + value(m, pool_field(PV::TotalFees, kT1)), 1e-9);
}

// A position's per-token parts are its own: asked for a labelled fee total,
// the parts it publishes carry the label (and the portfolio's are not
// entered); asked for the portfolio's token0 then token1 amounts in one
// observation, the second sums each labelled position's token1, not the
// token0 just entered for it.
TEST_F(PoolMetricsView, PerTokenPartsAreThoseOfTheirPositionAndToken) {
  const Pair<double> a = burnt(owner(kAlice), kA), b = burnt(owner(kAlice), kB);
  auto amounts = observe({agent_field(kAlice, AV::TokenAmount, kT0), agent_field(kAlice, AV::TokenAmount, kT1)});
  ASSERT_TRUE(amounts.ok()) << amounts.error().chain_text();
  expect_relative(value(amounts.value(), agent_field(kAlice, AV::TokenAmount, kT0)), a.token0 + b.token0, "token0");
  expect_relative(value(amounts.value(), agent_field(kAlice, AV::TokenAmount, kT1)), a.token1 + b.token1, "token1");
  expect_relative(value(amounts.value(), agent_field(kAlice, AV::TokenAmount, kT1, "a")), a.token1, "token1 of a");

  for (AV v : {AV::FeesCollected, AV::FeesNotCollected}) {
    auto total = observe({agent_field(kAlice, v, {}, "a")});
    ASSERT_TRUE(total.ok()) << total.error().chain_text();
    const engine::ObservationMap& m = total.value();
    Pair<double> alone;
    for (const auto& [t, into] : {std::pair{kT0, &alone.token0}, std::pair{kT1, &alone.token1}}) {
      auto asked = observe({agent_field(kAlice, v, t, "a")});
      ASSERT_TRUE(asked.ok()) << asked.error().chain_text();
      *into = value(asked.value(), agent_field(kAlice, v, t, "a"));
      EXPECT_EQ(value(m, agent_field(kAlice, v, t, "a")), *into) << static_cast<int>(v) << " " << t.position;
      EXPECT_EQ(m.get(agent_field(kAlice, v, t)), nullptr) << static_cast<int>(v) << " " << t.position;
    }
    // The oracle prices token0 at 2000 and token1 (the numeraire) at 1.
    expect_relative(value(m, agent_field(kAlice, v, {}, "a")), alone.token0 * 2000.0 + alone.token1, "total of a");
  }
  auto unpaid = observe({agent_field(kAlice, AV::FeesNotCollected, kT0, "a")});
  ASSERT_TRUE(unpaid.ok());
  EXPECT_GT(value(unpaid.value(), agent_field(kAlice, AV::FeesNotCollected, kT0, "a")), 0.0);
}

TEST_F(PoolMetricsView, AnUnknownLabelGivesNothingAndAnUnknownAgentFails) {
  auto got = observe({agent_field(kAlice, AV::Liquidity, {}, "nope"), agent_field(kAlice, AV::Liquidity, {}, "a")});
  ASSERT_TRUE(got.ok()) << got.error().chain_text();
  EXPECT_EQ(got.value().size(), 1u);
  EXPECT_DOUBLE_EQ(value(got.value(), agent_field(kAlice, AV::Liquidity, {}, "a")), 100.0 * 1e18 * 1e-12);

  auto unknown = observe({agent_field(Identifier::literal("dave"), AV::NetPosition)});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Unknown agent: dave");
}

TEST_F(PoolMetricsView, AnotherPoolsFieldsArePassedOver) {
  const IdentifierOrAddress other(Identifier::literal("other"));
  auto got = observe({SimulationField::protocol_field(DynField::make(FieldUniswapV3{PV::DexSpot, {}}), other)});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().size(), 0u);
}

TEST_F(PoolMetricsView, TheAllMetricsPassCoversEveryAgentAndThePool) {
  auto got = observe_all();
  ASSERT_TRUE(got.ok()) << got.error().chain_text();
  const engine::ObservationMap& m = got.value();
  for (const SimulationField& f :
       {agent_field(kAlice, AV::Liquidity, {}, "a"), agent_field(kAlice, AV::UpperBoundPrice, {}, "b"),
        agent_field(kBob, AV::PermanentLoss), pool_field(PV::DexSpot), pool_field(PV::Liquidity),
        pool_field(PV::TotalVolumeNumeraire), pool_field(PV::TotalVolume, kT0), pool_field(PV::TotalValueLocked),
        pool_field(PV::TotalHoldings, kT1), pool_field(PV::TotalFees), pool_field(PV::CurrentTick)}) {
    EXPECT_NE(m.get(f), nullptr) << f.debug();
  }
  // Carol holds nothing in the pool: her sums are 0.
  for (AV v : {AV::ActiveLiquidity, AV::NetPosition, AV::AbsImpermanentLoss, AV::PercImpermanentLoss,
               AV::StaticPtfValue, AV::PermanentLoss, AV::TotalFeesRelativeToLvr}) {
    EXPECT_EQ(value(m, agent_field(kCarol, v)), 0.0) << static_cast<int>(v);
  }
  EXPECT_EQ(value(m, pool_field(PV::CurrentTick)), static_cast<double>(tick_of(pool_.state.slot0.tick)));
  EXPECT_LT(value(m, pool_field(PV::CurrentTick)), 0.0);
}

// The every-metric pass against asking for its metrics one by one, in the
// order it documents, through the general evaluation (where every by-product
// enters the cache): the same keys in the same order with the same values to
// the bit, wherever the agents without positions stand in the address book,
// before and after a swap moves the price (the second publication reuses the
// first one's keys).
TEST_F(PoolMetricsView, TheAllMetricsPassPublishesWhatAskingForEachMetricInTurnDoes) {
  const Identifier erin = Identifier::literal("erin");  // without positions, like carol
  struct Case {
    const char* name;
    std::vector<Identifier> book;
  };
  const Case cases[] = {
      {"with positions first", {kAlice, kBob, kCarol}},
      {"without positions first and between", {kCarol, kAlice, erin, kBob}},
      {"without positions only", {kCarol, erin}},
  };
  const auto in_turn = [&](const std::vector<Identifier>& book) {
    engine::FieldSet wanted;
    const auto want = [&](const SimulationField& f) { wanted.insert_unrecorded(f, Unit{}); };
    for (const Identifier& agent : book) {
      const OwnerLabels* labels = pool_.collector().labeled_positions.get(owner(agent));
      if (labels != nullptr) {
        for (const auto& label : *labels) {
          for (AV v : {AV::Liquidity, AV::LowerBoundPrice, AV::UpperBoundPrice}) {
            want(agent_field(agent, v, {}, std::string(label.key.as_str())));
          }
        }
      }
      for (const auto& [v, t] : {std::pair<AV, std::optional<WhitelistIndex>>{AV::ActiveLiquidity, {}},
                                 {AV::TokenAmount, kT0},
                                 {AV::TokenAmount, kT1},
                                 {AV::NetPosition, {}},
                                 {AV::AbsImpermanentLoss, {}},
                                 {AV::PercImpermanentLoss, {}},
                                 {AV::StaticPtfValue, {}},
                                 {AV::PermanentLoss, {}},
                                 {AV::TotalFeesRelativeToLvr, {}}}) {
        want(agent_field(agent, v, t));
      }
    }
    for (PV v : {PV::DexSpot, PV::Liquidity, PV::TotalVolumeNumeraire, PV::TotalValueLocked, PV::TotalFees,
                 PV::CurrentTick}) {
      want(pool_field(v));
    }
    return wanted;
  };
  for (int swaps = 0; swaps < 2; ++swaps) {
    if (swaps == 1) {
      pool_.block = 3;
      ASSERT_TRUE(pool_.swap(true, wrapping_cast<I256>(kE18 * U128(5u))).ok());
    }
    for (const Case& c : cases) {
      const engine::SharedState s = shared(c.book);
      auto all = pool_.pool->observe(nullptr, pool_.time, pool_.block, s.view());
      ASSERT_TRUE(all.ok()) << c.name << ": " << all.error().chain_text();
      const engine::FieldSet wanted = in_turn(c.book);
      auto each = pool_.pool->observe(&wanted, pool_.time, pool_.block, s.view());
      ASSERT_TRUE(each.ok()) << c.name << ": " << each.error().chain_text();
      ASSERT_EQ(all.value().size(), each.value().size()) << c.name;
      auto a = all.value().begin();
      for (const auto& e : each.value()) {
        EXPECT_TRUE(a->key == e.key) << c.name << ": " << a->key.debug() << " against " << e.key.debug();
        EXPECT_EQ(a->value.has_value(), e.value.has_value()) << c.name << ": " << e.key.debug();
        if (a->value && e.value) {
          EXPECT_TRUE(a->value->identical(*e.value)) << c.name << ": " << e.key.debug();
        }
        ++a;
      }
    }
  }
}

// The every-metric pass block after block, while the pool, its positions and
// the address book change between blocks (the thread keeps what its last
// pass found where, and each block's state is a fresh copy, as a restored
// one is), with the pass of a pool left as it stood first between them,
// each against the same pass on a thread of its own that kept nothing: the
// same keys in the same order, the same values to the bit, the same first
// error.
TEST_F(PoolMetricsView, TheAllMetricsPassAfterOthersPublishesWhatAFreshThreadDoes) {
  const Identifier dave = Identifier::literal("dave");
  struct Step {
    const char* name;
    std::vector<Identifier> book;
    bool oracle;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"first", {kAlice, kBob, kCarol}, true, [] {}},
      {"unchanged", {kAlice, kBob, kCarol}, true, [] {}},
      {"a swap moves the price",
       {kAlice, kBob, kCarol},
       true,
       [&] { ASSERT_TRUE(pool_.swap(true, wrapping_cast<I256>(kE18 * U128(5u))).ok()); }},
      {"an agent added last", {kAlice, kBob, kCarol, dave}, true, [] {}},
      {"agents in another order", {kBob, kAlice, dave, kCarol}, true, [] {}},
      {"an agent gone", {kBob, kAlice, kCarol}, true, [] {}},
      {"a labelled position opened",
       {kBob, kAlice, kCarol},
       true,
       [&] { ASSERT_TRUE(pool_.mint(owner(kAlice), range(-200400, -199800), kE18 * U128(7u), "c").ok()); }},
      {"an agent without positions opens one",
       {kBob, kAlice, kCarol},
       true,
       [&] { ASSERT_TRUE(pool_.mint(owner(kCarol), kA, kE18 * U128(3u)).ok()); }},
      {"a position burnt whole",
       {kBob, kAlice, kCarol},
       true,
       [&] {
         ASSERT_TRUE(pool_.act([&](const PoolEnv& env, const StateRef& st) {
                            return uv3::burn(env, st, owner(kBob), kBelow, kE18 * U128(50u), true);
                          }).ok());
       }},
      {"no oracle: the pass fails", {kBob, kAlice, kCarol}, false, [] {}},
      {"the oracle back", {kBob, kAlice, kCarol}, true, [] {}},
      {"unchanged again", {kBob, kAlice, kCarol}, true, [] {}},
  };
  // The pass of the pool as it stood first, between the others: its
  // collector stays in place, so its record is taken up again by address.
  const engine::SharedState first = shared({kCarol, kAlice});
  const auto expect_as_fresh = [&](const engine::SharedState& s, const std::string& what) {
    expect_as_on_a_fresh_thread(s, nullptr, what);
  };
  std::uint64_t block = pool_.block;
  for (const Step& step : steps) {
    pool_.block = ++block;
    step.change();
    expect_as_fresh(shared(step.book, step.oracle), step.name);
    expect_as_fresh(first, std::string("the first pool, after: ") + step.name);
  }
}

// Between the pool's every-metric passes on one thread, what may overwrite
// or mislead what the thread kept from the pass before: an observation of a
// few metrics (its values land where the pass kept its own), one whose every
// metric names a position the agent lacks (nothing stored), an agent renamed
// at the same address, an oracle that prices the numeraire's token but not
// the other (an agent without positions is then valued the long way, and
// the pass fails further on). Each observation against the same on a fresh
// thread.
TEST_F(PoolMetricsView, ObservationsBetweenAllMetricsPassesLeaveEachAsAFreshThreadPublishesIt) {
  const Identifier alicia = Identifier::literal("alicia");
  enum class Oracle { Whole, NumeraireOnly, None };
  struct Step {
    const char* name;
    // Each agent's name and the name its address is made from.
    std::vector<std::pair<Identifier, Identifier>> book;
    Oracle oracle;
    // Empty: every metric.
    std::vector<SimulationField> few;
  };
  // Carol, without positions, first: without token0's price she is the
  // pass's first agent valued the long way.
  const std::vector<std::pair<Identifier, Identifier>> usual = {{kCarol, kCarol}, {kAlice, kAlice}, {kBob, kBob}};
  const std::vector<Step> steps = {
      {"every metric", usual, Oracle::Whole, {}},
      {"a few metrics",
       usual,
       Oracle::Whole,
       {pool_field(PV::DexSpot), agent_field(kAlice, AV::FeesCollected, std::nullopt, "b"),
        agent_field(kCarol, AV::NetPosition)}},
      {"every metric after a few", usual, Oracle::Whole, {}},
      {"every metric again", usual, Oracle::Whole, {}},
      {"only unknown positions asked", usual, Oracle::Whole, {agent_field(kBob, AV::Liquidity, std::nullopt, "zz")}},
      {"every metric after nothing stored", usual, Oracle::Whole, {}},
      {"an agent renamed at its address", {{kCarol, kCarol}, {alicia, kAlice}, {kBob, kBob}}, Oracle::Whole, {}},
      {"the old name back", usual, Oracle::Whole, {}},
      {"token0 without a price", usual, Oracle::NumeraireOnly, {}},
      {"token0 priced again", usual, Oracle::Whole, {}},
      {"no oracle", usual, Oracle::None, {}},
      {"the oracle back", usual, Oracle::Whole, {}},
  };
  // Only token1, the numeraire, has a price.
  spot::SpotOracle numeraire_only;
  numeraire_only.numeraire = pool_.oracle.numeraire;
  numeraire_only.tokens = pool_.oracle.tokens;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    engine::SharedState s;
    s.protocol_states.insert_unrecorded(kPoolId, std::make_unique<UniswapV3StateObject>(pool_.state));
    for (const auto& [name, at] : step.book) s.address_book.agent_addrs.insert_unrecorded(name, owner(at));
    if (step.oracle == Oracle::Whole) s.spot_oracle = engine::Opaque<spot::SpotOracle>::make(spot::SpotOracle(pool_.oracle));
    if (step.oracle == Oracle::NumeraireOnly) {
      s.spot_oracle = engine::Opaque<spot::SpotOracle>::make(spot::SpotOracle(numeraire_only));
    }
    engine::FieldSet filter;
    for (const SimulationField& f : step.few) filter.insert_unrecorded(f, Unit{});
    expect_as_on_a_fresh_thread(s, step.few.empty() ? nullptr : &filter, step.name);
    if (i == 2) {
      pool_.block += 1;
      ASSERT_TRUE(pool_.swap(true, wrapping_cast<I256>(kE18 * U128(5u))).ok());
    }
  }
}

// An agent without positions values its metrics in the numeraire: without a
// spot oracle the pass fails as asking for its first such metric does.
TEST_F(PoolMetricsView, TheAllMetricsPassWithoutAnOracleFailsAtTheFirstPricedMetric) {
  for (const auto& book : {std::vector<Identifier>{kCarol}, std::vector<Identifier>{kAlice, kCarol}}) {
    const engine::SharedState s = shared(book, false);
    auto all = pool_.pool->observe(nullptr, pool_.time, pool_.block, s.view());
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().message(), "the simulation has no spot oracle to price T1");
  }
}

// A pool asked in turn for a few metrics (what a condition reads before a
// block's transactions) and for all of them (the block's observation) keeps
// the keys of both: each publication shares the keys of the last one of its
// set, so that the run's record is assembled on the plan it made before,
// and carries the values of the pool as it stands, a swap in between.
TEST_F(PoolMetricsView, PublicationsOfTwoSetsOfMetricsInTurnKeepTheirKeysAndFollowThePool) {
  const std::vector<SimulationField> few = {pool_field(PV::CurrentTick), pool_field(PV::DexSpot)};
  auto all_before = observe_all();
  auto few_before = observe(few);
  ASSERT_TRUE(all_before.ok() && few_before.ok());
  pool_.block = 3;
  ASSERT_TRUE(pool_.swap(true, wrapping_cast<I256>(kE18 * U128(5u))).ok());
  auto all_after = observe_all();
  auto few_after = observe(few);
  ASSERT_TRUE(all_after.ok() && few_after.ok());
  EXPECT_EQ(all_before.value().schema().get(), all_after.value().schema().get());
  EXPECT_EQ(few_before.value().schema().get(), few_after.value().schema().get());
  EXPECT_NE(all_before.value().schema().get(), few_after.value().schema().get());
  // Both sets read the pool after the swap alike; the swap sold token0, so
  // the price went down.
  for (const SimulationField& f : few) EXPECT_EQ(value(all_after.value(), f), value(few_after.value(), f)) << f.debug();
  const SimulationField spot = pool_field(PV::DexSpot);
  EXPECT_LT(value(few_after.value(), spot), value(few_before.value(), spot));
  EXPECT_LT(value(all_after.value(), spot), value(all_before.value(), spot));
}

// 2^128 units of token1 (6 decimals) are 3.4e32 whole tokens, beyond the
// decimal's range.
TEST_F(PoolMetricsView, AValueWithoutADecimalFormIsPublishedAbsent) {
  pool_.state.metrics_collector.total_fee.token1 = U256::pow2(128);
  auto got = observe({pool_field(PV::TotalFees)});
  ASSERT_TRUE(got.ok());
  const engine::ObservationValue* total = got.value().get(pool_field(PV::TotalFees));
  ASSERT_NE(total, nullptr);
  EXPECT_FALSE(total->has_value());
  ASSERT_NE(got.value().get(pool_field(PV::TotalFees, kT0)), nullptr);
  EXPECT_TRUE(got.value().get(pool_field(PV::TotalFees, kT0))->has_value());
}

// A value published again with the same keys follows its value: absent
// once it has no decimal form, present again with it.
TEST_F(PoolMetricsView, AValueRepublishedWithTheSameKeysGoesAbsentAndComesBack) {
  const std::vector<SimulationField> wanted = {pool_field(PV::TotalFees)};
  auto first = observe(wanted);
  ASSERT_TRUE(first.ok());
  const double total = value(first.value(), pool_field(PV::TotalFees));
  ASSERT_GT(total, 0.0);
  const U256 kept = pool_.state.metrics_collector.total_fee.token1;
  pool_.state.metrics_collector.total_fee.token1 = U256::pow2(128);
  auto second = observe(wanted);
  pool_.state.metrics_collector.total_fee.token1 = kept;
  auto third = observe(wanted);
  ASSERT_TRUE(second.ok() && third.ok());
  EXPECT_EQ(first.value().schema().get(), second.value().schema().get());  // the same keys, published again
  ASSERT_NE(second.value().get(pool_field(PV::TotalFees)), nullptr);
  EXPECT_FALSE(second.value().get(pool_field(PV::TotalFees))->has_value());
  EXPECT_EQ(value(second.value(), pool_field(PV::TotalFees, kT0)), value(first.value(), pool_field(PV::TotalFees, kT0)));
  EXPECT_EQ(value(third.value(), pool_field(PV::TotalFees)), total);
  // The first publication is a copy: what came after leaves it as it was.
  EXPECT_EQ(value(first.value(), pool_field(PV::TotalFees)), total);
}

// Published again with the same keys, each changed value is the decimal of
// its own double, also when the value before it changed to the same bits
// (whose decimal it may share) or to a double one bit from it. The totals
// are units of token0 (18 decimals) and token1 (6 decimals).
TEST_F(PoolMetricsView, ValuesRepublishedTogetherEachTakeTheDecimalOfTheirOwnBits) {
  const SimulationField f0 = pool_field(PV::TotalFees, kT0);
  const SimulationField f1 = pool_field(PV::TotalFees, kT1);
  const U256 beyond = U256::pow2(128);  // no decimal form as token1
  struct Case {
    U256 v0;
    U256 v1;
    const char* text0;  // nullptr: absent
    const char* text1;
  };
  const Case cases[] = {
      {U256(1500000000000000000ull), U256(2500000u), "1.5", "2.5"},
      {U256(3250000000000000000ull), U256(3250000u), "3.25", "3.25"},  // both changed to the same bits
      {U256(100000000000000000ull), U256(100000u), "0.1", "0.1"},
      {U256(100000000000000000ull), beyond, "0.1", nullptr},
      {U256(2000000000000000000ull), U256(100000u), "2", "0.1"},
      {U256(300000000000000040ull), U256(300000u), "0.30000000000000004", "0.3"},  // one bit apart
      {U256{}, U256{}, "0", "0"},
  };
  const auto text = [](const engine::ObservationMap& m, const SimulationField& f) -> std::string {
    const engine::ObservationValue* v = m.get(f);
    if (v == nullptr) return "missing";
    return *v ? (*v)->to_string() : "absent";
  };
  for (const Case& c : cases) {
    pool_.state.metrics_collector.total_fee = {c.v0, c.v1};
    auto got = observe({f0, f1});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(text(got.value(), f0), c.text0 ? c.text0 : "absent") << c.v0.to_dec();
    EXPECT_EQ(text(got.value(), f1), c.text1 ? c.text1 : "absent") << c.v1.to_dec();
  }
}

TEST_F(PoolMetricsView, RegistersItsParsersAndDescribesItsAggregations) {
  microlang::Parameters p = microlang::new_default_field_registry(UtcTime());
  ASSERT_TRUE(p.registry.add_agent("alice").ok());
  ASSERT_TRUE(pool_.pool->register_parameters(p).ok());
  auto twice = pool_.pool->register_parameters(p);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "Protocol already exists pool");
  auto f = p.parse_simulation_field("alice.pool.token_amount:{\"T1\", position=\"a\"}");
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f.value() == agent_field(kAlice, AV::TokenAmount, kT1, "a"));

  const microlang::SealedParameters sealed = microlang::seal_parameters(std::move(p));
  auto d = pool_.pool->describe(sealed);
  ASSERT_TRUE(d.ok()) << d.error().chain_text();
  ASSERT_EQ(d.value().protocol_ids.size(), 1u);
  EXPECT_TRUE(d.value().protocol_ids[0] == kPoolId);
  ASSERT_EQ(d.value().aggregation_outputs.size(), 2u);
  EXPECT_TRUE(d.value().aggregation_outputs[0].from.agent);
  EXPECT_TRUE(d.value().aggregation_outputs[0].from.field ==
              DynField::make(FieldAgentUniswapV3{AV::TotalFees, {}, {}}));
  EXPECT_TRUE(d.value().aggregation_outputs[1].from.field ==
              DynField::make(FieldAgentUniswapV3{AV::NetPosition, {}, {}}));
}

TEST_F(PoolMetricsView, ARangeWhosePriceBoundsAreReversedStops) {
  // Only a damaged stored state holds one: the pool makes lower < upper.
  auto& record = pool_.state.metrics_collector.positions.find_entry_unrecorded(owner(kBob))
                     ->value.find_entry_unrecorded(kBelow)
                     ->value;
  record.sqrt_price_range = {2.0, 1.0};
  test_support::expect_stop([&] { (void)observe({agent_field(kBob, AV::NetPosition)}); },
                            "min > max, or either was NaN. min = 2.0, max = 1.0");
}

TEST_F(PoolMetricsView, PublishedMetricsReadAsTheirExactNames) {
  microlang::Parameters p = microlang::new_default_field_registry(UtcTime());
  for (const Identifier& a : {kAlice, kBob, kCarol}) ASSERT_TRUE(p.registry.add_agent(a.as_str()).ok());
  ASSERT_TRUE(pool_.pool->register_parameters(p).ok());
  const microlang::SealedParameters sealed = microlang::seal_parameters(std::move(p));
  auto got = observe_all();
  ASSERT_TRUE(got.ok()) << got.error().chain_text();
  std::set<std::string> names;
  for (const auto& entry : got.value()) {
    auto name = sealed.metric_to_str(entry.key);
    ASSERT_TRUE(name.ok()) << entry.key.debug();
    // Every name reads back as the key it was written from.
    auto back = sealed.parse_simulation_field(name.value());
    ASSERT_TRUE(back.ok()) << name.value();
    EXPECT_TRUE(back.value() == entry.key) << name.value();
    names.insert(name.value());
  }
  for (const char* expected :
       {"pool.dex_spot", "pool.total_volume:{token=\"T0\"}", "pool.total_fees", "pool.total_fees:{token=\"T1\"}",
        "pool.total_holdings:{token=\"T1\"}", "pool.total_value_locked", "pool.current_tick",
        "alice.pool.net_position", "alice.pool.liquidity:{position=\"a\"}",
        "alice.pool.token_amount:{position=\"b\", token=\"T0\"}", "alice.pool.fees_collected:{token=\"T1\"}",
        "carol.pool.total_fees_relative_to_lvr", "bob.pool.loss_versus_rebalancing"}) {
    EXPECT_EQ(names.count(expected), 1u) << expected;
  }
}

}  // namespace metrics_values_test
}  // namespace dva::uv3
