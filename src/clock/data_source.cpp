/*
 * Connects callers to the data library's implementation. The public DataSource calls forward to
 * the virtual query functions and wrap their errors as DataAccessError, while DataSourceSlot runs
 * the installed factory once and hands out its result. Installing the process-wide factory also
 * gives the wallets an adapter that blocks on the runtime for each lookup.
 */
#include "clock/data_source.hpp"

#include "clock/runtime.hpp"
#include "wallet/token_metadata.hpp"

namespace dva::clock {

namespace {

DataAccessError generic(ChainedError e) { return DataAccessError(DataAccessError::Generic{std::move(e)}); }

// The wallets' token lookups, answered by the process-wide source on the
// process-wide runtime.
class DataSourceTokenInfo final : public wallet::TokenInfoSource {
 public:
  // Only checks that the runtime can be had; its error is passed on and the handle dropped.
  Result<void, ChainedError> runtime() override {
    DVA_TRY(RuntimeHandle rt, runtime_instance());
    (void)rt;
    return {};
  }
  Result<std::optional<wallet::TokenInfoRow>, ChainedError> token_info(std::string_view symbol) override {
    DVA_TRY(RuntimeHandle rt, runtime_instance());
    // Comes after the runtime, so a runtime failure is reported first and leaves the source
    // unmade.
    DVA_TRY(DataSourceHandle source, data_source_instance());
    std::string place;
    // The lambda borrows the locals by reference, and place is filled during the call, so it may
    // be read only once block_on has returned.
    auto answer =
        rt->block_on([&] { return source->token_info(TokenDescriptor::symbol(std::string(symbol)), place); });
    if (!answer) return err(std::move(answer).error().into_error());
    const std::optional<TokenInfo>& info = answer.value();
    if (!info) return std::optional<wallet::TokenInfoRow>();
    return std::optional<wallet::TokenInfoRow>(wallet::TokenInfoRow{info->symbol, info->decimals, std::move(place), info->address});
  }
};

}  // namespace

DataSource::~DataSource() = default;

Result<std::vector<BlockInfo>, DataAccessError> DataSource::blocks_from_interval(
    const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end) const {
  return query_blocks_from_interval(begin, end).map_err(generic);
}

Result<std::optional<TokenInfo>, DataAccessError> DataSource::token_info(const TokenDescriptor& descriptor) const {
  return query_token_info(descriptor).map_err(generic);
}

Result<std::optional<TokenInfo>, DataAccessError> DataSource::token_info(const TokenDescriptor& descriptor,
                                                                         std::string& place) const {
  // The default query never touches place, so pass an empty string if a leftover value would
  // mislead.
  return query_placed_token_info(descriptor, place).map_err(generic);
}

Result<std::optional<ExchangeRateRows>, DataAccessError> DataSource::uniswap_v3_pool_exchange_rate(
    const Address& contract, const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) const {
  return query_uniswap_v3_pool_exchange_rate(contract, begin, end, limit, offset).map_err(generic);
}

Result<std::vector<TokenPairPool>, DataAccessError> DataSource::uniswap_v3_token_pair_pools(
    const TokenDescriptor& token0, const std::optional<TokenDescriptor>& token1) const {
  return query_uniswap_v3_token_pair_pools(token0, token1).map_err(generic);
}

Result<std::optional<PoolStaticInfo>, DataAccessError> DataSource::uniswap_v3_pool_info(const Address& contract) const {
  return query_uniswap_v3_pool_info(contract).map_err(generic);
}

// Once get() has stored a result, a new factory changes nothing, because value_ is checked first.
void DataSourceSlot::install(DataSourceFactory factory) {
  std::lock_guard<std::mutex> lock(mutex_);
  factory_ = std::move(factory);
}

Result<DataSourceHandle, ChainedError> DataSourceSlot::get() {
  std::unique_lock<std::mutex> lock(mutex_);
  made_.wait(lock, [&] { return !making_; });
  if (value_) return *value_;
  if (!factory_) return err(ChainedError(std::string(kDataSourceUnavailable)));
  making_ = true;
  // Copied under the lock, since install() may replace factory_ while the factory runs unlocked.
  // The factory must not call get() on this slot: it would wait for making_ to clear, which
  // happens only after it returns.
  const DataSourceFactory factory = factory_;
  lock.unlock();
  Result<DataSourceHandle, ChainedError> made = err(ChainedError(std::string(kDataSourceUnavailable)));
  try {
    made = factory();
    // A null handle counts as failure, so a successful result can be dereferenced.
    if (made && made.value() == nullptr) made = err(ChainedError(std::string(kDataSourceUnavailable)));
  } catch (...) {
    // An escaping exception would leave making_ set and every waiter blocked, so it becomes a
    // stored error instead.
    made = err(ChainedError(detail::current_exception_text()));
  }
  lock.lock();
  // The result is stored before making_ clears, both under the lock, so woken callers find it and
  // don't run the factory again.
  value_.emplace(std::move(made));
  making_ = false;
  made_.notify_all();
  return *value_;
}

DataSourceSlot& process_data_source_slot() {
  // Never destroyed: handles may outlive static destruction.
  static DataSourceSlot* const slot = new DataSourceSlot();
  return *slot;
}

Result<DataSourceHandle, ChainedError> data_source_instance() { return process_data_source_slot().get(); }

void install_data_source_factory(DataSourceFactory factory) {
  process_data_source_slot().install(std::move(factory));
  wallet::set_token_info_source(std::make_shared<DataSourceTokenInfo>());
}

}  // namespace dva::clock
