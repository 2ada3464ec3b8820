#include "clock/simulation_time.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/fault.hpp"
#include "base/nearest_double.hpp"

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

namespace {

// Whether the rows are those of consecutive blocks at whole seconds, so that
// their first block and their seconds say them all.
bool whole_seconds_without_gaps(const std::vector<BlockRow>& rows) noexcept {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].second.nanosecond() != 0) return false;
    if (i > 0 && rows[i].first != rows[i - 1].first + 1) return false;
  }
  return true;
}

}  // namespace

BlockCache::BlockCache(std::vector<BlockRow> sorted_rows) {
  auto data = std::make_shared<Data>();
  if (sorted_rows.size() > 1 && whole_seconds_without_gaps(sorted_rows)) {
    data->first_block = sorted_rows.front().first;
    data->seconds.reserve(sorted_rows.size());
    for (const BlockRow& r : sorted_rows) data->seconds.push_back(r.second.unix_seconds());
    std::vector<BlockRow>().swap(sorted_rows);
  } else {
    data->rows = std::move(sorted_rows);
  }
  data_ = data;
  const std::size_t n = size();
  const std::optional<std::int64_t> span = n < 2 ? std::nullopt : nanos_since(time(0), time(n - 1));
  if (span && *span > 0 && n < UINT32_MAX) {
    // Row i lies in slice floor(offset_i * n / span); guide[k] is the first
    // row whose slice is k or more (the count of the rows of the slices below
    // k, but where a leap second's rows make slices go down). Each row's
    // slice is worked out once, for millions of rows.
    std::vector<std::uint32_t>& guide = data->guide;
    data->span_nanos = *span;
    guide.resize(n + 1);
    std::size_t k = 0;
    // Rows come in order, so slice k's first row is the first met whose slice
    // is k or more.
    const auto place = [&](std::size_t row, std::size_t slice) {
      for (; k <= slice; ++k) guide[k] = static_cast<std::uint32_t>(row);
    };
    const std::vector<std::int64_t>& seconds = data->seconds;
    std::uint64_t widest = 0;
    const std::uint64_t span_seconds =
        seconds.empty() ? 0 : static_cast<std::uint64_t>(seconds.back() - seconds.front());
    if (!seconds.empty() && !__builtin_mul_overflow(span_seconds, static_cast<std::uint64_t>(n), &widest)) {
      // Whole seconds: the nanoseconds' factor cancels from offset and span.
      for (std::size_t row = 0; row < n; ++row) {
        const auto offset = static_cast<std::uint64_t>(seconds[row] - seconds.front());
        place(row, static_cast<std::size_t>(offset * n / span_seconds));
      }
    } else {
      const UtcTime first = time(0);
      for (std::size_t row = 0; row < n; ++row) {
        const std::int64_t offset = nanos_since(first, time(row)).value_or(*span);
        // A row inside a leap second can lie before the first row's offset:
        // its slice, rounded towards zero, is below every k when negative.
        const __int128 slice = static_cast<__int128>(offset) * static_cast<__int128>(n) / *span;
        if (slice >= 0) place(row, static_cast<std::size_t>(std::min<__int128>(slice, n)));
      }
    }
    place(n, n);
  }
}

std::size_t BlockCache::size() const noexcept {
  if (!data_) return 0;
  return data_->seconds.empty() ? data_->rows.size() : data_->seconds.size();
}

std::uint64_t BlockCache::block(std::size_t i) const noexcept {
  return data_->seconds.empty() ? data_->rows[i].first : data_->first_block + i;
}

UtcTime BlockCache::time(std::size_t i) const noexcept {
  if (data_->seconds.empty()) return data_->rows[i].second;
  // Every held second came from a valid time.
  return UtcTime::from_unix(data_->seconds[i]).value();
}

std::vector<BlockRow> BlockCache::rows() const {
  std::vector<BlockRow> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back(block(i), time(i));
  return out;
}

bool BlockCache::later_than(std::size_t i, UtcTime t) const noexcept {
  // A whole second s is later than t exactly when t's own second is below s.
  if (!data_->seconds.empty()) return t.unix_seconds() < data_->seconds[i];
  return t < data_->rows[i].second;
}

std::size_t BlockCache::first_later(std::size_t lo, std::size_t hi, UtcTime t) const noexcept {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (later_than(mid, t))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

std::size_t BlockCache::first_row_after(UtcTime t) const noexcept {
  const std::size_t n = size();
  if (!data_->guide.empty()) {
    const UtcTime first = time(0);
    const std::optional<std::int64_t> offset = nanos_since(first, t);
    if (offset && *offset >= 0 && *offset < data_->span_nanos) {
      const auto k = static_cast<std::size_t>(static_cast<__int128>(*offset) * static_cast<__int128>(n) /
                                              data_->span_nanos);
      // Rows of earlier slices are earlier than t, rows of later slices later.
      const std::size_t p = first_later(data_->guide[k], data_->guide[k + 1], t);
      // A time inside a leap second does not order like its offset: check.
      if ((p == 0 || !later_than(p - 1, t)) && (p == n || later_than(p, t))) return p;
    }
  }
  return first_later(0, n, t);
}

std::size_t BlockCache::first_row_from_block(std::uint64_t b, std::size_t end) const noexcept {
  if (!data_->seconds.empty()) return b <= data_->first_block ? 0 : std::min<std::size_t>(b - data_->first_block, end);
  const auto& rows = data_->rows;
  return static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(end), b,
                                                   [](const BlockRow& r, std::uint64_t x) { return r.first < x; }) -
                                  rows.begin());
}

bool operator==(const BlockCache& a, const BlockCache& b) {
  // The guide follows from the rows, and equal rows are held alike.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.block(i) != b.block(i) || a.time(i) != b.time(i)) return false;
  }
  return true;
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
  const std::size_t n = cache.size();
  if (n == 0) return SimulationBlockProvider::time_of_block(block);
  const std::uint64_t first = cache.block(0);
  const std::uint64_t last = cache.block(n - 1);
  if (block < first) return err(DataAccessError(DataAccessError::UnderRangeBlockRetrieve{}));
  if (block >= last) return plus_blocks(cache.time(n - 1), block - last);
  // Blocks are distinct and ascending, so block n sits at index n - first at
  // the latest, and exactly there when the cache has no gap before it.
  const std::uint64_t at_most = block - first;
  const std::size_t end = at_most < n ? static_cast<std::size_t>(at_most) : n - 1;
  if (cache.block(end) == block) return cache.time(end);
  const std::size_t it = cache.first_row_from_block(block, end);
  if (it < n && cache.block(it) == block) return cache.time(it);
  // A gap the data source left: 12 s per block from the row before it, but
  // never past the row after it, so that times still never go back.
  const UtcTime after = cache.time(it);
  auto moved = plus_blocks(cache.time(it - 1), block - cache.block(it - 1));
  if (!moved || after < moved.value()) return after;
  return moved.value();
}

Result<std::uint64_t, DataAccessError> VediduzoBlockProvider::lookup_block_in_block_cache(UtcTime t) const noexcept {
  const std::size_t n = cache.size();
  if (n == 0) return SimulationBlockProvider::block_at_time(t);
  if (t < cache.time(0)) return err(DataAccessError(DataAccessError::UnderRangeBlockRetrieve{}));
  const UtcTime last = cache.time(n - 1);
  if (!(t < last)) return saturating_add(cache.block(n - 1), whole_blocks_between(last, t));
  return cache.block(cache.first_row_after(t) - 1);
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
    return v->cache.block(0);
  }
  return 0;
}

std::optional<UtcTime> SimulationTime::first_time() const noexcept {
  if (const auto* v = std::get_if<VediduzoBlockProvider>(&block_provider)) {
    if (v->cache.empty()) return std::nullopt;
    return v->cache.time(0);
  }
  return SimulationBlockProvider::genesis();
}

namespace {

// The exact figure of the line through two rows at second t,
// (a * (t1 - t) + b * (t - t0)) / (t1 - t0): each double's own value times
// its whole weight, the two brought to the smaller one's power of two (at
// most 2045 + 117 bits), over the span. Absent for infinities, NaN and times
// beyond 64 bits, which keep the float formula.
std::optional<ExactRatio> line_figure(const SeriesRow& from, const SeriesRow& to, std::int64_t t) {
  const __int128 span = static_cast<__int128>(to.first) - from.first;
  const __int128 before_to = static_cast<__int128>(to.first) - t;
  const __int128 after_from = static_cast<__int128>(t) - from.first;
  if (!std::isfinite(from.second) || !std::isfinite(to.second) || span <= 0 ||
      before_to < -static_cast<__int128>(INT64_MAX) || before_to > static_cast<__int128>(UINT64_MAX) ||
      after_from < -static_cast<__int128>(UINT64_MAX) || span > static_cast<__int128>(UINT64_MAX))
    return std::nullopt;
  const auto term = [](double v, __int128 weight, bool& negative, int& exponent) {
    const ExactRatio r = ExactRatio::of_double(v);
    negative = r.negative != (weight < 0);
    exponent = r.exponent;
    ExactNatural n = r.num;
    n.mul_small(static_cast<std::uint64_t>(weight < 0 ? -weight : weight));
    return n;
  };
  bool x_negative = false, y_negative = false;
  int ex = 0, ey = 0;
  ExactNatural x = term(from.second, before_to, x_negative, ex);
  ExactNatural y = term(to.second, after_from, y_negative, ey);
  ExactRatio out;
  out.exponent = x.is_zero() ? ey : y.is_zero() ? ex : std::min(ex, ey);
  if (!x.is_zero()) x.shift_left(static_cast<unsigned>(ex - out.exponent));
  if (!y.is_zero()) y.shift_left(static_cast<unsigned>(ey - out.exponent));
  if (x_negative == y_negative) {
    x.add(y);
    out.num = x;
    out.negative = x_negative;
  } else if (compare(x, y) >= 0) {
    x.sub(y);
    out.num = x;
    out.negative = x_negative;
  } else {
    y.sub(x);
    out.num = y;
    out.negative = y_negative;
  }
  if (out.num.is_zero()) out.negative = false;
  out.den = ExactNatural(static_cast<std::uint64_t>(span));
  return out;
}

// The double nearest the value at second t of the line through two rows,
// rounded once: two equal values give that value between them, and a point
// halfway between 1 and 2 gives 1.5.
double nearest_on_line(const SeriesRow& from, const SeriesRow& to, std::int64_t t) {
  // A level stretch (the common custom path) is its value throughout.
  if (from.second == to.second && std::isfinite(from.second)) return from.second;
  if (const std::optional<ExactRatio> figure = line_figure(from, to, t)) return figure->nearest();
  const double w = static_cast<double>(static_cast<__int128>(t) - from.first) /
                   static_cast<double>(static_cast<__int128>(to.first) - from.first);
  return (1.0 - w) * from.second + w * to.second;
}

// The rows the value at second t comes from: the row at or before t (the
// first when t precedes them all) and, where the value lies on a line, the
// next one.
struct SeriesPlace {
  const SeriesRow* row;
  const SeriesRow* next;  // null: the row's own value
};
SeriesPlace series_place(std::span<const SeriesRow> series, std::int64_t t) {
  const auto after = std::upper_bound(series.begin(), series.end(), t,
                                      [](std::int64_t x, const SeriesRow& r) { return x < r.first; });
  const std::size_t i = after == series.begin() ? 0 : static_cast<std::size_t>(after - series.begin()) - 1;
  const SeriesRow& row = series[i];
  if (i + 1 == series.size() || row.first == t) return {&row, nullptr};
  const SeriesRow& next = series[i + 1];
  if (next.first == row.first) return {&row, nullptr};
  return {&row, &next};
}

}  // namespace

Result<double, DataAccessError> SimulationTime::series_value_at_block(std::span<const SeriesRow> series,
                                                                      std::uint64_t block) const {
  const std::int64_t t = timestamp_at_block(block).unix_seconds();
  if (series.empty())
    return err(DataAccessError(DataAccessError::Spot{ChainedError("Timestamp out of bounds for interpolation")}));
  const SeriesPlace place = series_place(series, t);
  if (place.next == nullptr) return place.row->second;
  return nearest_on_line(*place.row, *place.next, t);
}

Result<std::optional<ExactRatio>, DataAccessError> SimulationTime::series_figure_at_block(
    std::span<const SeriesRow> series, std::uint64_t block) const {
  const std::int64_t t = timestamp_at_block(block).unix_seconds();
  if (series.empty())
    return err(DataAccessError(DataAccessError::Spot{ChainedError("Timestamp out of bounds for interpolation")}));
  const SeriesPlace place = series_place(series, t);
  const double own = place.row->second;
  if (place.next == nullptr || (own == place.next->second && std::isfinite(own))) {
    if (!std::isfinite(own)) return std::optional<ExactRatio>();
    return std::optional<ExactRatio>(ExactRatio::of_double(own));
  }
  return line_figure(*place.row, *place.next, t);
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
