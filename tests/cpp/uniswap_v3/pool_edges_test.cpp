// Pool behaviours the recorded contract runs cannot show: the order of the
// swap's checks, the oracle reading this pool stores where the contract only
// computes it, the records that creating a position writes, the stop on a
// foreign change record, and the oracle's and ticks' modular edges.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "revertible/dyn_revertible.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/oracle.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "pool_test_fixture.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/ticks.hpp"
#include "test_support.hpp"

namespace pool_edges_test {

using namespace dva;
using namespace dva::uv3;
using S = UniswapV3State;
using namespace dva::uv3::test;
using dva::test_support::expect_stop;

class PoolEdges : public PoolFixture<TallyWallets> {};

// "AS" is tested before the lock and the lock before the price limit.
TEST_F(PoolEdges, SwapChecksComeInTheirOrder) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  state.slot0.unlocked = false;
  struct Case {
    std::int64_t amount;
    std::optional<U160> limit;
    const char* error;
  };
  const Case cases[] = {
      {0, kPrice1 + U160(1u), "AS"},  // locked, limit on the wrong side, amount 0
      {5, kPrice1 + U160(1u), "LOK"},  // locked, limit on the wrong side
      {5, MIN_SQRT_RATIO, "LOK"},
  };
  for (const auto& c : cases) {
    const auto r = swap_(true, I256(c.amount), c.limit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error) << c.amount;
  }
  state.slot0.unlocked = true;
  // The default limits are one inside the ratio bounds, so they pass "SPL".
  EXPECT_TRUE(swap_(true, I256(5), std::nullopt).ok());
  EXPECT_TRUE(swap_(false, I256(5), std::nullopt).ok());
  EXPECT_TRUE(swap_(true, I256(5), MIN_SQRT_RATIO + U160(1u)).ok());
  const auto at_max = swap_(false, I256(5), MAX_SQRT_RATIO);
  ASSERT_FALSE(at_max.ok());
  EXPECT_EQ(at_max.error().message(), "SPL");
}

// A liquidity change outside the current tick stores the oracle reading of
// the block (the contract only computes it) and writes nothing else of the
// oracle; the active liquidity stays.
TEST_F(PoolEdges, MintOutsideTheTickStoresTheOracleReading) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18, 1000).ok());
  const Observation before = *state.observations.get(0);
  const Slot0 slot_before = state.slot0;

  const auto above = mint_(alice, range(600, 1200), kE18, 1300);
  ASSERT_TRUE(above.ok());
  EXPECT_TRUE(above->amount1.is_zero());
  EXPECT_FALSE(above->amount0.is_zero());
  EXPECT_EQ(state.liquidity, kE18);
  EXPECT_EQ(state.slot0, slot_before);
  EXPECT_EQ(state.observations.size(), 1u);
  EXPECT_EQ(*state.observations.get(0), transform(before, 1300, 0, kE18));

  // The ticks above the price take nothing of the oracle; the sums below it do.
  EXPECT_EQ(state.ticks.get(600)->seconds_outside, U32(0u));
  ASSERT_TRUE(mint_(alice, range(-1200, -600), kE18, 1500).ok());
  const Observation at_1500 = *state.observations.get(0);
  EXPECT_EQ(at_1500, transform(transform(before, 1300, 0, kE18), 1500, 0, kE18));
  const Tick lower = *state.ticks.get(-1200);
  EXPECT_EQ(lower.seconds_outside, U32(1500u));
  EXPECT_EQ(lower.tick_cumulative_outside, at_1500.tick_cumulative);
  EXPECT_EQ(lower.seconds_per_liquidity_outside_x128, at_1500.seconds_per_liquidity_cumulative_x128);

  // A zero-liquidity poke reads no oracle.
  ASSERT_TRUE(burn_(alice, range(-1200, -600), U128{}, false, 1700).ok());
  EXPECT_EQ(*state.observations.get(0), at_1500);
}

// Crossing an initialised tick reads the oracle once, from the tick and
// liquidity the swap started with; the write after the loop then finds the
// block's time already stored and adds nothing.
TEST_F(PoolEdges, SwapCrossingATickReadsTheOracleFromItsStart) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18, 1000).ok());
  ASSERT_TRUE(mint_(alice, range(-60, 60), kE18, 1000).ok());
  const Observation before = *state.observations.get(0);
  const U128 liquidity_start = state.liquidity;
  const Tick crossed_before = *state.ticks.get(-60);

  const auto r = swap_(true, I256(std::int64_t{7500000000000000}), std::nullopt, 1900);
  ASSERT_TRUE(r.ok());
  ASSERT_LT(r->tick, -60);
  ASSERT_GT(r->tick, -120);
  const Observation now = transform(before, 1900, 0, liquidity_start);
  EXPECT_EQ(*state.observations.get(0), now);
  EXPECT_EQ(state.slot0.observation_index, U16(0u));
  EXPECT_EQ(state.slot0.observation_cardinality, U16(1u));
  EXPECT_EQ(state.liquidity, kE18);  // the inner range was left

  const Tick crossed = *state.ticks.get(-60);
  EXPECT_EQ(crossed.seconds_outside, U32(1900u) - crossed_before.seconds_outside);
  EXPECT_EQ(crossed.tick_cumulative_outside, now.tick_cumulative - crossed_before.tick_cumulative_outside);
  EXPECT_EQ(crossed.seconds_per_liquidity_outside_x128,
            now.seconds_per_liquidity_cumulative_x128 - crossed_before.seconds_per_liquidity_outside_x128);
  // Token1 did not flow: its outside growth is the stored global minus the old one.
  EXPECT_EQ(crossed.fee_growth_outside_x128.token1, U256{} - crossed_before.fee_growth_outside_x128.token1);
}

// A limit reached before the amount is spent ends the swap at the limit; only
// what was used is paid, and the rest stays with the payer.
TEST_F(PoolEdges, SwapStopsAtTheLimitAndTakesOnlyWhatItUsed) {
  ASSERT_TRUE(mint_(alice, range(-600, 600), kE18).ok());
  wallets.taken = {};
  const U160 limit = get_sqrt_ratio_at_tick(I24(-30)).value() + U160(12345u);
  const I256 amount(std::int64_t{1000000000000000000});
  const auto r = swap_(true, amount, limit);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(state.slot0.sqrt_price_x96, limit);
  EXPECT_EQ(state.slot0.tick, get_tick_at_sqrt_ratio(limit).value());
  EXPECT_LT(r->amount0, amount);
  EXPECT_GT(r->amount0, I256(0));
  EXPECT_EQ(wallets.taken.token0, wrapping_cast<U256>(r->amount0));
  EXPECT_TRUE(wallets.taken.token1.is_zero());
  EXPECT_EQ(wallets.paid.token1, wrapping_cast<U256>(-r->amount1));

  // An exact output larger than the liquidity can give ends at the default
  // limit, paying out what there was.
  const auto drained = swap_(false, I256(-std::int64_t{4000000000000000000}), std::nullopt);
  ASSERT_TRUE(drained.ok());
  EXPECT_EQ(state.slot0.sqrt_price_x96, MAX_SQRT_RATIO - U160(1u));
  EXPECT_GT(drained->amount0, I256(-std::int64_t{4000000000000000000}));
  EXPECT_TRUE(state.liquidity.is_zero());
  EXPECT_TRUE(state.slot0.unlocked);
}

// Burning a whole position takes both ticks out of the table and clears their
// bits; a word left without a set bit goes, so that the bitmap is the ticks'.
TEST_F(PoolEdges, BurningAWholePositionClearsItsTicksAndBits) {
  ASSERT_TRUE(mint_(alice, range(-120, 60), kE18).ok());
  ASSERT_EQ(state.tick_bitmap.size(), 2u);
  const auto burned = burn_(alice, range(-120, 60), kE18);
  ASSERT_TRUE(burned.ok());
  EXPECT_TRUE(state.ticks.empty());
  EXPECT_TRUE(state.tick_bitmap.empty());
  EXPECT_TRUE(state.liquidity.is_zero());
  // The freed tokens are owed to the position, which keeps no liquidity.
  const Position* p = find_position(state.positions, alice, range(-120, 60));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->liquidity.is_zero());
  EXPECT_EQ(p->tokens_owed.token0, wrapping_cast<U128>(burned->amount0));
  EXPECT_EQ(p->tokens_owed.token1, wrapping_cast<U128>(burned->amount1));
}

TEST(PositionsEdges, CreatingAPositionWritesOneRecordPerNewEntry) {
  Positions positions;
  rev::ChangeLog<rev::ChangeOf<Positions>> log;
  const rev::RevertibleRef<Positions> ref(positions, log.recorder());

  EXPECT_FALSE(get_or_create_position(ref, std::nullopt, range(-60, 60)).has_value());
  EXPECT_FALSE(get_position(ref, std::nullopt, range(-60, 60)).has_value());
  EXPECT_FALSE(get_position(ref, addr(1), range(-60, 60)).has_value());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(positions.empty());

  ASSERT_TRUE(get_or_create_position(ref, addr(1), range(-60, 60)).has_value());
  EXPECT_EQ(log.size(), 2u);  // the owner's table, then the position
  ASSERT_TRUE(get_or_create_position(ref, addr(1), range(0, 60)).has_value());
  EXPECT_EQ(log.size(), 3u);  // the position only
  ASSERT_TRUE(get_or_create_position(ref, addr(1), range(0, 60)).has_value());
  EXPECT_FALSE(get_position(ref, addr(1), range(60, 120)).has_value());
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(*positions.get(addr(1))->get(range(0, 60)), Position{});

  std::move(log).revert(positions);
  EXPECT_TRUE(positions.empty());
}

// Crossing a tick the table does not hold adds it, uninitialised and without
// liquidity, and hands back a net liquidity of 0.
TEST(TicksEdges, CrossingAMissingTickAddsAnUninitialisedRecord) {
  TicksMap ticks;
  rev::ChangeLog<rev::ChangeOf<TicksMap>> log;
  const rev::RevertibleRef<TicksMap> ref(ticks, log.recorder());
  const I128 net = cross_tick(ref, 120, U256(7u), U256(9u), Cumulatives{I56(-40), U160(3u)}, 55);
  EXPECT_TRUE(net.is_zero());
  EXPECT_EQ(*ticks.get(120), (Tick{U128{}, I128{}, {U256(7u), U256(9u)}, I56(-40), U160(3u), U32(55u), false}));
  EXPECT_EQ(log.size(), 1u);
  std::move(log).revert(ticks);
  EXPECT_TRUE(ticks.empty());
}

TEST(OracleEdges, ReadingAtTheStoredTimeChangesNothing) {
  ObservationArray table;
  rev::ChangeLog<rev::ChangeOf<ObservationArray>> log;
  const rev::RevertibleRef<ObservationArray> ref(table, log.recorder());
  table.insert_unrecorded(0, Observation{U32(1000u), I56(-77), U160(5u), true});
  const Cumulatives same = observe_now(ref, 1000, 12345, 0, U128(9u));
  EXPECT_EQ(same.tick_cumulative, I56(-77));
  EXPECT_EQ(same.seconds_per_liquidity_x128, U160(5u));
  EXPECT_TRUE(log.empty());

  // A slot never written reads as all zeros and is stored with the reading.
  const Cumulatives fresh = observe_now(ref, 10, -2, 3, U128{});
  EXPECT_EQ(fresh.tick_cumulative, I56(-20));
  EXPECT_EQ(fresh.seconds_per_liquidity_x128, U160(10u) << 128);
  EXPECT_EQ(log.size(), 2u);  // the empty slot added, then replaced
  std::move(log).revert(table);
  EXPECT_EQ(table.size(), 1u);
}

// The sums are modular: tick-seconds at 56 bits (signed), seconds per
// liquidity at 160 bits, elapsed seconds at 32 bits.
TEST(OracleEdges, SumsWrapAtTheirWidths) {
  const I56 low = I56::min() + I56(100);
  const Observation wrapped = transform(Observation{U32(0u), low, U160{}, true}, 1, -887272, U128{});
  EXPECT_EQ(wrapped.tick_cumulative, I56::max() - I56(887272 - 101));

  const Observation spl = transform(Observation{U32(0u), I56{}, U160::max(), true}, 1, 0, U128{});
  EXPECT_EQ(spl.seconds_per_liquidity_cumulative_x128, (U160(1u) << 128) - U160(1u));

  const Observation late = transform(Observation{U32(4294967295u), I56{}, U160{}, true}, 2, 1, U128(1u));
  EXPECT_EQ(late.tick_cumulative, I56(3));
  EXPECT_EQ(late.seconds_per_liquidity_cumulative_x128, U160(3u) << 128);
}

// A record of another change type is a defect: the pool state's revert stops
// with the message naming the type it expected.
TEST(RevertEdges, AForeignRecordStopsWithTheExpectedTypeName) {
  struct OtherChange {
    int x = 0;
  };
  UniswapV3State state;
  const std::string prefix = "internal error: entered unreachable code: ";
  expect_stop([&] { rev::revert_dyn_as(state, rev::AnyChange::make(OtherChange{}), prefix); },
              prefix + "failed to revert, expected change of type " + std::string(UniswapV3StateChange::type_name) +
                  ", this should be unreachable, there is a big problem somewhere");
  // A record of the pool's own type goes through.
  state.liquidity = U128(5u);
  rev::revert_dyn_as(state, rev::AnyChange::make(UniswapV3StateChange(rev::Prev<&S::liquidity>{U128(2u)})), prefix);
  EXPECT_EQ(state.liquidity, U128(2u));
}

}  // namespace pool_edges_test

namespace pool_edges_test {

// Spacings from 16384 up are refused: beyond them the tick search's word
// boundaries wrap at 24 bits and a swap that runs out of liquidity turns back
// and never ends. The widest accepted spacing drains to the default limits.
TEST(PoolConfigEdges, WidestTickSpacingStillEndsAtTheLimits) {
  for (const int spacing : {16384, 40000, 8388607}) {
    const auto refused = make_pool_config(U24(3000u), I24(spacing));
    ASSERT_FALSE(refused.ok()) << spacing;
    EXPECT_EQ(refused.error().message(), "tick spacing must be below 16384, got " + std::to_string(spacing));
  }
  const PoolConfig config = make_pool_config(U24(3000u), I24(16383)).value();
  const int bound = (887272 / 16383) * 16383;
  for (const bool zero_for_one : {true, false}) {
    UniswapV3State state = make_initial_state(config, kPrice1, U128{}, TicksMap{}, 1000).value();
    StateLog log;
    const StateRef ref(state, log.recorder());
    UnlimitedWallets wallets;
    NoMetrics metrics;
    const PoolEnv env{config, 1000, wallets, metrics};
    ASSERT_TRUE(mint(env, ref, addr(1), range(-bound, bound), U128(1000000u)).ok());
    const auto r = swap(env, ref, addr(1), zero_for_one, I256::pow2(120), std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->sqrt_price_x96, zero_for_one ? MIN_SQRT_RATIO + U160(1u) : MAX_SQRT_RATIO - U160(1u));
    EXPECT_TRUE(r->liquidity.is_zero());
    EXPECT_EQ(zero_for_one ? r->amount1 : r->amount0, I256(-999999));
  }
}

}  // namespace pool_edges_test

namespace pool_edges_test {

TEST(DebugFormsEdges, RecordsShowTheirFieldsInOrder) {
  EXPECT_EQ(debug(Slot0{kPrice1, I24(-3), U16(1u), U16(2u), U16(5u), U8(0x54u), true}),
            "Slot0 { sqrt_price_x96: 79228162514264337593543950336, tick: -3, observation_index: 1, "
            "observation_cardinality: 2, observation_cardinality_next: 5, fee_protocol: 84, unlocked: true }");
  EXPECT_EQ(debug(Tick{U128(7u), I128(-7), {U256(1u), U256::pow2(255)}, I56(-40), U160(3u), U32(9u), false}),
            "Tick { liquidity_gross: 7, liquidity_net: -7, fee_growth_outside_x128: Pair(1, "
            "57896044618658097711785492504343953926634992332820282019728792003956564819968), "
            "tick_cumulative_outside: -40, seconds_per_liquidity_outside_x128: 3, seconds_outside: 9, "
            "initialized: false }");
  EXPECT_EQ(debug(Observation{U32(1000u), I56(-25), U160{}, true}),
            "Observation { block_timestamp: 1000, tick_cumulative: -25, seconds_per_liquidity_cumulative_x128: 0, "
            "initialized: true }");
  EXPECT_EQ(debug(Position{U128(5u), {U256(1u), U256(2u)}, {U128(3u), U128(4u)}}),
            "Position { liquidity: 5, fee_growth_inside_last_x128: Pair(1, 2), tokens_owed: Pair(3, 4) }");
}

}  // namespace pool_edges_test

namespace pool_edges_test {

// The amount's conversion comes before the range checks, and the range checks
// come in the order TLU, TLM, TUM.
TEST_F(PoolEdges, LiquidityChecksComeInTheirOrder) {
  struct Case {
    bool is_mint;
    U128 amount;
    int lower, upper;
    const char* error;
  };
  const Case cases[] = {
      {true, U128::pow2(127), 10, 10, "Cannot convert u128 to i128"},
      {false, U128::pow2(127) + U128(1u), 10, 10, "Cannot convert u128 to i128"},
      {false, U128::pow2(127), 10, 10, "TLU"},
      {true, U128(1u), -887273, 887273, "TLM"},
      {false, U128(1u), 887273, 887274, "TUM"},
      {true, U128(1u), -887272, 887273, "TUM"},
  };
  for (const auto& c : cases) {
    std::string got = "ok";
    if (c.is_mint) {
      const auto r = mint_(alice, range(c.lower, c.upper), c.amount);
      if (!r.ok()) got = r.error().message();
    } else {
      const auto r = burn_(alice, range(c.lower, c.upper), c.amount);
      if (!r.ok()) got = r.error().message();
    }
    EXPECT_EQ(got, c.error) << c.lower << " " << c.upper;
  }
  EXPECT_TRUE(state.positions.empty());
}

}  // namespace pool_edges_test
