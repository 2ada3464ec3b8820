#include "vediduzo/engine_source.hpp"

#include <filesystem>
#include <system_error>

#include "base/cut_short.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/cache/cached_result.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "wallet/token_metadata.hpp"

#include "vediduzo/datasets/blocks.hpp"
#include "vediduzo/datasets/engine_pool_data.hpp"
#include "vediduzo/datasets/pool_call_replay.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"
#include "vediduzo/datasets/pool_factory_data.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/datasets/token_info.hpp"

namespace dva::vediduzo {

LibraryDataSource::LibraryDataSource(const DataProviderContextHandle& context) {
  auto naming = std::make_shared<DataProviderContext>(*context);
  naming->names_calls = true;
  context_ = std::move(naming);
}

Result<std::vector<clock::BlockInfo>, ChainedError> LibraryDataSource::query_blocks_from_interval(
    const clock::BlockNumberOrTimestamp& begin, const std::optional<clock::BlockNumberOrTimestamp>& end) const {
  const BlocksFromIntervalDataSet::Args args{clock::Blockchain::Ethereum, begin, end, std::nullopt, std::nullopt};
  // The run's rule of block times is the answer's reader: an answer it
  // refuses is never cached.
  const auto run_block_times = [&](const std::vector<clock::BlockInfo>& rows,
                                   const AnswerOrigin& origin) -> Result<void, QueryError> {
    auto checked = check_run_block_times(rows, args, std::string(origin.file));
    if (!checked && origin.from_file())
      return err(QueryError(checked.error().chain_text() + std::string(origin.remedy())));
    return checked;
  };
  return cached<BlocksFromIntervalDataSet>(*context_, args, nullptr, run_block_times);
}

namespace {

// The token's information as the engine takes it: a cache file that is
// there but cannot be read (cut, padded, a field out of range), or a row
// naming another symbol than the one asked for or none (null or absent),
// fails the call naming the file or the call, marked so that no built-in
// decimals stand in for it. The symbol is the answer's reader, so that a
// source's answer of another token is never cached. Symbols are compared
// without letter case, as a database may match them (wallet::names_token).
// `file` as cached_call sets it.
Result<std::optional<clock::TokenInfo>, ChainedError> engine_token_info(const DataProviderContext& context,
                                                                        const TokenInfoDataSet::Args& args,
                                                                        std::string& file) {
  // The wallet's rule of a symbol naming a token: one that is no symbol
  // names none.
  const auto same = [](const std::string& answered, const std::string& asked) {
    auto a = TokenSymbol::parse(answered);
    auto b = TokenSymbol::parse(asked);
    return a.ok() && b.ok() && wallet::names_token(a.value(), b.value());
  };
  const auto the_token_asked = [&](const std::optional<clock::TokenInfo>& row,
                                   const AnswerOrigin& origin) -> Result<void, QueryError> {
    const std::string* asked = args.descriptor.as_symbol();
    if (asked == nullptr || !row) return {};
    const std::optional<std::string>& answered = row->symbol;
    if (answered && same(*answered, *asked)) return {};
    const std::string why =
        answered ? "is answered with the symbol " + cut_short(*answered) : std::string("is answered with no symbol");
    return err(ChainedError::carrying(wallet::TokenInfoRefused{}, origin.place() + ", field `symbol`: the token " +
                                                                      cut_short(*asked) + " " + why +
                                                                      std::string(origin.remedy())));
  };
  auto row = cached<TokenInfoDataSet>(context, args, &file, the_token_asked);
  if (!row) {
    if (row.error().find<wallet::TokenInfoRefused>() != nullptr) return row;
    const PreparedCall p = prepare_cached_call(context.settings, TokenInfoDataSet::kCallName, args.text());
    std::error_code ec;
    if (context.settings.cache_action == CacheAction::Write || !p.cache_path ||
        !std::filesystem::exists(*p.cache_path, ec))
      return row;
    // The read's own refusal names the file, whatever the source said after it.
    auto read = read_cached_result<TokenInfoDataSet::Result>(p.call, *p.cache_path);
    if (read) return row;
    std::string text = read.error().chain_text();
    return err(ChainedError::carrying(wallet::TokenInfoRefused{}, std::move(text)));
  }
  return row;
}

}  // namespace

Result<std::optional<clock::TokenInfo>, ChainedError> LibraryDataSource::query_token_info(
    const clock::TokenDescriptor& descriptor) const {
  std::string file;
  return engine_token_info(*context_, {clock::Blockchain::Ethereum, descriptor}, file);
}

Result<std::optional<clock::TokenInfo>, ChainedError> LibraryDataSource::query_placed_token_info(
    const clock::TokenDescriptor& descriptor, std::string& place) const {
  const TokenInfoDataSet::Args args{clock::Blockchain::Ethereum, descriptor};
  std::string file;
  DVA_TRY(std::optional<clock::TokenInfo> row, engine_token_info(*context_, args, file));
  if (row) place = answer_place(TokenInfoDataSet::kCallName, args.text(), file);
  return row;
}

Result<std::optional<clock::ExchangeRateRows>, ChainedError> LibraryDataSource::query_uniswap_v3_pool_exchange_rate(
    const Address& contract, const clock::BlockNumberOrTimestamp& begin,
    const std::optional<clock::BlockNumberOrTimestamp>& end, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset) const {
  return cached_pool_exchange_rate(*context_, ExchangeRateArgs{Asset{contract}, begin, end, limit, offset});
}

Result<std::vector<clock::TokenPairPool>, ChainedError> LibraryDataSource::query_uniswap_v3_token_pair_pools(
    const clock::TokenDescriptor& token0, const std::optional<clock::TokenDescriptor>& token1) const {
  return engine_token_pair_pools(*context_, token0, token1);
}

Result<std::optional<clock::PoolStaticInfo>, ChainedError> LibraryDataSource::query_uniswap_v3_pool_info(
    const Address& contract) const {
  return engine_pool_static_info(*context_, contract);
}

Result<std::optional<uv3::UniswapV3PoolInfo>, ChainedError> LibraryDataSource::query_pool_info(
    const Address& pool, const uv3::PoolInfoReader& read) const {
  DVA_TRY(uv3::UniswapV3PoolInfo info, engine_pool_info_of_loader(*context_, pool, read));
  return std::optional<uv3::UniswapV3PoolInfo>(std::move(info));
}

Result<std::optional<uv3::PoolSlot0>, ChainedError> LibraryDataSource::query_slot0_at(
    const Address& pool, const clock::BlockNumberOrTimestamp& at, const uv3::Slot0Reader& read) const {
  return pool_factory_slot0_at(*context_, pool, at, read);
}

Result<std::vector<uv3::LiquidityPositionRow>, ChainedError> LibraryDataSource::query_positions_at(
    const Address& pool, const clock::BlockNumberOrTimestamp& at, const uv3::PositionRowsReader& read) const {
  return pool_factory_positions_at(*context_, pool, at, read);
}

Result<std::vector<uv3::PoolCallRow>, ChainedError> LibraryDataSource::query_pool_calls(const Address& pool,
                                                                                       std::uint64_t start,
                                                                                       std::uint64_t end) const {
  return engine_pool_call_replay(*context_, pool, start, end);
}

Result<clock::DataSourceHandle, ChainedError> make_library_data_source() {
  DVA_TRY(DataProviderContextHandle context, data_provider_context());
  return clock::DataSourceHandle(std::make_shared<LibraryDataSource>(std::move(context)));
}

void install_library_data_source() { clock::install_data_source_factory(&make_library_data_source); }

}  // namespace dva::vediduzo
