// The pool fixture of the pool tests: fee 0.3 %, spacing 60, price 1 (tick 0),
// built at time 1000, acted on through a fresh change log per action (an
// action that fails is undone at once), with the wallets the test needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "pool_fixtures.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "uniswap_v3/pool/position.hpp"

namespace dva::uv3::test {

// Wallets of a few addresses with finite balances; any other address has none.
class FakeWallets final : public PoolWallets {
 public:
  struct Entry {
    Address address;
    Pair<U256> balance;
  };
  std::vector<Entry> wallets;

  void give(const Address& a, const U256& b0, const U256& b1) { wallets.push_back({a, {b0, b1}}); }
  Entry* find(const Address& a) {
    for (auto& e : wallets)
      if (e.address == a) return &e;
    return nullptr;
  }
  bool has_wallet(const Address& a) const override {
    for (const auto& e : wallets)
      if (e.address == a) return true;
    return false;
  }
  Result<void, PoolError> pay(const Address& to, const U256& a0, const U256& a1) override {
    if (Entry* e = find(to)) {
      e->balance.token0 += a0;
      e->balance.token1 += a1;
    }
    return {};
  }
  Result<void, PoolError> take(const Address& from, const U256& a0, const U256& a1) override {
    Entry* e = find(from);
    if (e == nullptr) return {};
    if (e->balance.token0 < a0 || e->balance.token1 < a1) return err(PoolError::reason("wallet is depleted"));
    e->balance.token0 -= a0;
    e->balance.token1 -= a1;
    return {};
  }
};

// Every address has a wallet with unlimited funds; what is taken and paid is
// added up per token.
class TallyWallets final : public PoolWallets {
 public:
  Pair<U256> taken, paid;
  bool has_wallet(const Address&) const override { return true; }
  Result<void, PoolError> pay(const Address&, const U256& a0, const U256& a1) override {
    paid.token0 += a0;
    paid.token1 += a1;
    return {};
  }
  Result<void, PoolError> take(const Address&, const U256& a0, const U256& a1) override {
    taken.token0 += a0;
    taken.token1 += a1;
    return {};
  }
};

template <class Wallets>
class PoolFixture : public ::testing::Test {
 protected:
  PoolFixture() : config(make_pool_config(U24(3000u), I24(60)).value()) {
    state = make_initial_state(config, kPrice1, U128{}, TicksMap{}, 1000).value();
  }

  // Runs an action on the state with a fresh log; an error undoes it at once.
  template <class F>
  auto act(F&& f, std::uint32_t time = 1000) {
    log = std::make_unique<StateLog>();
    const StateRef ref(state, log->recorder());
    const PoolEnv env{config, time, wallets, metrics};
    auto r = f(env, ref);
    if (!r.ok()) std::move(*log).revert(state);
    return r;
  }

  auto mint_(const Address& who, const TickRange& r, const U128& amount, std::uint32_t time = 1000) {
    return act([&](const PoolEnv& env, const StateRef& ref) { return mint(env, ref, who, r, amount); }, time);
  }
  auto burn_(const Address& who, const TickRange& r, const U128& amount, bool collect_now = false,
             std::uint32_t time = 1000) {
    return act([&](const PoolEnv& env, const StateRef& ref) { return burn(env, ref, who, r, amount, collect_now); },
               time);
  }
  auto swap_(bool zero_for_one, const I256& amount, std::optional<U160> limit = std::nullopt,
             std::uint32_t time = 1000) {
    return act(
        [&](const PoolEnv& env, const StateRef& ref) { return swap(env, ref, alice, zero_for_one, amount, limit); },
        time);
  }
  const Position* position(const Address& who, const TickRange& r) const {
    return find_position(state.positions, who, r);
  }

  PoolConfig config;
  UniswapV3State state;
  Wallets wallets;
  NoMetrics metrics;
  std::unique_ptr<StateLog> log;
  const Address alice = addr(1);
  const Address bob = addr(2);
  const Address nobody = addr(9);  // no wallet with FakeWallets
};

}  // namespace dva::uv3::test
