// What evaluation keeps of a metric's history from one evaluation to the
// next, so that an aggregation costs its window's records, not the whole
// history's: each record's block time and float value, the daily series of
// the whole history (its grid fixed by the first record, so it only grows at
// its end), running folds of the windows whose start does not move, and the
// running minimum and maximum of windows that slide.
//
// Every result read from here is, bit for bit, the one the records
// themselves give (eval.cpp reads them directly when it has no cache):
//   - a fold adds the window's values in record order, so a fold extended
//     by the records that arrive after it equals one taken afresh;
//   - a window's count, first and last values come from its two ends;
//   - a sliding window's minimum is the earliest of its smallest values
//     (a fold keeps its first minimum: 0.0 before an equal -0.0), which a
//     queue of the records no later one undercuts keeps at its front as
//     the window moves on; likewise its maximum;
//   - a daily value depends only on the records either side of its time,
//     and is made once the first record at or after that time is held;
//   - records dropped from a list (condition_history.hpp) lie before every
//     window still evaluated, and so do the daily values made from them,
//     but for windows from the first record, or from a fixed time after
//     the start, which read the dropped records' fold (FoldedRecords, their
//     own) where they would read them: a fold of such a window kept here
//     goes on past a drop once it holds every dropped record, and one made
//     afresh starts from that fold.
// A list whose records are replaced (a block redone) must be forgotten by
// whoever replaces them; dropping records and appending them is seen here.
//
// The cache is derived: it is never stored, and a copy is as good as a
// fresh one for a copy of the history.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/time.hpp"
#include "microlang/history.hpp"
#include "microlang/metric_functions.hpp"
#include "timeseries/single_timeseries.hpp"

namespace dva::microlang {

// One metric's records as evaluation reads them. Records are numbered from
// 0 (the first record) in the order they arrived; records dropped after the
// first keep their numbers unused.
class CachedSeries {
 public:
  // Mirrors the records appended since the last call (and the drops made
  // after the first record). False when a record cannot be placed: its block
  // time is unknown to the clock, or not later than the record before. The
  // evaluation then reads the records themselves and reports what they do.
  // `folded`: what the list's dropped records leave, if anything.
  bool sync(const clock::SimulationTime& time, const MetricRecords& records, const FoldedRecords* folded = nullptr);

  // The fold of the values whose times lie in [begin, end] (none when begin
  // is after end), in record order, holding at least what `reads` says:
  // the count, first and last values always, the minimum and maximum for
  // Extremes, and every part for Sum. `slides`: the window's start moves
  // on from one evaluation to the next (a fold is kept for one that does
  // not).
  WindowFold fold(UtcTime begin, UtcTime end, MetricFunction::Reads reads = MetricFunction::Reads::Sum,
                  bool slides = false);

  // The fold of a window from a fixed time after the run's start, or to a
  // fixed time, whose records were dropped (FoldedRecords with `from` or
  // `until`): that fold extended by the records held after the first, up
  // to `end`.
  // A fold of such a window kept here goes on past a drop once it holds
  // every dropped record, as one from the first record does.
  WindowFold fold_after(const FoldedRecords& folded, UtcTime end);

  // The whole history resampled to one value a day from its first record,
  // as timeseries::resample_timeseries gives it; nothing when that would
  // fail (a grid too long).
  const timeseries::SingleTimeseries* daily() const { return daily_ok_ ? &daily_ : nullptr; }

 private:
  struct Fold {
    std::uint64_t lo = 0, hi = 0;  // the numbers of the records [lo, hi)
    WindowFold values;
    std::uint64_t used = 0;
    // A fold of dropped records (fold_after) that `values` holds before the
    // records [lo, hi): where it starts and ends.
    bool window = false;
    std::optional<std::uint64_t> from;
    std::optional<std::int64_t> until;
  };
  // A sliding window's running extremes: the numbers of the records in
  // [lo, hi) that no later record undercuts (for `low`) or exceeds (for
  // `high`), oldest first. Absent values (NaN) never enter.
  struct Extremes {
    std::uint64_t lo = 0, hi = 0;
    std::deque<std::uint64_t> low, high;
    std::uint64_t used = 0;
  };
  // A sliding window's sum while it is exact. When every value in it is an
  // integer and their magnitudes add up to less than 2^53, every partial sum
  // of a reading in order is exact, so the sum read in order is the
  // integers' sum, which is kept by adding the values that enter and taking
  // away those that leave. Otherwise the window is read in order.
  struct SlidingSum {
    std::uint64_t lo = 0, hi = 0;
    __int128 sum = 0, magnitude = 0;
    std::uint64_t inexact = 0;  // values that are not such integers, NaN included
    std::uint64_t used = 0;
  };
  static constexpr std::size_t kFolds = 4;

  void reset();
  std::size_t held() const { return times_.empty() ? 0 : 1 + times_.size() - rest_; }
  UtcTime last_time() const { return rest_ == times_.size() ? times_[0] : times_.back(); }
  // The number of the first record at or after `t`, or after `t` when
  // `after`; the number past the last record when there is none.
  std::uint64_t first_from(UtcTime t, bool after) const;
  void fold_into(WindowFold& into, std::uint64_t from, std::uint64_t to) const;
  // The number of the first record held after record 0.
  std::uint64_t first_rest() const { return rest_ + shift_; }
  double value_of(std::uint64_t n) const { return n == 0 ? values_[0] : values_[n - shift_]; }
  // The count, first and last values of the records [lo, hi).
  WindowFold ends(std::uint64_t lo, std::uint64_t hi) const;
  void slide_extremes(WindowFold& into, std::uint64_t lo, std::uint64_t hi);
  // The sum of the records [lo, hi) read in order, when it is exact.
  std::optional<double> slide_sum(std::uint64_t lo, std::uint64_t hi);
  // Whether a fold from record 0 holds the dropped records' fold and the
  // records held up to its end, no more and no fewer: records appended and
  // folded between two syncs were never seen here, and a fold kept from
  // before them misses them.
  bool holds_folded(const Fold& f) const;
  // Forgets what was kept of records no longer held.
  void drop_stale();
  void extend_daily();

  // Index 0 holds the first record; the others held lie at [rest_, size).
  // Record number n > 0 lies at index n - shift_.
  std::vector<UtcTime> times_;
  std::vector<double> values_;
  std::vector<std::uint64_t> blocks_;
  std::size_t rest_ = 1;
  std::uint64_t shift_ = 0;

  timeseries::SingleTimeseries daily_{Duration::days(1), {}, {}};
  bool daily_ok_ = true;

  // The fold of the records dropped from the list and of its first one.
  std::optional<WindowFold> folded_;

  std::vector<Fold> folds_;
  std::vector<Extremes> extremes_;
  std::vector<SlidingSum> sums_;
  std::uint64_t uses_ = 0;
};

// The cached series of every metric evaluation has read.
class HistoryCache {
 public:
  // The metric's series brought up to date with its records, or nullptr
  // when the records cannot all be placed (see CachedSeries::sync).
  CachedSeries* sync(const clock::SimulationTime& time, const SimulationField& f, const MetricRecords& records,
                     const FoldedRecords* folded = nullptr);
  // Drops what is kept of the metric: its records were replaced or dropped
  // otherwise than from after the first.
  void forget(const SimulationField& f) { series_.erase(f); }
  void clear() { series_.clear(); }

 private:
  std::unordered_map<SimulationField, CachedSeries, SimulationFieldHash> series_;
};

}  // namespace dva::microlang
