// An in-memory data source for tests: it answers from rows set beforehand,
// answers "absent" where it holds nothing, fails every call when told to, and
// records each call it gets. Each call may be made to wait first (to see a
// background fetch awaited) or to throw (a task that fails to complete).
// Safe to call from several threads.
#pragma once

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clock/data_source.hpp"

namespace dva::test_support {

class MemoryDataSource : public clock::DataSource {
 public:
  // Blocks answered by blocks_from_interval, in this order; by default only
  // those whose number (or time) lies within the bounds asked for.
  std::vector<clock::BlockInfo> blocks;
  bool filter_blocks = true;
  // Tokens by their descriptor's display text; others are absent.
  std::map<std::string, clock::TokenInfo> tokens;
  // Exchange-rate series by pool; other pools have no series.
  std::map<Address, clock::ExchangeRateRows> exchange_rates;
  // Pools of a token pair by "<token0>|<token1>" (display texts, "None" for
  // an absent token1); other pairs have none.
  std::map<std::string, std::vector<clock::TokenPairPool>> token_pair_pools;
  // Pool information by pool; other pools are absent.
  std::map<Address, clock::PoolStaticInfo> pool_infos;
  // When set, every call fails with it.
  std::optional<ChainedError> failure;
  // When set, every call throws a runtime error with this text.
  std::optional<std::string> throw_text;
  // How long each call waits before it answers.
  std::chrono::milliseconds delay{0};

  // The calls so far, as "name(argument, ...)" with the arguments' display
  // texts and "None" for an absent one.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 protected:
  Result<std::vector<clock::BlockInfo>, ChainedError> query_blocks_from_interval(
      const clock::BlockNumberOrTimestamp& begin, const std::optional<clock::BlockNumberOrTimestamp>& end) const override {
    record_call("blocks_from_interval(" + begin.display() + ", " + optional_text(end) + ")");
    if (failure) return err(*failure);
    std::vector<clock::BlockInfo> out;
    for (const clock::BlockInfo& b : blocks)
      if (!filter_blocks || (!before(b, begin) && (!end || !after(b, *end)))) out.push_back(b);
    return out;
  }

  Result<std::optional<clock::TokenInfo>, ChainedError> query_token_info(
      const clock::TokenDescriptor& descriptor) const override {
    record_call("token_info(" + descriptor.display() + ")");
    if (failure) return err(*failure);
    const auto it = tokens.find(descriptor.display());
    if (it == tokens.end()) return std::optional<clock::TokenInfo>();
    return std::optional<clock::TokenInfo>(it->second);
  }

  Result<std::optional<clock::ExchangeRateRows>, ChainedError> query_uniswap_v3_pool_exchange_rate(
      const Address& contract, const clock::BlockNumberOrTimestamp& begin,
      const std::optional<clock::BlockNumberOrTimestamp>& end, std::optional<std::uint32_t> limit,
      std::optional<std::uint32_t> offset) const override {
    record_call("uniswap_v3_pool_exchange_rate(" + contract.lower_text() + ", " + begin.display() + ", " +
           optional_text(end) + ", " + (limit ? std::to_string(*limit) : "None") + ", " +
           (offset ? std::to_string(*offset) : "None") + ")");
    if (failure) return err(*failure);
    const auto it = exchange_rates.find(contract);
    if (it == exchange_rates.end()) return std::optional<clock::ExchangeRateRows>();
    return std::optional<clock::ExchangeRateRows>(it->second);
  }

  Result<std::vector<clock::TokenPairPool>, ChainedError> query_uniswap_v3_token_pair_pools(
      const clock::TokenDescriptor& token0, const std::optional<clock::TokenDescriptor>& token1) const override {
    const std::string key = token0.display() + "|" + (token1 ? token1->display() : std::string("None"));
    record_call("uniswap_v3_token_pair_pools(" + token0.display() + ", " +
                (token1 ? token1->display() : std::string("None")) + ")");
    if (failure) return err(*failure);
    const auto it = token_pair_pools.find(key);
    if (it == token_pair_pools.end()) return std::vector<clock::TokenPairPool>();
    return it->second;
  }

  Result<std::optional<clock::PoolStaticInfo>, ChainedError> query_uniswap_v3_pool_info(
      const Address& contract) const override {
    record_call("uniswap_v3_pool_info(" + contract.lower_text() + ")");
    if (failure) return err(*failure);
    const auto it = pool_infos.find(contract);
    if (it == pool_infos.end()) return std::optional<clock::PoolStaticInfo>();
    return std::optional<clock::PoolStaticInfo>(it->second);
  }

 protected:
  // Records the call, then waits or throws as told.
  void record_call(std::string call) const {
    record(std::move(call));
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (throw_text) throw std::runtime_error(*throw_text);
  }

 private:
  static std::string optional_text(const std::optional<clock::BlockNumberOrTimestamp>& b) {
    return b ? b->display() : "None";
  }
  static bool before(const clock::BlockInfo& b, const clock::BlockNumberOrTimestamp& bound) {
    if (const auto* n = bound.as_block()) return b.number < n->value;
    return b.timestamp < *bound.as_timestamp();
  }
  static bool after(const clock::BlockInfo& b, const clock::BlockNumberOrTimestamp& bound) {
    if (const auto* n = bound.as_block()) return b.number > n->value;
    return *bound.as_timestamp() < b.timestamp;
  }
  void record(std::string call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace dva::test_support
