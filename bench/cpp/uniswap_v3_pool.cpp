// The pool's actions as a transaction runs them: each iteration records its
// changes in a change log that is then dropped (its storage reused), as after
// a successful transaction. Each figure is the latency of one action on one
// core (a single chain of dependent actions).
#include <benchmark/benchmark.h>

#include <vector>

#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/pool.hpp"

namespace {

using namespace dva;
using namespace dva::uv3;

Address addr(std::uint8_t last) {
  Address20 a{};
  a[19] = last;
  return Address(a);
}

const U128 kE21 = U128(1000000000000000000ull) * U128(1000u);

struct Bench {
  PoolConfig config = make_pool_config(U24(3000u), I24(60)).value();
  UniswapV3State state;
  UnlimitedWallets wallets;
  NoMetrics metrics;
  std::vector<UniswapV3StateChange> storage;

  explicit Bench(const U160& price) {
    state = make_initial_state(config, price, U128{}, TicksMap{}, 1000).value();
  }

  // Runs f(env, ref) as one transaction; the records are dropped afterwards.
  template <class F>
  void transact(benchmark::State& bs, F&& f) {
    StateLog log(std::move(storage));
    const StateRef ref(state, log.recorder());
    const PoolEnv env{config, 1000, wallets, metrics};
    auto r = f(env, ref);
    if (!r.ok()) bs.SkipWithError(r.error().message().c_str());
    storage = std::move(log).into_changes();
  }
};

U160 price_at(int tick) { return get_sqrt_ratio_at_tick(I24(tick)).value(); }

// Alternating small swaps that keep the price inside tick 0 (one wide
// position, refreshed after each swap).
void BM_SwapWithinOneTick(benchmark::State& bs) {
  Bench b((price_at(0) + price_at(1)) >> 1);
  b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
    return mint(env, ref, addr(1), {I24(-6000), I24(6000)}, kE21);
  });
  bool down = true;
  for (auto _ : bs) {
    b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
      return swap(env, ref, addr(2), down, I256(std::int64_t{1000000000000}), std::nullopt);
    });
    down = !down;
  }
  if (b.state.slot0.tick != I24(0)) bs.SkipWithError("the price left tick 0");
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_SwapWithinOneTick);

// The same swaps on the state alone, without settlement and the refresh of
// the position: what the swap loop itself costs.
void BM_SwapStateWithinOneTick(benchmark::State& bs) {
  Bench b((price_at(0) + price_at(1)) >> 1);
  b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
    return mint(env, ref, addr(1), {I24(-6000), I24(6000)}, kE21);
  });
  bool down = true;
  for (auto _ : bs) {
    b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
      const U160 limit = down ? MIN_SQRT_RATIO + U160(1u) : MAX_SQRT_RATIO - U160(1u);
      return swap_state(env.config, ref, SwapRequest{down, I256(std::int64_t{1000000000000}), limit}, env.time);
    });
    down = !down;
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_SwapStateWithinOneTick);

// Swaps down through 20 initialised ticks and back up through them, each
// stopped by its price limit: ten narrow positions with distinct ticks from -60
// to -1200 over one wide position. Each swap then refreshes the eleven
// positions it went through.
void BM_SwapCrossing20Ticks(benchmark::State& bs) {
  Bench b((price_at(0) + price_at(1)) >> 1);
  b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
    return mint(env, ref, addr(50), {I24(-6000), I24(6000)}, kE21);
  });
  for (int i = 0; i < 10; ++i) {
    b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
      return mint(env, ref, addr(static_cast<std::uint8_t>(i)), {I24(-120 * i - 120), I24(-120 * i - 60)}, kE21);
    });
  }
  const U160 low = (price_at(-1260) + price_at(-1259)) >> 1;
  const U160 high = b.state.slot0.sqrt_price_x96;
  const I256 plenty = I256::pow2(200);
  bool down = true;
  for (auto _ : bs) {
    b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
      return swap(env, ref, addr(100), down, plenty, down ? low : high);
    });
    down = !down;
  }
  if (b.state.ticks.size() != 22) bs.SkipWithError("unexpected ticks");
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_SwapCrossing20Ticks);

// Adds liquidity to an existing position in range (both ticks already used).
void BM_Mint(benchmark::State& bs) {
  Bench b((price_at(0) + price_at(1)) >> 1);
  b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
    return mint(env, ref, addr(1), {I24(-600), I24(600)}, kE21);
  });
  for (auto _ : bs) {
    b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
      return mint(env, ref, addr(1), {I24(-600), I24(600)}, U128(1000000u));
    });
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_Mint);

// Removes liquidity from a position in range without emptying either tick.
void BM_Burn(benchmark::State& bs) {
  Bench b((price_at(0) + price_at(1)) >> 1);
  b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
    return mint(env, ref, addr(1), {I24(-600), I24(600)}, kE21);
  });
  for (auto _ : bs) {
    b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
      return burn(env, ref, addr(1), {I24(-600), I24(600)}, U128(1000000u), false);
    });
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_Burn);

// A mint that initialises both ticks and the burn that clears them again.
void BM_MintAndBurnNewRange(benchmark::State& bs) {
  Bench b((price_at(0) + price_at(1)) >> 1);
  for (auto _ : bs) {
    b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
      return mint(env, ref, addr(1), {I24(-600), I24(600)}, U128(1000000u));
    });
    b.transact(bs, [&](const PoolEnv& env, const StateRef& ref) {
      return burn(env, ref, addr(1), {I24(-600), I24(600)}, U128(1000000u), false);
    });
  }
  bs.SetItemsProcessed(2 * bs.iterations());
}
BENCHMARK(BM_MintAndBurnNewRange);

}  // namespace
