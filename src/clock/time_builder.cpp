/*
 * Turns a configured interval into a start block, a stop block and a provider that relates blocks
 * to times. Block bounds, and time bounds of a back-test, first fill a block cache: fill_blocking
 * takes the runtime, runs fill_block_cache on it and waits. Other time bounds use the 12-second
 * provider without a fetch. Time bounds are then turned into blocks by asking the chosen provider,
 * so the provider has to be complete before any lookup.
 */
#include "clock/time_builder.hpp"

#include <string>

namespace dva::clock {

namespace {

// The fill on the slot's runtime, waited for on the calling thread.
Result<VediduzoBlockProvider, ChainedError> fill_blocking(RuntimeSlot& runtimes, DataSourceSlot& sources,
                                                          const BlockNumberOrTimestamp& begin,
                                                          const BlockNumberOrTimestamp& end) {
  DVA_TRY(RuntimeHandle runtime, runtimes.get());
  // The lambda captures by reference, which holds because block_on returns only after the fill has
  // ended.
  auto filled = runtime->block_on([&] { return fill_block_cache(sources, begin, end); });
  if (!filled) return err(std::move(filled).error().into_error());
  return std::move(filled).value();
}

}  // namespace

Result<VediduzoBlockProvider, DataAccessError> fill_block_cache(DataSourceSlot& sources,
                                                                const BlockNumberOrTimestamp& begin,
                                                                const BlockNumberOrTimestamp& end) {
  auto source = sources.get();
  if (!source) return err(DataAccessError(DataAccessError::Vediduzo{std::move(source).error()}));
  DVA_TRY(std::vector<BlockInfo> blocks, source.value()->blocks_from_interval(begin, end));
  std::vector<BlockRow> rows;
  rows.reserve(blocks.size());
  for (const BlockInfo& b : blocks) rows.emplace_back(b.number, b.timestamp);
  DVA_TRY(BlockCache cache, block_cache_from_rows(std::move(rows)));
  // The interval is kept beside the cache so that read_block_cache_again can repeat the fill with
  // the same two ends.
  return VediduzoBlockProvider{std::move(cache), BlockCacheInterval{begin, end}};
}

Result<VediduzoBlockProvider, ChainedError> read_block_cache_again(const BlockCacheInterval& interval) {
  return fill_blocking(process_runtime_slot(), process_data_source_slot(), interval.begin, interval.end);
}

UtcTime latest_document_time() {
  return UtcTime::from_civil(CivilTime{UtcTime::kMaxYear, 12, 31, 23, 59, 59, 0}).value();
}

Result<SimulationTime, ChainedError> simulation_time_from_timestamps(UtcTime start, std::optional<UtcTime> end,
                                                                     BlockProvider provider) {
  SimulationTime time;
  // The provider is set before the two lookups below, because they are answered from it.
  time.block_provider = std::move(provider);
  // The start lookup falls back to the first block, while the stop lookup below has no fallback
  // and fails the build.
  time.start_block = BlockNumber(time.block_at_timestamp_or_first(start));
  if (end) {
    auto stop = time.block_at_timestamp(*end);
    if (!stop) return err(ChainedError("Cannot get the stop block", std::move(stop).error().into_error()));
    time.stop_block = BlockNumber(stop.value());
  }
  return time;
}

Result<SimulationTime, ChainedError> simulation_time_from_bounds(const SimulationBounds& bounds, bool is_backtest,
                                                                 RuntimeSlot& runtimes, DataSourceSlot& sources) {
  if (const auto* blocks = std::get_if<BlockBounds>(&bounds)) {
    // The cache starts one block early (block 0 has none before it), so that
    // the start block has a block before it to measure from.
    const std::uint64_t before_start = blocks->start == 0 ? 0 : blocks->start - 1;
    DVA_TRY(VediduzoBlockProvider provider,
            fill_blocking(runtimes, sources, BlockNumberOrTimestamp::block(before_start),
                          BlockNumberOrTimestamp::block(blocks->end)));
    SimulationTime time{BlockNumber(blocks->start), BlockNumber(blocks->end), std::move(provider)};
    // A run to a block past any a time may name would not end in any time
    // there is to wait.
    const UtcTime latest = latest_document_time();
    // The check needs the cache's answer for the latest time; when that lookup fails, the check is
    // passed over and the time is returned as built.
    if (const auto last = time.block_at_timestamp(latest); last.ok() && blocks->end > last.value()) {
      return err(ChainedError("block_number_end " + std::to_string(blocks->end) + " is after block " +
                              std::to_string(last.value()) + ", the last a document may name (at its latest time, " +
                              std::to_string(latest.unix_seconds()) + " s)"));
    }
    return time;
  }
  const TimeBounds& times = std::get<TimeBounds>(bounds);
  if (!is_backtest) return simulation_time_from_timestamps(times.start, times.end, SimulationBlockProvider{});
  // The fetch begins at the start time itself, not one block earlier. A start time between two
  // blocks therefore lies before the first cached block, which is the case the start lookup's
  // fallback serves.
  DVA_TRY(VediduzoBlockProvider provider,
          fill_blocking(runtimes, sources, BlockNumberOrTimestamp::timestamp(times.start),
                        BlockNumberOrTimestamp::timestamp(times.end)));
  return simulation_time_from_timestamps(times.start, times.end, std::move(provider));
}

Result<SimulationTime, ChainedError> simulation_time_from_bounds(const SimulationBounds& bounds, bool is_backtest) {
  return simulation_time_from_bounds(bounds, is_backtest, process_runtime_slot(), process_data_source_slot());
}

}  // namespace dva::clock
