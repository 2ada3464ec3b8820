#include "vediduzo/datasets/engine_pool_data.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/cut_short.hpp"
#include "core/token_symbol.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/cache/cached_result.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/pool_factory_data.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/token_info.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"

namespace dva::vediduzo {

namespace {

// A pool's token is named by its own symbol: one that the token information
// gives to another address would have the run price and settle the pool's
// token as that other one. Only what the data holds is compared, the
// token_info file of the symbol, read quietly (no source is asked and the
// call log is not written, so a build asks what it asked before): a symbol
// without such a file, or one that cannot be read or holds no row, is taken
// as written here; the build holds it to the agents' wallets' token
// information later (simulator/wallet_decimals.hpp). The pool information's
// reader, so that an answer naming a token by another's symbol is never
// cached.
Result<void, QueryError> check_pool_token_symbol(const DataProviderContext& context, const AnswerOrigin& origin,
                                                 const char* which, const Address& token,
                                                 const std::optional<std::string>& symbol) {
  if (!symbol || !TokenSymbol::parse(std::string_view(*symbol))) return {};
  const TokenInfoDataSet::Args asked{clock::Blockchain::Ethereum, clock::TokenDescriptor::symbol(*symbol)};
  const PreparedCall p = prepare_cached_call(context.settings, TokenInfoDataSet::kCallName, asked.text());
  std::error_code ec;
  if (!p.cache_path || !std::filesystem::is_regular_file(*p.cache_path, ec)) return {};
  auto info = read_cached_result<TokenInfoDataSet::Result>(p.call, *p.cache_path);
  if (!info || !info.value() || info.value()->address == token) return {};
  return err(ChainedError(origin.place() + ", field `" + which + "_symbol`: the pool's " + which + " " +
                          token.lower_text() + " is named " + cut_short(*symbol) + ", the symbol of the token " +
                          info.value()->address.lower_text() + " by " +
                          answer_place(TokenInfoDataSet::kCallName, asked.text(), *p.cache_path) +
                          "; a pool's information names each token by its own symbol" +
                          std::string(origin.remedy())));
}

}  // namespace

namespace {

// engine_pool_info, `file` as cached_call sets it.
Result<std::optional<uv3::UniswapV3PoolInfo>, ChainedError> placed_pool_info(const DataProviderContext& context,
                                                                             const PoolInfoDataSet::Args& args,
                                                                             const uv3::PoolInfoReader& read,
                                                                             std::string& file) {
  const auto the_pool_takes = [&](const std::optional<uv3::UniswapV3PoolInfo>& row,
                                  const AnswerOrigin& origin) -> Result<void, QueryError> {
    if (!row) return {};
    DVA_CHECK(check_pool_token_symbol(context, origin, "token0", row->token0, row->token0_symbol));
    DVA_CHECK(check_pool_token_symbol(context, origin, "token1", row->token1, row->token1_symbol));
    if (!read) return {};
    uv3::UniswapV3PoolInfo placed = *row;
    placed.place = answer_place(PoolInfoDataSet::kCallName, args.text(), std::string(origin.file));
    return pool_taking<const uv3::UniswapV3PoolInfo&>(read, placed, origin);
  };
  DVA_TRY(std::optional<uv3::UniswapV3PoolInfo> row, cached<PoolInfoDataSet>(context, args, &file, the_pool_takes));
  if (!row) return row;
  row->place = answer_place(PoolInfoDataSet::kCallName, args.text(), file);
  return row;
}

}  // namespace

Result<std::optional<uv3::UniswapV3PoolInfo>, ChainedError> engine_pool_info(const DataProviderContext& context,
                                                                             const Address& pool,
                                                                             const uv3::PoolInfoReader& read) {
  std::string file;
  return placed_pool_info(context, PoolInfoDataSet::Args{Asset{pool}}, read, file);
}

Result<uv3::UniswapV3PoolInfo, ChainedError> engine_pool_info_of_loader(const DataProviderContext& context,
                                                                        const Address& pool,
                                                                        const uv3::PoolInfoReader& read) {
  const PoolInfoDataSet::Args args{Asset{pool}};
  std::string file;
  DVA_TRY(std::optional<uv3::UniswapV3PoolInfo> row, placed_pool_info(context, args, read, file));
  if (row) return std::move(*row);
  // Every later run reads the same answer from its file: the text says which
  // call or file gave it, and what to do with the file once the source knows
  // the pool.
  const std::string call = call_text(PoolInfoDataSet::kCallName, args.text());
  const AnswerOrigin origin{call, file, context.settings.cache_action};
  clock::DataAccessError::PoolNotFound none{Asset{pool}.debug(),
                                            " in " + origin.within() + std::string(origin.remedy())};
  clock::DataAccessError refused(std::move(none));
  return err(ChainedError::carrying(uv3::PoolReaderRefusal{refused}, refused.message()));
}

Result<std::optional<clock::PoolStaticInfo>, ChainedError> engine_pool_static_info(const DataProviderContext& context,
                                                                                   const Address& pool) {
  // Read as the pool's loader reads it: the two share the call's file, and
  // a spot price's discovery runs first at a back-test's build.
  DVA_TRY(std::optional<uv3::UniswapV3PoolInfo> row, engine_pool_info(context, pool, {}));
  if (!row) return std::optional<clock::PoolStaticInfo>();
  return std::optional<clock::PoolStaticInfo>(clock::PoolStaticInfo{row->fee_tier.to_string()});
}

Result<std::vector<clock::TokenPairPool>, ChainedError> engine_token_pair_pools(
    const DataProviderContext& context, const clock::TokenDescriptor& token0,
    const std::optional<clock::TokenDescriptor>& token1) {
  DVA_TRY(std::vector<UniswapV3TokenPairPoolsRowData> rows, cached_token_pair_pools(context, token0, token1));
  std::vector<clock::TokenPairPool> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(to_token_pair_pool(row));
  return out;
}

Result<PoolCallRows, ChainedError> engine_pool_calls(const DataProviderContext& context, const Address& pool,
                                                     std::uint64_t start, std::uint64_t end) {
  if (end <= start) return PoolCallRows{};
  return cached_pool_calls(context, engine_pool_call_args(pool, start, end));
}

PoolCallsArgs engine_pool_call_args(const Address& pool, std::uint64_t start, std::uint64_t end) {
  return PoolCallsArgs{Asset{pool}, clock::BlockNumberOrTimestamp::block(start),
                       clock::BlockNumberOrTimestamp::block(end - 1), std::nullopt, std::nullopt};
}

std::vector<uv3::PoolCallRow> replay_rows(PoolCallRows rows) {
  std::vector<uv3::PoolCallRow> out;
  out.reserve(rows.size());
  for (UniswapV3PoolCallsRowData& row : rows) {
    serial::Value data = serial::Value::object();
    // The members in one allocation, each key moved out of its map node.
    data.children().reserve(2 * row.data.size());
    while (!row.data.empty()) {
      auto node = row.data.extract(row.data.begin());
      data.insert(std::move(node.key()), std::move(node.mapped()));
    }
    out.push_back(uv3::PoolCallRow{row.block_number, row.trace_index, std::move(row.call_name), std::move(data)});
  }
  return out;
}

}  // namespace dva::vediduzo
