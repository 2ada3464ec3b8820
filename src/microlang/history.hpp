// The metric history that evaluation reads, and its two reads: the value of
// a metric for the block before the evaluated one, and a metric's whole
// recorded series stamped with block times.
//
// The engine owns the history and fills it; evaluation only reads it. A
// list is a deque: the engine drops its oldest records as the windows that
// read them move on, and appends at the other end.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/simulation_time.hpp"
#include "core/decimal.hpp"
#include "microlang/field.hpp"
#include "microlang/metric_functions.hpp"
#include "microlang/parameters.hpp"
#include "timeseries/single_timeseries.hpp"

namespace dva::microlang {

struct MetricRecord {
  std::uint64_t block = 0;
  DecimalValue value;  // NaN when the metric had no value in that block
  friend bool operator==(const MetricRecord&, const MetricRecord&) = default;
};

// One list per recorded metric: at most one record per block, in strictly
// increasing block order, the latest last.
using MetricRecords = std::deque<MetricRecord>;
using MetricHistory = std::unordered_map<SimulationField, MetricRecords, SimulationFieldHash>;

// What a list's dropped records leave for the windows that read them as a
// fold. Without `from`, for the windows that start at the first record (a
// fixed time at or before the run's start): the fold of every record from
// the first through block `through`, in order. The list still holds its
// first record, which the fold includes, and from its second on only
// records after `through`, none folded; so such a window's fold is this one
// extended by the list's records from the second on.
// With `from`, for the windows that start at a fixed time after the run's
// start: the fold of the dropped records from block `from` (the first
// record at or after that time) through block `through`. None of them is
// still held: the list's first record lies before `from`, and its second
// after `through`; so such a window's fold is this one extended by the
// list's records from the second on. Records dropped before `from` were
// read by no such window.
// With `until`, for the windows that also end at a fixed time, `until`
// milliseconds after the start block's time (as time_after_start places
// it): the fold holds no record after that time, and such a window's fold
// is this one extended by the list's records from the second on up to
// that time. Without it, the windows end at a bound relative to `t`.
// With `daily`, only without `from` and `until`, for the daily functions
// over windows from a fixed time: the daily values of the whole history
// (its grid anchored at the first record, daily_grid_time), one a day, for
// every grid time up to the list's second record's, which the records
// dropped would have given. The later ones come from the records held, as
// the list's second record is the last one before the next grid time; so
// such a fold grows by one value (8 bytes) a day.
// The fold's floats are kept as their bits: a stored form gives back the
// same fold, NaN and -0.0 included.
struct FoldedRecords {
  SimulationField field;
  std::uint64_t through = 0;
  std::uint64_t count = 0;
  std::uint64_t sum = 0, min = 0, max = 0, first = 0, last = 0;
  std::optional<std::uint64_t> from;
  std::optional<std::int64_t> until;
  std::optional<std::vector<std::uint64_t>> daily;

  static FoldedRecords of(SimulationField f, std::uint64_t through, const WindowFold& fold,
                          std::optional<std::uint64_t> from = std::nullopt,
                          std::optional<std::int64_t> until = std::nullopt);
  // Holds `fold` through block `through` instead, in place.
  void set(std::uint64_t through, const WindowFold& fold);
  WindowFold fold() const;
  friend bool operator==(const FoldedRecords&, const FoldedRecords&) = default;
};
// At most one per field, `from` and `until`.
using FoldedHistory = std::vector<FoldedRecords>;

// The time of the daily grid's value `i` when its first value stands at
// `first`, and the number of grid times from `first` up to `last`, as
// timeseries::resample_timeseries places them.
UtcTime daily_grid_time(UtcTime first, std::size_t i);
std::size_t daily_grid_count(UtcTime first, UtcTime last);
// The daily value at grid time `g` from the last record before it and the
// first at or after it, as the resampling takes it.
double daily_value(UtcTime before_time, double before, UtcTime at_time, double at, UtcTime g);

// The field's folded records from its first record to `t`, or nullptr.
const FoldedRecords* folded_records(const FoldedHistory* folded, const SimulationField& f);

// Whether the field has folded records from a later block or to a fixed
// time.
bool has_window_folds(const FoldedHistory* folded, const SimulationField& f);

class HistoryCache;

// What every evaluation reads, borrowed for its duration. Aggregations read
// `history`; identifiers read `latest` when it is given (the observations of
// the block before the evaluated one, which an engine that keeps a history
// of aggregated fields only hands over apart from it), `history` otherwise.
struct EvalContext {
  const clock::SimulationTime& time;
  std::uint64_t block = 0;
  const SealedParameters& parameters;
  const MetricHistory& history;
  const MetricHistory* latest = nullptr;
  // What aggregations keep of the history between evaluations
  // (history_cache.hpp); without it every aggregation reads the records.
  HistoryCache* cache = nullptr;
  // What the lists' dropped records leave for windows from the first
  // record; without it the lists are whole.
  const FoldedHistory* folded = nullptr;
};

// The time a record stands at in a series: its block's time, without the
// first cached row's time for a block before it.
inline Result<UtcTime, clock::DataAccessError> record_time(const clock::SimulationTime& time, const MetricRecord& r) {
  return time.try_timestamp_at_block(r.block);
}

// The field's composed name as the registry prints it; a field the registry
// cannot print shows its debug form; either cut short (cut_short), as a
// message quotes it.
std::string field_display_name(const EvalContext& ctx, const SimulationField& f);

// The value recorded for block - 1 (block 0 reads block 0), in `latest` when
// the context gives it:
// "Metric name <name> does not exist in simulation" without records,
// "No metric <name> available in block BlockNumber(<p>), last available in
// block BlockNumber(<b>)" when the last record is for another block.
Result<DecimalValue, ChainedError> metric_value_at_block(const EvalContext& ctx, const SimulationField& f);

// Every record as (block time, value as float), without sampling; the clock's
// error for a block it cannot place, "Metric name <name> does not exist in
// simulation" without a list (an empty list gives an empty series), and
// "Timestamps should be in increasing order" for two records at one time.
Result<timeseries::SingleTimeseries, ChainedError> metric_timeseries(const EvalContext& ctx, const SimulationField& f);

}  // namespace dva::microlang
