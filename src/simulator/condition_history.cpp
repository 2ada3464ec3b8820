#include "simulator/condition_history.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "microlang/check.hpp"
#include "microlang/condition.hpp"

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
            kept.push_back(KeptSeries{std::move(r.field), r.milliseconds, r.from_first_record});
            continue;
          }
          KeptSeries& k = kept[it->second];
          std::optional<std::int64_t>& longest = k.reach_ms;
          if (longest && (!r.milliseconds || *r.milliseconds > *longest)) longest = r.milliseconds;
          k.from_first_record = k.from_first_record || r.from_first_record;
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
      if (points == nullptr || points->empty() || points->back().block > f.through) continue;
      auto it = history.find(f.field);
      if (it == history.end() || it->second.empty() || it->second.back().block < points->back().block) continue;
      return err(ChainedError("block " + std::to_string(points->back().block) + " of " + f.field.debug() +
                              " is recorded again, but its records were folded through block " +
                              std::to_string(f.through)));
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
    const std::int64_t reach = *k.reach_ms > INT64_MAX - kReachSlackMs ? INT64_MAX : *k.reach_ms + kReachSlackMs;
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
    const auto last_out = first_in_reach - 1;
    if (last_out - records.begin() <= 1) continue;
    const microlang::FoldedRecords* before = folded ? microlang::folded_records(&*folded, k.field) : nullptr;
    if (k.from_first_record || before != nullptr) {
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
        *std::find_if(folded->begin(), folded->end(),
                      [&](const microlang::FoldedRecords& f) { return f.field == k.field; }) = std::move(now_folded);
      } else {
        folded->push_back(std::move(now_folded));
      }
    }
    records.erase(records.begin() + 1, last_out);
  }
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
