// The fee the collector books for a swap is the fee the swap loop's steps
// charged. A replay of the swap on the collector as it was before the swap
// (calculate_swap_fees, the oracle here) charges the same fee whenever it must
// take the same steps: a swap of either kind on a mirror that starts where the
// pool starts and holds exactly the pool's initialised ticks. Checked on seeded
// random pools and swaps of both kinds, and on a mirror left with the ticks of
// an emptied position, where the replay splits a step and the booked fee must
// still be the steps'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "metrics_fixture.hpp"
#include "uniswap_v3/math/fees_calculator.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace metrics_swap_fee_test {

using namespace dva;
using namespace dva::uv3;
using namespace dva::uv3::test;

// The price of a tick, the tick held within the price range.
U160 price_at(int tick) { return get_sqrt_ratio_at_tick(I24(std::clamp(tick, kMinTick, kMaxTick))).value(); }

SwapRequest request_of(bool zero_for_one, const I256& amount, const std::optional<U160>& limit) {
  return {zero_for_one, amount,
          limit.value_or(zero_for_one ? MIN_SQRT_RATIO + U160(1u) : MAX_SQRT_RATIO - U160(1u))};
}

Result<U256, PoolError> replayed_fee(const UniswapV3MetricsCollector& mirror, const SwapRequest& request,
                                     const SwapResult& result) {
  const FeeReplayStart start{mirror.fee, mirror.tick_spacing, mirror.last_tick, mirror.last_liquidity,
                             mirror.last_sqrt_price_x96};
  const I256& amount_in = result.zero_for_one ? result.amount0 : result.amount1;
  return calculate_swap_fees(start, mirror.ticks_liquidity_net, result.zero_for_one, amount_in,
                             request.sqrt_price_limit_x96);
}

// The replay of the request as it was made: an exact output stays one, so
// its last step rounds its fee as the swap's did.
Result<U256, PoolError> replayed_as_requested(const UniswapV3MetricsCollector& mirror, const SwapRequest& request) {
  const FeeReplayStart start{mirror.fee, mirror.tick_spacing, mirror.last_tick, mirror.last_liquidity,
                             mirror.last_sqrt_price_x96};
  return calculate_swap_fees(start, mirror.ticks_liquidity_net, request.zero_for_one, request.amount_specified,
                             request.sqrt_price_limit_x96);
}

// A swap through the pool with its collector on, as MetricsPool runs it,
// keeping what the swap loop told the metrics of its steps.
struct Swapped {
  SwapResult result;
  SwapSteps steps;
};
Result<Swapped, PoolError> swap_keeping_steps(MetricsPool& pool, bool zero_for_one, const I256& amount,
                                              const std::optional<U160>& limit) {
  struct Keeping final : PassingToCollector {
    using PassingToCollector::PassingToCollector;
    Result<void, PoolError> swapped(const StateRef& s, const SwapRequest& q, const SwapResult& r,
                                    const SwapSteps& seen) override {
      steps = seen;
      return inner.swapped(s, q, r, seen);
    }
    SwapSteps steps;
  } metrics(MetricsContext{pool.time, pool.block, &pool.oracle});
  StateLog log;
  const StateRef ref(pool.state, log.recorder());
  const PoolEnv env{pool.pool->config(),
                    block_time_seconds(pool.time.timestamp_at_block(pool.block).unix_seconds()), pool.wallets,
                    metrics};
  auto r = swap(env, ref, addr(99), zero_for_one, amount, limit);
  if (!r.ok()) {
    std::move(log).revert(pool.state);
    return err(std::move(r).error());
  }
  return Swapped{r.value(), metrics.steps};
}

// Whether the mirror starts where the pool starts.
bool same_start(const UniswapV3MetricsCollector& mirror, const UniswapV3State& pool) {
  return mirror.last_sqrt_price_x96 == pool.slot0.sqrt_price_x96 && mirror.last_tick == pool.slot0.tick &&
         mirror.last_liquidity == pool.liquidity;
}

// Whether the mirror holds exactly the pool's initialised ticks from `low` to
// `high`, each with the pool's net liquidity. Over the ticks a swap's price
// went through, a replay starting alike then stops where the swap's steps
// stopped.
bool same_ticks(const UniswapV3MetricsCollector& mirror, const UniswapV3State& pool, int low, int high) {
  std::size_t in_pool = 0;
  for (const auto& [tick, info] : pool.ticks) in_pool += tick >= low && tick <= high ? 1 : 0;
  std::size_t in_mirror = 0;
  for (auto it = mirror.ticks_liquidity_net.lower_bound(I24(low)); it != mirror.ticks_liquidity_net.end(); ++it) {
    if (tick_of(it->first) > high) break;
    const Tick* info = pool.ticks.get(tick_of(it->first));
    if (info == nullptr || info->liquidity_net != it->second) return false;
    ++in_mirror;
  }
  return in_mirror == in_pool;
}

struct Counts {
  int compared = 0;       // exact input, the mirror alike over the price's way: the replay's fee is the steps'
  int exact_output = 0;   // exact output, the mirror alike: replayed as an exact output, the same fee
  int parted = 0;         // the mirror holds ticks the pool has emptied on the price's way
  int replay_failed = 0;  // the replay failed where the swap did not
};

class RandomSwaps {
 public:
  RandomSwaps(std::uint32_t fee, int spacing, std::uint64_t seed)
      : spacing_(spacing), rng_(seed), pool_(MetricsPoolSpec{fee, spacing, price_at(pick(-50000, 50000))}) {}

  void run(int actions, Counts& counts) {
    for (int i = 0; i < actions && !::testing::Test::HasFailure(); ++i) {
      pool_.block += static_cast<std::uint64_t>(uniform(0, 2));
      const std::int64_t kind = uniform(0, 9);
      if (kind < 3) {
        mint();
      } else if (kind == 3) {
        burn();
      } else {
        swap(i, counts);
      }
    }
  }

  U256 fee_total(bool token0) const { return token0 ? fee_total_.token0 : fee_total_.token1; }
  const UniswapV3MetricsCollector& collector() const { return pool_.collector(); }

 private:
  std::int64_t uniform(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  int pick(int lo, int hi) { return static_cast<int>(uniform(lo / spacing_, hi / spacing_)) * spacing_; }

  void mint() {
    const int current = tick_of(pool_.state.slot0.tick);
    const int lower = pick(current - 30 * spacing_, current + 10 * spacing_);
    const int upper = lower + spacing_ * static_cast<int>(uniform(1, 40));
    const U128 liquidity = U128(static_cast<std::uint64_t>(uniform(1, 1000000))) * kE18;
    const std::uint8_t owner = static_cast<std::uint8_t>(uniform(1, 5));
    if (pool_.mint(owner, range(lower, upper), liquidity).ok()) minted_.push_back({owner, range(lower, upper)});
  }

  // Empties a position now and then: its ticks leave the pool but stay in the
  // mirror with no net liquidity, which the steps must not be trusted over.
  void burn() {
    if (minted_.empty()) return;
    const auto [owner, r] = minted_[static_cast<std::size_t>(uniform(0, static_cast<std::int64_t>(minted_.size()) - 1))];
    const OwnerPositions* owned = pool_.state.positions.get(addr(owner));
    const Position* position = owned == nullptr ? nullptr : owned->get(r);
    if (position == nullptr || position->liquidity.is_zero()) return;
    (void)pool_.burn(owner, r, position->liquidity);  // at the price extremes it may fail, and is undone
  }

  I256 pick_amount() {
    static const I256 kMagnitudes[] = {I256(1),
                                       I256(999),
                                       I256(1000000),
                                       I256(std::int64_t{1000000000000}),
                                       I256(std::int64_t{1000000000000000000}),
                                       I256(std::int64_t{1000000000000000000}) * I256(1000),
                                       I256(std::int64_t{1000000000000000000}) * I256(1000000),
                                       I256::pow2(120)};
    const I256 m = kMagnitudes[uniform(0, std::size(kMagnitudes) - 1)] + I256(uniform(0, 1000));
    return uniform(0, 1) == 0 ? m : -m;
  }

  std::optional<U160> pick_limit(bool zero_for_one) {
    const int current = tick_of(pool_.state.slot0.tick);
    switch (uniform(0, 3)) {
      case 0:
        return std::nullopt;
      case 1:  // on a tick of the spacing
        return price_at(zero_for_one ? pick(current - 40 * spacing_, current) : pick(current + spacing_, current + 40 * spacing_));
      default: {  // between ticks
        const int t = static_cast<int>(zero_for_one ? uniform(current - 40 * spacing_, current - 1)
                                                    : uniform(current + 1, current + 40 * spacing_));
        return price_at(t) + U160(static_cast<std::uint64_t>(uniform(1, 1000000)));
      }
    }
  }

  void swap(int index, Counts& counts) {
    const bool zero_for_one = uniform(0, 1) == 0;
    const I256 amount = pick_amount();
    const std::optional<U160> limit = pick_limit(zero_for_one);
    const std::string what = std::string("swap ") + std::to_string(index) + (zero_for_one ? " down " : " up ") +
                             amount.to_dec() + " limit " + (limit ? limit->to_dec() : "none");
    const UniswapV3MetricsCollector mirror = pool_.collector();
    const bool started_alike = same_start(mirror, pool_.state);
    const int start_tick = tick_of(pool_.state.slot0.tick);
    const auto swapped = swap_keeping_steps(pool_, zero_for_one, amount, limit);
    if (!swapped.ok()) return;
    const SwapRequest request = request_of(zero_for_one, amount, limit);
    // An exact output replayed as its input would round its last step's fee
    // otherwise, so it is replayed as it was asked.
    const auto replayed = amount.is_negative() ? replayed_as_requested(mirror, request)
                                               : replayed_fee(mirror, request, swapped->result);
    if (!replayed.ok()) {
      // A replay on the mirror can fail where the swap did not: the swap
      // stands, with the fee its steps charged.
      ++counts.replay_failed;
    } else if (started_alike &&
               // A tick beyond both ends as well: a price on a tick's own
               // price is in the tick either side of it.
               same_ticks(mirror, pool_.state, std::min(start_tick, swapped->result.tick) - 1,
                          std::max(start_tick, swapped->result.tick) + 1)) {
      EXPECT_EQ(swapped->steps.fee, replayed.value()) << what;
      ++(amount.is_negative() ? counts.exact_output : counts.compared);
    } else {
      ++counts.parted;
    }
    (zero_for_one ? fee_total_.token0 : fee_total_.token1) += swapped->steps.fee;
  }

  int spacing_;
  std::mt19937_64 rng_;
  MetricsPool pool_;
  std::vector<std::pair<std::uint8_t, TickRange>> minted_;
  Pair<U256> fee_total_{};
};

TEST(MetricsSwapFee, TheStepsFeeIsTheReplaysOnSeededRandomSwaps) {
  struct PoolKind {
    std::uint32_t fee;
    int spacing;
  };
  Counts counts;
  for (const PoolKind k : {PoolKind{100, 1}, PoolKind{500, 10}, PoolKind{3000, 60}, PoolKind{10000, 200}}) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("fee " + std::to_string(k.fee) + " seed " + std::to_string(seed));
      RandomSwaps swaps(k.fee, k.spacing, seed * 104729 + k.fee);
      swaps.run(600, counts);
      if (::testing::Test::HasFailure()) return;
      // What the collector booked is the steps' fee, bit for bit.
      EXPECT_EQ(swaps.collector().total_fee.token0, swaps.fee_total(true));
      EXPECT_EQ(swaps.collector().total_fee.token1, swaps.fee_total(false));
    }
  }
  std::cout << "  compared " << counts.compared << ", exact output " << counts.exact_output << ", mirror parted "
            << counts.parted << ", replay failed " << counts.replay_failed << "\n";
  // Every way through is met (emptied positions leave ticks in the mirror).
  EXPECT_GT(counts.compared, 0);
  EXPECT_GT(counts.exact_output, 0);
  EXPECT_GT(counts.parted, 0);
}

TEST(MetricsSwapFee, AMirrorHoldingAnEmptiedPositionsTicksDoesNotChangeTheBookedFee) {
  // Two positions, the inner one emptied: its ticks -600 and 600 leave the
  // pool and the mirror. A mirror that kept them with no net liquidity (as
  // one written so by hand) splits the swap down from tick 0 to the limit at
  // -1200, one step in the pool, at -600, and a replay on it rounds a fee up
  // twice: the booked fee is the swap's own steps', whatever the mirror holds.
  MetricsPool pool;
  ASSERT_TRUE(pool.mint(1, range(-6000, 6000), kE18 * U128(1000u)).ok());
  ASSERT_TRUE(pool.mint(2, range(-600, 600), kE18 * U128(1000u)).ok());
  ASSERT_TRUE(pool.burn(2, range(-600, 600), kE18 * U128(1000u)).ok());
  ASSERT_FALSE(pool.collector().ticks_liquidity_net.contains(I24(-600)));
  UniswapV3MetricsCollector mirror = pool.collector();
  mirror.ticks_liquidity_net.emplace(I24(-600), I128{});
  mirror.ticks_liquidity_net.emplace(I24(600), I128{});
  ASSERT_EQ(pool.state.ticks.get(-600), nullptr);

  const SwapRequest request = request_of(true, I256::pow2(100), price_at(-1200));
  const auto swapped = swap_keeping_steps(pool, true, request.amount_specified, request.sqrt_price_limit_x96);
  ASSERT_TRUE(swapped.ok());
  ASSERT_EQ(swapped->result.sqrt_price_x96, price_at(-1200));
  const U256 replayed = replayed_fee(mirror, request, swapped->result).value();
  // By hand (tests/python/pool_math_oracle.py, swap_step): one step from
  // price 1 to tick -1200's price over liquidity 1000e18 at 0.3 % charges
  // 186058258534149424; the replay's steps to -600 and on charge one more.
  EXPECT_EQ(swapped->steps.fee, U256(186058258534149424ull));
  EXPECT_EQ(replayed, U256(186058258534149425ull));
  EXPECT_EQ(pool.collector().total_fee.token0 - mirror.total_fee.token0, swapped->steps.fee);
}

}  // namespace metrics_swap_fee_test
