// A real pool's state just before a simulation starts, gathered from the
// data library: its static information, slot0's price and tick at the data
// block, and the liquidity of every bound tick and the active liquidity,
// rebuilt from the liquidity positions at that block's time.
//
// The load asks, in this order: the pool information; then the block's time
// and slot0 side by side on the runtime (the first failure ends the pair);
// then the positions at that time. Any failure ends the load with nothing
// kept. A position's raw liquidity is its lp_amount times 10^k, k the half
// sum of the tokens' decimals rounded down, cut toward zero. Hand-written
// rows are held to what the chain writes (check_position_rows): a position
// whose ticks are reversed, beyond the pool's range or off its spacing, a
// token held twice, two positions of no token with one owner and range (the
// pool keys a position by both, so they would count twice), or a raw
// liquidity that is negative or does not fit 128 bits ends the load naming
// the row (the load cannot go on with a wrapped or made-up value). For the
// same reason a tick whose summed liquidity_gross does not fit 128 bits or
// whose liquidity_net does not fit signed 128 bits, or an active liquidity
// beyond 128 bits, ends it with Generic "Pool <address>:
// Liquidity sum error: <what> at tick <t> sums to <sum>: <reason>", after
// "<source>: " when the rows name their source. The positions' source is
// handed these checks as its reader (PositionRowsReader), and the
// information's and slot0's sources the pool factory's readers
// (PoolStartReaders), so that none keeps an answer they refuse.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "base/wide_int.hpp"
#include "clock/data_source.hpp"
#include "clock/errors.hpp"
#include "clock/runtime.hpp"
#include "core/big_uint.hpp"
#include "core/address.hpp"
#include "uniswap_v3/pool/state.hpp"
#include "uniswap_v3/pool_data_source.hpp"

namespace dva::uv3 {

inline constexpr std::string_view kNoBlockForNumber = "No block for this BlockNumber";
inline constexpr std::string_view kNoSlot0ForBlock = "No slot0 data found for block_number ";

struct HistoricalPoolData {
  UniswapV3PoolInfo pool_info;
  // slot0's Q64.96 square-root price, unchanged.
  BigUint sqrt_price_x96;
  // One entry per bound tick, ascending, with zero fee growth outside.
  std::vector<HistoricalTick> ticks;
  // The summed raw liquidity of the positions with lower <= tick < upper.
  U128 liquidity;
  // slot0's tick.
  std::int32_t tick = 0;
  // Where slot0 is kept (PoolSlot0::source).
  std::string slot0_source = {};
};

// (token0_decimals + token1_decimals) div 2: 6 and 18 give 12, 6 and 7 give 6.
unsigned liquidity_scale_exponent(const UniswapV3PoolInfo& info) noexcept;

// The rows as the chain writes open positions, refused otherwise, each
// refusal a Generic error naming the source and the row (counted from 1)
// before the field: "<source>, row 2, field `tick_lower`: tick_lower 60 is
// not below tick_upper 0"; a tick beyond ±887272 ("tick 887280 is beyond
// the pool's ticks, -887272 to 887272") or off the pool's tick spacing
// ("tick 15 is not a multiple of the pool's tick spacing 10"); a token held
// twice ("<source>, rows 1 and 3, field `token_id`: two positions hold
// token 7"); two rows without a token of one owner and range ("<source>,
// rows 2 and 4, field `owner`: two positions without a token_id are held by
// 0x… from tick -60 to tick 60, where the pool holds one position for an
// owner and a range"); raw_liquidity's refusal of the amount (field
// `lp_amount`).
// Without a source the rows are named "Liquidity positions".
Result<void, clock::DataAccessError> check_position_rows(std::span<const LiquidityPositionRow> rows,
                                                         const UniswapV3PoolInfo& info);

// lp_amount · 10^k cut toward zero, or Generic "Uint conversion error: ..."
// for a negative amount or one of 2^128 and more.
Result<U128, clock::DataAccessError> raw_liquidity(const LiquidityPositionRow& row, unsigned k);

// Per bound tick, ascending: gross += L at both bounds, net += L at the lower
// and -= L at the upper; equal bounds add 2L to the gross. A tick whose
// gross or net does not fit is Generic "Liquidity sum error: liquidity_gross
// at tick <t> sums to <sum>: Value is too large for Uint<128>" (or
// liquidity_net and the signed reason).
Result<std::vector<HistoricalTick>, clock::DataAccessError> ticks_from_positions(
    std::span<const LiquidityPositionRow> rows, unsigned k);

// The sum of L over the rows with tick_lower <= tick < tick_upper; beyond
// 128 bits, Generic "Liquidity sum error: the active liquidity at tick <t>
// sums to <sum>: Value is too large for Uint<128>".
Result<U128, clock::DataAccessError> active_liquidity_at_tick(std::int32_t tick,
                                                              std::span<const LiquidityPositionRow> rows, unsigned k);

// The time of the block: the first row blocks_from_interval gives for
// [block, block]; no row is Vediduzo "No block for this BlockNumber".
Result<UtcTime, clock::DataAccessError> block_timestamp_from_data(const clock::DataSource& source,
                                                                  std::uint64_t block);

// slot0 at or before the block (the row's own block is not compared), as
// `read` takes it; none is Vediduzo "No slot0 data found for block_number
// <block>".
Result<PoolSlot0, clock::DataAccessError> slot0_at_block(const PoolDataSource& source, const Address& pool,
                                                         std::uint64_t block, const Slot0Reader& read);

// The pool factory's own reading of the pool's information and slot0, handed
// to their source with each question (either may be empty).
struct PoolStartReaders {
  PoolInfoReader info;
  Slot0Reader slot0;
};

// The whole load for the pool at block `block`, the information and slot0
// as `read` takes them. Must run on a thread that may wait for the runtime's
// workers (not on a worker). No pool information is PoolNotFound ("Pool not
// found: Asset { address: 0x... }").
Result<HistoricalPoolData, clock::DataAccessError> load_historical_pool_data(clock::Runtime& runtime,
                                                                             const clock::DataSourceHandle& blocks,
                                                                             const PoolDataSourceHandle& pools,
                                                                             const Address& pool, std::uint64_t block,
                                                                             const PoolStartReaders& read);

}  // namespace dva::uv3
