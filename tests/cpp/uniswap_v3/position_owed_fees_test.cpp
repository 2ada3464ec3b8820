// What a position is owed, against an integer model of the contract's
// position accounting kept beside the pool: the owed tokens at its last real
// touch (mint, burn, collect) plus floor(L * (fee growth inside now - at that
// touch) / 2^128), one rounding per touch however many swaps went through
// it. The pool's own positions stay as last touched while swaps go on, the
// metrics read the model's figure at every block, and a collect pays it. The
// fee a swap books is the fee its steps charged, and the held value and the
// holdings of a position follow what it holds now.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/shared_state.hpp"
#include "metrics_fixture.hpp"
#include "uniswap_v3/math/fees_calculator.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/metrics/evaluation.hpp"
#include "uniswap_v3/metrics/units.hpp"
#include "uniswap_v3/pool/position.hpp"

namespace dva::uv3 {
namespace position_owed_fees_test {

using test::addr;
using test::kE18;
using test::MetricsPool;
using test::range;
using AV = FieldAgentUniswapV3::Variant;

U128 units(std::uint64_t n) { return kE18 * U128(n); }

// The contract's accounting of one position, in the model's own terms: what
// it was owed and its fee growth inside at its last touch.
struct ModelPosition {
  U128 liquidity;
  Pair<U256> growth_at_touch;
  Pair<U128> owed_at_touch;
};

// floor(L * Δg / 2^128), Δg modulo 2^256, by the 512-bit multiply-divide.
U128 earned(const U256& now, const U256& then, const U128& liquidity) {
  return wrapping_cast<U128>(mul_div(now - then, wrapping_cast<U256>(liquidity), Q128).value());
}

Pair<U256> inside_now(const UniswapV3State& s, const TickRange& r) {
  return fee_growth_inside_range(s.ticks, tick_of(r.lower), tick_of(r.upper), tick_of(s.slot0.tick),
                                 s.fee_growth_global_x128);
}

Pair<U128> owed_now(const UniswapV3State& s, const TickRange& r, const ModelPosition& m) {
  const Pair<U256> g = inside_now(s, r);
  return {m.owed_at_touch.token0 + earned(g.token0, m.growth_at_touch.token0, m.liquidity),
          m.owed_at_touch.token1 + earned(g.token1, m.growth_at_touch.token1, m.liquidity)};
}

// A touch: the model credits what the position earned since the last one.
void touch(const UniswapV3State& s, const TickRange& r, ModelPosition& m) {
  m.owed_at_touch = owed_now(s, r, m);
  m.growth_at_touch = inside_now(s, r);
}

TEST(PositionOwedFees, EveryBlockOwesWhatTheContractsAccountingGivesAndACollectPaysIt) {
  // Two overlapping positions and one above the price, swaps both ways that
  // cross their ticks, a partial burn between them.
  MetricsPool pool;
  const std::vector<std::pair<std::uint8_t, TickRange>> held = {
      {1, range(-600, 600)}, {2, range(-120, 1200)}, {3, range(300, 900)}};
  std::map<std::uint8_t, ModelPosition> model;
  for (const auto& [owner, r] : held) {
    const U128 liquidity = units(owner == 1 ? 7 : owner == 2 ? 3 : 5);
    ASSERT_TRUE(pool.mint(owner, r, liquidity).ok());
    model[owner] = ModelPosition{liquidity, inside_now(pool.state, r), {}};
  }
  // What a position would be owed if each swap's share were rounded down on
  // its own: the fault this guards against.
  std::map<std::uint8_t, Pair<U128>> per_swap;
  std::uint64_t seed = 12345;
  for (int i = 0; i < 120; ++i) {
    pool.block = static_cast<std::uint64_t>(i + 1);
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // 0.01 to 0.4 tokens, alternating sides: the price wanders over ticks
    // -300 to 800 or so.
    const std::uint64_t size = 10000000000000000ull * (1 + (seed >> 33) % 40);
    const bool down = i % 2 == 0 && tick_of(pool.state.slot0.tick) > -300;
    std::map<std::uint8_t, Pair<U256>> before;
    for (const auto& [owner, r] : held) before[owner] = inside_now(pool.state, r);
    ASSERT_TRUE(pool.swap(down, wrapping_cast<I256>(U256(size))).ok()) << i;
    for (const auto& [owner, r] : held) {
      const Pair<U256> after = inside_now(pool.state, r);
      per_swap[owner].token0 += earned(after.token0, before[owner].token0, model[owner].liquidity);
      per_swap[owner].token1 += earned(after.token1, before[owner].token1, model[owner].liquidity);
    }
    if (i == 60) {
      // A real touch halfway: the burn credits the fees, then the freed
      // tokens.
      const TickRange r = held[0].second;
      touch(pool.state, r, model[1]);
      const auto burned = pool.burn(1, r, units(2));
      ASSERT_TRUE(burned.ok());
      model[1].liquidity -= units(2);
      model[1].owed_at_touch.token0 += wrapping_cast<U128>(burned.value().amount0);
      model[1].owed_at_touch.token1 += wrapping_cast<U128>(burned.value().amount1);
    }
    for (const auto& [owner, r] : held) {
      const ModelPosition& m = model[owner];
      // The pool keeps each position as last touched.
      const Position* stored = find_position(pool.state.positions, addr(owner), r);
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(stored->tokens_owed, m.owed_at_touch) << "swap " << i << ", owner " << int(owner);
      EXPECT_EQ(stored->fee_growth_inside_last_x128, m.growth_at_touch) << "swap " << i << ", owner " << int(owner);
      // The metrics owe what a burn of 0 and a collect would pay now.
      const PositionMetrics* metrics = pool.position(owner, r);
      EXPECT_EQ(metrics->tokens_owed, owed_now(pool.state, r, m)) << "swap " << i << ", owner " << int(owner);
    }
  }
  const U128 all = U128::max();
  for (const auto& [owner, r] : held) {
    const Pair<U128> owed = owed_now(pool.state, r, model[owner]);
    const PositionMetrics& metrics = *pool.position(owner, r);
    const Pair<U128> burned = owner == 1 ? Pair<U128>{owed.token0 - metrics.fees_owed.token0,
                                                      owed.token1 - metrics.fees_owed.token1}
                                         : Pair<U128>{};
    // The fault shows on this fixture: each swap's share rounded down on its
    // own gives less.
    EXPECT_LT(per_swap[owner].token0 + per_swap[owner].token1 + burned.token0 + burned.token1,
              owed.token0 + owed.token1)
        << int(owner);
    const auto paid = pool.collect(owner, r, all, all);
    ASSERT_TRUE(paid.ok() && paid.value().has_value());
    EXPECT_EQ(paid.value()->amount0, owed.token0) << int(owner);
    EXPECT_EQ(paid.value()->amount1, owed.token1) << int(owner);
    const PositionMetrics& after = *pool.position(owner, r);
    EXPECT_TRUE(after.tokens_owed.token0.is_zero() && after.tokens_owed.token1.is_zero()) << int(owner);
    EXPECT_TRUE(after.fees_owed.token0.is_zero() && after.fees_owed.token1.is_zero()) << int(owner);
    EXPECT_EQ(after.fees_collected.token0 + after.tokens_collected.token0, owed.token0) << int(owner);
  }
}

TEST(PositionOwedFees, AFeeBeyond128BitsFailsTheSwapsRefreshAndIsUndone) {
  // The fee growth inside a position of two units of liquidity is pushed up
  // by 2^255: its share, 2 * 2^255 / 2^128 = 2^128 and more, cannot be owed.
  MetricsPool pool;
  MetricsPool same;
  for (MetricsPool* p : {&pool, &same}) ASSERT_TRUE(p->mint(1, range(-60, 60), U128(2u) * kE18).ok());
  pool.state.fee_growth_global_x128.token0 += U256::pow2(255);
  const UniswapV3State before = pool.state;
  const Pair<U256> start = same.state.fee_growth_global_x128;
  ASSERT_TRUE(same.swap(true, wrapping_cast<I256>(U256(1000000u))).ok());
  const U256 growth = same.state.fee_growth_global_x128.token0 - start.token0;
  const U256 fee = mul_div(U256::pow2(255) + growth, wrapping_cast<U256>(U128(2u) * kE18), Q128).value();
  const auto failed = pool.swap(true, wrapping_cast<I256>(U256(1000000u)));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "fees owed to a position out of range: " + fee.to_dec());
  EXPECT_TRUE(pool.state == before);
}

TEST(PositionOwedFees, ASwapBooksTheFeeItsStepsChargedWhereTheMirrorHoldsAnEmptiedTick) {
  // Pool A held a range from -60 to 60 once: the pool and the metrics'
  // mirror have cleared its ticks. Pool B never held it. The same swap
  // through tick 60 charges both the same fee; a replay on a mirror that
  // kept tick 60 at net 0 (written so by hand) splits the step at 60 and
  // charges one unit more.
  // Pool A, with the emptied tick, or pool B.
  const auto make = [](bool emptied, MetricsPool& p) {
    ASSERT_TRUE(p.mint(1, range(-6000, 6000), units(10)).ok());
    if (!emptied) return;
    ASSERT_TRUE(p.mint(2, range(-60, 60), units(1)).ok());
    ASSERT_TRUE(p.burn(2, range(-60, 60), units(1)).ok());
    ASSERT_FALSE(p.collector().ticks_liquidity_net.contains(I24(60)));
    ASSERT_FALSE(p.state.ticks.contains(60));
  };
  struct Case {
    std::string name;
    std::uint64_t amount;  // token1 in
  };
  std::vector<Case> cases = {{"a swap that stays below it", 1000000000000000ull}};
  // Swaps through the emptied tick, of odd sizes: the replay's extra step
  // rounds its fee up on some of them.
  for (std::uint64_t k = 1; k <= 40; ++k) {
    cases.push_back({"through it, size " + std::to_string(k), 61000000000000000ull + k * 7919000000000ull + k * k});
  }
  int replay_parted = 0;
  for (const Case& c : cases) {
    MetricsPool pa;
    MetricsPool pb;
    make(true, pa);
    make(false, pb);
    UniswapV3MetricsCollector mirror = pa.collector();
    mirror.ticks_liquidity_net.emplace(I24(-60), I128{});
    mirror.ticks_liquidity_net.emplace(I24(60), I128{});
    const Pair<U256> growth_before = pb.state.fee_growth_global_x128;
    pa.block = pb.block = 1;
    ASSERT_TRUE(pa.swap(false, wrapping_cast<I256>(U256(c.amount))).ok()) << c.name;
    ASSERT_TRUE(pb.swap(false, wrapping_cast<I256>(U256(c.amount))).ok()) << c.name;
    EXPECT_EQ(pa.state.slot0, pb.state.slot0) << c.name;
    EXPECT_EQ(pa.collector().total_fee.token1, pb.collector().total_fee.token1) << c.name;
    // The oracle: one step of an exact input that ends short charges a fee
    // the pool's growth shows as floor(fee * 2^128 / L).
    const U256 fee_units = pb.collector().total_fee.token1;
    const U256 growth = pb.state.fee_growth_global_x128.token1 - growth_before.token1;
    EXPECT_EQ(growth, mul_div(fee_units, Q128, wrapping_cast<U256>(units(10))).value()) << c.name;
    // What a replay on A's mirror charges: it parts from the steps only
    // where the swap goes through the emptied tick.
    const FeeReplayStart start{mirror.fee, mirror.tick_spacing, mirror.last_tick, mirror.last_liquidity,
                               mirror.last_sqrt_price_x96};
    const auto replayed = calculate_swap_fees(start, mirror.ticks_liquidity_net, false,
                                              wrapping_cast<I256>(U256(c.amount)), MAX_SQRT_RATIO - U160(1u));
    ASSERT_TRUE(replayed.ok());
    if (tick_of(pb.state.slot0.tick) < 60) {
      EXPECT_EQ(replayed.value(), fee_units) << c.name;
    }
    if (replayed.value() != fee_units) ++replay_parted;
  }
  // The fixture shows the fault: some replay charges otherwise.
  EXPECT_GT(replay_parted, 0);
}

// The pool's price of token0 in token1 (both of 18 decimals), from its
// square-root price.
double pool_price(const MetricsPool& pool) {
  const double s = limbs_to_double(pool.state.slot0.sqrt_price_x96) * 0x1p-96;
  return s * s;
}

// The agent metrics of one owner, by a metric evaluation as an observation
// makes it.
struct OwnerMetrics {
  const MetricsPool& pool;
  std::uint8_t owner;
  double read(AV v, std::optional<fields::WhitelistIndex> token = std::nullopt) const {
    const Identifier agent = Identifier::literal("agent");
    engine::AddressBook book;
    book.agent_addrs.insert_unrecorded(agent, addr(owner));
    MetricEvaluation e(pool.collector(), pool.time, pool.block, book, &pool.oracle);
    auto got = e.evaluate(MetricKey{AgentMetricKey{FieldAgentUniswapV3{v, token, std::nullopt}, &agent}});
    EXPECT_TRUE(got.ok());
    return got.ok() ? got.value() : std::nan("");
  }
};

TEST(PositionHeldValue, TheHeldValueFollowsTheLiquidityOpenNow) {
  // One range minted at the start, moved away from, burned in full, minted
  // again at another price, then partly burned. The held value is what the
  // tokens taken by the liquidity still open would be worth now, and the
  // loss is the position's value less that.
  const TickRange r = range(-1200, 1200);
  struct Case {
    const char* name;
    std::vector<std::uint64_t> mints;  // in units, each after a swap that moves the price
    std::uint64_t burnt_at_end;        // units burned after the last mint
  } cases[] = {
      {"minted once", {4}, 0},
      {"minted again after a full burn", {4, 0, 6}, 0},
      {"minted again, then partly burned", {4, 0, 6}, 2},
      {"two mints at two prices", {4, 3}, 0},
      {"two mints, the newer partly burned", {4, 3}, 1},
  };
  for (const Case& c : cases) {
    MetricsPool pool;
    ASSERT_TRUE(pool.mint(9, range(-6000, 6000), units(50)).ok()) << c.name;
    // The tokens each open mint took, as the pool took them.
    struct OpenMint {
      U128 minted;
      U128 left;
      MintResult taken;
    };
    std::vector<OpenMint> open;
    std::uint64_t block = 0;
    for (std::size_t i = 0; i < c.mints.size(); ++i) {
      pool.block = ++block;
      ASSERT_TRUE(pool.swap(i % 2 == 0, wrapping_cast<I256>(units(1))).ok()) << c.name;
      if (c.mints[i] == 0) {
        ASSERT_TRUE(pool.burn(1, r, pool.position(1, r)->liquidity, true).ok()) << c.name;
        open.clear();
        continue;
      }
      const auto minted = pool.mint(1, r, units(c.mints[i]));
      ASSERT_TRUE(minted.ok()) << c.name;
      open.push_back(OpenMint{units(c.mints[i]), units(c.mints[i]), minted.value()});
    }
    if (c.burnt_at_end != 0) {
      ASSERT_TRUE(pool.burn(1, r, units(c.burnt_at_end), true).ok()) << c.name;
      open.back().left -= units(c.burnt_at_end);
    }
    pool.block = ++block;
    ASSERT_TRUE(pool.swap(true, wrapping_cast<I256>(units(2))).ok()) << c.name;
    // The oracle: each open mint's tokens pro rata to the liquidity still
    // open from it, at the pool's price (token1 is the numeraire).
    const double price = pool_price(pool);
    double held = 0.0;
    for (const OpenMint& o : open) {
      const double share = limbs_to_double(o.left) / limbs_to_double(o.minted);
      held += share * (limbs_to_double(o.taken.amount0) * 1e-18 * price + limbs_to_double(o.taken.amount1) * 1e-18);
    }
    const OwnerMetrics m{pool, 1};
    const double got = m.read(AV::StaticPtfValue);
    EXPECT_NEAR(got, held, 1e-12 * held + 1e-15) << c.name;
    EXPECT_NEAR(m.read(AV::NetPosition) - got, m.read(AV::AbsImpermanentLoss), 1e-9 * held) << c.name;
  }
}

TEST(PositionHoldings, TokensABurnLeavesOwedCountInTheValueUntilCollected) {
  // A position earns fees, is burned in part without a collect, then
  // collected. The burn turns the burned liquidity's value at the pool's
  // price into the freed tokens valued at the numeraire prices, as a wallet
  // holds them; the collect takes exactly the value of what it pays, so that
  // a wallet gaining it keeps the sum as it was.
  MetricsPool pool({.token0_price = 0.97});
  const TickRange r = range(-1200, 1200);
  ASSERT_TRUE(pool.mint(1, r, units(10)).ok());
  pool.block = 1;
  // A tenth of a token0 in: the price stays in the range.
  ASSERT_TRUE(pool.swap(true, wrapping_cast<I256>(units(1) / U128(10u))).ok());
  ASSERT_GT(tick_of(pool.state.slot0.tick), -1200);
  const OwnerMetrics m{pool, 1};
  const auto total = [&] { return m.read(AV::NetPosition) + m.read(AV::FeesNotCollected); };
  const double price = pool_price(pool);
  const double spot = 0.97;  // token0 in the numeraire, token1
  const double start = total();
  const double fees = m.read(AV::FeesNotCollected);
  ASSERT_GT(fees, 0.0);
  const double held_before = m.read(AV::NetPosition);
  const auto burned = pool.burn(1, r, units(4), false);
  ASSERT_TRUE(burned.ok());
  const double a0 = limbs_to_double(burned.value().amount0) * 1e-18;
  const double a1 = limbs_to_double(burned.value().amount1) * 1e-18;
  // What the burned liquidity held at the pool's price, and the same tokens
  // at the numeraire prices.
  const double at_pool = a0 * price + a1;
  const double at_spot = a0 * spot + a1;
  EXPECT_NEAR(held_before - m.read(AV::NetPosition), at_pool - at_spot, 1e-12 * start);
  EXPECT_NEAR(total(), start - at_pool + at_spot, 1e-12 * start);
  EXPECT_DOUBLE_EQ(m.read(AV::FeesNotCollected), fees);
  // The held value follows: the freed tokens count in it as in the value.
  EXPECT_NEAR(m.read(AV::NetPosition) - m.read(AV::StaticPtfValue), m.read(AV::AbsImpermanentLoss), 1e-12 * start);
  const double before_collect = total();
  const Pair<U128> fees_owed = pool.position(1, r)->fees_owed;
  const auto paid = pool.collect(1, r, U128::max(), U128::max());
  ASSERT_TRUE(paid.ok() && paid.value().has_value());
  // The collect pays the freed tokens and the fees, to the unit.
  EXPECT_EQ(wrapping_cast<U256>(paid.value()->amount0), burned.value().amount0 + wrapping_cast<U256>(fees_owed.token0));
  EXPECT_EQ(wrapping_cast<U256>(paid.value()->amount1), burned.value().amount1 + wrapping_cast<U256>(fees_owed.token1));
  // Both leave the pool's metrics at the value a wallet gives them.
  const double paid_value = limbs_to_double(paid.value()->amount0) * 1e-18 * spot +
                            limbs_to_double(paid.value()->amount1) * 1e-18;
  EXPECT_NEAR(total(), before_collect - paid_value, 1e-12 * start);
  EXPECT_EQ(m.read(AV::FeesNotCollected), 0.0);
}

}  // namespace position_owed_fees_test
}  // namespace dva::uv3
