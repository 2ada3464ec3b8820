// The fee the collector books for a swap is the fee the swap loop's steps
// charged. Where the mirror provably leads a replay of the swap through the
// same steps, fee_from_swap_steps gives the fee that replay finds; the replay
// (calculate_swap_fees on the collector as it was before the swap) is the
// oracle for it here, on seeded random pools and swaps of both kinds, and on
// mirrors made to part from the pool, where the steps must not be used.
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

namespace {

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

struct Counts {
  int taken = 0;     // the steps' fee used as it is
  int resumed = 0;   // an exact-output swap replayed from its first short step
  int replayed = 0;  // the mirror parted from the pool: a whole replay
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

  double fee_total(bool token0) const { return token0 ? fee_total_.token0 : fee_total_.token1; }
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
    const auto swapped = swap_keeping_steps(pool_, zero_for_one, amount, limit);
    if (!swapped.ok()) return;
    const SwapRequest request = request_of(zero_for_one, amount, limit);
    const auto replayed = replayed_fee(mirror, request, swapped->result);
    const std::optional<U256> taken =
        fee_from_swap_steps(mirror, pool_.state, request, swapped->result, swapped->steps);
    if (!replayed.ok()) {
      // A replay on the mirror can fail where the swap did not (an exact
      // output replayed as its input, "LS"): the swap stands, with the fee
      // its steps charged.
      ++counts.replay_failed;
    } else if (taken) {
      EXPECT_EQ(*taken, replayed.value()) << what;
      ++(swapped->steps.first_short ? counts.resumed : counts.taken);
    } else {
      ++counts.replayed;
    }
    const std::uint8_t decimals = 18;
    (zero_for_one ? fee_total_.token0 : fee_total_.token1) += human_amount(swapped->steps.fee, decimals);
  }

  int spacing_;
  std::mt19937_64 rng_;
  MetricsPool pool_;
  std::vector<std::pair<std::uint8_t, TickRange>> minted_;
  Pair<double> fee_total_{};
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
  std::cout << "  steps' fee " << counts.taken << ", resumed from a short step " << counts.resumed
            << ", replayed " << counts.replayed << "\n";
  // Every way through is met, and the steps serve most swaps (emptied
  // positions leave ticks in the mirror that send swaps over them to the
  // replay).
  EXPECT_GT(counts.resumed, 0);
  EXPECT_GT(counts.replayed, 0);
  EXPECT_GT(counts.taken + counts.resumed, 2 * counts.replayed);
}

TEST(MetricsSwapFee, AMirrorThatPartsFromThePoolOverTheSwapIsReplayed) {
  // Two positions; a swap down from tick 0 crosses tick -600 and stops at the
  // limit at -1200, having found -6000 beyond it: the searched ticks run from
  // -6000 to 0.
  const auto setup = [](MetricsPool& pool) {
    ASSERT_TRUE(pool.mint(1, range(-6000, 6000), kE18 * U128(1000u)).ok());
    ASSERT_TRUE(pool.mint(2, range(-600, 600), kE18 * U128(1000u)).ok());
  };
  using Mirror = UniswapV3MetricsCollector;
  struct Case {
    const char* name;
    void (*part)(Mirror&);
    bool steps_used;
  };
  const Case cases[] = {
      {"the mirror as it is", [](Mirror&) {}, true},
      {"another start price", [](Mirror& m) { m.last_sqrt_price_x96 += U160(1u); }, false},
      {"another start tick", [](Mirror& m) { m.last_tick = I24(-1); }, false},
      {"another start liquidity", [](Mirror& m) { m.last_liquidity += U128(1u); }, false},
      {"another fee", [](Mirror& m) { m.fee = U24(500u); }, false},
      {"another net liquidity at a crossed tick",
       [](Mirror& m) { m.ticks_liquidity_net.insert_or_assign(I24(-600), I128(1)); }, false},
      {"a tick the pool does not have, inside the searched ticks",
       [](Mirror& m) { m.ticks_liquidity_net.insert_or_assign(I24(-900), I128()); }, false},
      {"a tick off the spacing, inside the searched ticks",
       [](Mirror& m) { m.ticks_liquidity_net.insert_or_assign(I24(-7), I128()); }, false},
      {"a tick missing, inside the searched ticks", [](Mirror& m) { m.ticks_liquidity_net.erase(I24(-600)); }, false},
      {"a tick the pool does not have, beyond the searched ticks",
       [](Mirror& m) { m.ticks_liquidity_net.insert_or_assign(I24(-30000), I128()); }, true},
  };
  for (const Case& c : cases) {
    MetricsPool pool;
    setup(pool);
    Mirror mirror = pool.collector();
    c.part(mirror);
    const SwapRequest request = request_of(true, I256::pow2(100), price_at(-1200));
    const auto swapped = swap_keeping_steps(pool, true, request.amount_specified, request.sqrt_price_limit_x96);
    ASSERT_TRUE(swapped.ok()) << c.name;
    ASSERT_EQ(swapped->steps.initialized_found, 2u) << c.name;
    const std::optional<U256> taken =
        fee_from_swap_steps(mirror, pool.state, request, swapped->result, swapped->steps);
    EXPECT_EQ(taken.has_value(), c.steps_used) << c.name;
    if (taken) {
      EXPECT_EQ(*taken, replayed_fee(mirror, request, swapped->result).value()) << c.name;
    }
  }
}

}  // namespace
