#include "microlang/history_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "timeseries/resample.hpp"

namespace dva::microlang {
namespace {

// The longest grid resample_timeseries makes (it refuses a longer one).
constexpr std::int64_t kMaxDailySteps = 2'147'483'646;

__int128 total_nanos(Duration d) { return static_cast<__int128>(d.secs()) * Duration::kNanosPerSec + d.subsec_nanos(); }

// A place for one more kept fold: a new one while fewer than `most` are
// kept, else the one used least recently.
template <class Kept>
Kept* make_room(std::vector<Kept>& kept, std::size_t most) {
  if (kept.size() < most) return &kept.emplace_back();
  return &*std::min_element(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.used < b.used; });
}

// The kept fold of the window that started last at or before [lo, hi), and
// ended no later, so that it can be moved on to it; none when there is none.
template <class Kept>
Kept* latest_within(std::vector<Kept>& kept, std::uint64_t lo, std::uint64_t hi) {
  Kept* match = nullptr;
  for (Kept& e : kept) {
    if (e.lo > lo || e.hi > hi) continue;
    if (match == nullptr || e.lo > match->lo || (e.lo == match->lo && e.hi > match->hi)) match = &e;
  }
  return match;
}

}  // namespace

void CachedSeries::reset() {
  times_.clear();
  values_.clear();
  blocks_.clear();
  rest_ = 1;
  shift_ = 0;
  daily_.timestamps.clear();
  daily_.values.clear();
  daily_ok_ = true;
  folds_.clear();
  extremes_.clear();
  sums_.clear();
}

void CachedSeries::drop_stale() {
  const std::uint64_t first = first_rest();
  // A fold from record 0 that holds every dropped record goes on: it is
  // the fold of the dropped records followed by the rest.
  std::erase_if(folds_, [this, first](const Fold& f) { return f.lo < first && !holds_folded(f) && !f.window; });
  // One of fold_after is checked when read, against its dropped records'
  // fold.
  std::erase_if(folds_, [first](const Fold& f) { return f.window && f.hi < first; });
  // A sum cannot take away a value no longer held.
  std::erase_if(sums_, [first](const SlidingSum& f) { return f.lo < first; });
  // A queue of a window cut at its start is the queue of the rest of it.
  for (Extremes& e : extremes_) {
    if (e.lo >= first) continue;
    while (!e.low.empty() && e.low.front() < first) e.low.pop_front();
    while (!e.high.empty() && e.high.front() < first) e.high.pop_front();
    e.lo = first;
    e.hi = std::max(e.hi, first);
  }
}

bool CachedSeries::sync(const clock::SimulationTime& time, const MetricRecords& records,
                        const FoldedRecords* folded) {
  if (records.empty() || (!times_.empty() && blocks_[0] != records.front().block)) reset();
  if (folded != nullptr) {
    folded_ = folded->fold();
  } else {
    folded_.reset();
  }
  if (records.empty()) return true;
  if (!times_.empty()) {
    // Records dropped after the first: those held before the list's second.
    const std::size_t before = rest_;
    if (records.size() == 1) {
      rest_ = times_.size();
    } else {
      const std::uint64_t second = records[1].block;
      while (rest_ < times_.size() && blocks_[rest_] < second) ++rest_;
    }
    if (rest_ != before) drop_stale();
    // The rest of what is held must be the list's next records.
    const std::size_t n = held();
    if (n > records.size() || blocks_[n == 1 ? 0 : blocks_.size() - 1] != records[n - 1].block ||
        (n > 1 && blocks_[rest_] != records[1].block)) {
      reset();
    } else if (rest_ > 1 && rest_ - 1 >= times_.size() / 2) {
      // Dropped records are squeezed out once they are half of what is held.
      const auto gap = static_cast<std::ptrdiff_t>(rest_ - 1);
      times_.erase(times_.begin() + 1, times_.begin() + 1 + gap);
      values_.erase(values_.begin() + 1, values_.begin() + 1 + gap);
      blocks_.erase(blocks_.begin() + 1, blocks_.begin() + 1 + gap);
      shift_ += rest_ - 1;
      rest_ = 1;
    }
  }
  bool placed = true;
  const std::size_t before = times_.size();
  for (std::size_t k = held(); k < records.size(); ++k) {
    auto t = record_time(time, records[k]);
    if (!t || (!times_.empty() && !(last_time() < t.value()))) {
      placed = false;
      break;
    }
    times_.push_back(t.value());
    values_.push_back(records[k].value.to_f64());
    blocks_.push_back(records[k].block);
  }
  // The daily values the dropped records gave come from their fold; a
  // value the cache made after they were dropped would miss them.
  bool seeded = false;
  if (folded != nullptr && folded->daily && daily_ok_ && !times_.empty() &&
      daily_.values.size() < folded->daily->size()) {
    const std::vector<std::uint64_t>& bits = *folded->daily;
    daily_.timestamps.clear();
    daily_.values.clear();
    for (std::size_t i = 0; i < bits.size(); ++i) {
      daily_.timestamps.push_back(daily_grid_time(times_[0], i));
      daily_.values.push_back(std::bit_cast<double>(bits[i]));
    }
    seeded = true;
  }
  // Only a record appended can complete a daily value.
  if (times_.size() != before || seeded) extend_daily();
  return placed;
}

std::uint64_t CachedSeries::first_from(UtcTime t, bool after) const {
  if (times_.empty()) return 0;
  if (after ? times_[0] > t : !(times_[0] < t)) return 0;
  const auto begin = times_.begin() + static_cast<std::ptrdiff_t>(rest_);
  const auto it = after ? std::upper_bound(begin, times_.end(), t) : std::lower_bound(begin, times_.end(), t);
  return static_cast<std::uint64_t>(it - times_.begin()) + shift_;
}

void CachedSeries::fold_into(WindowFold& into, std::uint64_t from, std::uint64_t to) const {
  if (from >= to) return;
  if (from == 0) {
    into.add(values_[0]);
    from = rest_ + shift_;
  }
  for (std::uint64_t n = from; n < to; ++n) into.add(values_[n - shift_]);
}

bool CachedSeries::holds_folded(const Fold& f) const {
  const std::uint64_t first = first_rest();
  return f.lo == 0 && !f.window && folded_ && f.hi >= first && f.values.count == folded_->count + (f.hi - first);
}

WindowFold CachedSeries::ends(std::uint64_t lo, std::uint64_t hi) const {
  WindowFold w;
  if (lo >= hi) return w;
  // A window from record 0 goes on at the first record held after it; the
  // records dropped before that count when they were folded.
  const std::size_t before = lo == 0 && folded_ ? folded_->count : 1;
  w.count = static_cast<std::size_t>(lo == 0 ? before + (hi - first_rest()) : hi - lo);
  w.first = value_of(lo);
  w.last = hi - 1 >= first_rest() ? value_of(hi - 1) : folded_ ? folded_->last : value_of(0);
  return w;
}

void CachedSeries::slide_extremes(WindowFold& into, std::uint64_t lo, std::uint64_t hi) {
  // The queues of the window that started last at or before this one, and
  // ended no later, moved on to it.
  Extremes* match = latest_within(extremes_, lo, hi);
  if (match == nullptr) {
    match = make_room(extremes_, kFolds);
    match->low.clear();
    match->high.clear();
    match->lo = match->hi = lo;
  }
  const auto enter = [this, match](std::uint64_t n) {
    const double x = value_of(n);
    if (std::isnan(x)) return;
    // An equal value stays behind an earlier one: the fold keeps the first.
    while (!match->low.empty() && value_of(match->low.back()) > x) match->low.pop_back();
    match->low.push_back(n);
    while (!match->high.empty() && value_of(match->high.back()) < x) match->high.pop_back();
    match->high.push_back(n);
  };
  std::uint64_t n = match->hi;
  if (n == 0 && hi > 0) {
    enter(0);
    n = first_rest();
  }
  for (; n < hi; ++n) enter(n);
  while (!match->low.empty() && match->low.front() < lo) match->low.pop_front();
  while (!match->high.empty() && match->high.front() < lo) match->high.pop_front();
  match->lo = lo;
  match->hi = hi;
  match->used = ++uses_;
  if (!match->low.empty()) into.min = value_of(match->low.front());
  if (!match->high.empty()) into.max = value_of(match->high.front());
}

std::optional<double> CachedSeries::slide_sum(std::uint64_t lo, std::uint64_t hi) {
  constexpr double kExactBelow = 9007199254740992.0;  // 2^53
  SlidingSum* match = latest_within(sums_, lo, hi);
  if (match == nullptr) {
    match = make_room(sums_, kFolds);
    *match = SlidingSum{lo, lo, 0, 0, 0, 0};
  }
  const auto step = [this, match](std::uint64_t n, int sign) {
    const double x = value_of(n);
    if (!(std::fabs(x) < kExactBelow && x == std::trunc(x))) {
      match->inexact += static_cast<std::uint64_t>(sign);
      return;
    }
    const auto v = static_cast<std::int64_t>(x);
    match->sum += sign * static_cast<__int128>(v);
    match->magnitude += sign * static_cast<__int128>(v < 0 ? -v : v);
  };
  // Numbers from `from` up to `to`, record 0 followed by the first held
  // after it.
  const auto walk = [this, &step](std::uint64_t from, std::uint64_t to, int sign) {
    if (from == 0 && to > 0) {
      step(0, sign);
      from = first_rest();
    }
    for (std::uint64_t n = from; n < to; ++n) step(n, sign);
  };
  walk(match->hi, hi, 1);
  walk(match->lo, lo, -1);
  match->lo = lo;
  match->hi = hi;
  match->used = ++uses_;
  if (match->inexact != 0 || match->magnitude >= static_cast<__int128>(kExactBelow)) return std::nullopt;
  return static_cast<double>(static_cast<std::int64_t>(match->sum));
}

WindowFold CachedSeries::fold(UtcTime begin, UtcTime end, MetricFunction::Reads reads, bool slides) {
  if (begin > end) return {};
  const std::uint64_t lo = first_from(begin, false);
  const std::uint64_t hi = std::max(lo, first_from(end, true));
  if (lo >= hi) return {};
  // Only a fold from the start reads the dropped records' fold.
  if (lo == 0 && folded_) slides = false;
  if (reads == MetricFunction::Reads::Ends) return ends(lo, hi);
  if (reads == MetricFunction::Reads::Extremes && slides) {
    WindowFold w = ends(lo, hi);
    slide_extremes(w, lo, hi);
    return w;
  }
  if (slides) {
    WindowFold w = ends(lo, hi);
    if (std::optional<double> sum = slide_sum(lo, hi)) {
      w.sum = *sum;
      return w;
    }
  }
  // A fold from the same first record and no further than the window's end
  // is extended by the records after it.
  Fold* match = nullptr;
  for (Fold& f : folds_) {
    if (!f.window && f.lo == lo && f.hi <= hi && (match == nullptr || f.hi > match->hi)) match = &f;
  }
  if (match != nullptr && lo == 0 && folded_ && !holds_folded(*match)) match = nullptr;
  if (match == nullptr) {
    match = make_room(folds_, kFolds);
    *match = lo == 0 && folded_ ? Fold{0, first_rest(), *folded_, 0, false, {}, {}}
                                : Fold{lo, lo, WindowFold{}, 0, false, {}, {}};
  }
  fold_into(match->values, match->hi, hi);
  match->hi = hi;
  match->used = ++uses_;
  return match->values;
}

WindowFold CachedSeries::fold_after(const FoldedRecords& folded, UtcTime end) {
  const std::uint64_t first = first_rest();
  const std::uint64_t hi = std::max(first, first_from(end, true));
  // The kept fold from the same block that holds every dropped record and
  // ends no later than the window, extended by the records after it.
  Fold* match = nullptr;
  for (Fold& f : folds_) {
    if (!f.window || f.from != folded.from || f.until != folded.until || f.hi < first || f.hi > hi) continue;
    if (f.values.count != folded.count + (f.hi - first)) continue;
    if (match == nullptr || f.hi > match->hi) match = &f;
  }
  if (match == nullptr) {
    match = make_room(folds_, kFolds);
    *match = Fold{first, first, folded.fold(), 0, true, folded.from, folded.until};
  }
  fold_into(match->values, match->hi, hi);
  match->hi = hi;
  match->used = ++uses_;
  return match->values;
}

void CachedSeries::extend_daily() {
  if (!daily_ok_ || times_.empty()) return;
  const Duration day = *daily_.sampling;
  const UtcTime first = times_[0];
  const auto steps = static_cast<std::int64_t>(total_nanos(last_time().since(first)) / total_nanos(day));
  if (steps > kMaxDailySteps) {
    daily_ok_ = false;
    return;
  }
  const auto count = static_cast<std::size_t>(steps) + 1;
  const auto rest = times_.begin() + static_cast<std::ptrdiff_t>(rest_);
  for (std::size_t i = daily_.values.size(); i < count; ++i) {
    if (i == 0) {
      daily_.timestamps.push_back(first);
      daily_.values.push_back(values_[0]);
      continue;
    }
    const UtcTime g = daily_grid_time(first, i);
    // The first record at or after g, and the one held before it.
    const auto at = static_cast<std::size_t>(std::lower_bound(rest, times_.end(), g) - times_.begin());
    const std::size_t before = at == rest_ ? 0 : at - 1;
    daily_.timestamps.push_back(g);
    daily_.values.push_back(timeseries::interpolate({times_[before], values_[before]}, {times_[at], values_[at]}, g));
  }
}

CachedSeries* HistoryCache::sync(const clock::SimulationTime& time, const SimulationField& f,
                                 const MetricRecords& records, const FoldedRecords* folded) {
  CachedSeries& s = series_[f];
  return s.sync(time, records, folded) ? &s : nullptr;
}

}  // namespace dva::microlang
