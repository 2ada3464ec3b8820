// The pool's actions on its state: position modification (mint, burn, the
// zero-liquidity poke), collect and swap, with the published contract's checks
// and revert reasons. Every change is recorded through the StateRef; on an
// error the caller reverts the transaction's log.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/hooks.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

// The fixed parameters of a pool.
struct PoolConfig {
  U24 fee;
  I24 tick_spacing;
  U128 max_liquidity_per_tick;
};

inline constexpr std::uint32_t kMaxFeeExclusive = 1000000;
inline constexpr std::int32_t kMaxTickSpacingExclusive = 16384;

// Refuses a tick spacing that is not positive or not below 16384 and a fee of
// 100 % or more (in hundredths of a basis point), which would divide by zero
// or wrap later.
Result<PoolConfig, PoolError> make_pool_config(const U24& fee, const I24& tick_spacing);

// The state of a new pool at price sqrt_price_x96 ("R" outside the price
// range) with an active liquidity and initial ticks; every tick with gross
// liquidity gets its bitmap bit (a tick off the spacing fails). The oracle
// starts with one observation at time.
Result<UniswapV3State, PoolError> make_initial_state(const PoolConfig& config, const U160& sqrt_price_x96,
                                                     const U128& liquidity, TicksMap ticks, std::uint32_t time);

// A block time as the pool keeps it: Unix seconds modulo 2^32, as the
// contract truncates block.timestamp. The oracle and the ticks only take
// differences of these times modulo 2^32, so a run goes on past 2106 as it
// would before.
std::uint32_t block_time_seconds(std::int64_t unix_seconds) noexcept;

// What an action needs beside the state.
struct PoolEnv {
  const PoolConfig& config;
  std::uint32_t time;  // block time, Unix seconds
  PoolWallets& wallets;
  PoolMetrics& metrics;
};

struct AmountDeltas {
  I256 amount0;  // positive: owed to the pool
  I256 amount1;
};

// Changes the liquidity of owner's position over range by delta, with every
// tick, bitmap, oracle and active-liquidity consequence. Without an owner the
// ticks and the active liquidity still change but no position is kept. A
// delta of 0 touches the owner's position when it holds liquidity (its fees
// credited) and changes nothing else: it creates none where none is held.
Result<AmountDeltas, PoolError> modify_position(const PoolConfig& config, const StateRef& state,
                                                const std::optional<Address>& owner, const TickRange& range,
                                                const I128& liquidity_delta, std::uint32_t time);

// Removes amount of liquidity (0: only accrues fees) and credits the freed
// tokens to the position's tokens owed.
Result<BurnResult, PoolError> burn_position(const PoolConfig& config, const StateRef& state,
                                            const std::optional<Address>& owner, const TickRange& range,
                                            const U128& amount, std::uint32_t time);

// Credits the position the fees it earned since it was last touched (a burn
// of 0), then pays out up to the requested amounts of what it owes; nothing
// when there is no such position. Fails as that burn would ("fees owed to a
// position out of range: <fee>").
Result<std::optional<CollectResult>, PoolError> collect_position(const StateRef& state, PoolMetrics& metrics,
                                                                  const std::optional<Address>& owner,
                                                                  const TickRange& range,
                                                                  const U128& amount0_requested,
                                                                  const U128& amount1_requested);

// The swap itself on the state, without settlement or position refresh; with
// `steps`, also what the loop saw of its steps.
Result<SwapResult, PoolError> swap_state(const PoolConfig& config, const StateRef& state,
                                         const SwapRequest& request, std::uint32_t time,
                                         SwapSteps* steps = nullptr);

// ---- actions of an address ------------------------------------------------------

struct MintResult {
  U256 amount0;
  U256 amount1;
};

// Adds liquidity for `from` and takes the tokens it costs.
Result<MintResult, PoolError> mint(const PoolEnv& env, const StateRef& state, const Address& from,
                                   const TickRange& range, const U128& amount,
                                   std::optional<std::string_view> label = std::nullopt);

// Removes liquidity of `from`; with collect, pays the freed tokens out at once.
Result<BurnResult, PoolError> burn(const PoolEnv& env, const StateRef& state, const Address& from,
                                   const TickRange& range, const U128& amount, bool collect);

// Swaps for `from`; without a limit, the price may run to the end of the range.
// Afterwards every position with liquidity whose range meets the ticks the
// price went through is shown to the metrics as a burn of 0 would leave it
// (its fees owed current); the pool's positions stay as last touched, and a
// collect credits what they earned since.
Result<SwapResult, PoolError> swap(const PoolEnv& env, const StateRef& state, const Address& from,
                                   bool zero_for_one, const I256& amount_specified,
                                   std::optional<U160> sqrt_price_limit_x96);

// Pays `from` what its position owes, up to the requested amounts.
Result<std::optional<CollectResult>, PoolError> collect(const PoolEnv& env, const StateRef& state,
                                                        const Address& from, const TickRange& range,
                                                        const U128& amount0_requested,
                                                        const U128& amount1_requested);

}  // namespace dva::uv3
