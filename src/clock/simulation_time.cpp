#include "clock/simulation_time.hpp"

#include <algorithm>
#include <climits>

#include "base/fault.hpp"

namespace dva::clock {

namespace {

std::int64_t saturate(__int128 v) noexcept {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// `base` moved on by 12 s per block, or InvalidTimeStamp with the Unix
// seconds it would have had (saturated).
Result<UtcTime, DataAccessError> plus_blocks(UtcTime base, std::uint64_t blocks) noexcept {
  const __int128 seconds = static_cast<__int128>(blocks) * SimulationBlockProvider::kBlockSeconds;
  if (seconds <= INT64_MAX) {
    auto moved = base.plus_seconds(static_cast<std::int64_t>(seconds));
    if (moved) return moved.value();
  }
  return err(DataAccessError(DataAccessError::InvalidTimeStamp{saturate(base.unix_seconds() + seconds)}));
}

// Whole 12-second blocks in the span from `from` to `to` (not negative).
std::uint64_t whole_blocks_between(UtcTime from, UtcTime to) noexcept {
  const std::int64_t millis = to.since(from).whole_millis();
  return millis <= 0 ? 0 : static_cast<std::uint64_t>(millis / SimulationBlockProvider::kBlockMillis);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}


}  // namespace

// ---- the synthetic chain --------------------------------------------------------

UtcTime SimulationBlockProvider::genesis() noexcept {
  static const UtcTime g = UtcTime::from_unix(kGenesisUnixSeconds).value();
  return g;
}

Result<UtcTime, DataAccessError> SimulationBlockProvider::time_of_block(std::uint64_t block) noexcept {
  return plus_blocks(genesis(), block);
}

std::uint64_t SimulationBlockProvider::block_at_time(UtcTime t) noexcept {
  if (t.unix_seconds() < kGenesisUnixSeconds) return 0;
  return whole_blocks_between(genesis(), t);
}

// ---- the cached chain -------------------------------------------------------------

namespace {

// The offset of t from `first` in nanoseconds, if it fits.
std::optional<std::int64_t> nanos_since(UtcTime first, UtcTime t) noexcept {
  std::int64_t out = 0;
  if (!t.since(first).to_nanos(out)) return std::nullopt;
  return out;
}

}  // namespace

BlockCache::BlockCache(std::vector<BlockRow> sorted_rows) {
  auto data = std::make_shared<Data>();
  data->rows = std::move(sorted_rows);
  const std::vector<BlockRow>& rows = data->rows;
  const std::size_t n = rows.size();
  const std::optional<std::int64_t> span = n < 2 ? std::nullopt : nanos_since(rows.front().second, rows.back().second);
  if (span && *span > 0 && n < UINT32_MAX) {
    // Row i lies in slice floor(offset_i * n / span); guide[k] counts the
    // rows of the slices below k.
    data->span_nanos = *span;
    data->guide.assign(n + 1, 0);
    std::size_t row = 0;
    for (std::size_t k = 0; k <= n; ++k) {
      while (row < n) {
        const std::int64_t offset = nanos_since(rows.front().second, rows[row].second).value_or(*span);
        if (static_cast<__int128>(offset) * static_cast<__int128>(n) / *span >= static_cast<__int128>(k)) break;
        ++row;
      }
      data->guide[k] = static_cast<std::uint32_t>(row);
    }
  }
  data_ = std::move(data);
}

std::size_t BlockCache::first_row_after(UtcTime t) const noexcept {
  const std::vector<BlockRow>& rows = data_->rows;
  const auto later = [](UtcTime x, const BlockRow& r) { return x < r.second; };
  if (!data_->guide.empty()) {
    const std::optional<std::int64_t> offset = nanos_since(rows.front().second, t);
    if (offset && *offset >= 0 && *offset < data_->span_nanos) {
      const auto k = static_cast<std::size_t>(static_cast<__int128>(*offset) * static_cast<__int128>(rows.size()) /
                                              data_->span_nanos);
      // Rows of earlier slices are earlier than t, rows of later slices later.
      const auto lo = rows.begin() + data_->guide[k];
      const auto hi = rows.begin() + data_->guide[k + 1];
      const auto p = std::upper_bound(lo, hi, t, later);
      // A time inside a leap second does not order like its offset: check.
      if ((p == rows.begin() || !(t < (p - 1)->second)) && (p == rows.end() || t < p->second))
        return static_cast<std::size_t>(p - rows.begin());
    }
  }
  return static_cast<std::size_t>(std::upper_bound(rows.begin(), rows.end(), t, later) - rows.begin());
}

bool operator==(const BlockCache& a, const BlockCache& b) {
  const auto ra = a.rows();  // the guide follows from the rows
  const auto rb = b.rows();
  return std::equal(ra.begin(), ra.end(), rb.begin(), rb.end());
}

Result<BlockCache, DataAccessError> block_cache_from_rows(std::vector<BlockRow> rows) {
  const auto by_block = [](const BlockRow& a, const BlockRow& b) { return a.first < b.first; };
  if (!std::is_sorted(rows.begin(), rows.end(), by_block)) std::stable_sort(rows.begin(), rows.end(), by_block);
  rows.erase(std::unique(rows.begin(), rows.end(), [](const BlockRow& a, const BlockRow& b) { return a.first == b.first; }),
             rows.end());
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].second < rows[i - 1].second)
      return err(DataAccessError(DataAccessError::Generic{
          ChainedError("block times are not in ascending order at block " + std::to_string(rows[i].first))}));
  }
  return BlockCache(std::move(rows));
}

Result<UtcTime, DataAccessError> VediduzoBlockProvider::lookup_timestamp_in_block_cache(
    std::uint64_t block) const noexcept {
  const std::span<const BlockRow> rows = cache.rows();
  if (rows.empty()) return SimulationBlockProvider::time_of_block(block);
  const BlockRow& first = rows.front();
  const BlockRow& last = rows.back();
  if (block < first.first) return err(DataAccessError(DataAccessError::UnderRangeBlockRetrieve{}));
  if (block >= last.first) return plus_blocks(last.second, block - last.first);
  // Blocks are distinct and ascending, so block n sits at index n - first at
  // the latest, and exactly there when the cache has no gap before it.
  const std::uint64_t at_most = block - first.first;
  const std::size_t end = at_most < rows.size() ? static_cast<std::size_t>(at_most) : rows.size() - 1;
  if (rows[end].first == block) return rows[end].second;
  const auto it = std::lower_bound(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(end), block,
                                   [](const BlockRow& r, std::uint64_t b) { return r.first < b; });
  if (it != rows.end() && it->first == block) return it->second;
  // A gap the data source left: 12 s per block from the row before it, but
  // never past the row after it, so that times still never go back.
  const BlockRow& before = *(it - 1);
  const BlockRow& after = *it;
  auto moved = plus_blocks(before.second, block - before.first);
  if (!moved || after.second < moved.value()) return after.second;
  return moved.value();
}

Result<std::uint64_t, DataAccessError> VediduzoBlockProvider::lookup_block_in_block_cache(UtcTime t) const noexcept {
  const std::span<const BlockRow> rows = cache.rows();
  if (rows.empty()) return SimulationBlockProvider::block_at_time(t);
  if (t < rows.front().second) return err(DataAccessError(DataAccessError::UnderRangeBlockRetrieve{}));
  const BlockRow& last = rows.back();
  if (!(t < last.second)) return saturating_add(last.first, whole_blocks_between(last.second, t));
  return rows[cache.first_row_after(t) - 1].first;
}

// ---- the simulation time ----------------------------------------------------------

Result<UtcTime, DataAccessError> SimulationTime::try_timestamp_at_block(std::uint64_t block) const noexcept {
  if (const auto* v = std::get_if<VediduzoBlockProvider>(&block_provider))
    return v->lookup_timestamp_in_block_cache(block);
  return SimulationBlockProvider::time_of_block(block);
}

Result<std::uint64_t, DataAccessError> SimulationTime::block_at_timestamp(UtcTime t) const noexcept {
  if (const auto* v = std::get_if<VediduzoBlockProvider>(&block_provider)) return v->lookup_block_in_block_cache(t);
  return SimulationBlockProvider::block_at_time(t);
}

Result<UtcTime, DataAccessError> SimulationTime::try_timestamp_at_block_or_first(std::uint64_t block) const {
  auto found = try_timestamp_at_block(block);
  if (found || found.error().get_if<DataAccessError::UnderRangeBlockRetrieve>() == nullptr) return found;
  const std::optional<UtcTime> first = first_time();
  if (!first) dva::stop("Cannot get the timestamp at the first block");
  return *first;
}

UtcTime SimulationTime::timestamp_at_block(std::uint64_t block) const {
  auto found = try_timestamp_at_block_or_first(block);
  if (!found)
    dva::stop("Cannot get the timestamp at block " + std::to_string(block) + ": " + found.error().message());
  return found.value();
}

std::uint64_t SimulationTime::block_at_timestamp_or_first(UtcTime t) const {
  auto found = block_at_timestamp(t);
  if (found) return found.value();
  if (found.error().get_if<DataAccessError::UnderRangeBlockRetrieve>() == nullptr)
    dva::stop("Cannot get the block at " + format_rfc3339(t) + ": " + found.error().message());
  const std::optional<std::uint64_t> first = first_block();
  if (!first) dva::stop("Cannot get the first block");
  return *first;
}

std::optional<std::uint64_t> SimulationTime::first_block() const noexcept {
  if (const auto* v = std::get_if<VediduzoBlockProvider>(&block_provider)) {
    if (v->cache.empty()) return std::nullopt;
    return v->cache.rows().front().first;
  }
  return 0;
}

std::optional<UtcTime> SimulationTime::first_time() const noexcept {
  if (const auto* v = std::get_if<VediduzoBlockProvider>(&block_provider)) {
    if (v->cache.empty()) return std::nullopt;
    return v->cache.rows().front().second;
  }
  return SimulationBlockProvider::genesis();
}

Result<double, DataAccessError> SimulationTime::series_value_at_block(std::span<const SeriesRow> series,
                                                                      std::uint64_t block) const {
  const std::int64_t t = timestamp_at_block(block).unix_seconds();
  if (series.empty())
    return err(DataAccessError(DataAccessError::Spot{ChainedError("Timestamp out of bounds for interpolation")}));
  const auto after = std::upper_bound(series.begin(), series.end(), t,
                                      [](std::int64_t x, const SeriesRow& r) { return x < r.first; });
  // The row at or before t, or the first row when t precedes them all.
  const std::size_t i = after == series.begin() ? 0 : static_cast<std::size_t>(after - series.begin()) - 1;
  const SeriesRow& row = series[i];
  if (i + 1 == series.size() || row.first == t) return row.second;
  const SeriesRow& next = series[i + 1];
  if (next.first == row.first) return row.second;
  const double w = static_cast<double>(static_cast<__int128>(t) - row.first) /
                   static_cast<double>(static_cast<__int128>(next.first) - row.first);
  return (1.0 - w) * row.second + w * next.second;
}

namespace {

// The block's time in whole Unix seconds as timestamp_at_block gives it, or
// absent where timestamp_at_block would stop. The synthetic chain's first
// 2^32 blocks (about 1,600 years) lie well inside the date-time range.
std::optional<std::int64_t> seconds_at_block(const SimulationTime& time, std::uint64_t block) {
  if (std::holds_alternative<SimulationBlockProvider>(time.block_provider) && block <= UINT32_MAX)
    return SimulationBlockProvider::kGenesisUnixSeconds +
           static_cast<std::int64_t>(block) * SimulationBlockProvider::kBlockSeconds;
  auto found = time.try_timestamp_at_block_or_first(block);
  if (!found) return std::nullopt;
  return found.value().unix_seconds();
}

}  // namespace

std::optional<BlockTimes> SimulationTime::block_times(std::uint64_t block,
                                                     const std::optional<BlockTimes>& known) const {
  if (known && known->block == block) return known;
  const std::optional<std::int64_t> seconds = seconds_at_block(*this, block);
  if (!seconds) return std::nullopt;
  if (block == 0) return BlockTimes{block, *seconds, *seconds};
  if (known && known->block == block - 1) return BlockTimes{block, *seconds, known->seconds};
  const std::optional<std::int64_t> before = seconds_at_block(*this, block - 1);
  if (!before) return std::nullopt;
  return BlockTimes{block, *seconds, *before};
}

bool SimulationClock::is_past_stop_block() const noexcept {
  if (time.stop_block) return current_block > time.stop_block->value;
  return current_block == UINT64_MAX;
}

}  // namespace dva::clock
