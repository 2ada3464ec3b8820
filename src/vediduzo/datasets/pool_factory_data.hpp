// The slot0 and liquidity-position data sets as the pool factory reads them
// (uv3::PoolDataSource): the same cached calls, under the same call names
// and argument texts as Python's methods, so the factory and Python share
// cache files; only the fields the factory reads are passed on. The data
// library's engine source answers PoolDataSource's slot0 and positions with
// these.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/data_types.hpp"
#include "core/address.hpp"
#include "uniswap_v3/pool_data_source.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/context.hpp"

namespace dva::vediduzo {

// Each call's answer is taken by the pool's `read` before it is cached or
// used (see pool_taking); its refusal is carried as a uv3::PoolReaderRefusal,
// a file's ending with what to do with it.
//
// The pool's slot0 at or before `at` ("uniswap_v3_pool_slot0_data" with
// `at` present), or absent at a time; at a block, none is refused before it
// is cached (uv3::PoolReaderRefusal): "No slot0 data found for block_number
// <B> in the answer to uniswap_v3_pool_slot0_data(contract = ..., at = ...)",
// for a file read " in cache file '<path>'; delete the file ...". The
// row is read with its source, the file's path (empty for the source's
// answer).
Result<std::optional<uv3::PoolSlot0>, ChainedError> pool_factory_slot0_at(const DataProviderContext& context,
                                                                          const Address& pool,
                                                                          const clock::BlockNumberOrTimestamp& at,
                                                                          const uv3::Slot0Reader& read);
// The pool's open positions at `at` ("uniswap_v3_pool_liquidity_positions"),
// in the data set's order, the rows named by their place
// (AnswerOrigin::place).
Result<std::vector<uv3::LiquidityPositionRow>, ChainedError> pool_factory_positions_at(
    const DataProviderContext& context, const Address& pool, const clock::BlockNumberOrTimestamp& at,
    const uv3::PositionRowsReader& read);

// A refusal of the pool's own reading of an answer, carried whole to the
// pool's loader (uv3::PoolReaderRefusal); said of a file, it ends with what
// to do with the file (AnswerOrigin::remedy), and it keeps what the reader's
// error carries.
QueryError pool_reader_refusal(clock::DataAccessError refused, const AnswerOrigin& origin);

// Runs the pool's reader on an answer as the cache's reader of the call: its
// refusal as pool_reader_refusal says it; an empty reader takes everything.
template <class Answer>
Result<void, QueryError> pool_taking(const uv3::PoolAnswerReader<Answer>& read, Answer answer,
                                     const AnswerOrigin& origin) {
  if (!read) return {};
  auto taken = read(std::forward<Answer>(answer));
  if (!taken) return err(pool_reader_refusal(std::move(taken).error(), origin));
  return {};
}

}  // namespace dva::vediduzo
