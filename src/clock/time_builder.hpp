// Building a run's simulation time from its configured interval, filling the
// block cache once, before the run, with one data call run through the
// runtime's blocking entry. Nothing is fetched later: every conversion of the
// run is answered from that cache or extended from it by 12 s per block.
//
//   interval by       environment   provider
//   block numbers     either        the cache of blocks start - 1 .. end
//   timestamps        back-test     the cache of the blocks in [start, end]
//   timestamps        simulation    the 12-second chain (no data call)
//
// Every failure is an error returned to the builder: the runtime's kept
// failure ("Failed to init async runtime"), the data source's
// ("Vediduzo error: <its text>"), the data call's ("Generic error: ..."), rows
// whose times go back, and "Cannot get the stop block".
#pragma once

#include <cstdint>
#include <variant>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_source.hpp"
#include "clock/runtime.hpp"
#include "clock/simulation_time.hpp"

namespace dva::clock {

struct BlockBounds {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
struct TimeBounds {
  UtcTime start;
  UtcTime end;
};
// The configured interval: two block numbers or two times.
using SimulationBounds = std::variant<BlockBounds, TimeBounds>;

// The cache of the blocks in [begin, end], from one call of the slot's source:
// sorted by block, the first of equal blocks kept; Vediduzo(<text>) when the
// source cannot be made, Generic when the call fails or times go back.
Result<VediduzoBlockProvider, DataAccessError> fill_block_cache(DataSourceSlot& sources,
                                                                const BlockNumberOrTimestamp& begin,
                                                                const BlockNumberOrTimestamp& end);

// The cache of the blocks in `interval` read again from the process-wide
// data source through the process-wide runtime, as the run's build read it;
// the failures are those above.
Result<VediduzoBlockProvider, ChainedError> read_block_cache_again(const BlockCacheInterval& interval);

// The latest time a document may write (a later timestamp_end is "not a
// legal timestamp"): the last second of the last year a time holds.
UtcTime latest_document_time();

// The run's time, on the process-wide runtime and data source. A document's
// block_number_end past the block of the latest time a document may write
// is refused, as a saved run to it is:
//   "block_number_end <s> is after block <m>, the last a document may name (at its latest time, <t> s)"
Result<SimulationTime, ChainedError> simulation_time_from_bounds(const SimulationBounds& bounds, bool is_backtest);
// The same on the given slots.
Result<SimulationTime, ChainedError> simulation_time_from_bounds(const SimulationBounds& bounds, bool is_backtest,
                                                                 RuntimeSlot& runtimes, DataSourceSlot& sources);

// The start block is the block at (or, before the cache, the first block
// after) `start`; the stop block the block at `end`, or "Cannot get the stop
// block" with the lookup's error as its cause.
Result<SimulationTime, ChainedError> simulation_time_from_timestamps(UtcTime start, std::optional<UtcTime> end,
                                                                     BlockProvider provider);

}  // namespace dva::clock
