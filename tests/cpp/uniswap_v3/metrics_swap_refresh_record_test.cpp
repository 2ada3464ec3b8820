// A swap records each position the price went through once, its LVR accrual
// and its refresh together (CollectorPositionSwapped), where the collector's
// plain path records the two apart (CollectorPositionLvr, then
// CollectorPositionOwed). Both paths must leave the same state, bit for bit
// and in the same table order, and undoing either log must give back the
// state before the swap exactly, also when the swap fails after its records.
// Checked over a table of pools and swaps, then over seeded random mints,
// burns and swaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "metrics_fixture.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace metrics_swap_refresh_record_test {

using namespace dva;
using namespace dva::uv3;
using namespace dva::uv3::test;

U128 units(std::uint64_t n) { return kE18 * U128(n); }

// The collector's plain path: a swap's accrual recorded position by
// position, the refreshes as the zero burns they amount to.
struct TwoRecordMetrics final : PassingToCollector {
  explicit TwoRecordMetrics(const MetricsContext& c) : PassingToCollector(c), ctx(c) {}
  Result<void, PoolError> swapped(const StateRef& s, const SwapRequest&, const SwapResult& r,
                                  const SwapSteps& steps) override {
    return collector_swapped(s.member<&UniswapV3State::metrics_collector>(), ctx, r, steps);
  }
  MetricsContext ctx;
};

// The collector's position records of a log, by kind.
struct PositionRecords {
  int together = 0;  // CollectorPositionSwapped
  int lvr = 0;       // CollectorPositionLvr
  int owed = 0;      // CollectorPositionOwed
};

PositionRecords position_records(const StateLog& log) {
  PositionRecords out;
  for (const UniswapV3StateChange& r : log.records()) {
    const auto* nested = std::get_if<rev::Nested<&UniswapV3State::metrics_collector>>(&r.v);
    if (nested == nullptr) continue;
    const auto& record = nested->change.record;
    out.together += std::holds_alternative<CollectorPositionSwapped>(record) ? 1 : 0;
    out.lvr += std::holds_alternative<CollectorPositionLvr>(record) ? 1 : 0;
    out.owed += std::holds_alternative<CollectorPositionOwed>(record) ? 1 : 0;
  }
  return out;
}

struct SwapRun {
  std::optional<std::string> error;
  UniswapV3State after;
  PositionRecords records;
};

// The swap on a copy of the pool's state through `metrics`; its log is then
// undone on the copy, which must be the state before again.
template <class Metrics>
SwapRun run_swap(const MetricsPool& pool, const spot::SpotOracle* oracle, bool zero_for_one, const I256& amount,
                 const U160& limit, const std::string& what) {
  UniswapV3State state = pool.state;
  StateLog log;
  const StateRef ref(state, log.recorder());
  Metrics metrics(MetricsContext{pool.time, pool.block, oracle});
  UnlimitedWallets wallets;
  const PoolEnv env{pool.pool->config(),
                    block_time_seconds(pool.time.timestamp_at_block(pool.block).unix_seconds()), wallets, metrics};
  auto r = swap(env, ref, addr(99), zero_for_one, amount, limit);
  SwapRun out{r.ok() ? std::nullopt : std::optional<std::string>(r.error().message()), state,
              position_records(log)};
  std::move(log).revert(state);
  expect_same_state(state, pool.state, "undoing " + what);
  return out;
}

// Runs the swap through both paths and compares them; the state after the
// one-record path, or nothing when the swap failed.
std::optional<UniswapV3State> compare_paths(const MetricsPool& pool, bool priced, bool zero_for_one,
                                            const I256& amount, const U160& limit, const std::string& what,
                                            PositionRecords* together = nullptr) {
  const spot::SpotOracle* oracle = priced ? &pool.oracle : nullptr;
  const SwapRun one = run_swap<CollectorMetrics>(pool, oracle, zero_for_one, amount, limit, what + ", one record");
  const SwapRun two = run_swap<TwoRecordMetrics>(pool, oracle, zero_for_one, amount, limit, what + ", two records");
  EXPECT_EQ(one.error, two.error) << what;
  EXPECT_EQ(two.records.together, 0) << what;
  if (together != nullptr) *together = one.records;
  if (one.error || two.error) return std::nullopt;
  // Each refresh is recorded once: with its accrual, or on its own for a
  // position whose liquidity in the collector parts from the pool's.
  EXPECT_EQ(one.records.together + one.records.owed, two.records.owed) << what;
  expect_same_state(one.after, two.after, what + ": both paths");
  return one.after;
}

// A position minted with no collector: the pool knows it, the collector not.
void mint_unseen(MetricsPool& pool, std::uint8_t owner, const TickRange& r, const U128& amount) {
  StateLog log;
  const StateRef ref(pool.state, log.recorder());
  NoMetrics none;
  const PoolEnv env{pool.pool->config(),
                    block_time_seconds(pool.time.timestamp_at_block(pool.block).unix_seconds()), pool.wallets, none};
  ASSERT_TRUE(mint(env, ref, addr(owner), r, amount, std::nullopt).ok());
}

U160 price_at(int tick) { return get_sqrt_ratio_at_tick(I24(std::clamp(tick, kMinTick, kMaxTick))).value(); }

// A swap with no collector up or down to the tick: the pool's price moves,
// the collector's stays.
void swap_unseen(MetricsPool& pool, int tick) {
  StateLog log;
  const StateRef ref(pool.state, log.recorder());
  NoMetrics none;
  const PoolEnv env{pool.pool->config(),
                    block_time_seconds(pool.time.timestamp_at_block(pool.block).unix_seconds()), pool.wallets, none};
  const bool zero_for_one = tick < tick_of(pool.state.slot0.tick);
  ASSERT_TRUE(swap(env, ref, addr(98), zero_for_one, wrapping_cast<I256>(units(1000)), price_at(tick)).ok());
  ASSERT_EQ(tick_of(pool.state.slot0.tick), tick);
}

TEST(SwapRefreshRecord, OneRecordPerPositionLeavesAndUndoesWhatTheTwoRecordsDo) {
  struct Mint {
    std::uint8_t owner;
    int lower;
    int upper;
    std::uint64_t units;
    bool seen = true;  // minted with the collector on
  };
  struct Case {
    const char* name;
    std::vector<Mint> mints;
    std::optional<Mint> emptied;  // burned to nothing before the swap
    bool zero_for_one;
    std::uint64_t amount;  // whole tokens in
    int limit_tick;
    std::uint64_t blocks;  // blocks from the mints to the swap
    bool priced;
    int refreshed;  // positions the swap refreshes
    // A swap the collector does not see first moves the price to this tick.
    std::optional<int> unseen_swap_to = std::nullopt;
    int lvr_alone = 0;  // positions whose LVR alone the swap records
  } cases[] = {
      {"a swap inside the tick of one wide position", {{1, -6000, 6000, 1000}}, {}, true, 1, -6000, 1, true, 1},
      {"a swap in the block of the mint (no LVR accrues)", {{1, -6000, 6000, 1000}}, {}, false, 1, 6000, 0, true, 1},
      {"a price going through several ranges and out of one",
       {{1, -600, 600, 100}, {2, -120, 60, 50}, {2, 0, 180, 70}, {3, -1200, -660, 40}, {3, 600, 1200, 40}},
       {},
       true,
       100,
       -300,
       2,
       true,
       3},
      {"ranges ending at the tick the swap starts at and starting at the tick it ends at",
       {{1, -600, 600, 100}, {2, -120, 0, 30}, {3, 120, 180, 30}},
       {},
       false,
       100,
       120,
       1,
       true,
       3},
      {"a swap down from the tick where one range starts and another ends",
       {{1, -600, 600, 100}, {2, -120, 0, 30}, {3, 0, 60, 30}, {4, 60, 120, 30}},
       {},
       true,
       1,
       -6000,
       1,
       true,
       3},
      {"a range emptied before the swap is not refreshed",
       {{1, -600, 600, 100}},
       Mint{2, -120, 120, 60},
       true,
       5,
       -60,
       1,
       true,
       1},
      {"a pool position the collector does not know gets its record",
       {{1, -600, 600, 100}, {2, -300, 300, 50, false}, {2, -60, 60, 10}},
       {},
       false,
       5,
       120,
       3,
       true,
       2},
      {"a swap the collector did not see took the price out of a range it still counts as active",
       {{1, -600, 600, 100}, {2, -120, 60, 50}},
       {},
       false,
       5,
       420,
       1,
       true,
       1,
       300,
       1},
      {"no numeraire price: the refresh fails after the accrual", {{1, -6000, 6000, 1000}}, {}, true, 1, -6000, 1,
       false, 0},
  };
  for (const Case& c : cases) {
    MetricsPool pool;
    for (const Mint& m : c.mints) {
      if (m.seen) {
        ASSERT_TRUE(pool.mint(m.owner, range(m.lower, m.upper), units(m.units)).ok()) << c.name;
      } else {
        mint_unseen(pool, m.owner, range(m.lower, m.upper), units(m.units));
      }
    }
    if (c.emptied) {
      const TickRange r = range(c.emptied->lower, c.emptied->upper);
      ASSERT_TRUE(pool.mint(c.emptied->owner, r, units(c.emptied->units)).ok()) << c.name;
      ASSERT_TRUE(pool.burn(c.emptied->owner, r, units(c.emptied->units)).ok()) << c.name;
    }
    if (c.unseen_swap_to) swap_unseen(pool, *c.unseen_swap_to);
    pool.block += c.blocks;
    PositionRecords one;
    const auto after = compare_paths(pool, c.priced, c.zero_for_one, wrapping_cast<I256>(units(c.amount)),
                                     price_at(c.limit_tick), c.name, &one);
    EXPECT_EQ(after.has_value(), c.priced) << c.name;
    if (c.priced) {
      EXPECT_EQ(one.together, c.refreshed) << c.name;
      EXPECT_EQ(one.owed, 0) << c.name;
      EXPECT_EQ(one.lvr, c.lvr_alone) << c.name;
    }
  }
}

TEST(SwapRefreshRecord, SeededRandomSwapsMatchTheTwoRecordPath) {
  struct PoolKind {
    std::uint32_t fee;
    int spacing;
  };
  int swaps = 0, failed = 0, positions_together = 0;
  for (const PoolKind k : {PoolKind{500, 10}, PoolKind{3000, 60}}) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("fee " + std::to_string(k.fee) + " seed " + std::to_string(seed));
      std::mt19937_64 rng(seed * 104729 + k.fee);
      const auto uniform = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
      };
      const auto pick = [&](int lo, int hi) {
        return static_cast<int>(uniform(lo / k.spacing, hi / k.spacing)) * k.spacing;
      };
      MetricsPool pool(MetricsPoolSpec{k.fee, k.spacing, price_at(pick(-20000, 20000))});
      std::vector<std::pair<std::uint8_t, TickRange>> minted;
      for (int i = 0; i < 150 && !::testing::Test::HasFailure(); ++i) {
        pool.block += static_cast<std::uint64_t>(uniform(0, 2));
        const int current = tick_of(pool.state.slot0.tick);
        const std::int64_t kind = uniform(0, 9);
        if (kind < 3) {
          const int lower = pick(current - 20 * k.spacing, current + 5 * k.spacing);
          const TickRange r = range(lower, lower + k.spacing * static_cast<int>(uniform(1, 25)));
          const auto owner = static_cast<std::uint8_t>(uniform(1, 4));
          const U128 liquidity = units(static_cast<std::uint64_t>(uniform(1, 1000)));
          if (uniform(0, 7) == 0) {
            mint_unseen(pool, owner, r, liquidity);
          } else {
            ASSERT_TRUE(pool.mint(owner, r, liquidity).ok());
          }
          minted.emplace_back(owner, r);
        } else if (kind == 3 && !minted.empty()) {
          const auto& [owner, r] =
              minted[static_cast<std::size_t>(uniform(0, static_cast<std::int64_t>(minted.size()) - 1))];
          const Position* p = pool.state.positions.get(addr(owner))->get(r);
          // Half of it or all of it; the burn fails where the collector's
          // tranches of an unseen position hold too little.
          const U128 amount = uniform(0, 1) == 0 ? p->liquidity / U128(2u) : p->liquidity;
          (void)pool.burn(owner, r, amount);
        } else {
          const bool zero_for_one = uniform(0, 1) == 0;
          const I256 amount = I256(std::int64_t{1000000000000}) * I256(uniform(1, 1000000));
          const int target = zero_for_one ? current - static_cast<int>(uniform(1, 20 * k.spacing))
                                          : current + static_cast<int>(uniform(1, 20 * k.spacing));
          const bool priced = uniform(0, 9) != 0;
          const std::string what = "action " + std::to_string(i) + ": swap " + (zero_for_one ? "down " : "up ") +
                                   amount.to_dec() + " to tick " + std::to_string(target) +
                                   (priced ? "" : " without a price");
          PositionRecords one;
          auto after = compare_paths(pool, priced, zero_for_one, amount, price_at(target), what, &one);
          ++swaps;
          positions_together += one.together;
          if (after) {
            pool.state = std::move(*after);
          } else {
            ++failed;
          }
        }
      }
    }
  }
  // The walk meets what it is there for: many positions recorded together,
  // and swaps failing after their records.
  EXPECT_GT(swaps, 400);
  EXPECT_GT(positions_together, 500);
  EXPECT_GT(failed, 20);
}

}  // namespace metrics_swap_refresh_record_test
