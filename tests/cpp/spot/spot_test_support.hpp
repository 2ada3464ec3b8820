// Shared pieces of the spot tests: the simulated 12-second clock, symbols and
// pairs from text, pools for the in-memory data source, and the process-wide
// data source of this test program (an in-memory one, installed on first use).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "clock/data_source.hpp"
#include "clock/simulation_time.hpp"
#include "memory_data_source.hpp"

namespace dva::spot::test {

inline TokenSymbol sym(std::string_view s) { return TokenSymbol::literal(s); }
inline TokenSymbolPair pair(std::string_view base, std::string_view quote) { return TokenSymbolPair{sym(base), sym(quote)}; }

inline clock::SimulationTime simulated(std::uint64_t start, std::optional<std::uint64_t> stop = std::nullopt) {
  clock::SimulationTime t;
  t.start_block = clock::BlockNumber(start);
  if (stop) t.stop_block = clock::BlockNumber(*stop);
  return t;
}

// Unix seconds of a block of the 12-second chain.
inline std::int64_t block_time(std::uint64_t block) {
  return clock::SimulationBlockProvider::kGenesisUnixSeconds + 12 * static_cast<std::int64_t>(block);
}

inline Address address(std::uint8_t last) {
  Address20 bytes{};
  bytes[19] = last;
  return Address(bytes);
}

inline clock::TokenPairPool pool(std::uint8_t id, std::optional<std::string> token0, std::optional<std::string> token1,
                                 double tvl) {
  return clock::TokenPairPool{address(id), address(200), address(201), std::move(token0), std::move(token1), tvl};
}

// The source every process-wide lookup of this program gets.
inline std::shared_ptr<test_support::MemoryDataSource> process_source() {
  static const std::shared_ptr<test_support::MemoryDataSource> source = [] {
    auto s = std::make_shared<test_support::MemoryDataSource>();
    clock::install_data_source_factory(
        [s]() -> Result<clock::DataSourceHandle, ChainedError> { return clock::DataSourceHandle(s); });
    return s;
  }();
  return source;
}

// A pool for the pair (token order as given) in the process-wide source, with
// fee tier 0.3 and the pool id as its address.
inline void add_process_pool(std::string_view token0, std::string_view token1, std::uint8_t id) {
  auto s = process_source();
  const std::string key = std::string(token0) + "|" + std::string(token1);
  s->token_pair_pools[key] = {pool(id, std::string(token0), std::string(token1), 100.0)};
  s->token_pair_pools[std::string(token1) + "|" + std::string(token0)] = s->token_pair_pools[key];
  s->pool_infos[address(id)] = clock::PoolStaticInfo{"0.3"};
}

}  // namespace dva::spot::test
