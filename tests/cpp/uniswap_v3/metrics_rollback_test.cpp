// A failed transaction leaves no trace in the metrics collector: the records
// an action writes undo every collector change it made, whatever path wrote
// it (a swap's totals, price and LVR, a refresh of the positions the price
// went through, a mint's or burn's tranches, a label, a collect). Seeded
// random actions on a pool with its collector on, over new and repeated
// blocks; some fail part way (no numeraire price, a conflicting label, a
// burn beyond the open tranches). Each action is undone and the state is
// compared with the state before it, content and the iteration order of
// every table, then the action is redone from its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "metrics_fixture.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace metrics_rollback_test {

using namespace dva;
using namespace dva::uv3;
using namespace dva::uv3::test;

struct Outcomes {
  int succeeded = 0;
  int failed_after_records = 0;  // failed with collector or pool records already written
  int refreshes = 0;             // succeeded swaps that refreshed at least one position
};

class RandomCollectorActions {
 public:
  RandomCollectorActions(std::uint32_t fee, int spacing, std::uint64_t seed)
      : spacing_(spacing), rng_(seed), pool_(MetricsPoolSpec{fee, spacing, price_at(pick(-20000, 20000))}) {}

  void run(int actions, Outcomes& outcomes) {
    for (int i = 0; i < actions && !::testing::Test::HasFailure(); ++i) {
      if (uniform(0, 2) != 0) pool_.block += static_cast<std::uint64_t>(uniform(1, 3));
      step(i, outcomes);
    }
  }

 private:
  std::int64_t uniform(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  int pick(int lo, int hi) { return static_cast<int>(uniform(lo / spacing_, hi / spacing_)) * spacing_; }
  static U160 price_at(int tick) {
    return get_sqrt_ratio_at_tick(I24(std::clamp(tick, kMinTick, kMaxTick))).value();
  }

  TickRange pick_range() {
    if (!ranges_.empty() && uniform(0, 2) != 0) {
      return ranges_[static_cast<std::size_t>(uniform(0, static_cast<std::int64_t>(ranges_.size()) - 1))];
    }
    const int current = tick_of(pool_.state.slot0.tick);
    const int lower = pick(current - 20 * spacing_, current + 5 * spacing_);
    const TickRange r = range(lower, lower + spacing_ * static_cast<int>(uniform(1, 25)));
    ranges_.push_back(r);
    return r;
  }

  // Whether a position with liquidity has a range meeting [low, high]: the
  // swap that swept those ticks refreshed it.
  bool refreshes_a_position(int low, int high) const {
    for (const auto& owner : pool_.state.positions) {
      for (const auto& p : owner.value) {
        if (!p.value.liquidity.is_zero() && tick_of(p.key.lower) <= high && tick_of(p.key.upper) >= low) return true;
      }
    }
    return false;
  }

  I256 pick_swap_amount() {
    const I256 m = I256(std::int64_t{1000000000000}) * I256(uniform(1, 1000000)) + I256(uniform(0, 999));
    return uniform(0, 3) == 0 ? -m : m;
  }

  void step(int index, Outcomes& outcomes) {
    const UniswapV3State before = pool_.state;
    // One action in ten finds no numeraire price: any update of a position's
    // metrics fails after the pool and the collector have changed.
    const spot::SpotOracle* oracle = uniform(0, 9) == 0 ? nullptr : &pool_.oracle;
    const std::uint8_t owner = static_cast<std::uint8_t>(uniform(1, 4));
    const TickRange r = pick_range();
    StateLog log;
    const StateRef ref(pool_.state, log.recorder());
    CollectorMetrics metrics(MetricsContext{pool_.time, pool_.block, oracle});
    const PoolEnv env{pool_.pool->config(),
                      block_time_seconds(pool_.time.timestamp_at_block(pool_.block).unix_seconds()), pool_.wallets,
                      metrics};
    std::string what = "action " + std::to_string(index) + (oracle == nullptr ? " without a price: " : ": ");
    bool ok = false;
    bool refreshed = false;
    switch (uniform(0, 9)) {
      case 0:
      case 1:
      case 2: {
        static const char* const kLabels[] = {"lp", "hedge", "wide"};
        std::optional<std::string_view> label;
        if (uniform(0, 1) == 0) label = kLabels[uniform(0, 2)];
        const U128 liquidity = U128(static_cast<std::uint64_t>(uniform(1, 1000000))) * kE18;
        what += "mint " + debug(r) + (label ? " as " + std::string(*label) : "");
        ok = mint(env, ref, addr(owner), r, liquidity, label).ok();
        break;
      }
      case 3: {
        const OwnerPositions* owned = pool_.state.positions.get(addr(owner));
        const Position* p = owned == nullptr ? nullptr : owned->get(r);
        U128 amount = p == nullptr ? U128(1u) : p->liquidity;
        // Part of it, all of it, or one more than the pool holds.
        const std::int64_t share = uniform(0, 2);
        if (share == 0) amount = amount / U128(2u) + U128(1u);
        if (share == 2) amount += U128(1u);
        what += "burn " + amount.to_dec() + " of " + debug(r);
        ok = burn(env, ref, addr(owner), r, amount, uniform(0, 1) == 0).ok();
        break;
      }
      case 4: {
        what += "collect " + debug(r);
        ok = collect(env, ref, addr(owner), r, U128::max(), U128(static_cast<std::uint64_t>(uniform(0, 1000)))).ok();
        break;
      }
      default: {
        const bool zero_for_one = uniform(0, 1) == 0;
        const I256 amount = pick_swap_amount();
        const int current = tick_of(pool_.state.slot0.tick);
        const int target = zero_for_one ? current - static_cast<int>(uniform(1, 20 * spacing_))
                                        : current + static_cast<int>(uniform(1, 20 * spacing_));
        what += std::string("swap ") + (zero_for_one ? "down " : "up ") + amount.to_dec() + " to tick " +
                std::to_string(target);
        const auto s = swap(env, ref, addr(99), zero_for_one, amount, price_at(target));
        ok = s.ok();
        refreshed = ok && refreshes_a_position(std::min(current, s->tick), std::max(current, s->tick));
        break;
      }
    }
    if (!ok) {
      if (!log.empty()) ++outcomes.failed_after_records;
      std::move(log).revert(pool_.state);
      expect_same_state(pool_.state, before, "undoing failed " + what);
      return;
    }
    ++outcomes.succeeded;
    if (refreshed) ++outcomes.refreshes;
    const UniswapV3State after = pool_.state;
    std::move(log).revert(pool_.state);
    expect_same_state(pool_.state, before, "undoing " + what);
    pool_.state = after;
  }

  int spacing_;
  std::mt19937_64 rng_;
  MetricsPool pool_;
  std::vector<TickRange> ranges_;
};

TEST(MetricsRollback, EveryCollectorChangeOfAnActionIsUndoneByItsRecords) {
  struct PoolKind {
    std::uint32_t fee;
    int spacing;
  };
  Outcomes outcomes;
  for (const PoolKind k : {PoolKind{500, 10}, PoolKind{3000, 60}, PoolKind{10000, 200}}) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("fee " + std::to_string(k.fee) + " seed " + std::to_string(seed));
      RandomCollectorActions actions(k.fee, k.spacing, seed * 7919 + k.fee);
      actions.run(400, outcomes);
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "  succeeded " << outcomes.succeeded << ", failed after records " << outcomes.failed_after_records
            << ", swaps refreshing positions " << outcomes.refreshes << "\n";
  // The random walk meets every kind of undo it is there for.
  EXPECT_GT(outcomes.succeeded, 1000);
  EXPECT_GT(outcomes.failed_after_records, 100);
  EXPECT_GT(outcomes.refreshes, 100);
}

}  // namespace metrics_rollback_test
