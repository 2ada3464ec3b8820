#include "simulator/condition_history.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "microlang/check.hpp"
#include "microlang/condition.hpp"
#include "microlang/eval.hpp"

namespace dva::simulator {

KeptSeriesList aggregated_series(const std::vector<Agent>& agents, const microlang::SealedParameters& parameters) {
  KeptSeriesList kept;
  std::unordered_map<fields::SimulationField, std::size_t, microlang::SimulationFieldHash> index;
  for (const Agent& agent : agents) {
    for (const AgentEvent& event : agent.events) {
      for (const AgentAction& action : event.actions) {
        const microlang::InitializedCondition* c = action.condition ? action.condition->initialized() : nullptr;
        if (c == nullptr) continue;
        auto reach = microlang::collect_series_reach(c->condition, parameters);
        if (!reach) continue;
        for (microlang::SeriesReach& r : reach.value()) {
          auto [it, fresh] = index.try_emplace(r.field, kept.size());
          if (fresh) {
            kept.push_back(KeptSeries{std::move(r.field), r.milliseconds, r.from_first_record,
                                      std::move(r.fixed_starts), std::move(r.fixed_ends), r.daily_series,
                                      std::move(r.ending)});
            continue;
          }
          KeptSeries& k = kept[it->second];
          std::optional<std::int64_t>& longest = k.reach_ms;
          if (longest && (!r.milliseconds || *r.milliseconds > *longest)) longest = r.milliseconds;
          k.from_first_record = k.from_first_record || r.from_first_record;
          k.daily = k.daily || r.daily_series;
          for (double y : r.fixed_starts)
            if (std::find(k.fixed_starts.begin(), k.fixed_starts.end(), y) == k.fixed_starts.end())
              k.fixed_starts.push_back(y);
          for (const auto& w : r.fixed_ends)
            if (std::find(k.fixed_ends.begin(), k.fixed_ends.end(), w) == k.fixed_ends.end()) k.fixed_ends.push_back(w);
          for (const auto& w : r.ending)
            if (std::find(k.ending.begin(), k.ending.end(), w) == k.ending.end()) k.ending.push_back(w);
        }
      }
    }
  }
  return kept;
}

bool event_aggregates(const AgentEvent& event) {
  for (const AgentAction& action : event.actions) {
    const microlang::InitializedCondition* c = action.condition ? action.condition->initialized() : nullptr;
    if (c == nullptr) continue;
    for (const microlang::RequiredMetric& m : c->fields) {
      if (m.v.index() == microlang::RequiredMetric::kTimeseries) return true;
    }
  }
  return false;
}

Result<void, ChainedError> record_observations(microlang::MetricHistory& history,
                                               const std::optional<microlang::FoldedHistory>& folded,
                                               const KeptSeriesList& kept, const engine::ObserverOutputs& observations,
                                               microlang::HistoryCache& cache) {
  if (observations.series.empty()) return {};
  // A fold cannot be taken back: a block it holds is not recorded again,
  // and nothing is recorded at all then.
  if (folded) {
    for (const microlang::FoldedRecords& f : *folded) {
      const std::vector<engine::SeriesPoint>* points = observations.series.get(f.field);
      // Daily values may stand on the list's second record.
      std::uint64_t through = f.through;
      if (f.daily) {
        auto list = history.find(f.field);
        if (list != history.end() && list->second.size() > 1) through = std::max(through, list->second[1].block);
      }
      if (points == nullptr || points->empty() || points->back().block > through) continue;
      auto it = history.find(f.field);
      if (it == history.end() || it->second.empty() || it->second.back().block < points->back().block) continue;
      return err(ChainedError("block " + std::to_string(points->back().block) + " of " + f.field.debug() +
                              " is recorded again, but its records were folded through block " +
                              std::to_string(through)));
    }
  }
  for (const KeptSeries& k : kept) {
    const std::vector<engine::SeriesPoint>* points = observations.series.get(k.field);
    if (points == nullptr || points->empty()) continue;
    const engine::SeriesPoint& p = points->back();
    microlang::MetricRecords& records = history[k.field];
    // A block seen again replaces what was recorded from it on.
    if (!records.empty() && records.back().block >= p.block) cache.forget(k.field);
    while (!records.empty() && records.back().block >= p.block) records.pop_back();
    records.push_back(microlang::MetricRecord{p.block, p.value ? *p.value : Decimal::nan()});
  }
  return {};
}

namespace {

// What one fold of windows from or to a fixed time takes of the records
// dropped: [at, stop), into the fold from `from` (none: from the first
// record, which a fresh fold takes first) to `until`.
struct FoldTarget {
  std::optional<std::uint64_t> from;
  std::optional<std::int64_t> until;
  microlang::MetricRecords::iterator at, stop;
};

// The folds that the field's windows from a fixed time after the run's
// start, or to a fixed time, take of the records dropped before
// `last_out`, each fold once: from the fold already made from the first
// record at or after the window's start (else that record's own block),
// or from the first record for a start at or before the start block's
// time; to the window's end. A window from the first record to `t` sets
// `from_first` instead. False when the field must keep its records: a
// time cannot be read, or the first record is not before a start.
bool window_fold_targets(microlang::MetricRecords& records, const std::optional<microlang::FoldedHistory>& folded,
                         const KeptSeries& k, const clock::SimulationTime& time,
                         microlang::MetricRecords::iterator last_out, bool& from_first, std::vector<FoldTarget>& out) {
  auto start = time.try_timestamp_at_block_or_first(time.start_block.value);
  auto first = microlang::record_time(time, records.front());
  if (!start || !first) return false;
  bool readable = true;
  const auto time_of = [&](const microlang::MetricRecord& r) {
    auto t = microlang::record_time(time, r);
    readable = readable && t.ok();
    return t ? t.value() : first.value();
  };
  const auto take = [&](double start_years, std::optional<double> end_years) {
    std::optional<UtcTime> s;
    auto at_time = microlang::time_after_start(time, start_years);
    if (!at_time) return false;
    if (start.value() < at_time.value()) {
      s = at_time.value();
      if (!(first.value() < *s)) return false;
    }
    std::optional<std::int64_t> until;
    std::optional<UtcTime> e;
    if (end_years) {
      auto end_time = microlang::time_after_start(time, *end_years);
      if (!end_time) return false;
      e = end_time.value();
      until = microlang::millis_after_start(*end_years);
    }
    if (!s && !until) {
      from_first = true;
      return true;
    }
    const auto at = !s ? records.begin() + 1 : std::partition_point(records.begin() + 1, last_out, [&](const auto& r) {
      return time_of(r) < *s;
    });
    const auto stop = !e ? last_out : std::partition_point(at, last_out, [&](const auto& r) {
      return !(*e < time_of(r));
    });
    if (!readable) return false;
    if (at == stop) return true;
    std::optional<std::uint64_t> from;
    if (s && folded) {
      for (const microlang::FoldedRecords& f : *folded) {
        if (f.field != k.field || f.until != until || !f.from || (from && *f.from >= *from)) continue;
        auto t = microlang::record_time(time, microlang::MetricRecord{*f.from, {}});
        if (!t) return false;
        if (!(t.value() < *s)) from = f.from;
      }
    }
    if (s && !from) from = at->block;
    if (std::none_of(out.begin(), out.end(), [&](const FoldTarget& o) { return o.from == from && o.until == until; }))
      out.push_back(FoldTarget{from, until, at, stop});
    return true;
  };
  for (double years : k.fixed_starts)
    if (!take(years, std::nullopt)) return false;
  for (const auto& [begin_years, end_years] : k.fixed_ends)
    if (!take(begin_years, end_years)) return false;
  return true;
}

// The daily values after the `held` ones folded so far, through every grid
// time up to the time of `last_out`, the first record held after the drop:
// each from the last record before its time and the first at or after it,
// as the daily series of the whole history takes it. Only these few are
// made here, so that a block does not copy the values of every day so far.
// False when a time cannot be read.
bool fold_daily(const microlang::MetricRecords& records, const clock::SimulationTime& time,
                microlang::MetricRecords::const_iterator last_out, std::size_t held,
                std::vector<std::uint64_t>& added) {
  auto first = microlang::record_time(time, records.front());
  auto last = microlang::record_time(time, *last_out);
  if (!first || !last) return false;
  const std::size_t count = microlang::daily_grid_count(first.value(), last.value());
  bool readable = true;
  const auto time_of = [&](const microlang::MetricRecord& r) {
    auto t = microlang::record_time(time, r);
    readable = readable && t.ok();
    return t ? t.value() : first.value();
  };
  for (std::size_t i = held; i < count; ++i) {
    double value = records.front().value.to_f64();
    if (i > 0) {
      const UtcTime g = microlang::daily_grid_time(first.value(), i);
      const auto at = std::partition_point(records.begin() + 1, last_out + 1,
                                           [&](const microlang::MetricRecord& r) { return time_of(r) < g; });
      if (!readable || at == last_out + 1) return false;
      const auto before = at - 1;
      value = microlang::daily_value(time_of(*before), before->value.to_f64(), time_of(*at), at->value.to_f64(), g);
      if (!readable) return false;
    }
    added.push_back(std::bit_cast<std::uint64_t>(value));
  }
  return true;
}

// The reach with the slack, without overflow.
std::int64_t with_slack(std::int64_t reach_ms) {
  return reach_ms > INT64_MAX - kReachSlackMs ? INT64_MAX : reach_ms + kReachSlackMs;
}

// How far back the field's windows reach at `now`: a window from a relative
// bound to a fixed time counts until its start, at `now` or later, lies
// past its end by more than the slack. An end that cannot be placed counts.
std::int64_t reach_at(const KeptSeries& k, const clock::SimulationTime& time, UtcTime now) {
  std::int64_t reach = *k.reach_ms;
  for (const auto& [reach_ms, end_years] : k.ending) {
    if (reach_ms <= reach) continue;
    auto end = microlang::time_after_start(time, end_years);
    const bool past = end && end.value() < now && now.since(end.value()).whole_millis() > with_slack(reach_ms);
    if (!past) reach = reach_ms;
  }
  return reach;
}

}  // namespace

void trim_history(microlang::MetricHistory& history, std::optional<microlang::FoldedHistory>& folded,
                  const KeptSeriesList& kept, const clock::SimulationTime& time, UtcTime now) {
  for (const KeptSeries& k : kept) {
    if (!k.reach_ms) continue;
    auto it = history.find(k.field);
    if (it == history.end()) continue;
    microlang::MetricRecords& records = it->second;
    // The first and the last record before the reach stay, so there is
    // nothing to drop below three.
    if (records.size() < 3) continue;
    const std::int64_t reach = with_slack(reach_at(k, time, now));
    bool readable = true;
    const auto out_of_reach = [&](const microlang::MetricRecord& r) {
      auto t = microlang::record_time(time, r);
      if (!t) {
        readable = false;
        return false;
      }
      return now.since(t.value()).whole_millis() > reach;
    };
    // Block times rise with the records, so the records out of reach are a
    // prefix.
    const auto first_in_reach = std::partition_point(records.begin() + 1, records.end(), out_of_reach);
    if (!readable) continue;
    // A daily fold takes values up to the last record before the reach, so
    // that one must lie before the last that a redone block can replace.
    if (first_in_reach - records.begin() <= (k.daily ? 2 : 1)) continue;
    const auto last_out = first_in_reach - (k.daily ? 2 : 1);
    if (last_out - records.begin() <= 1) continue;
    // The windows from a fixed time after the start or to a fixed time take
    // their own folds of the dropped records; a window from a time at or
    // before the start block's time to `t` reads from the first record.
    bool from_first = k.from_first_record;
    std::vector<FoldTarget> targets;
    if ((!k.fixed_starts.empty() || !k.fixed_ends.empty()) &&
        !window_fold_targets(records, folded, k, time, last_out, from_first, targets))
      continue;
    // The daily values, before anything is folded: a time that cannot be
    // read keeps the records.
    std::vector<std::uint64_t> daily_added;
    if (k.daily) {
      const microlang::FoldedRecords* held = folded ? microlang::folded_records(&*folded, k.field) : nullptr;
      // A fold from the first record without them lost theirs already.
      if (held != nullptr && !held->daily) continue;
      if (!fold_daily(records, time, last_out, held != nullptr ? held->daily->size() : 0, daily_added)) continue;
    }
    for (const FoldTarget& target : targets) {
      // The dropped records the window reads join the fold in their order.
      auto entry = folded ? std::find_if(folded->begin(), folded->end(),
                                         [&](const microlang::FoldedRecords& f) {
                                           return f.field == k.field && f.from == target.from &&
                                                  f.until == target.until;
                                         })
                          : microlang::FoldedHistory::iterator{};
      const bool fresh = !folded || entry == folded->end();
      microlang::WindowFold fold = fresh ? microlang::WindowFold{} : entry->fold();
      if (fresh && !target.from) fold.add(records.front().value.to_f64());
      for (auto r = target.at; r != target.stop; ++r) fold.add(r->value.to_f64());
      if (!fresh) {
        entry->set((target.stop - 1)->block, fold);
        continue;
      }
      if (!folded) folded.emplace();
      folded->push_back(
          microlang::FoldedRecords::of(k.field, (target.stop - 1)->block, fold, target.from, target.until));
    }
    const microlang::FoldedRecords* before = folded ? microlang::folded_records(&*folded, k.field) : nullptr;
    if (from_first || before != nullptr) {
      // The dropped records, after the first one the first time, join the
      // fold in their order.
      microlang::WindowFold fold;
      if (before != nullptr) {
        fold = before->fold();
      } else {
        fold.add(records.front().value.to_f64());
      }
      for (auto r = records.begin() + 1; r != last_out; ++r) fold.add(r->value.to_f64());
      microlang::FoldedRecords now_folded = microlang::FoldedRecords::of(k.field, (last_out - 1)->block, fold);
      if (!folded) folded.emplace();
      if (before != nullptr) {
        microlang::FoldedRecords& entry = *std::find_if(folded->begin(), folded->end(), [&](const auto& f) {
          return f.field == k.field && !f.from && !f.until;
        });
        // The values of the days so far move over; only the new ones join.
        if (k.daily) {
          now_folded.daily = std::move(entry.daily);
          now_folded.daily->insert(now_folded.daily->end(), daily_added.begin(), daily_added.end());
        }
        entry = std::move(now_folded);
      } else {
        if (k.daily) now_folded.daily = std::move(daily_added);
        folded->push_back(std::move(now_folded));
      }
    }
    records.erase(records.begin() + 1, last_out);
  }
}

std::optional<std::size_t> folded_daily_count(const microlang::MetricRecords& records,
                                              const clock::SimulationTime& time) {
  if (records.size() < 2) return std::nullopt;
  auto first = microlang::record_time(time, records.front());
  auto second = microlang::record_time(time, records[1]);
  if (!first || !second) return std::nullopt;
  return microlang::daily_grid_count(first.value(), second.value());
}

void forget_unkept(microlang::MetricHistory& history, std::optional<microlang::FoldedHistory>& folded,
                   const KeptSeriesList& kept, microlang::HistoryCache& cache) {
  const auto is_kept = [&kept](const fields::SimulationField& f) {
    return std::any_of(kept.begin(), kept.end(), [&](const KeptSeries& k) { return k.field == f; });
  };
  for (auto it = history.begin(); it != history.end();) {
    const bool keep = is_kept(it->first);
    if (!keep) cache.forget(it->first);
    it = keep ? std::next(it) : history.erase(it);
  }
  if (!folded) return;
  std::erase_if(*folded, [&](const microlang::FoldedRecords& f) { return !is_kept(f.field); });
  if (folded->empty()) folded.reset();
}

}  // namespace dva::simulator
