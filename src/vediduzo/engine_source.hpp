// The data library as the engine's data source: each engine call is the
// data set's cached call on the process's data-provider context (the file
// named by VEDIDUZO_CONFIG), under the same call name and argument text as
// the Python methods, so engine and Python share cache files. The clock's
// block table, the spot oracle's pools and rates, the wallets' token
// metadata and the pool factory's pool data (one object serves both the
// clock's and the pool factory's interface) all come through here once the
// factory is installed.
#pragma once

#include "clock/data_source.hpp"
#include "uniswap_v3/pool_data_source.hpp"
#include "vediduzo/cache/context.hpp"

namespace dva::vediduzo {

class LibraryDataSource final : public clock::DataSource, public uv3::PoolDataSource {
 public:
  // The context's calls as the engine makes them: each failure names its call.
  explicit LibraryDataSource(const DataProviderContextHandle& context);

 protected:
  // blocks_from_interval(blockchain = Ethereum, begin = Some(...), end = ..., limit = None, offset = None)
  Result<std::vector<clock::BlockInfo>, ChainedError> query_blocks_from_interval(
      const clock::BlockNumberOrTimestamp& begin,
      const std::optional<clock::BlockNumberOrTimestamp>& end) const override;
  // token_info(blockchain = Ethereum, descriptor = ...)
  Result<std::optional<clock::TokenInfo>, ChainedError> query_token_info(
      const clock::TokenDescriptor& descriptor) const override;
  // The same call; its place is the cache file read, or the call's text.
  Result<std::optional<clock::TokenInfo>, ChainedError> query_placed_token_info(const clock::TokenDescriptor& descriptor,
                                                                                std::string& place) const override;
  Result<std::optional<clock::ExchangeRateRows>, ChainedError> query_uniswap_v3_pool_exchange_rate(
      const Address& contract, const clock::BlockNumberOrTimestamp& begin,
      const std::optional<clock::BlockNumberOrTimestamp>& end, std::optional<std::uint32_t> limit,
      std::optional<std::uint32_t> offset) const override;
  Result<std::vector<clock::TokenPairPool>, ChainedError> query_uniswap_v3_token_pair_pools(
      const clock::TokenDescriptor& token0, const std::optional<clock::TokenDescriptor>& token1) const override;
  Result<std::optional<clock::PoolStaticInfo>, ChainedError> query_uniswap_v3_pool_info(
      const Address& contract) const override;
  // engine_pool_info_of_loader: no pool is the loaders' PoolNotFound, said of
  // the call or file that answered it.
  Result<std::optional<uv3::UniswapV3PoolInfo>, ChainedError> query_pool_info(
      const Address& pool, const uv3::PoolInfoReader& read) const override;
  Result<std::optional<uv3::PoolSlot0>, ChainedError> query_slot0_at(const Address& pool,
                                                                     const clock::BlockNumberOrTimestamp& at,
                                                                     const uv3::Slot0Reader& read) const override;
  Result<std::vector<uv3::LiquidityPositionRow>, ChainedError> query_positions_at(
      const Address& pool, const clock::BlockNumberOrTimestamp& at, const uv3::PositionRowsReader& read) const override;
  // engine_pool_call_replay: the data set's rows read straight into the
  // replay's, each row's arguments as one JSON object.
  Result<std::vector<uv3::PoolCallRow>, ChainedError> query_pool_calls(const Address& pool, std::uint64_t start,
                                                                      std::uint64_t end) const override;

 private:
  DataProviderContextHandle context_;
};

// Makes the source over the process's context; the context's failure (its
// display text) is the factory's.
Result<clock::DataSourceHandle, ChainedError> make_library_data_source();

// Installs make_library_data_source as the engine's data-source factory (and
// with it the wallets' token lookups). The Python module does this when it is
// imported; C++ programs call it before their first engine run.
void install_library_data_source();

}  // namespace dva::vediduzo
