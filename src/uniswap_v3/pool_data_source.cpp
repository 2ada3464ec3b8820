/*
 * Turns the source's virtual queries into public calls that share one error conversion. Each
 * forwards its arguments unchanged and maps only a failure, so an absent row or empty list stays a
 * success. Beside them stand the cast from a general client and the ordering of replayed calls.
 */
#include "uniswap_v3/pool_data_source.hpp"

#include <algorithm>

namespace dva::uv3 {

namespace {
clock::DataAccessError generic(ChainedError e) {
  // The refusal is looked for first, because the fallback moves e away.
  if (const PoolReaderRefusal* refused = e.find<PoolReaderRefusal>()) return refused->error;
  return clock::DataAccessError(clock::DataAccessError::Generic{std::move(e)});
}
}  // namespace

PoolDataSource::~PoolDataSource() = default;

Result<std::optional<UniswapV3PoolInfo>, clock::DataAccessError> PoolDataSource::pool_info(
    const Address& pool, const PoolInfoReader& read) const {
  return query_pool_info(pool, read).map_err(generic);
}

Result<std::optional<PoolSlot0>, clock::DataAccessError> PoolDataSource::slot0_at(
    const Address& pool, const clock::BlockNumberOrTimestamp& at, const Slot0Reader& read) const {
  return query_slot0_at(pool, at, read).map_err(generic);
}

Result<std::vector<LiquidityPositionRow>, clock::DataAccessError> PoolDataSource::positions_at(
    const Address& pool, const clock::BlockNumberOrTimestamp& at, const PositionRowsReader& read) const {
  return query_positions_at(pool, at, read).map_err(generic);
}

Result<std::vector<PoolCallRow>, clock::DataAccessError> PoolDataSource::pool_calls(const Address& pool,
                                                                                   std::uint64_t start,
                                                                                   std::uint64_t end) const {
  return query_pool_calls(pool, start, end).map_err(generic);
}

std::optional<PoolDataSourceHandle> pool_data_source_of(const clock::DataSourceHandle& client) {
  // The cast handle shares ownership with client, keeping the source alive; a null client also
  // yields nothing.
  PoolDataSourceHandle pools = std::dynamic_pointer_cast<const PoolDataSource>(client);
  if (pools == nullptr) return std::nullopt;
  return pools;
}

void sort_pool_calls_by_block(std::vector<PoolCallRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const PoolCallRow& a, const PoolCallRow& b) {
    // Trace index decides only within a block: (7, 2), (6, 9), (7, 0) become (6, 9), (7, 0), (7,
    // 2).
    return a.block_number != b.block_number ? a.block_number < b.block_number : a.trace_index < b.trace_index;
  });
}

}  // namespace dva::uv3
