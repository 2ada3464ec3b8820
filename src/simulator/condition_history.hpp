// The history the agents' conditions aggregate over. It keeps the fields
// read inside aggregations (identifiers read the block's own observations
// instead), and grows by one record per field at every block the run
// visits: the value before that block's transactions, recorded as the block
// before, as an identifier reads it. Protocols change only in visited
// blocks, so the records hold every value their metrics took between
// blocks. A record for a block already held (a block redone after a
// failure, or block 0 seen again from block 1) replaces that record and
// every later one, so a list never holds two records for one block.
//
// When every bound of every window over a field is relative (`t`,
// `t-minutes(n)` ... `t-weeks(n)`), records that no window can reach again
// are dropped, all but two: the first record, where the daily resampling of
// the whole history starts its grid, and the last one before the reach, from
// which the first daily value inside a window is interpolated. With these
// two kept, every result is the one the whole history gives. A window from
// a relative bound to a fixed time reaches back as far as its start, as a
// window to `t` does, until its start is past its end: it holds nothing
// from then on, and reaches back nothing.
//
// A window from a fixed time at or before the run's start to a bound
// relative to `t`, read by a plain function, reads from the first record:
// its field's records are dropped likewise, but folded first, in order,
// into what such a window reads of them (microlang::FoldedRecords, stored
// with the history). The last record before the reach is folded only when
// the next drop removes it, so a redone block never replaces a folded
// record. A window from a fixed time after the run's start to a bound
// relative to `t`, read so, reads no record before that time: records before
// it are dropped as for the relative windows, and those from it on are
// folded likewise, from the first one at or after it (FoldedRecords with
// `from`); one fold a first record, so two starts between the same two
// records share one. A field whose first record is not before such a start
// keeps its records. A window from a fixed time to a fixed time, read so,
// counts as a window to `t` until then, and folds the records it reads into
// a fold of its own, which no record after its end joins. A daily function
// (volatility ...) over such a window, of the field itself, reads the
// daily series: the fold from the first record also holds the daily values
// up to the list's second record, which the records dropped gave; for such
// a field one more record stays, so that the second one, on which those
// values may stand, is never one a redone block can replace. Any other
// window from an exact time keeps its field's whole history.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/simulation_time.hpp"
#include "engine/observation.hpp"
#include "fields/field.hpp"
#include "microlang/history.hpp"
#include "microlang/history_cache.hpp"
#include "microlang/parameters.hpp"
#include "simulator/agents.hpp"

namespace dva::simulator {

// A field kept for the conditions, and how far back before the evaluated
// block's time its windows reach (nothing: without limit).
struct KeptSeries {
  fields::SimulationField field;
  std::optional<std::int64_t> reach_ms;
  // A window reads from the first record: dropped records are folded.
  bool from_first_record = false;
  // Windows start at these years after the run's start: dropped records
  // from each on are folded, one fold for each first record they start at.
  std::vector<double> fixed_starts;
  // Windows from and to these years after the run's start: dropped records
  // they read are folded, one fold for each first record and end.
  std::vector<std::pair<double, double>> fixed_ends;
  // A daily function reads a window from or to a fixed time: the daily
  // values of dropped records are folded, with them, from the first record.
  bool daily = false;
  // Windows from a bound relative to `t` to a fixed time: how far back
  // their start reaches, and their end in years after the run's start. Each
  // counts in the reach until `t` less its reach is past its end (then it
  // holds nothing), which `reach_ms` leaves out.
  std::vector<std::pair<std::int64_t, double>> ending;
};
using KeptSeriesList = std::vector<KeptSeries>;

// A margin on every reach: a record dropped too early changes a result, one
// kept a second longer costs nothing.
inline constexpr std::int64_t kReachSlackMs = 1000;

// The fields aggregated by the initialised conditions of the agents' events,
// each once in the order first met, with the longest reach over all their
// windows. A condition whose fields cannot be collected is passed over: its
// evaluation reports the same error.
KeptSeriesList aggregated_series(const std::vector<Agent>& agents, const microlang::SealedParameters& parameters);

// Whether an action of the event reads a field inside an aggregation.
bool event_aggregates(const AgentEvent& event);

// Appends, for every kept field the observations hold, their last point as
// a record (an absent value as NaN). A field whose records are replaced is
// forgotten by the cache.
// A block seen again at or before a field's folded records records
// nothing and is an error ("block <b> of <field> is recorded again, but its
// records were folded through block <t>"): their fold cannot be taken back.
// A run does not come to it (the last record before a window's reach is
// folded only at the next drop), but a saved state may.
Result<void, ChainedError> record_observations(microlang::MetricHistory& history,
                                               const std::optional<microlang::FoldedHistory>& folded,
                                               const KeptSeriesList& kept, const engine::ObserverOutputs& observations,
                                               microlang::HistoryCache& cache);

// Drops the records that no window evaluated at `now` or later can reach,
// as described above. A list whose block times cannot all be read is left
// whole.
// A field with folded records has its drops folded too, whatever its
// windows.
void trim_history(microlang::MetricHistory& history, std::optional<microlang::FoldedHistory>& folded,
                  const KeptSeriesList& kept, const clock::SimulationTime& time, UtcTime now);

// The number of daily values that a fold from the first record of
// `records` holds after trim_history: one for every grid time from the
// first record's time through the second's. Nothing when the list holds
// fewer than two records or their times cannot be read (no values are
// folded then).
std::optional<std::size_t> folded_daily_count(const microlang::MetricRecords& records,
                                              const clock::SimulationTime& time);

// Drops the lists (and folded records) of fields that are no longer kept,
// from the cache too.
void forget_unkept(microlang::MetricHistory& history, std::optional<microlang::FoldedHistory>& folded,
                   const KeptSeriesList& kept, microlang::HistoryCache& cache);

}  // namespace dva::simulator
