// The pool's tables, oracle and actions on small fixtures: the edge cases the
// recorded scenarios do not reach (refused parameters, addresses without a
// wallet, failures after partial changes and their undo, protocol fee split,
// the refresh of positions a swap goes through).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/fault.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/oracle.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "pool_test_fixture.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"
#include "uniswap_v3/pool/ticks.hpp"
#include "test_support.hpp"

namespace pool_test {

using dva::test_support::expect_stop;

using namespace dva;
using namespace dva::uv3;
using S = UniswapV3State;
using namespace dva::uv3::test;

U128 u128(std::uint64_t v) { return U128(v); }

class PoolTest : public PoolFixture<FakeWallets> {
 protected:
  PoolTest() {
    wallets.give(alice, U256::pow2(200), U256::pow2(200));
    wallets.give(bob, U256::pow2(200), U256::pow2(200));
  }
};

TEST(PoolConfigTest, RefusesParametersThatWouldDivideByZeroOrWrap) {
  struct Case {
    std::uint32_t fee;
    int spacing;
    const char* error;
  };
  const Case cases[] = {
      {3000, 0, "tick spacing must be positive, got 0"},
      {3000, -60, "tick spacing must be positive, got -60"},
      {1000000, 60, "fee must be below 1000000 hundredths of a basis point, got 1000000"},
      {16777215, 60, "fee must be below 1000000 hundredths of a basis point, got 16777215"},
  };
  for (const auto& c : cases) {
    const auto r = make_pool_config(U24(c.fee), I24(c.spacing));
    ASSERT_FALSE(r.ok()) << c.fee << " " << c.spacing;
    EXPECT_EQ(r.error().message(), c.error);
  }
  const auto ok = make_pool_config(U24(999999u), I24(60));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->max_liquidity_per_tick, U128::max() / U128(29575u));
}

TEST(PoolConfigTest, InitialStateChecksPriceAndTicks) {
  const PoolConfig config = make_pool_config(U24(3000u), I24(60)).value();
  auto r = make_initial_state(config, MIN_SQRT_RATIO - U160(1u), U128{}, TicksMap{}, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "R");

  TicksMap off_spacing{{61, Tick{u128(1), I128(1), {}, {}, {}, {}, true}}};
  r = make_initial_state(config, kPrice1, U128{}, off_spacing, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Condition failed: `tick % tick_spacing == Signed::ZERO` (1 vs 0)");

  // A tick without gross liquidity stays out of the bitmap.
  TicksMap ticks{{-60, Tick{u128(7), I128(7), {}, {}, {}, {}, true}}, {120, Tick{}}};
  r = make_initial_state(config, kPrice1, u128(7), ticks, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->tick_bitmap.size(), 1u);
  EXPECT_EQ(*r->tick_bitmap.get(-1), U256::pow2(255));
  EXPECT_EQ(r->ticks.size(), 2u);
  EXPECT_EQ(r->slot0, (Slot0{kPrice1, I24(0), U16(0u), U16(1u), U16(1u), U8(0u), true}));
  EXPECT_EQ(*r->observations.get(0), (Observation{U32(5u), I56{}, U160{}, true}));

  TicksMap out_of_range{{1 << 23, Tick{}}};
  expect_stop([&] { (void)make_initial_state(config, kPrice1, U128{}, out_of_range, 5); },
              "Uint conversion error: Value is too large for Int<24>");
}

TEST(PoolTables, BlockTimesAreKeptModulo2To32AsTheContractTruncatesThem) {
  struct Case {
    std::int64_t unix_seconds;
    std::uint32_t kept;
  };
  const Case cases[] = {
      {0, 0},
      {1704067200, 1704067200u},
      {4294967295, 4294967295u},                        // 2106-02-07T06:28:15Z, the last before the wrap
      {std::int64_t{1} << 32, 0},                       // the wrap itself
      {(std::int64_t{1} << 32) + 1704067200, 1704067200u},  // 2^32 s after 2024-01-01
      {(std::int64_t{5} << 32) + 7, 7},
      {-1, 4294967295u},                                // before 1970: the same residue
  };
  for (const Case& c : cases) EXPECT_EQ(block_time_seconds(c.unix_seconds), c.kept) << c.unix_seconds;

  // Across the wrap the oracle counts the 12 seconds between the two blocks:
  // tick -3 for 12 s is -36, and 12 s over liquidity 0 (taken as 1).
  const std::int64_t wrap = std::int64_t{1} << 32;
  const Observation before{U32(block_time_seconds(wrap - 6)), I56(0), U160{}, true};
  EXPECT_EQ(transform(before, block_time_seconds(wrap + 6), -3, U128{}),
            (Observation{U32(6u), I56(-36), U160(12u) << 128, true}));
}

TEST(PoolTables, TickRangeDebugForm) {
  EXPECT_EQ(debug(range(-887272, 60)), "TickRange { lower: -887272, upper: 60 }");
}

TEST(PoolTables, TicksFromARecordedList) {
  EXPECT_TRUE(ticks_map_from_list({}).empty());
  const Pair<U256> growth{U256(5u), U256(6u)};
  const TicksMap ticks = ticks_map_from_list({{-60, u128(1), I128(1), growth}, {60, u128(2), I128(-2), growth},
                                              {-60, u128(3), I128(3), {}}});
  EXPECT_EQ(ticks.size(), 2u);
  EXPECT_EQ(*ticks.get(-60), (Tick{u128(3), I128(3), {}, {}, {}, {}, true}));
  EXPECT_EQ(*ticks.get(60), (Tick{u128(2), I128(-2), growth, {}, {}, {}, true}));
}

TEST(PoolTables, FlippingATickTwiceLeavesNoWordAndUndoes) {
  TickBitmap bitmap;
  rev::ChangeLog<rev::KeyChange<std::int16_t, U256>> log;
  const rev::RevertibleRef<TickBitmap> ref(bitmap, log.recorder());
  ASSERT_TRUE(flip_tick(ref, -60, 60).ok());
  EXPECT_EQ(*bitmap.get(-1), U256::pow2(255));
  EXPECT_EQ(next_initialized_tick(bitmap, -1, 60, true), (NextTick{I24(-60), true}));
  ASSERT_TRUE(flip_tick(ref, -60, 60).ok());
  // A word without a set bit is not kept: the bitmap is its ticks'.
  EXPECT_EQ(bitmap.get(-1), nullptr);
  EXPECT_EQ(log.size(), 2u);
  const auto off = flip_tick(ref, 61, 60);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().message(), "Condition failed: `tick % tick_spacing == Signed::ZERO` (1 vs 0)");
  EXPECT_EQ(log.size(), 2u);
  std::move(log).revert(bitmap);
  EXPECT_TRUE(bitmap.empty());
}

TEST(PoolTables, TickUpdateAndCross) {
  TicksMap ticks;
  rev::ChangeLog<rev::KeyChange<std::int32_t, Tick>> log;
  const rev::RevertibleRef<TicksMap> ref(ticks, log.recorder());
  const Pair<U256> global{U256(11u), U256(22u)};
  const Cumulatives now{I56(-5), U160(33u)};

  // At or below the current tick all growth so far counts as outside.
  auto flipped = update_tick(ref, -60, 0, I128(100), global, now, 77, false, u128(1000));
  ASSERT_TRUE(flipped.ok());
  EXPECT_TRUE(*flipped);
  EXPECT_EQ(*ticks.get(-60), (Tick{u128(100), I128(100), global, I56(-5), U160(33u), U32(77u), true}));
  // Above it nothing is outside yet.
  ASSERT_TRUE(update_tick(ref, 60, 0, I128(100), global, now, 77, true, u128(1000)).ok());
  EXPECT_EQ(*ticks.get(60), (Tick{u128(100), I128(-100), {}, {}, {}, {}, true}));

  struct Failure {
    std::int64_t delta;
    const char* error;
  };
  for (const Failure f : {Failure{901, "LO"}, Failure{-101, "LS"}}) {
    const auto r = update_tick(ref, -60, 0, I128(f.delta), global, now, 77, false, u128(1000));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), f.error);
  }
  EXPECT_EQ(ticks.get(-60)->liquidity_gross, u128(100));
  EXPECT_TRUE(update_tick(ref, -60, 0, I128(900), global, now, 77, false, u128(1000)).ok());

  // Net liquidity leaving 128 bits while gross still has room.
  TicksMap edge{{0, Tick{u128(1), I128::max(), {}, {}, {}, {}, true}}};
  rev::ChangeLog<rev::KeyChange<std::int32_t, Tick>> edge_log;
  const auto overflow = update_tick(rev::RevertibleRef<TicksMap>(edge, edge_log.recorder()), 0, 0, I128(1), global,
                                    now, 77, false, U128::max());
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().message(), "ovewrflow");
  EXPECT_TRUE(edge_log.empty());

  // Down to zero gross: flipped, but the record stays until cleared.
  flipped = update_tick(ref, 60, 0, I128(-100), global, now, 80, true, u128(1000));
  ASSERT_TRUE(flipped.ok());
  EXPECT_TRUE(*flipped);
  EXPECT_TRUE(ticks.get(60)->initialized);
  EXPECT_TRUE(clear_tick(ref, 60).has_value());
  EXPECT_FALSE(ticks.contains(60));

  const Tick before = *ticks.get(-60);
  EXPECT_EQ(cross_tick(ref, -60, U256(50u), U256(60u), Cumulatives{I56(100), U160(7u)}, 90),
            I128(1000));
  EXPECT_EQ(ticks.get(-60)->fee_growth_outside_x128, (Pair<U256>{U256(39u), U256(38u)}));
  cross_tick(ref, -60, U256(50u), U256(60u), Cumulatives{I56(100), U160(7u)}, 90);
  EXPECT_EQ(*ticks.get(-60), before);

  std::move(log).revert(ticks);
  EXPECT_TRUE(ticks.empty());
}

TEST(PoolTables, OracleWritesOncePerBlockAndGrowsAtTheRingEnd) {
  EXPECT_EQ(transform(Observation{U32(1000u), I56(5), U160{}, true}, 1010, -3, U128{}),
            (Observation{U32(1010u), I56(-25), U160(10u) << 128, true}));

  ObservationArray table;
  rev::ChangeLog<rev::KeyChange<std::uint16_t, Observation>> log;
  const rev::RevertibleRef<ObservationArray> ref(table, log.recorder());
  initialize_oracle(ref, 1000);
  auto size = write_observation(ref, 0, 1000, 7, u128(1), 1, 1);
  EXPECT_EQ(size->index, 0);
  EXPECT_EQ(size->cardinality, 1);
  EXPECT_EQ(log.size(), 1u);
  size = write_observation(ref, 0, 1010, 7, u128(1), 1, 5);
  EXPECT_EQ(size->index, 1);
  EXPECT_EQ(size->cardinality, 5);
  size = write_observation(ref, 0, 1010, 7, u128(1), 1, 1);  // a new time on the same slot count
  EXPECT_EQ(size->index, 0);

  // A reading stored now makes the write of the same block a no-op.
  const std::size_t records = log.size();
  const Cumulatives now = observe_now(ref, 1020, 7, 0, u128(2));
  EXPECT_EQ(now.tick_cumulative, I56(70 + 70));
  EXPECT_EQ(log.size(), records + 1);
  size = write_observation(ref, 0, 1020, 7, u128(2), 1, 1);
  EXPECT_EQ(size->index, 0);
  EXPECT_EQ(log.size(), records + 1);

  // A ring without slots is refused rather than divided by.
  ObservationArray empty;
  rev::ChangeLog<rev::KeyChange<std::uint16_t, Observation>> empty_log;
  const auto none = write_observation(rev::RevertibleRef<ObservationArray>(empty, empty_log.recorder()), 0, 5, 0,
                                      U128{}, 0, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Divisor is zero");
}

TEST_F(PoolTest, RangeChecksAndLiquidityConversion) {
  struct Case {
    int lower, upper;
    const char* error;
  };
  for (const Case c : {Case{10, 10, "TLU"}, Case{20, 10, "TLU"}, Case{887280, -887280, "TLU"},
                       Case{-887273, 0, "TLM"}, Case{0, 887273, "TUM"}}) {
    const auto r = mint_(alice, range(c.lower, c.upper), u128(1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error) << c.lower << " " << c.upper;
  }
  const auto too_much = mint_(alice, range(-60, 60), U128::pow2(127));
  ASSERT_FALSE(too_much.ok());
  EXPECT_EQ(too_much.error().message(), "Cannot convert u128 to i128");
  // 2^127 passes the burn's conversion and fails on the missing liquidity.
  auto burned = burn_(alice, range(-60, 60), U128::pow2(127));
  ASSERT_FALSE(burned.ok());
  EXPECT_EQ(burned.error().message(), "LS");
  burned = burn_(alice, range(-60, 60), U128::pow2(127) + U128(1u));
  ASSERT_FALSE(burned.ok());
  EXPECT_EQ(burned.error().message(), "Cannot convert u128 to i128");
  EXPECT_TRUE(state.positions.empty());
}

TEST_F(PoolTest, MintOutsideTheRangeCostsOneTokenAndLeavesOracleAndLiquidity) {
  const auto r = mint_(alice, range(60, 120), kE18);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->amount0.is_zero());
  EXPECT_TRUE(r->amount1.is_zero());
  EXPECT_TRUE(state.liquidity.is_zero());
  EXPECT_EQ(state.slot0.observation_index, U16(0u));

  const auto inside = mint_(alice, range(-60, 60), kE18, 1010);
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(state.liquidity, kE18);
  EXPECT_EQ(state.observations.get(0)->block_timestamp, U32(1010u));
}

TEST_F(PoolTest, AddressWithoutWalletMovesLiquidityButOwnsNothing) {
  ASSERT_TRUE(mint_(nobody, range(-60, 60), kE18).ok());
  EXPECT_EQ(state.liquidity, kE18);
  EXPECT_EQ(state.ticks.get(-60)->liquidity_gross, kE18);
  EXPECT_TRUE(state.positions.empty());
  const auto collected = act([&](const PoolEnv& env, const StateRef& ref) {
    return collect(env, ref, nobody, range(-60, 60), U128::max(), U128::max());
  });
  ASSERT_TRUE(collected.ok());
  EXPECT_FALSE(collected->has_value());
  ASSERT_TRUE(burn_(nobody, range(-60, 60), kE18).ok());
  EXPECT_TRUE(state.liquidity.is_zero());
  EXPECT_TRUE(state.ticks.empty());
  EXPECT_TRUE(state.positions.empty());
}

TEST_F(PoolTest, FailuresAfterPartialChangesUndoCompletely) {
  wallets.give(addr(3), U256{}, U256{});  // a wallet that cannot pay
  const S before = state;
  // The mint creates a position, two ticks and two bitmap words before the
  // wallet refuses to pay.
  auto minted = mint_(addr(3), range(-120, 120), kE18);
  ASSERT_FALSE(minted.ok());
  EXPECT_EQ(minted.error().message(), "wallet is depleted");
  EXPECT_EQ(state, before);
  EXPECT_TRUE(state.positions.empty() && state.ticks.empty() && state.tick_bitmap.empty());

  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  const S funded = state;
  wallets.find(alice)->balance = {U256{}, U256{}};
  const auto swapped = swap_(true, I256(1000000));
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(state, funded);
  EXPECT_TRUE(state.slot0.unlocked);
}

TEST_F(PoolTest, ActionsUndoneTogetherRestoreTheFirstValues) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  const S before = state;
  // One log over a block of actions that change the same ticks and position.
  StateLog block;
  const StateRef ref(state, block.recorder());
  const PoolEnv env{config, 2000, wallets, metrics};
  ASSERT_TRUE(mint(env, ref, alice, range(-120, 120), kE18).ok());
  ASSERT_TRUE(swap(env, ref, bob, true, I256(std::int64_t{500000000000000000}), std::nullopt).ok());
  ASSERT_TRUE(swap(env, ref, bob, false, I256(std::int64_t{900000000000000000}), std::nullopt).ok());
  ASSERT_TRUE(burn(env, ref, alice, range(-120, 120), kE18 * U128(2u), true).ok());
  EXPECT_TRUE(state.ticks.empty());
  std::move(block).revert(state);
  EXPECT_EQ(state, before);
}

TEST_F(PoolTest, SwapChecks) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  struct Case {
    bool zero_for_one;
    std::int64_t amount;
    std::optional<U160> limit;
    const char* error;
  };
  const Case cases[] = {
      {true, 0, std::nullopt, "AS"},
      {true, 10, kPrice1, "SPL"},           // limit at the price
      {true, 10, MIN_SQRT_RATIO, "SPL"},      // at the bound
      {true, 10, kPrice1 + U160(1u), "SPL"},  // wrong side
      {false, 10, MAX_SQRT_RATIO, "SPL"},
      {false, 10, kPrice1 - U160(1u), "SPL"},
  };
  for (const auto& c : cases) {
    const auto r = swap_(c.zero_for_one, I256(c.amount), c.limit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
  state.slot0.unlocked = false;
  const auto locked = swap_(true, I256(10));
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().message(), "LOK");
}

TEST_F(PoolTest, SwapWithinATickSetsOnlyThePrice) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  const S before = state;
  const auto r = swap_(true, I256(1000), std::nullopt, 2000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(state.slot0.tick, I24(-1));  // just below price 1
  // One unit of input moves the price without crossing a tick boundary.
  state = before;
  const auto tiny = swap_(false, I256(1000), std::nullopt, 2000);
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(state.slot0.tick, I24(0));
  EXPECT_NE(state.slot0.sqrt_price_x96, before.slot0.sqrt_price_x96);
  EXPECT_EQ(state.observations, before.observations);
}

TEST_F(PoolTest, ProtocolFeeTakesItsShareByDirection) {
  ASSERT_TRUE(mint_(alice, range(-600, 600), kE18).ok());
  state.slot0.fee_protocol = U8(0x54u);
  const U128 liquidity = state.liquidity;
  for (const bool zero_for_one : {true, false}) {
    const U160 price = state.slot0.sqrt_price_x96;
    const U160 target = get_sqrt_ratio_at_tick(I24(zero_for_one ? -60 : 60)).value();
    const SwapStep step = compute_swap_step(price, target, liquidity, I256(1000000), config.fee).value();
    const Pair<U128> fees_before = state.protocol_fees;
    ASSERT_TRUE(swap_(zero_for_one, I256(1000000)).ok());
    const U128 share = wrapping_cast<U128>(step.fee_amount / U256(zero_for_one ? 4u : 5u));
    EXPECT_EQ(state.protocol_fees.token0 - fees_before.token0, zero_for_one ? share : U128{});
    EXPECT_EQ(state.protocol_fees.token1 - fees_before.token1, zero_for_one ? U128{} : share);
  }
}

TEST_F(PoolTest, SwapLeavesPositionsAsTouchedAndACollectPaysWhatTheyEarnedSince) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  ASSERT_TRUE(mint_(bob, range(120, 240), kE18).ok());
  ASSERT_TRUE(mint_(bob, range(600, 900), kE18).ok());
  std::vector<std::tuple<Address, TickRange, Position>> minted;
  for (const auto& [who, r] : {std::pair{alice, range(-120, 120)}, std::pair{bob, range(120, 240)},
                               std::pair{bob, range(600, 900)}}) {
    minted.emplace_back(who, r, *position(who, r));
  }
  // Up through 120 into bob's first range and past it.
  const auto r = swap_(false, I256(std::int64_t{9000000000000000}));
  ASSERT_TRUE(r.ok());
  ASSERT_GT(tick_of(state.slot0.tick), 120);
  ASSERT_LT(tick_of(state.slot0.tick), 600);
  // The swap touches no position, as on chain.
  for (const auto& [who, rg, p] : minted) EXPECT_EQ(*position(who, rg), p);
  // A collect pays what a burn of 0 would have credited: fees in token1 for
  // both ranges the price touched, nothing for the range above the price.
  for (const auto& [who, rg, earns] : {std::tuple{alice, range(-120, 120), true},
                                       std::tuple{bob, range(120, 240), true},
                                       std::tuple{bob, range(600, 900), false}}) {
    UniswapV3State poked = state;
    StateLog scratch;
    ASSERT_TRUE(burn_position(config, StateRef(poked, scratch.recorder()), who, rg, U128{}, 1000).ok());
    const Pair<U128> owed = find_position(poked.positions, who, rg)->tokens_owed;
    EXPECT_EQ(owed.token1.is_zero(), !earns);
    const auto paid = act([&](const PoolEnv& env, const StateRef& ref) {
      return collect(env, ref, who, rg, U128::max(), U128::max());
    });
    ASSERT_TRUE(paid.ok() && paid->has_value());
    EXPECT_EQ((*paid)->amount0, owed.token0);
    EXPECT_EQ((*paid)->amount1, owed.token1);
  }
}

// The refresh after a swap against its definition: the metrics are shown, in
// table order, every position with liquidity whose range (closed at both
// ends) meets the ticks between the start and the end as a burn of 0 after
// the swap would leave it, while the pool's state is the swap's alone.
// Seeded random swaps over adjacent, nested and distant ranges, with a fee
// and without one (no fee growth, so nothing earned); the records undo the
// swap.
TEST(PoolSwapRefresh, ShowsEachPositionAsABurnOfZeroWouldLeaveItAndWritesNothing) {
  struct Shown final : PoolMetrics {
    Result<void, PoolError> position_minted(const StateRef&, const LiquidityChange&, const Position*,
                                            std::optional<std::string_view>) override {
      return {};
    }
    Result<void, PoolError> position_burned(const StateRef&, const BurnResult&, const Position*) override {
      return {};
    }
    void position_collected(const StateRef&, const CollectResult&) override {}
    Result<void, PoolError> swapped(const StateRef&, const SwapRequest&, const SwapResult&,
                                    const SwapSteps&) override {
      return {};
    }
    Result<void, PoolError> position_refreshed(const StateRef&, const Address& owner, const TickRange& range,
                                               const Position& position) override {
      seen.push_back({owner, range, position});
      return {};
    }
    struct Seen {
      Address owner;
      TickRange range;
      Position position;
    };
    std::vector<Seen> seen;
  };
  std::mt19937_64 rng(4343);
  for (const std::uint32_t fee : {3000u, 0u}) {
    const PoolConfig config = make_pool_config(U24(fee), I24(60)).value();
    UniswapV3State state = make_initial_state(config, kPrice1, U128{}, TicksMap{}, 1000).value();
    TallyWallets wallets;
    Shown metrics;
    const auto act = [&](UniswapV3State& target, auto&& f) {
      StateLog log;
      const StateRef ref(target, log.recorder());
      const PoolEnv env{config, 1000, wallets, metrics};
      auto r = f(env, ref);
      if (!r.ok()) std::move(log).revert(target);
      return r;
    };
    const int bounds[][2] = {{-600, 600}, {-120, 0}, {0, 120}, {120, 240}, {-240, -120},
                             {-60, 60},   {60, 600}, {-1200, -600}, {600, 1200}};
    for (std::uint8_t who = 1; who <= 3; ++who) {
      for (const auto& b : bounds) {
        ASSERT_TRUE(act(state, [&](const PoolEnv& env, const StateRef& ref) {
                      return mint(env, ref, addr(who), range(b[0], b[1]), kE18 * U128(who));
                    }).ok());
      }
    }
    int shown = 0;
    for (int i = 0; i < 300; ++i) {
      const bool zero_for_one = rng() % 2 == 0;
      const I256 amount(static_cast<std::int64_t>(rng() % (400000000000000000ull >> (rng() % 24))) * (rng() % 4 == 0 ? -1 : 1) + 1);
      // The swap alone, then the burns of 0 on a copy: what is shown.
      UniswapV3State expected = state;
      std::vector<Shown::Seen> want_seen;
      const auto want = act(expected, [&](const PoolEnv& env, const StateRef& ref) -> Result<SwapResult, PoolError> {
        const std::int32_t before = tick_of(ref->slot0.tick);
        const U160 limit = zero_for_one ? MIN_SQRT_RATIO + U160(1u) : MAX_SQRT_RATIO - U160(1u);
        DVA_TRY(const SwapResult r, swap_state(env.config, ref, SwapRequest{zero_for_one, amount, limit}, env.time));
        const std::int32_t low = std::min(before, r.tick), high = std::max(before, r.tick);
        UniswapV3State poked = ref.get();
        StateLog scratch;
        const StateRef poke(poked, scratch.recorder());
        for (const auto& owner : ref->positions.entries()) {
          for (const auto& entry : owner.value.entries()) {
            if (entry.value.liquidity.is_zero()) continue;
            if (tick_of(entry.key.lower) > high || tick_of(entry.key.upper) < low) continue;
            DVA_CHECK(burn_position(env.config, poke, owner.key, entry.key, U128{}, env.time));
            want_seen.push_back({owner.key, entry.key, *find_position(poked.positions, owner.key, entry.key)});
          }
        }
        return r;
      });
      const UniswapV3State before = state;
      StateLog log;
      const StateRef ref(state, log.recorder());
      metrics.seen.clear();
      const auto got = swap(PoolEnv{config, 1000, wallets, metrics}, ref, addr(7), zero_for_one, amount, std::nullopt);
      ASSERT_EQ(got.ok(), want.ok()) << "fee " << fee << ", swap " << i;
      if (!got.ok()) {
        std::move(log).revert(state);
        continue;
      }
      ASSERT_TRUE(state == expected) << "fee " << fee << ", swap " << i;
      ASSERT_EQ(metrics.seen.size(), want_seen.size()) << "fee " << fee << ", swap " << i;
      for (std::size_t k = 0; k < want_seen.size(); ++k) {
        EXPECT_EQ(metrics.seen[k].owner, want_seen[k].owner) << "fee " << fee << ", swap " << i;
        EXPECT_EQ(metrics.seen[k].range, want_seen[k].range) << "fee " << fee << ", swap " << i;
        EXPECT_EQ(metrics.seen[k].position, want_seen[k].position) << "fee " << fee << ", swap " << i;
        shown += metrics.seen[k].position.tokens_owed.token0.is_zero() ? 0 : 1;
      }
      UniswapV3State undone = state;
      std::vector<UniswapV3StateChange> changes = std::move(log).into_changes();
      rev::revert_all(undone, changes);
      ASSERT_TRUE(undone == before) << "fee " << fee << ", swap " << i;
    }
    // With a fee, positions are shown owing fees.
    EXPECT_EQ(shown > 0, fee != 0);
  }
}

TEST_F(PoolTest, CollectPaysAtMostWhatIsOwed) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  ASSERT_TRUE(swap_(true, I256(std::int64_t{1000000000000000})).ok());
  // What a burn of 0 would credit now.
  UniswapV3State poked = state;
  StateLog scratch;
  ASSERT_TRUE(burn_position(config, StateRef(poked, scratch.recorder()), alice, range(-120, 120), U128{}, 1000).ok());
  const Pair<U128> fees = find_position(poked.positions, alice, range(-120, 120))->tokens_owed;
  ASSERT_FALSE(fees.token0.is_zero());

  // A burn that pays out at once pays only the freed tokens; fees stay owed.
  const Pair<U256> wallet_before = wallets.find(alice)->balance;
  const auto burned = burn_(alice, range(-120, 120), kE18 / U128(2u), true);
  ASSERT_TRUE(burned.ok());
  EXPECT_EQ(wallets.find(alice)->balance.token0 - wallet_before.token0, burned->amount0);
  EXPECT_EQ(position(alice, range(-120, 120))->tokens_owed, fees);

  const auto collected = act([&](const PoolEnv& env, const StateRef& ref) {
    return collect(env, ref, alice, range(-120, 120), U128::max(), u128(1));
  });
  ASSERT_TRUE(collected.ok() && collected->has_value());
  EXPECT_EQ((*collected)->amount0, fees.token0);
  EXPECT_EQ((*collected)->amount1, std::min(u128(1), fees.token1));
  EXPECT_TRUE(position(alice, range(-120, 120))->tokens_owed.token0.is_zero());
}

// A mint or burn of nothing where no position is held changes nothing: on
// chain a mint of 0 reverts and a burn of 0 pokes only a position that holds
// liquidity; here it succeeds, and the oracle is the state before it.
TEST_F(PoolTest, AChangeOfNothingWhereNoPositionIsHeldLeavesNoRecord) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  ASSERT_TRUE(swap_(true, I256(std::int64_t{1000000000000000})).ok());
  ASSERT_FALSE(state.fee_growth_global_x128.token0.is_zero());
  struct Case {
    const char* name;
    Address who;
    TickRange r;
    bool mint;
    bool collect_now;
  };
  const Case cases[] = {
      {"mint of 0 in range", bob, range(-60, 60), true, false},
      {"mint of 0 out of range", bob, range(60, 180), true, false},
      {"burn of 0 in range", bob, range(-60, 60), false, false},
      {"burn of 0 paid out at once", bob, range(-60, 60), false, true},
      {"burn of 0 over another's range", bob, range(-120, 120), false, true},
      {"burn of 0 below the price", alice, range(-180, -120), false, false},
      {"mint of 0 without a wallet", nobody, range(-60, 60), true, false},
      {"burn of 0 without a wallet", nobody, range(-120, 120), false, true},
  };
  for (const Case& c : cases) {
    const S before = state;
    const Pair<U256> wallet = wallets.find(alice)->balance;
    if (c.mint) {
      const auto r = mint_(c.who, c.r, U128{});
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_TRUE(r->amount0.is_zero() && r->amount1.is_zero()) << c.name;
    } else {
      const auto r = burn_(c.who, c.r, U128{}, c.collect_now);
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_TRUE(r->amount0.is_zero() && r->amount1.is_zero()) << c.name;
    }
    EXPECT_EQ(state, before) << c.name;
    EXPECT_EQ(log->size(), 0u) << c.name;
    EXPECT_EQ(wallets.find(alice)->balance, wallet) << c.name;
  }
  EXPECT_EQ(state.positions.size(), 1u);
}

// A burn of 0 of a position that is held still credits the fees it earned
// since its last touch, as the contract's poke does: floor(growth × L / 2^128).
TEST_F(PoolTest, ABurnOfNothingOfAHeldPositionStillCreditsItsFees) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  ASSERT_TRUE(swap_(true, I256(std::int64_t{1000000000000000})).ok());
  const U256 growth = state.fee_growth_global_x128.token0;  // all inside the one range
  ASSERT_TRUE(burn_(alice, range(-120, 120), U128{}).ok());
  const Position* p = position(alice, range(-120, 120));
  ASSERT_NE(p, nullptr);
  // The growth is near 2^110 here, so the product fits 256 bits and the
  // shift is the division by 2^128.
  EXPECT_EQ(wrapping_cast<U256>(p->tokens_owed.token0), (growth * wrapping_cast<U256>(kE18)) >> 128);
  EXPECT_EQ(p->fee_growth_inside_last_x128.token0, growth);
}

// A mint or burn of nothing on a position burned to no liquidity changes
// nothing: its fee-growth record stays as its last burn left it, whether its
// ticks were cleared with it (the growth inside them would then read as the
// pool's whole growth) or another position keeps them. On chain such a touch
// reverts ("NP"); here it succeeds, and the oracle is the state before it.
TEST_F(PoolTest, AChangeOfNothingOnAnEmptiedPositionChangesNothing) {
  ASSERT_TRUE(mint_(alice, range(-120, 120), kE18).ok());
  ASSERT_TRUE(mint_(alice, range(-60, 60), kE18).ok());
  ASSERT_TRUE(mint_(bob, range(-60, 60), kE18).ok());
  ASSERT_TRUE(swap_(true, I256(std::int64_t{1000000000000000})).ok());
  // Burned whole, what they freed left owed: alice's range alone held its
  // ticks, bob's shares them with alice's other position.
  ASSERT_TRUE(burn_(alice, range(-120, 120), kE18).ok());
  ASSERT_TRUE(burn_(bob, range(-60, 60), kE18).ok());
  ASSERT_TRUE(swap_(false, I256(std::int64_t{3000000000000000})).ok());
  ASSERT_EQ(state.ticks.get(-120), nullptr);
  ASSERT_NE(state.ticks.get(-60), nullptr);
  ASSERT_FALSE(position(alice, range(-120, 120))->tokens_owed.token0.is_zero());
  ASSERT_FALSE(position(alice, range(-120, 120))->fee_growth_inside_last_x128 == state.fee_growth_global_x128);
  struct Case {
    const char* name;
    Address who;
    TickRange r;
    bool mint;
    bool collect_now;
  };
  const Case cases[] = {
      {"mint of 0 where the ticks are cleared", alice, range(-120, 120), true, false},
      {"burn of 0 where the ticks are cleared", alice, range(-120, 120), false, false},
      {"burn of 0 paid out at once", alice, range(-120, 120), false, true},
      {"mint of 0 where another keeps the ticks", bob, range(-60, 60), true, false},
      {"burn of 0 where another keeps the ticks", bob, range(-60, 60), false, true},
  };
  for (const Case& c : cases) {
    const S before = state;
    const Pair<U256> wallet = wallets.find(c.who)->balance;
    if (c.mint) {
      const auto r = mint_(c.who, c.r, U128{});
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_TRUE(r->amount0.is_zero() && r->amount1.is_zero()) << c.name;
    } else {
      const auto r = burn_(c.who, c.r, U128{}, c.collect_now);
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_TRUE(r->amount0.is_zero() && r->amount1.is_zero()) << c.name;
    }
    EXPECT_EQ(state, before) << c.name;
    EXPECT_EQ(log->size(), 0u) << c.name;
    EXPECT_EQ(wallets.find(c.who)->balance, wallet) << c.name;
  }
}

}  // namespace pool_test
