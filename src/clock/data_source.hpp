// DataSource: how the engine reaches the data library. The library
// implements it (each call one cached data-library call, its arguments passed
// as data, never spliced into a query text) and installs a factory for it when
// it is loaded; tests fill one from memory. One process-wide source is made
// from that factory on first use and shared read-only by every holder.
//
// Calls may run on any thread of the runtime; implementations are safe to
// call from several threads at once. Every failure inside the library comes
// back as DataAccessError::Generic holding the library's error (its display
// shows the library's top message only).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/data_types.hpp"
#include "clock/errors.hpp"

namespace dva::clock {

inline constexpr std::string_view kDataSourceUnavailable = "Vediduzo client is unavailable";

using ExchangeRateRows = std::vector<UniswapV3PoolExchangeRateRowData>;

class DataSource {
 public:
  virtual ~DataSource();

  // The blocks whose number or time lies in [begin, end] (end absent: no
  // upper bound) on Ethereum, in the order the data set gives them, with no
  // limit and no offset.
  Result<std::vector<BlockInfo>, DataAccessError> blocks_from_interval(
      const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end) const;
  // One token on Ethereum; absent when the data set holds no such token.
  Result<std::optional<TokenInfo>, DataAccessError> token_info(const TokenDescriptor& descriptor) const;
  // The same, setting `place` for an answer to where it was read from, as
  // messages name it: "cache file '<path>'", or the call's text when no file
  // gave it; a source that cannot say leaves it empty.
  Result<std::optional<TokenInfo>, DataAccessError> token_info(const TokenDescriptor& descriptor,
                                                               std::string& place) const;
  // A pool's exchange-rate series over [begin, end]; absent when the data set
  // has no series for the pool.
  Result<std::optional<ExchangeRateRows>, DataAccessError> uniswap_v3_pool_exchange_rate(
      const Address& contract, const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
      std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) const;
  // The pools holding token0 and token1 (or only token0) in either order, in
  // the data set's order.
  Result<std::vector<TokenPairPool>, DataAccessError> uniswap_v3_token_pair_pools(
      const TokenDescriptor& token0, const std::optional<TokenDescriptor>& token1) const;
  // A pool's static information; absent when the data set knows no such pool.
  Result<std::optional<PoolStaticInfo>, DataAccessError> uniswap_v3_pool_info(const Address& contract) const;

 protected:
  // The library's answers, its failures as its own error values.
  virtual Result<std::vector<BlockInfo>, ChainedError> query_blocks_from_interval(
      const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end) const = 0;
  virtual Result<std::optional<TokenInfo>, ChainedError> query_token_info(const TokenDescriptor& descriptor) const = 0;
  virtual Result<std::optional<TokenInfo>, ChainedError> query_placed_token_info(const TokenDescriptor& descriptor,
                                                                                 std::string& place) const {
    (void)place;
    return query_token_info(descriptor);
  }
  virtual Result<std::optional<ExchangeRateRows>, ChainedError> query_uniswap_v3_pool_exchange_rate(
      const Address& contract, const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
      std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) const = 0;
  virtual Result<std::vector<TokenPairPool>, ChainedError> query_uniswap_v3_token_pair_pools(
      const TokenDescriptor& token0, const std::optional<TokenDescriptor>& token1) const = 0;
  virtual Result<std::optional<PoolStaticInfo>, ChainedError> query_uniswap_v3_pool_info(
      const Address& contract) const = 0;
};

// A shared, read-only handle on a data source; copies share one source.
using DataSourceHandle = std::shared_ptr<const DataSource>;
// Makes the source, or fails with the reason (for the data library: its
// configuration named by VEDIDUZO_CONFIG cannot be read, or the like).
using DataSourceFactory = std::function<Result<DataSourceHandle, ChainedError>()>;

// A one-time slot for a data source: the first get() after a factory is
// installed runs it, callers that come meanwhile wait, and the source or the
// failure is kept for the slot's life. With no factory installed, get() fails
// at once with "Vediduzo client is unavailable" and the slot stays unmade.
class DataSourceSlot {
 public:
  void install(DataSourceFactory factory);
  Result<DataSourceHandle, ChainedError> get();

 private:
  std::mutex mutex_;
  std::condition_variable made_;
  DataSourceFactory factory_;
  bool making_ = false;
  std::optional<Result<DataSourceHandle, ChainedError>> value_;
};

// The process-wide slot, and a new handle on its source or the kept failure.
DataSourceSlot& process_data_source_slot();
Result<DataSourceHandle, ChainedError> data_source_instance();
// Installs the process-wide factory (the data library does this when it is
// loaded), and with it the wallets' token-information source over the
// process-wide source, so that wallets and engine share one path.
void install_data_source_factory(DataSourceFactory factory);

}  // namespace dva::clock
