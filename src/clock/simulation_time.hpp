// The simulation time: the run's start block, optional stop block and the
// block provider that maps block numbers to UTC times and back, either a
// synthetic chain of one block every 12 seconds from the Ethereum genesis or
// the real chain's block times cached once before the run. The clock is that
// time together with the block being run.
//
// Every conversion is a pure read of an immutable value: any number of
// threads may convert at once, nothing is allocated, the synthetic chain is
// arithmetic and the cache is one contiguous array searched in O(log n) (in
// O(1) for the dense, evenly spaced caches that the chain gives).
//
// Block times are computed in 64 bits: a block far beyond the cache or the
// 32-bit block count gets its true time while a UtcTime can hold it, else
// InvalidTimeStamp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/nearest_double.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "clock/errors.hpp"

namespace dva::clock {

// The synthetic chain: block 0 at the genesis instant, one block every 12 s.
struct SimulationBlockProvider {
  // 2015-07-30T15:26:13Z.
  static constexpr std::int64_t kGenesisUnixSeconds = 1438269973;
  static constexpr std::int64_t kBlockSeconds = 12;
  static constexpr std::int64_t kBlockMillis = 12'000;

  static UtcTime genesis() noexcept;
  // Genesis plus 12 s per block, or InvalidTimeStamp beyond the time range.
  static Result<UtcTime, DataAccessError> time_of_block(std::uint64_t block) noexcept;
  // 0 for a time before genesis (its fraction ignored), else the whole
  // milliseconds since genesis divided by 12,000.
  static std::uint64_t block_at_time(UtcTime t) noexcept;

  std::string debug() const;
  friend bool operator==(const SimulationBlockProvider&, const SimulationBlockProvider&) = default;
};

// A cached block and its time.
using BlockRow = std::pair<std::uint64_t, UtcTime>;

class BlockCache;
// Sorts rows stably by block, keeps the first of equal blocks and checks that
// times never go back: "block times are not in ascending order at block <n>".
Result<BlockCache, DataAccessError> block_cache_from_rows(std::vector<BlockRow> rows);

// The block rows, shared by every copy of a provider: ascending by block
// (no block twice) and, in the same order, never going back in time; made
// only by block_cache_from_rows. Beside the rows it keeps a guide from time
// to row: the span from the first to the last time cut into as many equal
// slices as there are rows, and for each slice the number of rows before it,
// so that the rows around a time are found with one look into the guide
// whatever the spacing of the blocks (4 bytes per row).
//
// The chain's block times for a year are millions of rows, so rows without a
// gap between their blocks and with whole-second times (what the data
// library gives) are held as their first block and each row's seconds alone:
// 8 bytes a row instead of 24. Other rows are held as they are.
class BlockCache {
 public:
  BlockCache() = default;

  // The rows, made anew (for stored forms and debug text, not for lookups).
  std::vector<BlockRow> rows() const;
  bool empty() const noexcept { return size() == 0; }
  std::size_t size() const noexcept;
  // Row i's block and time; i < size().
  std::uint64_t block(std::size_t i) const noexcept;
  UtcTime time(std::size_t i) const noexcept;

  // The index of the first row later than t; t must lie in
  // [first row's time, last row's time).
  std::size_t first_row_after(UtcTime t) const noexcept;
  // The index of the first row whose block is not below `block`, searched
  // in [0, end).
  std::size_t first_row_from_block(std::uint64_t block, std::size_t end) const noexcept;

  friend bool operator==(const BlockCache& a, const BlockCache& b);

 private:
  friend Result<BlockCache, DataAccessError> block_cache_from_rows(std::vector<BlockRow> rows);
  explicit BlockCache(std::vector<BlockRow> sorted_rows);

  // Whether row i is later than t.
  bool later_than(std::size_t i, UtcTime t) const noexcept;
  // The first index in [lo, hi) whose row is later than t.
  std::size_t first_later(std::size_t lo, std::size_t hi, UtcTime t) const noexcept;

  struct Data {
    // Either the rows as they are, or (when `seconds` is not empty) rows of
    // the blocks first_block, first_block + 1, ... at these whole seconds.
    std::vector<BlockRow> rows;
    std::uint64_t first_block = 0;
    std::vector<std::int64_t> seconds;
    // guide[k]: the first row whose slice is k or more (the count of the
    // rows of the slices below k, but around a leap second's rows); empty
    // when the span does not fit 64-bit nanoseconds or the rows do not fit
    // 32-bit counts.
    std::vector<std::uint32_t> guide;
    std::int64_t span_nanos = 0;
  };
  std::shared_ptr<const Data> data_;
};

// The interval of blocks a cache was read for from the data library, so
// that the same read can be made again.
struct BlockCacheInterval {
  BlockNumberOrTimestamp begin = BlockNumberOrTimestamp::block(0);
  BlockNumberOrTimestamp end = BlockNumberOrTimestamp::block(0);
  friend bool operator==(const BlockCacheInterval&, const BlockCacheInterval&) = default;
};

// The real chain's block times, read once from the data library.
struct VediduzoBlockProvider {
  BlockCache cache;
  // Where the cache came from, when it was read from the data library (not
  // part of the provider's own stored form, nor of its equality: a saved
  // simulator keeps it to read again the block times its run has not
  // reached, simulator/saved_state.hpp).
  std::optional<BlockCacheInterval> interval = std::nullopt;

  // The time of block n: a cached row's time; before the first row
  // UnderRangeBlockRetrieve; after the last row the last time plus 12 s per
  // block; inside a gap of the cache the earlier row's time plus 12 s per
  // block, never past the next row's time. Empty: the synthetic chain.
  Result<UtcTime, DataAccessError> lookup_timestamp_in_block_cache(std::uint64_t block) const noexcept;
  // The block at time t: the last row at or before t; before the first row
  // UnderRangeBlockRetrieve; after the last row its block plus one per whole
  // 12 s (saturating). Empty: the synthetic chain.
  Result<std::uint64_t, DataAccessError> lookup_block_in_block_cache(UtcTime t) const noexcept;

  std::string debug() const;
  friend bool operator==(const VediduzoBlockProvider& a, const VediduzoBlockProvider& b) { return a.cache == b.cache; }
};


// How block numbers map to times.
using BlockProvider = std::variant<VediduzoBlockProvider, SimulationBlockProvider>;

// "Vediduzo(VediduzoBlockProvider { cache: [...] })" or
// "Simulation(SimulationBlockProvider)".
std::string block_provider_debug(const BlockProvider& p);

// A row of a value series: Unix seconds and the value, ascending by time.
using SeriesRow = std::pair<std::int64_t, double>;

// A block's time and the time of the block before it, in whole Unix seconds,
// as timestamp_at_block gives them (block 0's block before is itself).
struct BlockTimes {
  std::uint64_t block = 0;
  std::int64_t seconds = 0;
  std::int64_t seconds_before = 0;
  friend bool operator==(const BlockTimes&, const BlockTimes&) = default;
};

struct SimulationTime {
  BlockNumber start_block;
  std::optional<BlockNumber> stop_block;
  BlockProvider block_provider = SimulationBlockProvider{};

  // The block's time, or UnderRangeBlockRetrieve before the first cached row,
  // or InvalidTimeStamp beyond the time range.
  Result<UtcTime, DataAccessError> try_timestamp_at_block(std::uint64_t block) const noexcept;
  // As try_timestamp_at_block, with the first cached row's time for a block
  // before it. Any other failure stops, naming the block.
  UtcTime timestamp_at_block(std::uint64_t block) const;
  // As timestamp_at_block, with a time beyond the date-time range returned
  // as its error instead of stopping.
  Result<UtcTime, DataAccessError> try_timestamp_at_block_or_first(std::uint64_t block) const;
  Result<std::uint64_t, DataAccessError> block_at_timestamp(UtcTime t) const noexcept;
  // As block_at_timestamp, with the first cached block for a time before it.
  std::uint64_t block_at_timestamp_or_first(UtcTime t) const;
  UtcTime start_block_timestamp() const { return timestamp_at_block(start_block.value); }
  // 0 and genesis for the synthetic chain; the first cached row, absent when
  // the cache is empty.
  std::optional<std::uint64_t> first_block() const noexcept;
  std::optional<UtcTime> first_time() const noexcept;

  // The series' value at the block's time (whole Unix seconds): a row's value
  // at its time, linear between two rows, the last value after the last row,
  // the line through the first two rows before the first. An empty series is
  // Spot("Timestamp out of bounds for interpolation").
  Result<double, DataAccessError> series_value_at_block(std::span<const SeriesRow> series,
                                                        std::uint64_t block) const;
  // The exact figure series_value_at_block's value is the nearest double
  // to, for the prices that take it further (an inverse, a product along a
  // path) before rounding once; absent where the value is not finite or the
  // times lie beyond 64 bits (the float formula's value is then its own).
  Result<std::optional<ExactRatio>, DataAccessError> series_figure_at_block(std::span<const SeriesRow> series,
                                                                           std::uint64_t block) const;

  // The block's BlockTimes, the block before's time taken from `known` when
  // `known` is the block before's (a run going block by block then asks for
  // one time per block); `known` itself when it is the block's. Absent when
  // either time lies beyond the date-time range, where timestamp_at_block
  // would stop.
  std::optional<BlockTimes> block_times(std::uint64_t block, const std::optional<BlockTimes>& known) const;

  // "SimulationTime { start_block: BlockNumber(1), stop_block: None,
  // block_provider: Simulation(SimulationBlockProvider) }".
  std::string debug() const;
  friend bool operator==(const SimulationTime&, const SimulationTime&) = default;
};

// The block being run, with the run's time (borrowed for the block) and,
// when the runner has taken them already, the block's times
// (time.block_times of current_block), so that the requests of the block
// need not ask the time again.
struct SimulationClock {
  const SimulationTime& time;
  std::uint64_t current_block = 0;
  std::optional<BlockTimes> times = std::nullopt;

  // timestamp_at_block of the current block.
  UtcTime current_time() const { return time.timestamp_at_block(current_block); }
  // Past the stop block; without one, only at the largest block number.
  bool is_past_stop_block() const noexcept;
};

}  // namespace dva::clock
