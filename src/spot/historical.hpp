// The historical oracle: one pair priced at every block by the recorded
// exchange rate of the pair's pool (found by discovery), fetched ahead of the
// run in chunks of 100,000 blocks, up to 1,000,000 blocks ahead, through the
// engine's data cache. Rates are quoted in the pool's own token order; the
// spot oracle derives the other direction.
//
// ExchangeRates only grows: entries ascending by block, one per block, the
// entry held first kept when a block comes again.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/errors.hpp"
#include "clock/historical_fetcher.hpp"
#include "clock/simulation_time.hpp"
#include "engine/cache.hpp"
#include "engine/shared_state.hpp"
#include "spot/pool_info.hpp"

namespace dva::spot {

inline constexpr std::uint64_t kRateChunkBlocks = 100'000;
inline constexpr std::uint64_t kRateLookAheadBlocks = 1'000'000;

// (block number, time, rate).
using RateEntry = std::tuple<std::uint64_t, UtcTime, StoredF64>;

struct ExchangeRates {
  std::vector<RateEntry> entries;

  // Rows sorted stably by block, the first row of each block kept.
  static ExchangeRates from_rows(const clock::ExchangeRateRows& rows);
  // Appends `fetched`, sorts stably by block and keeps the first entry of
  // each block (the one held before, whenever there was one).
  void extend(ExchangeRates fetched);

  friend bool operator==(const ExchangeRates& a, const ExchangeRates& b);
};

}  // namespace dva::spot

// The exchange-rate fetch of [from, to): the pool's series with begin = from
// and end = to - 1 (0 when to is 0) as block numbers. Failures: the call's
// Generic error; Vediduzo("no pool for Asset { address: 0x... }") when the
// data set has no series for the pool.
template <>
struct dva::engine::CacheFetch<dva::clock::HistoricalFetcher> {
  using Output = dva::spot::ExchangeRates;
  static Result<Output, clock::DataAccessError> fetch(const clock::HistoricalFetcher& gen, std::uint64_t from,
                                                      std::uint64_t to);
};

namespace dva::spot {

using RateCache = engine::Cache<clock::HistoricalFetcher>;

struct HistoricalSpotOracle {
  RateCache cache;
  ExchangeRates rates;
  HistoricalPoolInfo info;
  engine::StateRuntime runtime;

  // Takes the process-wide runtime and data source (their failures Generic
  // with their text), discovers the pair's pool (its error unchanged) and
  // starts the first fetch from the start block - 1 (0 stays 0).
  static Result<HistoricalSpotOracle, clock::DataAccessError> create(const clock::SimulationTime& time,
                                                                     const TokenSymbolPair& pair);
  // As create, with the pool already known and the source given.
  static HistoricalSpotOracle with_pool(const clock::SimulationTime& time, HistoricalPoolInfo info,
                                        clock::DataSourceHandle source, engine::StateRuntime runtime);

  // Merges what the cache hands over for `block`; on an error the rates stay.
  Result<void, clock::DataAccessError> update(const clock::SimulationTime& time, std::uint64_t block);
  // The rate at the block or the nearest one below it (the first rate for a
  // block below them all); Spot(NoDataSourceForThisPair(info.tokens)) when
  // no rate has arrived.
  Result<double, clock::DataAccessError> rate_at(std::uint64_t block) const;
  // As rate_at, false instead of the error.
  bool try_rate_at(std::uint64_t block, double& out) const noexcept;

  // Settings, position, fetcher's pool, rates and info (not the runtime or a
  // fetch in flight).
  friend bool operator==(const HistoricalSpotOracle& a, const HistoricalSpotOracle& b);
};

}  // namespace dva::spot
