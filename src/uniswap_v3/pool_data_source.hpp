// PoolDataSource: what the pool factory asks of the data library to start a
// pool from a real pool's state: the pool's static information, its slot0 at
// or before a block, and its liquidity positions at a point of the chain; and
// what a back-test replays: the calls recorded on the pool over a block range.
// Block times are not asked here: they come from the clock's DataSource
// (blocks_from_interval), so that one cached call serves every block time.
//
// The data library's data source implements this interface beside
// clock::DataSource, in one object: the factory reaches it through the shared
// state's data-library client (a clock::DataSourceHandle), and a client that
// is not also a PoolDataSource counts as no client at all. Pool information
// is one cached call for both interfaces (the clock's uniswap_v3_pool_info
// answers its fee tier from the same row).
//
// Each call is one cached data-library call with its arguments passed as
// data. Calls may run on any thread of the runtime, several at once. As with
// the clock's DataSource, an implementation reports its failures as its own
// error values, and every one reaches the caller as DataAccessError::Generic
// holding that error, but a PoolReaderRefusal (below); "nothing there" is an
// answer, not a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_source.hpp"
#include "clock/data_types.hpp"
#include "clock/errors.hpp"
#include "core/big_decimal.hpp"
#include "core/big_uint.hpp"
#include "core/address.hpp"
#include "core/arc_str.hpp"
#include "serial/value.hpp"
#include "uniswap_v3/actions/action_types.hpp"

namespace dva::uv3 {

// A pool's static information: the row of the pool-information data set
// with its ten fields in their order (the data library describes its stored
// form), passed on as the data set gives it.
struct UniswapV3PoolInfo {
  Address token0;
  Address token1;
  // Absent when the data set does not know the token's symbol.
  std::optional<std::string> token0_symbol;
  std::optional<std::string> token1_symbol;
  std::uint8_t token0_decimals = 0;
  std::uint8_t token1_decimals = 0;
  UtcTime created_at_timestamp;
  clock::StoredBlockNumber created_at_block;
  // The fee in percent, exactly as stored (0.3 for the 0.3 % pool).
  BigDecimal fee_tier;
  std::int64_t tick_spacing = 0;
  // Not a field of the row: where it was read from, as messages name it (a
  // cache file or the call); empty when the source does not say.
  std::string place = {};
  friend bool operator==(const UniswapV3PoolInfo&, const UniswapV3PoolInfo&) = default;
};

// What the factory reads of a slot0 row (the row's own block and time are
// not read).
struct PoolSlot0 {
  std::int32_t tick = 0;
  // The Q64.96 square-root price, unchanged (any size: the reader checks it).
  BigUint sqrt_price_x96;
  // Where the row was read from, for messages that refuse it: the cache
  // file's path, or empty for an answer not read from a file.
  std::string source = {};
  friend bool operator==(const PoolSlot0&, const PoolSlot0&) = default;
};

// What the factory reads of a liquidity-position row.
struct LiquidityPositionRow {
  std::int32_t tick_lower = 0;
  std::int32_t tick_upper = 0;
  // The position's liquidity in whole-token scale: times
  // 10^((token0_decimals + token1_decimals) div 2) it is the raw liquidity.
  BigDecimal lp_amount;
  // The position token's id; none for a position held on the pool itself.
  std::optional<std::uint64_t> token_id = std::nullopt;
  // Who holds the position: with no token id, the pool's own key for it
  // together with the range.
  Address owner{};
  // Where the rows were read from, as a refusal names them with a row's
  // place in the list ("Cache file '<path>'" or the call's text, one text
  // shared by the rows of one answer; empty when the source does not say).
  ArcStr source{};
  friend bool operator==(const LiquidityPositionRow&, const LiquidityPositionRow&) = default;
};

// What a replay reads of a row of the pool-call data set: where the call
// stands in the chain, the called function's name and its arguments (a JSON
// object keyed by the contract's argument names).
struct PoolCallRow {
  std::uint64_t block_number = 0;
  std::uint32_t trace_index = 0;
  std::string call_name;
  serial::Value data;
  // The cache file the row was read from (empty for a fresh answer; the
  // rows of one file share one text) and its place there, counted from 1;
  // for a row of a source's answer that a message names, the call it
  // answered (as a message quotes it) and its place in that answer.
  ArcStr cache_file{};
  ArcStr answer_call{};
  std::uint32_t row = 0;
  // The call already made of the arguments, for a row its reader decoded
  // straight from plain text (`data` then left empty): the same action the
  // arguments decode to.
  std::optional<RawUniswapV3Action> action{};
  // The row was read from MessagePack (its messages are titled so).
  bool msgpack = false;
};

// Puts the rows in block order, those of one block in trace-index order (a
// stable sort: rows of one block and index stay in the order given). In its
// own unit: compiled beside a chunk's load, it changed how the load's
// conversion was inlined and slowed chunks already in order.
void sort_pool_calls_by_block(std::vector<PoolCallRow>& rows);

// An answer the pool's own reading refuses (no slot0 at the block, a
// recorded call whose arguments do not decode), refused by the data source
// before it caches it, or an answer of no pool information, which the source
// may cache and then refuse as the loaders' PoolNotFound, said of where it
// came from: carried whole in the source's error, it reaches the caller as
// the error the reading itself gives.
struct PoolReaderRefusal {
  clock::DataAccessError error;
};

// A reader of the pool's own, handed to the source with a question, which a
// source that keeps its answers runs on each answer before it keeps it or
// hands it on: what the pool could not start from is refused there, so that
// it is never kept to fail every later load. A source that keeps nothing may
// leave it to the pool, which reads what it is given again. An empty reader
// takes everything. A reader goes with its question to whichever thread
// answers it, and may run after its asker has stopped waiting: it holds by
// value whatever it needs besides the answer.
template <class Answer>
using PoolAnswerReader = std::function<Result<void, clock::DataAccessError>(Answer)>;
// The loader's reader of the positions, each row naming its source.
using PositionRowsReader = PoolAnswerReader<std::span<const LiquidityPositionRow>>;
// The pool factory's reader of the information, its place set.
using PoolInfoReader = PoolAnswerReader<const UniswapV3PoolInfo&>;
// The pool factory's reader of slot0, its source set.
using Slot0Reader = PoolAnswerReader<const PoolSlot0&>;

class PoolDataSource {
 public:
  virtual ~PoolDataSource();

  // Each call's `read` runs on each answer before the source keeps it; its
  // refusal is the call's, as a PoolReaderRefusal's is.
  //
  // The cached call "uniswap_v3_pool_info" for the pool: its row, or absent
  // when the data set knows no such pool (or that answer refused as above).
  Result<std::optional<UniswapV3PoolInfo>, clock::DataAccessError> pool_info(const Address& pool,
                                                                            const PoolInfoReader& read) const;
  // The cached call "uniswap_v3_pool_slot0_data" with at present: the pool's
  // latest slot0 at or before `at`, or absent when it has none.
  Result<std::optional<PoolSlot0>, clock::DataAccessError> slot0_at(const Address& pool,
                                                                    const clock::BlockNumberOrTimestamp& at,
                                                                    const Slot0Reader& read) const;
  // The cached call "uniswap_v3_pool_liquidity_positions": the pool's
  // liquidity positions at `at`, in the data set's order.
  Result<std::vector<LiquidityPositionRow>, clock::DataAccessError> positions_at(
      const Address& pool, const clock::BlockNumberOrTimestamp& at, const PositionRowsReader& read) const;
  // The cached call "uniswap_v3_pool_calls" for the blocks [start, end):
  // begin BlockNumber(start), end Some(BlockNumber(end - 1)), no limit and
  // no offset; the calls recorded on the pool in the data set's order (an
  // empty range has none).
  Result<std::vector<PoolCallRow>, clock::DataAccessError> pool_calls(const Address& pool, std::uint64_t start,
                                                                      std::uint64_t end) const;

 protected:
  // The library's answers, its failures as its own error values.
  virtual Result<std::optional<UniswapV3PoolInfo>, ChainedError> query_pool_info(const Address& pool,
                                                                                const PoolInfoReader& read) const = 0;
  virtual Result<std::optional<PoolSlot0>, ChainedError> query_slot0_at(const Address& pool,
                                                                        const clock::BlockNumberOrTimestamp& at,
                                                                        const Slot0Reader& read) const = 0;
  virtual Result<std::vector<LiquidityPositionRow>, ChainedError> query_positions_at(
      const Address& pool, const clock::BlockNumberOrTimestamp& at, const PositionRowsReader& read) const = 0;
  virtual Result<std::vector<PoolCallRow>, ChainedError> query_pool_calls(const Address& pool, std::uint64_t start,
                                                                          std::uint64_t end) const = 0;
};

using PoolDataSourceHandle = std::shared_ptr<const PoolDataSource>;

// The pool-data side of a data-library client, or nothing when the client's
// source does not implement it.
std::optional<PoolDataSourceHandle> pool_data_source_of(const clock::DataSourceHandle& client);

}  // namespace dva::uv3
