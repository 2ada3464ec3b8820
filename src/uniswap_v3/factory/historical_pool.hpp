// A pool started from a real pool's state at the data block B (the block
// before the start block, 0 for a start at block 0), read through the shared
// state's data-library client and created at the start block with its time.
// Only the ticks and the active liquidity carry the real positions'
// liquidity: the pool has no position records and its fee growth starts at 0.
#pragma once

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/simulation_time.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "engine/shared_state.hpp"
#include "uniswap_v3/generators/historical_pool_data.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace dva::uv3 {

// The pool from loaded data. Errors: "Protocol <pool_name> info has no
// token0 symbol" (then token1), followed by " (<place>)" when the
// information has one, "Protocol <pool_name>: the token0 symbol `A/B` of its
// pool information (<place>) is no token symbol: a token symbol is a text of
// at least one character without "/""; a fee (fee_tier times 10,000 cut
// toward zero) that is negative or of 2^24 and more ("fee tier <t> is fee
// <f>, not a 24-bit fee"), a tick spacing outside 24 bits, and a fee or
// spacing the pool's settings refuse (make_pool_config), each followed by
// " (pool information of the pool <pool_name>, <place>)" (without
// ", <place>" when the information has none); a square-root price of 2^160
// and more, or one outside [MIN_SQRT_RATIO, MAX_SQRT_RATIO) ("R: sqrt price
// 1 is outside the pool's range [...]"), followed by " (slot0 of the pool
// <pool_name>, kept in the cache file <path>)" (without the file when none
// keeps it); then the pool construction's own errors.
Result<UniswapV3, ChainedError> pool_from_historical_data(const IdentifierOrAddress& pool_name,
                                                          HistoricalPoolData data, const clock::SimulationTime& time);

// "Vediduzo client is unavailable" without a client (or one that cannot
// answer pool calls); the load's DataAccessError unchanged; then as above.
// The checks above of the information and slot0 are handed to the source as
// its readers (PoolStartReaders), so that it keeps no answer they refuse:
// such a refusal is as above, with what the source adds (what to do with a
// cache file it read). Runs the load on `runtime` (the process-wide one when
// it is empty) with a blocking call.
Result<UniswapV3, ChainedError> load_historical_pool_info(const IdentifierOrAddress& pool_name, const Address& address,
                                                          const clock::SimulationTime& time,
                                                          const engine::StateRuntime& runtime,
                                                          const std::optional<engine::VediduzoClientHandle>& client);

}  // namespace dva::uv3
