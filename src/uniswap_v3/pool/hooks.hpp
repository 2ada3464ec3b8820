// What the pool's actions need from outside the pool state: the wallets that
// pay and receive tokens, and the metrics kept beside the state. Both are
// narrow interfaces so the pool math never depends on how either is kept.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

// Token movements between the pool and accounts. An address without a wallet
// owns no position, pays nothing and receives nothing. Amounts come as the
// pool computed them; turning them into wallet amounts (and refusing those a
// wallet cannot hold) is the wallets' business.
class PoolWallets {
 public:
  virtual ~PoolWallets() = default;
  virtual bool has_wallet(const Address& address) const = 0;
  // Adds both amounts to the address's wallet, if it has one.
  virtual Result<void, PoolError> pay(const Address& to, const U256& amount0, const U256& amount1) = 0;
  // Takes both amounts from the address's wallet; fails when it cannot pay.
  virtual Result<void, PoolError> take(const Address& from, const U256& amount0, const U256& amount1) = 0;
};

// Every address holds a wallet with unlimited funds: what the pool takes is
// always there and what it pays goes nowhere.
class UnlimitedWallets final : public PoolWallets {
 public:
  bool has_wallet(const Address&) const override { return true; }
  Result<void, PoolError> pay(const Address&, const U256&, const U256&) override { return {}; }
  Result<void, PoolError> take(const Address&, const U256&, const U256&) override { return {}; }
};

struct LiquidityChange {
  std::optional<Address> owner;
  TickRange range;
  U128 liquidity;
  U256 amount0;
  U256 amount1;
};

struct BurnResult {
  std::optional<Address> owner;
  TickRange range;
  U128 liquidity;
  U256 amount0;
  U256 amount1;
};

struct CollectResult {
  Address owner;
  TickRange range;
  U128 amount0;
  U128 amount1;
};

// What the swap loop saw of its steps that the metrics take from it: the fee
// the steps charged, which the metrics book instead of replaying the swap, and
// the tick the swap started from.
struct SwapSteps {
  U256 fee;  // every step's fee, in the input token
  std::int32_t start_tick = 0;
};

struct SwapResult {
  I256 amount0;  // positive: paid into the pool
  I256 amount1;
  std::int32_t tick;
  U160 sqrt_price_x96;
  U128 liquidity;
  bool zero_for_one;
};

struct SwapRequest {
  bool zero_for_one;
  I256 amount_specified;
  U160 sqrt_price_limit_x96;
};

// Metrics updates after each action; each may record its own changes and may
// fail, which fails the action. They must not add or remove pool positions:
// a swap walks the positions table while it calls position_refreshed.
class PoolMetrics {
 public:
  virtual ~PoolMetrics() = default;
  // position: the owner's record after the change (null without an owner, or
  // after a change of nothing where the owner holds no position).
  virtual Result<void, PoolError> position_minted(const StateRef& state, const LiquidityChange& change,
                                                  const Position* position, std::optional<std::string_view> label) = 0;
  virtual Result<void, PoolError> position_burned(const StateRef& state, const BurnResult& burn,
                                                  const Position* position) = 0;
  virtual void position_collected(const StateRef& state, const CollectResult& collect) = 0;
  // Called after the pool state has taken the swap, before settlement;
  // steps: what the swap loop saw of its steps.
  virtual Result<void, PoolError> swapped(const StateRef& state, const SwapRequest& request,
                                          const SwapResult& result, const SwapSteps& steps) = 0;
  // The swap's refresh of one position the price went through, after
  // swapped() and settlement of the same swap: `position` is the pool's
  // position as a burn of 0 would leave it now (its fees credited), while the
  // pool keeps it as last touched. The zero burn it amounts to, unless an
  // implementation knows better.
  virtual Result<void, PoolError> position_refreshed(const StateRef& state, const Address& owner,
                                                     const TickRange& range, const Position& position) {
    return position_burned(state, BurnResult{owner, range, U128{}, U256{}, U256{}}, &position);
  }
};

class NoMetrics final : public PoolMetrics {
 public:
  Result<void, PoolError> position_minted(const StateRef&, const LiquidityChange&, const Position*,
                                          std::optional<std::string_view>) override {
    return {};
  }
  Result<void, PoolError> position_burned(const StateRef&, const BurnResult&, const Position*) override {
    return {};
  }
  void position_collected(const StateRef&, const CollectResult&) override {}
  Result<void, PoolError> swapped(const StateRef&, const SwapRequest&, const SwapResult&, const SwapSteps&) override {
    return {};
  }
};

}  // namespace dva::uv3
