#include "simulator/condition_history.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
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
            kept.push_back(KeptSeries{std::move(r.field), r.milliseconds});
            continue;
          }
          std::optional<std::int64_t>& longest = kept[it->second].reach_ms;
          if (longest && (!r.milliseconds || *r.milliseconds > *longest)) longest = r.milliseconds;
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

void record_observations(microlang::MetricHistory& history, const KeptSeriesList& kept,
                         const engine::ObserverOutputs& observations, microlang::HistoryCache& cache) {
  if (observations.series.empty()) return;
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
}

void trim_history(microlang::MetricHistory& history, const KeptSeriesList& kept, const clock::SimulationTime& time,
                  UtcTime now) {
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
    if (last_out - records.begin() > 1) records.erase(records.begin() + 1, last_out);
  }
}

void forget_unkept(microlang::MetricHistory& history, const KeptSeriesList& kept, microlang::HistoryCache& cache) {
  for (auto it = history.begin(); it != history.end();) {
    const bool is_kept = std::any_of(kept.begin(), kept.end(), [&](const KeptSeries& k) { return k.field == it->first; });
    if (!is_kept) cache.forget(it->first);
    it = is_kept ? std::next(it) : history.erase(it);
  }
}

}  // namespace dva::simulator
