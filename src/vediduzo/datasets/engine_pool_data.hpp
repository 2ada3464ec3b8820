// Pool information, token-pair pools and recorded pool calls as the engine
// reads them: the same cached calls, under the same call names and argument
// texts as Python's methods, so the engine and Python share cache files;
// only the fields the engine reads are passed on. One pool-information call
// serves the spot oracle's pool discovery (the clock's DataSource: the fee
// tier) and the pool factory's historical loader (uv3::PoolDataSource: the
// whole row).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/data_types.hpp"
#include "core/address.hpp"
#include "uniswap_v3/pool_data_source.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/datasets/pool_calls.hpp"

namespace dva::vediduzo {

// "uniswap_v3_pool_info" for the pool: the row, or absent. A token symbol
// that the token information the cache holds for that symbol (its
// "token_info" file, read without asking the source) gives to another
// address than the pool's token fails, naming both: "Cache file '<path>', field `token0_symbol`: the
// pool's token0 <address> is named <symbol>, the symbol of the token
// <address> by cache file '<path>'; a pool's information names each token by
// its own symbol" ("The answer of <call>" for an answer no file gave, which
// is not cached; a file's refusal ends with what to do with it). Then the
// row, its place set (the cache file or the call), is taken by the pool's
// `read` before it is cached or used, as pool_factory_data.hpp says.
Result<std::optional<uv3::UniswapV3PoolInfo>, ChainedError> engine_pool_info(const DataProviderContext& context,
                                                                             const Address& pool,
                                                                             const uv3::PoolInfoReader& read);
// The same call as the pool's loaders ask it (uv3::PoolDataSource): an
// answer of no pool, cached as any answer, fails as their own PoolNotFound,
// carried whole (uv3::PoolReaderRefusal) and said of where it came from:
// "Pool not found: Asset { address: 0x... } in the answer to
// uniswap_v3_pool_info(contract = Asset { address: 0x... })", or "... in
// cache file '<path>'" followed by what to do with the file.
Result<uv3::UniswapV3PoolInfo, ChainedError> engine_pool_info_of_loader(const DataProviderContext& context,
                                                                        const Address& pool,
                                                                        const uv3::PoolInfoReader& read);
// The same call, read alike (no pool's reader: the pool's own reading is its
// loader's), its fee tier as the exact decimal text.
Result<std::optional<clock::PoolStaticInfo>, ChainedError> engine_pool_static_info(const DataProviderContext& context,
                                                                                   const Address& pool);
// "uniswap_v3_token_pair_pools" for the tokens, in the data set's order.
Result<std::vector<clock::TokenPairPool>, ChainedError> engine_token_pair_pools(
    const DataProviderContext& context, const clock::TokenDescriptor& token0,
    const std::optional<clock::TokenDescriptor>& token1);
// The arguments of "uniswap_v3_pool_calls" for the blocks [start, end):
// begin BlockNumber(start), end Some(BlockNumber(end - 1)), no limit or offset.
PoolCallsArgs engine_pool_call_args(const Address& pool, std::uint64_t start, std::uint64_t end);
// "uniswap_v3_pool_calls" for the blocks [start, end) (engine_pool_call_args).
// An empty range asks nothing and has no calls.
Result<PoolCallRows, ChainedError> engine_pool_calls(const DataProviderContext& context, const Address& pool,
                                                     std::uint64_t start, std::uint64_t end);
// The rows as a replay reads them (uv3::decode_pool_call_row takes the call
// name and the arguments object), the arguments moved, not copied.
std::vector<uv3::PoolCallRow> replay_rows(PoolCallRows rows);

}  // namespace dva::vediduzo
