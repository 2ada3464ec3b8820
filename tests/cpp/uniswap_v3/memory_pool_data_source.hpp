// An in-memory data-library client for the pool factory's tests: the clock's
// in-memory source (blocks, tokens, ...) that also answers the pool calls
// from rows set beforehand, in one call log, as the data library's one
// object serves both interfaces.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_data_source.hpp"
#include "uniswap_v3/pool_data_source.hpp"

namespace dva::uv3::test {

class MemoryPoolDataSource final : public test_support::MemoryDataSource, public PoolDataSource {
 public:
  // Rows by pool; a pool without rows has no information, no slot0 and no
  // positions.
  std::map<Address, UniswapV3PoolInfo> pool_infos_by_pool;
  std::map<Address, PoolSlot0> slot0s;
  std::map<Address, std::vector<LiquidityPositionRow>> positions;
  // Recorded calls by pool, in the order the data set delivers them.
  std::map<Address, std::vector<PoolCallRow>> pool_call_rows;
  // False: the pool calls answer every row of the pool, whatever the range
  // asked (a source that does not keep to it).
  std::atomic<bool> pool_calls_keep_to_range = true;
  // When set, only the named pool call fails with it ("pool_info",
  // "slot0_at", "positions_at" or "pool_calls").
  std::map<std::string, ChainedError> pool_call_failures;
  // The named pool calls throw a runtime error "worker lost".
  std::set<std::string> throwing_calls;

  // Runs `hook` before every pool-call range is answered, on the asking
  // thread (a test may hold a load there until it releases it); nullptr
  // removes it. A load already inside the old hook keeps its own copy.
  void set_before_pool_calls(std::function<void(std::uint64_t start, std::uint64_t end)> hook) {
    std::lock_guard<std::mutex> lock(hook_mutex_);
    before_pool_calls_ = std::move(hook);
  }

 protected:
  // Keeping nothing, the source runs no reader: the loader and the factory
  // read what it gives.
  Result<std::optional<UniswapV3PoolInfo>, ChainedError> query_pool_info(const Address& pool,
                                                                        const PoolInfoReader&) const override {
    record_call("pool_info(" + pool.lower_text() + ")");
    if (auto f = failure_of("pool_info")) return err(*f);
    const auto it = pool_infos_by_pool.find(pool);
    if (it == pool_infos_by_pool.end()) return std::optional<UniswapV3PoolInfo>();
    return std::optional<UniswapV3PoolInfo>(it->second);
  }
  Result<std::optional<PoolSlot0>, ChainedError> query_slot0_at(const Address& pool,
                                                                const clock::BlockNumberOrTimestamp& at,
                                                                const Slot0Reader&) const override {
    record_call("slot0_at(" + pool.lower_text() + ", " + at.display() + ")");
    if (auto f = failure_of("slot0_at")) return err(*f);
    const auto it = slot0s.find(pool);
    if (it == slot0s.end()) return std::optional<PoolSlot0>();
    return std::optional<PoolSlot0>(it->second);
  }
  Result<std::vector<LiquidityPositionRow>, ChainedError> query_positions_at(
      const Address& pool, const clock::BlockNumberOrTimestamp& at, const PositionRowsReader&) const override {
    record_call("positions_at(" + pool.lower_text() + ", " + at.display() + ")");
    if (auto f = failure_of("positions_at")) return err(*f);
    const auto it = positions.find(pool);
    if (it == positions.end()) return std::vector<LiquidityPositionRow>();
    return it->second;
  }
  // Recorded as the blocks [start, end) asked.
  Result<std::vector<PoolCallRow>, ChainedError> query_pool_calls(const Address& pool, std::uint64_t start,
                                                                  std::uint64_t end) const override {
    record_call("pool_calls(" + pool.lower_text() + ", " + std::to_string(start) + ", " + std::to_string(end) + ")");
    std::function<void(std::uint64_t, std::uint64_t)> hook;
    {
      std::lock_guard<std::mutex> lock(hook_mutex_);
      hook = before_pool_calls_;
    }
    if (hook) hook(start, end);
    if (auto f = failure_of("pool_calls")) return err(*f);
    std::vector<PoolCallRow> out;
    const auto it = pool_call_rows.find(pool);
    if (it == pool_call_rows.end()) return out;
    for (const PoolCallRow& row : it->second) {
      if (!pool_calls_keep_to_range || (row.block_number >= start && row.block_number < end)) out.push_back(row);
    }
    return out;
  }

 private:
  mutable std::mutex hook_mutex_;
  std::function<void(std::uint64_t, std::uint64_t)> before_pool_calls_;

  std::optional<ChainedError> failure_of(const std::string& call) const {
    if (throwing_calls.count(call) != 0) throw std::runtime_error("worker lost");
    if (failure) return *failure;
    const auto it = pool_call_failures.find(call);
    if (it == pool_call_failures.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace dva::uv3::test

namespace dva::uv3::test {

// The source every process-wide lookup of this program gets (a generator
// read back from its stored form attaches it).
inline std::shared_ptr<MemoryPoolDataSource> process_pool_source() {
  static const std::shared_ptr<MemoryPoolDataSource> source = [] {
    auto s = std::make_shared<MemoryPoolDataSource>();
    clock::install_data_source_factory(
        [s]() -> Result<clock::DataSourceHandle, ChainedError> { return clock::DataSourceHandle(s); });
    return s;
  }();
  return source;
}

}  // namespace dva::uv3::test
