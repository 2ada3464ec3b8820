// The metrics collector after each pool action: net liquidity per tick and the
// in-range liquidity, the position records (tranches, realised loss, booked
// collects), labels, the pool's volatility record and the positions' loss
// versus rebalancing, and that a failed action leaves it as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "metrics_fixture.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/metrics/lvr.hpp"
#include "uniswap_v3/metrics/position_metrics.hpp"
#include "uniswap_v3/metrics/units.hpp"
#include "uniswap_v3/pool/position.hpp"

namespace dva::uv3 {
namespace metrics_collector_test {

using test::addr;
using test::kE18;
using test::MetricsPool;
using test::range;

U128 units(std::uint64_t n) { return kE18 * U128(n); }
I256 amount(std::uint64_t n) { return wrapping_cast<I256>(units(n)); }

std::string message_of(const Result<MintResult, PoolError>& r) { return r.ok() ? "ok" : r.error().message(); }

TEST(MetricsCollector, LiquidityChangesMoveTickNetAndInRangeLiquidityByTheHalfOpenRange) {
  struct Case {
    const char* name;
    int lower, upper;
    bool in_range;  // the pool's tick is 0
  } cases[] = {
      {"below", -120, -60, false},
      {"above", 60, 120, false},
      {"lower tick is the current tick", 0, 60, true},
      {"upper tick is the current tick", -60, 0, false},
      {"around", -60, 60, true},
  };
  for (const Case& c : cases) {
    MetricsPool pool;
    ASSERT_TRUE(pool.mint(1, range(c.lower, c.upper), units(7)).ok()) << c.name;
    const auto& net = pool.collector().ticks_liquidity_net;
    EXPECT_EQ(net.at(I24(c.lower)), wrapping_cast<I128>(units(7))) << c.name;
    EXPECT_EQ(net.at(I24(c.upper)), -wrapping_cast<I128>(units(7))) << c.name;
    EXPECT_EQ(pool.collector().last_liquidity, c.in_range ? units(7) : U128{}) << c.name;
    EXPECT_EQ(pool.collector().last_liquidity, pool.state.liquidity) << c.name;

    ASSERT_TRUE(pool.burn(1, range(c.lower, c.upper), units(7)).ok()) << c.name;
    // Burnt whole: the pool clears both ticks, and the mirror, which holds
    // the pool's initialised ticks, drops them.
    EXPECT_TRUE(pool.state.ticks.empty()) << c.name;
    EXPECT_TRUE(net.empty()) << c.name;
    EXPECT_TRUE(pool.collector().last_liquidity.is_zero()) << c.name;
    EXPECT_TRUE(pool.position(1, range(c.lower, c.upper))->liquidity.is_zero()) << c.name;
  }
}

// The mirror holds what the pool's ticks hold after every mint and burn, a
// tick's entry going when the pool clears it and coming back when it is
// initialised again.
TEST(MetricsCollector, TheMirrorHoldsThePoolsTicksThroughBurnsThatClearThem) {
  MetricsPool pool;
  const auto same = [&](const char* step) {
    std::map<std::int32_t, I128> pool_ticks, mirror;
    for (const auto& entry : pool.state.ticks) pool_ticks.emplace(entry.key, entry.value.liquidity_net);
    for (const auto& [tick, net] : pool.collector().ticks_liquidity_net) mirror.emplace(tick_of(tick), net);
    EXPECT_EQ(mirror, pool_ticks) << step;
  };
  ASSERT_TRUE(pool.mint(1, range(-120, 120), units(10)).ok());
  ASSERT_TRUE(pool.mint(2, range(-60, 60), units(3)).ok());
  ASSERT_TRUE(pool.mint(3, range(-60, 120), units(2)).ok());
  same("three positions");
  ASSERT_TRUE(pool.burn(2, range(-60, 60), units(3)).ok());
  same("a burn clearing 60, -60 held by another position");
  EXPECT_EQ(pool.collector().ticks_liquidity_net.count(I24(60)), 0u);
  ASSERT_TRUE(pool.burn(3, range(-60, 120), units(2)).ok());
  same("a burn clearing -60");
  ASSERT_TRUE(pool.mint(2, range(-60, 60), units(1)).ok());
  same("-60 and 60 initialised again");
  ASSERT_TRUE(pool.burn(1, range(-120, 120), units(4)).ok());
  same("a part burned");
}

// A mint or burn of nothing where the address holds no position leaves the
// pool and the collector as they were: no position, no mirror of it, no tick
// entry, no label. In the block of the last price update nothing at all
// changes; in a later one only the volatility record moves, as it does at
// any action.
TEST(MetricsCollector, AChangeOfNothingWhereNoPositionIsHeldLeavesNoRecord) {
  struct Case {
    const char* name;
    bool mint;
    TickRange r;
    const char* label;
  } cases[] = {
      {"mint of 0 in range", true, range(-60, 60), nullptr},
      {"labelled mint of 0", true, range(-60, 60), "lp0"},
      {"mint of 0 at new ticks out of range", true, range(600, 660), nullptr},
      {"burn of 0 in range", false, range(-60, 60), nullptr},
      {"burn of 0 over the held range", false, range(-120, 120), nullptr},
  };
  for (const Case& c : cases) {
    for (const std::uint64_t later : {0u, 5u}) {
      MetricsPool pool;
      ASSERT_TRUE(pool.mint(1, range(-120, 120), units(10)).ok()) << c.name;
      pool.block = 1;
      ASSERT_TRUE(pool.swap(true, amount(1)).ok()) << c.name;
      const UniswapV3State before = pool.state;
      pool.block += later;
      if (c.mint) {
        const auto r = c.label ? pool.mint(2, c.r, U128{}, c.label) : pool.mint(2, c.r, U128{});
        ASSERT_TRUE(r.ok()) << c.name << ": " << message_of(r);
      } else {
        ASSERT_TRUE(pool.burn(2, c.r, U128{}, true).ok()) << c.name;
      }
      if (later == 0) {
        EXPECT_TRUE(pool.state == before) << c.name;
      }
      EXPECT_TRUE(pool.state.positions == before.positions) << c.name << " after " << later;
      const UniswapV3MetricsCollector& got = pool.collector();
      const UniswapV3MetricsCollector& was = before.metrics_collector;
      EXPECT_TRUE(got.ticks_liquidity_net == was.ticks_liquidity_net) << c.name << " after " << later;
      EXPECT_TRUE(got.labeled_positions == was.labeled_positions) << c.name << " after " << later;
      EXPECT_EQ(pool.position(2, c.r), nullptr) << c.name << " after " << later;
      EXPECT_EQ(got.positions.size(), was.positions.size()) << c.name << " after " << later;
    }
  }
}

// A mint or burn of nothing on a position burned to no liquidity is the
// same change as where no position is held (the oracle: a twin pool given
// that change by an address without a position): no record of the pool or
// the collector moves, no label is registered, and in the block of the last
// price update nothing at all changes.
TEST(MetricsCollector, AChangeOfNothingOnAnEmptiedPositionIsOneWhereNoneIsHeld) {
  struct Case {
    const char* name;
    bool mint;
    const char* label;
  } cases[] = {
      {"mint of 0", true, nullptr},
      {"mint of 0 under its label", true, "lp"},
      {"mint of 0 under another label", true, "lp2"},
      {"burn of 0", false, nullptr},
  };
  const TickRange r = range(-120, 120);
  for (const Case& c : cases) {
    for (const std::uint64_t later : {0u, 5u}) {
      MetricsPool pool, twin;
      for (MetricsPool* p : {&pool, &twin}) {
        ASSERT_TRUE(p->mint(1, r, units(10), "lp").ok()) << c.name;
        p->block = 1;
        ASSERT_TRUE(p->swap(true, amount(1)).ok()) << c.name;
        ASSERT_TRUE(p->burn(1, r, units(10)).ok()) << c.name;
        p->block += later;
      }
      const UniswapV3State before = pool.state;
      for (const auto& [p, who] : {std::pair{&pool, 1}, std::pair{&twin, 3}}) {
        const auto who_addr = static_cast<std::uint8_t>(who);
        if (c.mint) {
          const auto m = c.label ? p->mint(who_addr, r, U128{}, c.label) : p->mint(who_addr, r, U128{});
          ASSERT_TRUE(m.ok()) << c.name << ": " << message_of(m);
        } else {
          ASSERT_TRUE(p->burn(who_addr, r, U128{}, true).ok()) << c.name;
        }
      }
      test::expect_same_state(pool.state, twin.state, std::string(c.name) + " after " + std::to_string(later));
      if (later == 0) {
        EXPECT_TRUE(pool.state == before) << c.name;
      }
      EXPECT_TRUE(pool.state.positions == before.positions) << c.name << " after " << later;
      EXPECT_TRUE(pool.collector().positions == before.metrics_collector.positions) << c.name << " after " << later;
      EXPECT_TRUE(pool.collector().labeled_positions == before.metrics_collector.labeled_positions) << c.name;
    }
  }
}

TEST(MetricsCollector, ACollectCountsWhatRemainsOwedAsFeesFirst) {
  MetricsPool pool;
  ASSERT_TRUE(pool.mint(1, range(-60, 60), units(1)).ok());
  PositionMetrics record = *pool.position(1, range(-60, 60));
  record.tokens_owed = {U128(100u), U128(0u)};
  record.fees_owed = {U128(30u), U128(0u)};
  pool.state.metrics_collector.positions.find_entry_unrecorded(addr(1))->value.insert_unrecorded(range(-60, 60),
                                                                                                  record);
  StateLog log;
  const StateRef ref(pool.state, log.recorder());
  book_collect(ref.member<&UniswapV3State::metrics_collector>(), addr(1), range(-60, 60), U128(80u), U128(5u));
  const PositionMetrics& booked = *pool.position(1, range(-60, 60));
  EXPECT_EQ(booked.tokens_owed.token0, U128(20u));
  EXPECT_EQ(booked.fees_owed.token0, U128(20u));
  EXPECT_EQ(booked.fees_collected.token0, U128(10u));
  EXPECT_EQ(booked.tokens_collected.token0, U128(70u));
  // Nothing owed of token1: nothing booked.
  EXPECT_TRUE(booked.tokens_collected.token1.is_zero() && booked.fees_collected.token1.is_zero());
  // An owner without a record is passed over.
  book_collect(ref.member<&UniswapV3State::metrics_collector>(), addr(2), range(-60, 60), U128(80u), U128(5u));
  EXPECT_EQ(pool.position(2, range(-60, 60)), nullptr);
}

// The value in token1, at price `now`, of what one unit of liquidity over
// [a², b²] held when the price was q: its token0 (1/s - 1/b) valued at now
// plus its token1 (s - a), s being √q clamped into [a, b].
double held_value(double now, double q, double a, double b) {
  const double s = std::min(b, std::max(a, std::sqrt(q)));
  return (1.0 / s - 1.0 / b) * now + (s - a);
}

TEST(PositionMetrics, ABurnConsumesTheNewestTranchesFirstAndRealisesTheirLoss) {
  MetricsPool pool;
  const TickRange r = range(-600, 600);
  ASSERT_TRUE(pool.mint(9, range(-6000, 6000), units(1000)).ok());
  ASSERT_TRUE(pool.mint(1, r, units(100)).ok());
  pool.block = 1;
  ASSERT_TRUE(pool.swap(false, amount(20)).ok());
  pool.block = 2;
  ASSERT_TRUE(pool.mint(1, r, units(50)).ok());
  pool.block = 3;
  ASSERT_TRUE(pool.swap(false, amount(20)).ok());

  const PositionMetrics before = *pool.position(1, r);
  // One tranche per mint; the refreshes after the swaps open none.
  ASSERT_EQ(before.il_open_positions.size(), 2u);
  EXPECT_EQ(before.il_open_positions[0].liquidity, units(100));
  EXPECT_EQ(before.il_open_positions[1].liquidity, units(50));
  EXPECT_LT(before.il_open_positions[0].price, before.il_open_positions[1].price);

  pool.block = 4;
  ASSERT_TRUE(pool.burn(1, r, units(120)).ok());
  const PositionMetrics& after = *pool.position(1, r);
  ASSERT_EQ(after.il_open_positions.size(), 1u);
  EXPECT_EQ(after.il_open_positions[0].liquidity, units(30));
  EXPECT_EQ(after.il_open_positions[0].price, before.il_open_positions[0].price);
  EXPECT_EQ(after.liquidity, units(30));

  const double now = pool.collector().lvr.last_price;
  EXPECT_LT(before.il_open_positions[1].price, now);
  const double a = before.sqrt_price_range.token0, b = before.sqrt_price_range.token1;
  const double second = 50 * (held_value(now, now, a, b) - held_value(now, before.il_open_positions[1].price, a, b));
  const double first = 70 * (held_value(now, now, a, b) - held_value(now, before.il_open_positions[0].price, a, b));
  EXPECT_LT(second, 0.0);
  EXPECT_LT(first, second);  // the older tranche is further from the price
  EXPECT_NEAR(after.abs_pl_num, first + second, 1e-12 * std::abs(first + second));
}

TEST(PositionMetrics, APositionThatNeverHadThePriceInsideRealisesNoLoss) {
  // Every tranche added and burnt while the price stays on one side of the
  // range: its amounts never change with the price, so nothing is realised.
  struct Case {
    const char* name;
    TickRange r;
    bool zero_for_one;  // the direction of the swaps between the mints
  } cases[] = {
      {"price below the range", range(600, 1200), false},
      {"price above the range", range(-1200, -600), true},
  };
  for (const Case& c : cases) {
    MetricsPool pool;
    ASSERT_TRUE(pool.mint(9, range(-6000, 6000), units(1000)).ok()) << c.name;
    ASSERT_TRUE(pool.mint(1, c.r, units(100)).ok()) << c.name;
    pool.block = 1;
    ASSERT_TRUE(pool.swap(c.zero_for_one, amount(1)).ok()) << c.name;
    pool.block = 2;
    ASSERT_TRUE(pool.mint(1, c.r, units(50)).ok()) << c.name;
    pool.block = 3;
    ASSERT_TRUE(pool.swap(c.zero_for_one, amount(1)).ok()) << c.name;
    const PositionMetrics& before = *pool.position(1, c.r);
    ASSERT_EQ(before.il_open_positions.size(), 2u) << c.name;
    EXPECT_NE(before.il_open_positions[0].price, before.il_open_positions[1].price) << c.name;
    EXPECT_FALSE(in_range(c.r, tick_of(pool.collector().last_tick))) << c.name;
    pool.block = 4;
    ASSERT_TRUE(pool.burn(1, c.r, units(150)).ok()) << c.name;
    EXPECT_EQ(pool.position(1, c.r)->abs_pl_num, 0.0) << c.name;
    EXPECT_TRUE(pool.position(1, c.r)->il_open_positions.empty()) << c.name;
  }
}

TEST(PositionMetrics, ABurnBeyondTheOpenTranchesFailsAndIsUndone) {
  MetricsPool pool;
  ASSERT_TRUE(pool.mint(1, range(-60, 60), units(5)).ok());
  // The record lost track of its tranches (as a position minted before the
  // collector knew its owner would).
  pool.state.metrics_collector.positions.find_entry_unrecorded(addr(1))
      ->value.find_entry_unrecorded(range(-60, 60))
      ->value.il_open_positions.clear();
  const UniswapV3State before = pool.state;
  auto burnt = pool.burn(1, range(-60, 60), units(1));
  ASSERT_FALSE(burnt.ok());
  EXPECT_EQ(burnt.error().message(), "expected liquidity position but was missing");
  EXPECT_TRUE(pool.state == before);
}

TEST(MetricsCollector, ASwapRefreshesExactlyThePositionsWhoseRangesMeetTheSweptTicks) {
  MetricsPool pool;
  ASSERT_TRUE(pool.mint(9, range(-1200, 1200), units(1000)).ok());
  const struct {
    std::uint8_t owner;
    int lower, upper;
  } positions[] = {
      {1, -60, 60},     // overlaps
      {2, 120, 180},    // lower tick = the tick after the swap
      {3, -120, 0},     // upper tick = the tick before
      {4, 180, 240},    // beyond
      {5, -240, -180},  // below
      {6, -60, 60},     // overlaps, but burnt to zero
      {7, -600, 600},   // holds the whole interval
  };
  for (const auto& p : positions) ASSERT_TRUE(pool.mint(p.owner, range(p.lower, p.upper), units(3)).ok());
  ASSERT_TRUE(pool.burn(6, range(-60, 60), units(3)).ok());

  // The collector's own rule: liquidity, and [lower, upper] meeting [lo, hi].
  const int lo = 0, hi = 120;
  std::set<std::pair<int, int>> expected;
  for (const auto& owner : pool.collector().positions) {
    for (const auto& p : owner.value) {
      if (!p.value.liquidity.is_zero() && tick_of(p.key.upper) >= lo && tick_of(p.key.lower) <= hi) {
        expected.insert({owner.key.bytes()[19], tick_of(p.key.lower)});
      }
    }
  }
  // The positions the pool core refreshes: its zero burns after the swap.
  struct Recording final : test::PassingToCollector {
    using test::PassingToCollector::PassingToCollector;
    Result<void, PoolError> position_burned(const StateRef& s, const BurnResult& b, const Position* p) override {
      if (b.liquidity.is_zero() && b.owner) refreshed.insert({b.owner->bytes()[19], tick_of(b.range.lower)});
      return inner.position_burned(s, b, p);
    }
    std::set<std::pair<int, int>> refreshed;
  } recording(MetricsContext{pool.time, 1, &pool.oracle});
  StateLog log;
  const StateRef ref(pool.state, log.recorder());
  const PoolEnv env{pool.pool->config(), 1000, pool.wallets, recording};
  ASSERT_TRUE(swap(env, ref, addr(99), false, amount(1000), get_sqrt_ratio_at_tick(I24(hi)).value()).ok());
  ASSERT_EQ(tick_of(pool.state.slot0.tick), hi);
  EXPECT_EQ(recording.refreshed, expected);
  EXPECT_EQ(expected.size(), 5u);  // 9, 1, 2, 3, 7
  // A refresh opens no tranche.
  EXPECT_EQ(pool.position(1, range(-60, 60))->il_open_positions.size(), 1u);
}

TEST(PositionMetrics, ASwapsRefreshNeedsToken1InTheNumeraireUnlessToken1IsTheNumeraire) {
  // Positions minted while the oracle prices token0 in token1 (the
  // numeraire); the swap that refreshes them then runs with another oracle.
  // A refresh books no loss, so where it succeeds it writes what it writes
  // with the first oracle.
  const struct Case {
    const char* name;
    const char* numeraire;
    bool token1_priced;  // a constant price of token1 in the numeraire
    bool oracle = true;
    bool ok = true;
  } cases[] = {
      {"token1 the numeraire, no prices at all", "T1", false},
      {"token0 the numeraire, token1 priced in it", "T0", true},
      {"token0 the numeraire, token1 unpriced", "T0", false, true, false},
      {"a third numeraire, token1 priced in it", "USD", true},
      {"a third numeraire, token1 unpriced", "USD", false, true, false},
      {"no oracle", "T1", false, false, false},
  };
  const auto swap_with = [](MetricsPool& pool, const spot::SpotOracle* oracle) {
    StateLog log;
    const StateRef ref(pool.state, log.recorder());
    CollectorMetrics metrics(MetricsContext{pool.time, pool.block, oracle});
    const PoolEnv env{pool.pool->config(), 1000, pool.wallets, metrics};
    auto r = swap(env, ref, addr(99), true, amount(2), std::nullopt);
    if (!r.ok()) std::move(log).revert(pool.state);
    return r;
  };
  const auto minted = [] {
    MetricsPool pool;
    EXPECT_TRUE(pool.mint(1, range(-600, 600), units(100)).ok());
    EXPECT_TRUE(pool.mint(2, range(-1200, 0), units(50)).ok());
    pool.block += 3;
    return pool;
  };
  MetricsPool reference = minted();
  ASSERT_TRUE(swap_with(reference, &reference.oracle).ok());
  // The swap refreshed both positions: each owes fees in token0.
  ASSERT_FALSE(reference.position(1, range(-600, 600))->fees_owed.token0.is_zero());
  ASSERT_FALSE(reference.position(2, range(-1200, 0))->fees_owed.token0.is_zero());

  for (const Case& c : cases) {
    MetricsPool pool = minted();
    const UniswapV3State before = pool.state;
    spot::SpotOracle oracle;
    oracle.numeraire = test::sym(c.numeraire);
    oracle.tokens = {test::sym("T0"), test::sym("T1")};
    if (c.token1_priced) {
      spot::CustomSpotOracle custom;
      custom.tokens = TokenSymbolPair{test::sym("T1"), test::sym(c.numeraire)};
      custom.spots_data.rows = {{pool.time.timestamp_at_block(0).unix_seconds(), 2.5}};
      oracle.processes.insert_or_assign(custom.tokens, spot::PairSpotOracle(custom));
    }
    auto r = swap_with(pool, c.oracle ? &oracle : nullptr);
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r.ok() ? std::string("ok") : r.error().message());
    if (c.ok) {
      EXPECT_TRUE(pool.state == reference.state) << c.name;
    } else {
      EXPECT_NE(r.error().message().find("numeraire price must be provided if sender is provided"), std::string::npos)
          << c.name << ": " << r.error().message();
      EXPECT_TRUE(pool.state == before) << c.name;
    }
  }
}

TEST(PositionLabels, RegistrationAcceptsRepeatsAndRefusesConflictsLeavingNothingBehind) {
  const TickRange a = range(-60, 60), b = range(-120, 120);
  struct Case {
    const char* name;
    TickRange first_range;
    const char* first_label;
    TickRange second_range;
    const char* second_label;
    const char* error;  // of the second mint; nullptr: it succeeds
  } cases[] = {
      {"the same label for the same range", a, "lp1", a, "lp1", nullptr},
      {"a second label for the same range", a, "lp1", a, "lp2", nullptr},
      {"braces and separators inside a label", a, "}", b, ", ", nullptr},
      {"the label of another range", a, "lp1", b, "lp1",
       "position lp1 already exists and is not identical: is TickRange { lower: -120, upper: 120 }, was TickRange "
       "{ lower: -60, upper: 60 }"},
      {"a double quote", a, "lp1", b, "l\"p", "position label l\"p cannot contain a double quote"},
  };
  for (const Case& c : cases) {
    MetricsPool pool;
    ASSERT_TRUE(pool.mint(1, c.first_range, units(1), c.first_label).ok()) << c.name;
    const UniswapV3State before = pool.state;
    pool.block = 3;
    const auto second = pool.mint(1, c.second_range, units(2), c.second_label);
    if (c.error != nullptr) {
      EXPECT_EQ(message_of(second), c.error) << c.name;
      EXPECT_TRUE(pool.state == before) << c.name;
      continue;
    }
    ASSERT_TRUE(second.ok()) << c.name << ": " << message_of(second);
    const OwnerLabels& labels = *pool.collector().labeled_positions.get(addr(1));
    EXPECT_EQ(*labels.get(ArcStr(c.first_label)), c.first_range) << c.name;
    EXPECT_EQ(*labels.get(ArcStr(c.second_label)), c.second_range) << c.name;
    EXPECT_EQ(*pool.position(1, c.second_range)->label, ArcStr(c.second_label)) << c.name;
  }
}

TEST(PositionLabels, ALabelNeedsThePositionRecord) {
  MetricsPool pool;
  StateLog log;
  const StateRef ref(pool.state, log.recorder());
  auto r = register_position_label(ref.member<&UniswapV3State::metrics_collector>(), addr(1), "lp9", range(-60, 60));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "position lp9 cannot be registered on inexistent position ()");
}

// The fee a burn of 0 credits a position, one token's growth at a time.
TEST(PositionCredit, TheFeeSinceTheLastTouchIsTheFullMultiplyDivideOfTheGrowth) {
  const U256 max = U256::max();
  const struct Case {
    const char* name;
    U256 now, last;
    U128 liquidity;
  } cases[] = {
      {"no growth", U256(5u), U256(5u), U128::max()},
      {"no liquidity", U256::pow2(200), U256{}, U128{}},
      {"below one unit", U256::pow2(127), U256{}, U128(1u)},
      {"exactly one unit", U256::pow2(128), U256{}, U128(1u)},
      {"growth wrapped past 2^256", U256(3u), max, U128::pow2(127)},
      {"carries through every limb", max, U256{}, U128::max()},
      {"the largest fee that fits", U256::pow2(128), U256{}, U128::max()},
      {"the smallest fee that does not fit", U256::pow2(129), U256{}, U128::pow2(127)},
      {"mixed limbs", U256::from_limbs({0x0123456789abcdefull, 0xfedcba9876543210ull, 0x1111ull, 0}), U256(7u),
       U128::from_limbs({0xdeadbeefcafef00dull, 0x2ull})},
  };
  for (const Case& c : cases) {
    // The oracle: the 512-bit multiply-divide and the 128-bit check.
    const U256 fee = mul_div(c.now - c.last, wrapping_cast<U256>(c.liquidity), Q128).value();
    Position touched;
    touched.liquidity = c.liquidity;
    touched.fee_growth_inside_last_x128 = {c.last, U256(9u)};
    const auto credit = position_credit(touched, I128{}, Pair<U256>{c.now, U256(9u)});
    const auto got = credit.ok() ? Result<U128, PoolError>(credit.value().owed0) : err(credit.error());
    const auto narrow = checked_cast<U128>(fee);
    if (narrow.ok()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got.value(), narrow.value()) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), "fees owed to a position out of range: " + fee.to_dec()) << c.name;
    }
  }
}

TEST(PoolErrorReport, KeepsTheTypedMathAndLiquidityErrors) {
  const ChainedError math = PoolError(MathError::custom("liquidity > Uint::ZERO")).into_error();
  EXPECT_EQ(math.message(), "failed condition: liquidity > Uint::ZERO");
  ASSERT_NE(math.find<MathError>(), nullptr);
  EXPECT_EQ(math.find<MathError>()->kind, MathError::Kind::Custom);
  EXPECT_FALSE(math.has_source());
  const ChainedError under = PoolError(LiquidityError::Underflow).into_error();
  EXPECT_EQ(under.message(), "LS");
  ASSERT_NE(under.find<LiquidityError>(), nullptr);
  EXPECT_EQ(*under.find<LiquidityError>(), LiquidityError::Underflow);
  const ChainedError chained = PoolError(ChainedError("outer", ChainedError("inner"))).into_error();
  EXPECT_EQ(chained.chain_text(), "outer: inner");
}

TEST(MetricsCollector, ASwapBooksItsInputLessTheFeeAsVolumeAndMirrorsThePool) {
  MetricsPool pool;
  ASSERT_TRUE(pool.mint(9, range(-6000, 6000), units(1000)).ok());
  pool.block = 1;
  auto swapped = pool.swap(true, amount(3));
  ASSERT_TRUE(swapped.ok());
  const UniswapV3MetricsCollector& c = pool.collector();
  // In token0's smallest units, exactly: one step, whose fee is 0.3 % of
  // the input rounded up.
  const U256 in = wrapping_cast<U256>(amount(3));
  EXPECT_EQ(c.total_volume.token0 + c.total_fee.token0, in);
  EXPECT_EQ(c.total_fee.token0, (in * U256(3000u) + U256(999999u)) / U256(1000000u));
  EXPECT_EQ(c.total_volume.token1, U256{});
  EXPECT_EQ(c.total_fee.token1, U256{});
  EXPECT_EQ(c.last_tick, pool.state.slot0.tick);
  EXPECT_EQ(c.last_sqrt_price_x96, pool.state.slot0.sqrt_price_x96);
  EXPECT_EQ(c.last_liquidity, pool.state.liquidity);
}

// ---- loss versus rebalancing -------------------------------------------------------

double block_years(std::uint64_t blocks) { return 12.0 * static_cast<double>(blocks) / 3.1536e7; }

TEST(ProtocolLvr, AFirstSwapTenBlocksInAccruesNothingWhileVolatilityIsZero) {
  MetricsPool pool;
  const TickRange r = range(-600, 600);
  ASSERT_TRUE(pool.mint(1, r, units(100)).ok());
  EXPECT_DOUBLE_EQ(pool.position(1, r)->lvr.active_liquidity, 100.0);
  const double p0 = pool.collector().lvr.last_price;
  pool.block = 10;
  ASSERT_TRUE(pool.swap(false, amount(1)).ok());
  const ProtocolLvr& lvr = pool.collector().lvr;
  EXPECT_EQ(pool.position(1, r)->lvr.lvr, 0.0);
  EXPECT_EQ(lvr.volatility, 0.0);
  EXPECT_EQ(lvr.last_price_before, p0);
  EXPECT_EQ(lvr.last_block.value, 10u);
  const double change = lvr.last_price / p0 - 1.0;
  EXPECT_GT(change, 0.0);
  EXPECT_DOUBLE_EQ(lvr.current_vol_delta, change * change / block_years(1));
}

TEST(ProtocolLvr, TwoActionsInOneBlockKeepTheReferencePriceAndAccrueNothing) {
  MetricsPool pool;
  const TickRange r = range(-600, 600);
  ASSERT_TRUE(pool.mint(1, r, units(100)).ok());
  pool.block = 4;
  ASSERT_TRUE(pool.swap(false, amount(1)).ok());
  pool.block = 5;
  ASSERT_TRUE(pool.swap(false, amount(1)).ok());
  const ProtocolLvr first = pool.collector().lvr;
  const PositionLvr accrued = pool.position(1, r)->lvr;
  EXPECT_GT(accrued.lvr, 0.0);
  ASSERT_TRUE(pool.swap(true, amount(1)).ok());
  const ProtocolLvr second = pool.collector().lvr;
  EXPECT_EQ(second.volatility, first.volatility);
  EXPECT_EQ(second.last_price_before, first.last_price_before);
  EXPECT_NE(second.last_price, first.last_price);
  const double change = second.last_price / first.last_price_before - 1.0;
  EXPECT_DOUBLE_EQ(second.current_vol_delta, change * change / block_years(1));
  EXPECT_EQ(pool.position(1, r)->lvr.lvr, accrued.lvr);
}

TEST(ProtocolLvr, OneBlockOfAccrualIsTheClosedFormOfTheVariancePerYear) {
  MetricsPool pool({.sqrt_price_x96 = get_sqrt_ratio_at_tick(I24(2000)).value()});
  const TickRange r = range(1200, 3000);
  ASSERT_TRUE(pool.mint(1, r, units(40)).ok());
  const double sigma2 = 0.64;
  pool.state.metrics_collector.lvr.volatility = sigma2;
  pool.state.metrics_collector.lvr.current_vol_delta = sigma2;
  const double price = pool.collector().lvr.last_price;
  pool.block = 1;
  ASSERT_TRUE(pool.burn(1, r, U128{}).ok());  // a poke: only the accrual
  const double expected = sigma2 * std::sqrt(price) * 40.0 / 4.0 * block_years(1);
  EXPECT_NEAR(pool.position(1, r)->lvr.lvr, expected, 1e-12 * expected);
}

TEST(ProtocolLvr, ABlockIntervalOfZeroLengthKeepsTheVarianceFinite) {
  MetricsPool pool;
  const TickRange r = range(-600, 600);
  ASSERT_TRUE(pool.mint(1, r, units(100)).ok());
  ASSERT_TRUE(pool.swap(false, amount(1)).ok());  // block 0: no interval before it
  EXPECT_EQ(pool.collector().lvr.current_vol_delta, 0.0);
  pool.block = 1;
  ASSERT_TRUE(pool.swap(false, amount(1)).ok());
  pool.block = 2;
  ASSERT_TRUE(pool.swap(true, amount(1)).ok());
  EXPECT_TRUE(std::isfinite(pool.collector().lvr.volatility));
  EXPECT_TRUE(std::isfinite(pool.position(1, r)->lvr.lvr));
  EXPECT_GT(pool.position(1, r)->lvr.lvr, 0.0);
}

TEST(ProtocolLvr, BlockSecondsAreTheClocksWhicheverBlocksWereAskedBefore) {
  const clock::SimulationTime time;
  const BlockSeconds seconds(time);
  // Repeats while kept, more distinct blocks than are kept, and blocks asked
  // again after they were dropped.
  const std::uint64_t asked[] = {7, 6, 7, 6, 0, 1, 2, 3, 7, 3, 100000, 6, 0, 0};
  for (const std::uint64_t block : asked) {
    EXPECT_EQ(seconds.at(block), time.timestamp_at_block(block).unix_seconds()) << "block " << block;
  }
}

TEST(ProtocolLvr, BlockSecondsOfACachedChainAreTheClocksWhicheverTimesWereHandedOver) {
  const clock::SimulationTime time = test::uneven_cached_chain();
  const std::uint64_t asked[] = {99, 100, 101, 102, 103, 104, 105, 106, 107, 3, 200, 101, 0, 299, 300};
  for (const std::uint64_t current :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100}, std::uint64_t{102}, std::uint64_t{106}, std::uint64_t{300}}) {
    // As a caller that has the time of the block being run hands it over.
    const clock::SimulationClock clock{time, current};
    const BlockSeconds handed(time, current, clock.current_time().unix_seconds());
    const BlockSeconds asking(time);
    // As the run loop hands them over: the block's and the block before's,
    // through the clock; and a clock without them.
    const BlockSeconds from_run(clock::SimulationClock{time, current, time.block_times(current, std::nullopt)});
    const BlockSeconds from_clock(clock);
    for (const std::uint64_t block : asked) {
      const std::int64_t expected = time.timestamp_at_block(block).unix_seconds();
      EXPECT_EQ(handed.at(block), expected) << "current " << current << ", block " << block;
      EXPECT_EQ(asking.at(block), expected) << "current " << current << ", block " << block;
      EXPECT_EQ(from_run.at(block), expected) << "current " << current << ", block " << block;
      EXPECT_EQ(from_clock.at(block), expected) << "current " << current << ", block " << block;
    }
  }
}

TEST(ProtocolLvr, AnOutOfRangePositionAccruesNothingAndABurntOneKeepsItsLoss) {
  MetricsPool pool;
  const TickRange inside = range(-600, 600), above = range(600, 1200);
  ASSERT_TRUE(pool.mint(1, inside, units(100)).ok());
  ASSERT_TRUE(pool.mint(2, above, units(100)).ok());
  for (std::uint64_t b = 1; b <= 3; ++b) {
    pool.block = b;
    ASSERT_TRUE(pool.swap(b % 2 == 1, amount(5)).ok());
  }
  EXPECT_EQ(pool.position(2, above)->lvr.lvr, 0.0);
  EXPECT_EQ(pool.position(2, above)->lvr.active_liquidity, 0.0);
  const double accrued = pool.position(1, inside)->lvr.lvr;
  EXPECT_GT(accrued, 0.0);
  pool.block = 4;
  ASSERT_TRUE(pool.burn(1, inside, units(100)).ok());
  EXPECT_GE(pool.position(1, inside)->lvr.lvr, accrued);
  EXPECT_EQ(pool.position(1, inside)->lvr.active_liquidity, 0.0);
}

}  // namespace metrics_collector_test
}  // namespace dva::uv3
