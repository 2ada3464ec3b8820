// A pool with its metrics collector on, acted upon block by block: the
// simulated 12-second clock, a spot oracle whose numeraire is token1 (with a
// constant custom price for token0), wallets with unlimited funds. Each
// action runs in its own change log and is undone when it fails, as the
// engine does with a transaction.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock/simulation_time.hpp"
#include "pool_fixtures.hpp"
#include "spot/oracle.hpp"
#include "uniswap_v3/metrics/collector_updates.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace dva::uv3::test {

inline TokenSymbol sym(std::string_view s) { return TokenSymbol::literal(s); }

// A cached chain of rows from block 100 with a gap after 101 and uneven
// spacing: blocks before the first row take its time, blocks in the gap and
// past the last row count 12 s per block.
inline clock::SimulationTime uneven_cached_chain() {
  std::vector<clock::BlockRow> rows;
  for (const auto& [block, unix] : std::vector<std::pair<std::uint64_t, std::int64_t>>{
           {100, 1'600'000'000}, {101, 1'600'000'013}, {105, 1'600'000'020}, {106, 1'600'000'047}}) {
    rows.emplace_back(block, UtcTime::from_unix(unix).value());
  }
  clock::SimulationTime time;
  time.block_provider = clock::VediduzoBlockProvider{clock::block_cache_from_rows(std::move(rows)).value()};
  return time;
}

struct MetricsPoolSpec {
  std::uint32_t fee = 3000;
  std::int32_t tick_spacing = 60;
  U160 sqrt_price_x96 = kPrice1;
  std::uint8_t decimals0 = 18;
  std::uint8_t decimals1 = 18;
  std::uint64_t block = 0;
  double token0_price = 1.0;  // token0 in token1 (the numeraire)
};

// The collector's metrics with every call passed on, for a test to override
// the one it watches. A swap's refreshes reach it as the zero burns they
// amount to (position_refreshed is not passed on), the collector's plain path.
struct PassingToCollector : PoolMetrics {
  explicit PassingToCollector(const MetricsContext& ctx) : inner(ctx) {}
  Result<void, PoolError> position_minted(const StateRef& s, const LiquidityChange& c, const Position* p,
                                          std::optional<std::string_view> l) override {
    return inner.position_minted(s, c, p, l);
  }
  Result<void, PoolError> position_burned(const StateRef& s, const BurnResult& b, const Position* p) override {
    return inner.position_burned(s, b, p);
  }
  void position_collected(const StateRef& s, const CollectResult& c) override { inner.position_collected(s, c); }
  Result<void, PoolError> swapped(const StateRef& s, const SwapRequest& q, const SwapResult& r,
                                  const SwapSteps& steps) override {
    return inner.swapped(s, q, r, steps);
  }
  CollectorMetrics inner;
};

class MetricsPool {
 public:
  explicit MetricsPool(const MetricsPoolSpec& setup = {}) {
    PoolParams params{Identifier::literal("pool"),
                      Pair<TokenSymbol>{sym("T0"), sym("T1")},
                      Pair<std::uint8_t>{setup.decimals0, setup.decimals1},
                      U24(setup.fee),
                      I24(setup.tick_spacing),
                      setup.sqrt_price_x96,
                      U128{},
                      TicksMap{},
                      setup.block,
                      time.timestamp_at_block(setup.block)};
    auto made = UniswapV3::make(std::move(params));
    if (!made.ok()) dva::stop("test pool: " + made.error().message());
    pool.emplace(std::move(made).value());
    state = pool->record().initial_state;
    block = setup.block;
    oracle.numeraire = sym("T1");
    oracle.tokens = {sym("T0"), sym("T1")};
    spot::CustomSpotOracle custom;
    custom.tokens = TokenSymbolPair{sym("T0"), sym("T1")};
    custom.spots_data.rows = {{time.timestamp_at_block(0).unix_seconds(), setup.token0_price}};
    oracle.processes.insert_or_assign(custom.tokens, spot::PairSpotOracle(custom));
  }

  const UniswapV3MetricsCollector& collector() const { return state.metrics_collector; }

  // Runs f(env, state handle) at the current block; a failure is undone.
  template <class F>
  auto act(F&& f) {
    StateLog log;
    const StateRef ref(state, log.recorder());
    CollectorMetrics metrics(MetricsContext{time, block, &oracle});
    const PoolEnv env{pool->config(), block_time_seconds(time.timestamp_at_block(block).unix_seconds()), wallets,
                      metrics};
    auto r = std::forward<F>(f)(env, ref);
    if (!r.ok()) std::move(log).revert(state);
    return r;
  }

  auto mint(const Address& owner, const TickRange& r, const U128& amount,
            std::optional<std::string_view> label = std::nullopt) {
    return act([&](const PoolEnv& env, const StateRef& s) { return uv3::mint(env, s, owner, r, amount, label); });
  }
  auto mint(std::uint8_t owner, const TickRange& r, const U128& amount,
            std::optional<std::string_view> label = std::nullopt) {
    return mint(addr(owner), r, amount, label);
  }
  auto burn(std::uint8_t owner, const TickRange& r, const U128& amount, bool collect_now = false) {
    return act([&](const PoolEnv& env, const StateRef& s) {
      return uv3::burn(env, s, addr(owner), r, amount, collect_now);
    });
  }
  auto collect(std::uint8_t owner, const TickRange& r, const U128& amount0, const U128& amount1) {
    return act([&](const PoolEnv& env, const StateRef& s) {
      return uv3::collect(env, s, addr(owner), r, amount0, amount1);
    });
  }
  // Exact input of `amount` (token0 in when zero_for_one).
  auto swap(bool zero_for_one, const I256& amount, std::optional<U160> limit = std::nullopt) {
    return act([&](const PoolEnv& env, const StateRef& s) {
      return uv3::swap(env, s, addr(99), zero_for_one, amount, limit);
    });
  }

  const PositionMetrics* position(std::uint8_t owner, const TickRange& r) const {
    const OwnerPositionMetrics* owned = collector().positions.get(addr(owner));
    return owned == nullptr ? nullptr : owned->get(r);
  }

  clock::SimulationTime time;
  spot::SpotOracle oracle;
  std::optional<UniswapV3> pool;
  UniswapV3State state;
  UnlimitedWallets wallets;
  std::uint64_t block = 0;
};

// The keys of a table and of its inner tables, in iteration order.
template <class Outer>
std::vector<std::string> key_order(const Outer& table) {
  std::vector<std::string> out;
  for (const auto& owner : table) {
    out.push_back(owner.key.lower_text());
    for (const auto& inner : owner.value) {
      if constexpr (requires { inner.key.as_str(); }) {
        out.push_back(std::string(inner.key.as_str()));
      } else {
        out.push_back(debug(inner.key));
      }
    }
  }
  return out;
}

// The same state, content and the iteration order of every table the outputs
// follow.
inline void expect_same_state(const UniswapV3State& got, const UniswapV3State& expected, const std::string& what) {
  ASSERT_TRUE(got == expected) << what;
  const UniswapV3MetricsCollector& a = got.metrics_collector;
  const UniswapV3MetricsCollector& b = expected.metrics_collector;
  // Content alone does not show the order the outputs follow.
  EXPECT_EQ(key_order(a.positions), key_order(b.positions)) << what;
  EXPECT_EQ(key_order(a.labeled_positions), key_order(b.labeled_positions)) << what;
  EXPECT_EQ(key_order(got.positions), key_order(expected.positions)) << what;
}

}  // namespace dva::uv3::test
