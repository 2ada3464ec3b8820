// Seeded random actions with extreme inputs (amounts at the integer bounds,
// ticks off the spacing or out of range, price limits at and beyond the
// bounds, large time jumps). Whatever the input, an action either succeeds
// or returns an error; its records undo it exactly; and after every action
// the state keeps the pool's invariants:
//   - the active liquidity is the net liquidity of the ticks at or below the
//     current tick;
//   - every tick in the table is used: its gross liquidity is the liquidity
//     of the positions bounded by it, and its bitmap bit is set (and no other);
//   - the current tick is the one whose price range holds the price;
//   - every position was made by a mint of liquidity: a mint or burn of
//     nothing where no position is held leaves no record;
//   - the state reads back from its stored forms (JSON and MessagePack) as
//     it is: no state a pool stands in is refused.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/fault.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/stored_forms.hpp"

namespace pool_random_test {

using namespace dva;
using namespace dva::uv3;
using S = UniswapV3State;

// Addresses 1 to 3 have wallets with unlimited funds; address 4 has none.
class Wallets final : public PoolWallets {
 public:
  bool has_wallet(const Address& a) const override { return a.bytes()[19] != 4; }
  Result<void, PoolError> pay(const Address&, const U256&, const U256&) override { return {}; }
  Result<void, PoolError> take(const Address&, const U256&, const U256&) override { return {}; }
};

Address actor(unsigned i) {
  Address20 a{};
  a[19] = static_cast<std::uint8_t>(i);
  return Address(a);
}

// Outcomes by action and error text, printed at the end.
std::map<std::string, int>& outcomes() {
  static std::map<std::string, int> counts;
  return counts;
}

class RandomPool {
 public:
  RandomPool(std::uint32_t fee, int spacing, std::uint64_t seed)
      : config_(make_pool_config(U24(fee), I24(spacing)).value()), spacing_(spacing), rng_(seed) {
    const int start = pick_tick(-200000, 200000);
    state_ = make_initial_state(config_, get_sqrt_ratio_at_tick(I24(start)).value(), U128{}, TicksMap{}, 1000).value();
  }

  void run(int actions) {
    for (int i = 0; i < actions && !::testing::Test::HasFailure(); ++i) {
      time_ += static_cast<std::uint32_t>(uniform(0, 3) == 0 ? rng_() : uniform(0, 1000));
      step(i);
    }
  }

 private:
  std::int64_t uniform(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  int pick_tick(int lo, int hi) { return static_cast<int>(uniform(lo / spacing_, hi / spacing_)) * spacing_; }

  TickRange pick_range() {
    const int current = tick_of(state_.slot0.tick);
    switch (uniform(0, 9)) {
      case 0:  // off the spacing, out of bounds or inverted
        return {I24(static_cast<std::int32_t>(uniform(-887300, 887300))),
                I24(static_cast<std::int32_t>(uniform(-887300, 887300)))};
      case 1: {
        const int lo = -887272 / spacing_ * spacing_;
        return {I24(lo), I24(-lo)};
      }
      default: {
        const int a = pick_tick(current - 40 * spacing_, current + 40 * spacing_);
        const int b = a + spacing_ * static_cast<int>(uniform(1, 30));
        return {I24(std::max(a, -887272 / spacing_ * spacing_)), I24(std::min(b, 887272 / spacing_ * spacing_))};
      }
    }
  }

  U128 pick_liquidity() {
    const U128 cap = config_.max_liquidity_per_tick;
    const U128 values[] = {U128{},         U128(1u),         U128(1000000u), U128(1000000000000000000ull),
                           U128::pow2(90), cap / U128(4u),   cap,            cap + U128(1u),
                           U128::pow2(127) - U128(1u), U128::pow2(127), U128::max()};
    return values[uniform(0, std::size(values) - 1)];
  }

  I256 pick_swap_amount() {
    const I256 values[] = {I256(1),          I256(1000000),    I256(std::int64_t{1000000000000000000}),
                           I256::pow2(100),  I256::pow2(200),  I256::max(),
                           I256(-1),         I256(-1000000),   I256(-std::int64_t{1000000000000000000}),
                           -I256::pow2(100), -I256::pow2(200), I256::min(),
                           I256(0)};
    return values[uniform(0, std::size(values) - 1)];
  }

  std::optional<U160> pick_limit(bool zero_for_one) {
    const U160 price = state_.slot0.sqrt_price_x96;
    switch (uniform(0, 7)) {
      case 0: return std::nullopt;
      case 7: {
        // An initialised tick's price: a swap that stops there stands on it
        // (going up) or just below it (going down, having crossed it).
        if (state_.ticks.empty()) return std::nullopt;
        auto it = state_.ticks.begin();
        std::advance(it, uniform(0, static_cast<std::int64_t>(state_.ticks.size()) - 1));
        return get_sqrt_ratio_at_tick(I24(it->key)).value();
      }
      case 1: return zero_for_one ? price - U160(1u) : price + U160(1u);
      case 2: return price;
      case 3: return MIN_SQRT_RATIO;
      case 4: return MAX_SQRT_RATIO;
      default: {
        const int t = static_cast<int>(uniform(-887272, 887272));
        return get_sqrt_ratio_at_tick(I24(t)).value();
      }
    }
  }

  // An existing position of an owner with a wallet, or a random range.
  std::pair<Address, TickRange> pick_position() {
    std::vector<std::pair<Address, TickRange>> all;
    for (const auto& o : state_.positions)
      for (const auto& p : o.value) all.emplace_back(o.key, p.key);
    if (all.empty() || uniform(0, 4) == 0) return {actor(static_cast<unsigned>(uniform(1, 4))), pick_range()};
    return all[static_cast<std::size_t>(uniform(0, static_cast<std::int64_t>(all.size()) - 1))];
  }

  template <class R>
  static bool note(const std::string& action, const R& r) {
    std::string outcome = " ok";
    if (!r.ok()) {
      const std::string message = r.error().message();
      outcome = " \"" + message.substr(0, message.find(':')) + "\"";
    }
    ++outcomes()[action + outcome];
    return r.ok();
  }

  void step(int index) {
    const S before = state_;
    StateLog log;
    const StateRef ref(state_, log.recorder());
    const PoolEnv env{config_, time_, wallets_, metrics_};
    std::string what;
    bool ok = false;
    std::optional<std::pair<TickRange, I128>> walletless_change;
    std::optional<std::pair<Address, TickRange>> minted;
    try {
      switch (uniform(0, 3)) {
        case 0: {
          const Address who = actor(static_cast<unsigned>(uniform(1, 4)));
          const TickRange r = pick_range();
          const U128 amount = pick_liquidity();
          what = "mint " + r.lower.to_dec() + " " + r.upper.to_dec() + " " + amount.to_dec();
          ok = note("mint", mint(env, ref, who, r, amount));
          if (ok && !wallets_.has_wallet(who)) walletless_change = {r, wrapping_cast<I128>(amount)};
          if (ok && wallets_.has_wallet(who) && !amount.is_zero()) minted = {who, r};
          break;
        }
        case 1: {
          auto [who, r] = pick_position();
          const Position* p = find_position(state_.positions, who, r);
          U128 amount = pick_liquidity();
          if (p != nullptr && uniform(0, 1) == 0) amount = uniform(0, 1) ? p->liquidity : p->liquidity / U128(2u);
          if (!wallets_.has_wallet(who)) {
            // Without a position to check against, such a burn could take
            // liquidity of other owners' positions from the ticks; it only
            // takes back what the same kind of mint added.
            auto it = walletless_.find({tick_of(r.lower), tick_of(r.upper)});
            const U128 minted = it != walletless_.end() ? it->second : U128{};
            amount = uniform(0, 1) ? minted : minted / U128(2u);
          }
          what = "burn " + r.lower.to_dec() + " " + r.upper.to_dec() + " " + amount.to_dec();
          ok = note("burn", burn(env, ref, who, r, amount, uniform(0, 1) == 0));
          if (ok && !wallets_.has_wallet(who)) walletless_change = {r, -wrapping_cast<I128>(amount)};
          break;
        }
        case 2: {
          const bool zero_for_one = uniform(0, 1) == 0;
          const I256 amount = pick_swap_amount();
          const std::optional<U160> limit = pick_limit(zero_for_one);
          what = std::string("swap ") + (zero_for_one ? "down " : "up ") + amount.to_dec() + " limit " +
                 (limit ? limit->to_dec() : "none");
          const auto r = swap(env, ref, actor(1), zero_for_one, amount, limit);
          ok = note("swap", r);
          if (ok) {
            const I256& in = zero_for_one ? r->amount0 : r->amount1;
            const I256& out = zero_for_one ? r->amount1 : r->amount0;
            EXPECT_FALSE(in.is_negative()) << what;
            EXPECT_FALSE(out > I256(0)) << what;
          }
          break;
        }
        default: {
          auto [who, r] = pick_position();
          what = "collect " + r.lower.to_dec() + " " + r.upper.to_dec();
          ok = note("collect", collect(env, ref, who, r, U128::max(), pick_liquidity()));
          break;
        }
      }
    } catch (const InternalFault& f) {
      FAIL() << "action " << index << " (" << what << ") stopped: " << f.what();
    }

    if (!ok) {
      std::move(log).revert(state_);
      ASSERT_EQ(state_, before) << "undoing failed action " << index << " (" << what << ")";
      return;
    }
    const S after = state_;
    std::move(log).revert(state_);
    ASSERT_EQ(state_, before) << "undoing action " << index << " (" << what << ")";
    state_ = after;
    if (minted) minted_.insert({minted->first.bytes()[19], tick_of(minted->second.lower), tick_of(minted->second.upper)});
    if (walletless_change) {
      auto& l = walletless_[{tick_of(walletless_change->first.lower), tick_of(walletless_change->first.upper)}];
      l = wrapping_cast<U128>(wrapping_cast<I128>(l) + walletless_change->second);
    }
    check_invariants(index, what);
  }

  void check_invariants(int index, const std::string& what) {
    const std::string at = "after action " + std::to_string(index) + " (" + what + ")";
    ASSERT_TRUE(state_.slot0.unlocked) << at;
    const std::int32_t current = tick_of(state_.slot0.tick);
    const U160 price = state_.slot0.sqrt_price_x96;
    ASSERT_LE(get_sqrt_ratio_at_tick(I24(current)).value(), price) << at;
    if (current < kMaxTick) {
      ASSERT_LE(price, get_sqrt_ratio_at_tick(I24(current + 1)).value()) << at;
      if (price == get_sqrt_ratio_at_tick(I24(current + 1)).value()) ++outcomes()["state standing below the tick of its price"];
    }

    std::map<std::int32_t, U128> gross;
    const auto add = [&gross](const TickRange& r, const U128& l) {
      gross[tick_of(r.lower)] += l;
      gross[tick_of(r.upper)] += l;
    };
    for (const auto& o : state_.positions)
      for (const auto& p : o.value) add(p.key, p.value.liquidity);
    for (const auto& [r, l] : walletless_) add(TickRange{I24(r.first), I24(r.second)}, l);

    I256 active{};
    std::size_t used = 0;
    for (const auto& t : state_.ticks) {
      ASSERT_FALSE(t.value.liquidity_gross.is_zero()) << at << ": tick " << t.key << " kept without liquidity";
      ASSERT_EQ(t.value.liquidity_gross, gross[t.key]) << at << ": tick " << t.key;
      const std::int32_t compressed = t.key / spacing_;
      const U256* word = state_.tick_bitmap.get(static_cast<std::int16_t>(compressed >> 8));
      ASSERT_TRUE(word != nullptr && word->bit(static_cast<unsigned>(compressed & 0xff))) << at << ": tick " << t.key;
      if (t.key <= current) active += wrapping_cast<I256>(t.value.liquidity_net);
      ++used;
    }
    for (const auto& [tick, l] : gross) {
      if (!l.is_zero()) {
        ASSERT_TRUE(state_.ticks.contains(tick)) << at << ": tick " << tick << " missing";
      }
    }
    std::size_t bits = 0;
    for (const auto& w : state_.tick_bitmap)
      for (unsigned b = 0; b < 256; ++b) bits += w.value.bit(b) ? 1 : 0;
    ASSERT_EQ(bits, used) << at;
    ASSERT_EQ(active, wrapping_cast<I256>(state_.liquidity)) << at;
    for (const auto& o : state_.positions)
      for (const auto& p : o.value)
        ASSERT_TRUE(minted_.contains({o.key.bytes()[19], tick_of(p.key.lower), tick_of(p.key.upper)}))
            << at << ": a position no mint of liquidity made, over " << debug(p.key);

    const auto from_json = serial::from_json<S>(serial::to_json_text(state_));
    ASSERT_TRUE(from_json.ok()) << at << ": " << from_json.error().message;
    ASSERT_EQ(from_json.value(), state_) << at;
    const auto from_msgpack = serial::from_msgpack<S>(serial::to_msgpack(state_));
    ASSERT_TRUE(from_msgpack.ok()) << at << ": " << from_msgpack.error().message;
    ASSERT_EQ(from_msgpack.value(), state_) << at;
  }

  PoolConfig config_;
  int spacing_;
  std::mt19937_64 rng_;
  S state_;
  Wallets wallets_;
  NoMetrics metrics_;
  std::uint32_t time_ = 1000;
  std::map<std::pair<std::int32_t, std::int32_t>, U128> walletless_;
  // (owner, lower, upper) of every mint of liquidity that held.
  std::set<std::tuple<std::uint8_t, std::int32_t, std::int32_t>> minted_;
};

TEST(PoolRandomActions, ErrorsNeverStopsAndInvariantsHold) {
  struct Pool {
    std::uint32_t fee;
    int spacing;
  };
  for (const Pool p : {Pool{100, 1}, Pool{500, 10}, Pool{3000, 60}, Pool{10000, 200}}) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("fee " + std::to_string(p.fee) + " seed " + std::to_string(seed));
      RandomPool(p.fee, p.spacing, seed * 7919 + p.fee).run(1500);
      if (::testing::Test::HasFailure()) return;
    }
  }
  for (const auto& [outcome, n] : outcomes()) std::cout << "  " << n << " x " << outcome << "\n";
  // The states read back include those a swap down leaves on a crossed
  // tick's price, one tick below it.
  EXPECT_GT(outcomes()["state standing below the tick of its price"], 0);
}

}  // namespace pool_random_test
