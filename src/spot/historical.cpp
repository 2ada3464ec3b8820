/*
 * Prices one token pair block by block from recorded rates. Construction settles the pool and sets
 * up a chunked cache; update() then takes from that cache what has arrived for a block and merges
 * it into a sorted table, and rate_at() searches that table without fetching anything. A lookup
 * made before the matching update() therefore works with the entries already held, and fails when
 * there are none. The cache gets its data through the fetch at the end, which turns a half-open
 * block range into one call on the data source.
 */
#include "spot/historical.hpp"

#include <algorithm>
#include <cstring>

#include "clock/runtime.hpp"
#include "spot/discovery.hpp"
#include "spot/error.hpp"

namespace dva::spot {

namespace {

using clock::DataAccessError;

bool block_less(const RateEntry& a, const RateEntry& b) { return std::get<0>(a) < std::get<0>(b); }
bool same_block(const RateEntry& a, const RateEntry& b) { return std::get<0>(a) == std::get<0>(b); }

// The stable sort puts entries of one block side by side in their incoming order, and unique then
// keeps the first of each run, so the entry placed earlier wins. Blocks 7 (rate a), 5 (rate b), 7
// (rate c) end as 5 (b), 7 (a).
void sort_and_dedup(std::vector<RateEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), block_less);
  entries.erase(std::unique(entries.begin(), entries.end(), same_block), entries.end());
}

// Compares the representation, not the value: a NaN equals a NaN with the same bits, while 0.0 and
// -0.0 differ.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

}  // namespace

ExchangeRates ExchangeRates::from_rows(const clock::ExchangeRateRows& rows) {
  ExchangeRates r;
  r.entries.reserve(rows.size());
  for (const auto& row : rows) r.entries.emplace_back(row.block_number, row.timestamp, row.exchange_rate);
  sort_and_dedup(r.entries);
  return r;
}

void ExchangeRates::extend(ExchangeRates fetched) {
  // Also guards the front() call below, which needs at least one entry.
  if (fetched.entries.empty()) return;
  // A fetch that starts past the held entries needs no sort.
  const bool in_order = entries.empty() || std::get<0>(entries.back()) < std::get<0>(fetched.entries.front());
  // The held entries must stay ahead of the fetched ones, because position decides which survives.
  // With 10, 20 held and 20, 30 fetched, the test 20 < 20 fails, the table is sorted, and the held
  // 20 is the one kept.
  entries.insert(entries.end(), std::make_move_iterator(fetched.entries.begin()),
                 std::make_move_iterator(fetched.entries.end()));
  // in_order looks only at the seam, so is_sorted covers disorder inside either part. Equal
  // neighbours still count as sorted, which is why the other branch removes repeats too.
  if (!in_order || !std::is_sorted(entries.begin(), entries.end(), block_less)) sort_and_dedup(entries);
  else entries.erase(std::unique(entries.begin(), entries.end(), same_block), entries.end());
}

bool operator==(const ExchangeRates& a, const ExchangeRates& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const auto& x = a.entries[i];
    const auto& y = b.entries[i];
    if (std::get<0>(x) != std::get<0>(y) || std::get<1>(x) != std::get<1>(y) ||
        !same_bits(std::get<2>(x).value, std::get<2>(y).value))
      return false;
  }
  return true;
}

HistoricalSpotOracle HistoricalSpotOracle::with_pool(const clock::SimulationTime& time, HistoricalPoolInfo info,
                                                     clock::DataSourceHandle source, engine::StateRuntime runtime) {
  auto fetcher = std::make_shared<const clock::HistoricalFetcher>(clock::HistoricalFetcher{std::move(source), info.pool_address});
  const std::uint64_t start = time.start_block.value;
  // The block numbers are unsigned, so 0 - 1 would wrap to the largest value. A start of 1000
  // gives 999.
  const std::uint64_t first = start == 0 ? 0 : start - 1;
  HistoricalSpotOracle o;
  // Reads runtime.handle, so it has to come before the runtime is moved into the oracle below.
  o.cache = RateCache::create(std::move(fetcher), kRateChunkBlocks, kRateLookAheadBlocks, false, first, time,
                              runtime.handle);
  o.info = std::move(info);
  o.runtime = std::move(runtime);
  return o;
}

Result<HistoricalSpotOracle, DataAccessError> HistoricalSpotOracle::create(const clock::SimulationTime& time,
                                                                           const TokenSymbolPair& pair) {
  auto runtime = engine::StateRuntime::instance();
  if (!runtime) return err(DataAccessError(DataAccessError::Generic{std::move(runtime).error()}));
  auto source = clock::data_source_instance();
  if (!source) return err(DataAccessError(DataAccessError::Generic{std::move(source).error()}));
  // This call blocks, so create() shares its precondition of not running inside a runtime task.
  DVA_TRY(HistoricalPoolInfo info, fetch_historical_pool_info(pair));
  return with_pool(time, std::move(info), std::move(source).value(), std::move(runtime).value());
}

Result<void, DataAccessError> HistoricalSpotOracle::update(const clock::SimulationTime& time, std::uint64_t block) {
  // An oracle that holds no runtime handle takes the process-wide runtime on its first update and
  // keeps it for later ones.
  if (!runtime.handle) {
    auto rt = engine::StateRuntime::instance();
    if (!rt) return err(DataAccessError(DataAccessError::Generic{std::move(rt).error()}));
    runtime = std::move(rt).value();
  }
  DVA_TRY(std::optional<ExchangeRates> arrived, cache.fetch_up_to(time, block, runtime.handle));
  if (arrived) rates.extend(std::move(*arrived));
  return {};
}

bool HistoricalSpotOracle::try_rate_at(std::uint64_t block, double& out) const noexcept {
  const std::vector<RateEntry>& e = rates.entries;
  if (e.empty()) return false;
  // The last entry whose block is at or below `block` (the exact one when
  // there is one), or the first entry when every block lies above it. Each
  // halving is a conditional move, not a branch: the blocks asked for jump
  // around the table as often as they walk it, and a mispredicted jump per
  // halving would cost more than the reads.
  const RateEntry* low = e.data();
  std::size_t len = e.size();
  // The answer stays within the len entries from low, which relies on the blocks being ascending.
  // For blocks 10, 20, 30 and a query of 25, low moves to 20 with len 2, then 30 is too high and
  // len becomes 1, so 20 answers. A query of 5 never moves low and gets the entry at 10.
  while (len > 1) {
    const std::size_t half = len / 2;
    low = std::get<0>(low[half]) <= block ? low + half : low;
    len -= half;
  }
  out = std::get<2>(*low).value;
  return true;
}

Result<double, DataAccessError> HistoricalSpotOracle::rate_at(std::uint64_t block) const {
  double out = 0.0;
  if (!try_rate_at(block, out)) return err(SpotOracleError::no_data_source(info.tokens).into_data_error());
  return out;
}

bool operator==(const HistoricalSpotOracle& a, const HistoricalSpotOracle& b) {
  const auto& x = a.cache;
  const auto& y = b.cache;
  // Either both fetchers are absent or both are present with the same pool address. The first half
  // ensures y.gen can be dereferenced whenever x.gen is set; the data source itself isn't
  // compared.
  const bool gens = (x.gen == nullptr) == (y.gen == nullptr) && (!x.gen || x.gen->pool_address == y.gen->pool_address);
  return x.ignore_past == y.ignore_past && x.chunk_size == y.chunk_size && x.max_cache == y.max_cache &&
         x.cached_up_to == y.cached_up_to && gens && a.rates == b.rates && a.info == b.info;
}

}  // namespace dva::spot

using dva::clock::DataAccessError;

dva::Result<dva::spot::ExchangeRates, DataAccessError> dva::engine::CacheFetch<dva::clock::HistoricalFetcher>::fetch(
    const clock::HistoricalFetcher& gen, std::uint64_t from, std::uint64_t to) {
  // The data call takes an inclusive end, so [200, 300) asks for blocks 200 to 299.
  const std::uint64_t last = to == 0 ? 0 : to - 1;
  if (!gen.data_source)
    return err(DataAccessError(DataAccessError::Generic{ChainedError(std::string(clock::kDataSourceUnavailable))}));
  DVA_TRY(const std::optional<clock::ExchangeRateRows> rows,
          gen.data_source->uniswap_v3_pool_exchange_rate(gen.pool_address, clock::BlockNumberOrTimestamp::block(from),
                                                         clock::BlockNumberOrTimestamp::block(last), std::nullopt,
                                                         std::nullopt));
  // An absent series is an error, whereas a series that is present but has no rows passes through
  // as an empty table.
  if (!rows)
    return err(DataAccessError(
        DataAccessError::Vediduzo{ChainedError("no pool for " + spot::asset_debug(gen.pool_address))}));
  return spot::ExchangeRates::from_rows(*rows);
}
