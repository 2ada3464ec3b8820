// Observation records: the values of one observation (SingleStepObservables)
// and the series of values over blocks (ObserverOutputs).
//
// The field type (the simulator's SimulationField) belongs to a library built
// after the engine, so the records are templates over it; the field library
// supplies hash_append(rev::FoldHasher&, const Field&) and equality, and the
// aliases SingleStepObservables / ObserverOutputs name the engine's own use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/time.hpp"
#include "core/decimal.hpp"
#include "revertible/map.hpp"

namespace dva::fields {
class SimulationField;
}

namespace dva::engine {

// An observed value: absent when the field exists but had no value.
using ObservationValue = std::optional<Decimal>;

template <class F, class H = rev::KeyHash<F>>
using BasicObservationMap = rev::HashMap<F, ObservationValue, H>;

template <class F, class H = rev::KeyHash<F>>
struct BasicSingleStepObservables {
  std::uint64_t block = 0;
  UtcTime time;
  BasicObservationMap<F, H> observables;
};

struct SeriesPoint {
  std::uint64_t block = 0;
  ObservationValue value;
  friend bool operator==(const SeriesPoint&, const SeriesPoint&) = default;
};

template <class F, class H = rev::KeyHash<F>>
struct BasicObserverOutputs {
  // Per field, points in strictly ascending block order, at most one per
  // block. A field enters only with its first point.
  rev::HashMap<F, std::vector<SeriesPoint>, H> series;

  // Merges one observation: each value becomes the point (record.block,
  // value) of its field's series, replacing a point already there for that
  // block and otherwise inserted in block order.
  void merge(const BasicSingleStepObservables<F, H>& record) {
    for (const auto& [field, value] : record.observables) {
      insert_point(field, SeriesPoint{record.block, value});
    }
  }

  void insert_point(const F& field, SeriesPoint point) {
    if (auto* existing = find_series(field)) {
      auto it = std::lower_bound(existing->begin(), existing->end(), point.block,
                                 [](const SeriesPoint& p, std::uint64_t b) { return p.block < b; });
      if (it != existing->end() && it->block == point.block) {
        it->value = std::move(point.value);
      } else {
        existing->insert(it, std::move(point));
      }
      return;
    }
    series.insert_unrecorded(field, std::vector<SeriesPoint>{std::move(point)});
  }

  // The value of the field's last point; nothing when the field has no
  // series, an empty one, or an absent last value.
  ObservationValue latest(const F& field) const {
    const auto* points = series.get(field);
    if (points == nullptr || points->empty()) return std::nullopt;
    return points->back().value;
  }

  // One record as outputs: one single-point series per field.
  static BasicObserverOutputs from_record(const BasicSingleStepObservables<F, H>& record) {
    BasicObserverOutputs out;
    out.series.reserve(record.observables.size());
    out.merge(record);
    return out;
  }

 private:
  std::vector<SeriesPoint>* find_series(const F& field) {
    auto* entry = series.find_entry_unrecorded(field);
    return entry == nullptr ? nullptr : &entry->value;
  }
};

template <class F, class H>
void merge_block_outputs(BasicObserverOutputs<F, H>& outputs, const BasicSingleStepObservables<F, H>& record) {
  outputs.merge(record);
}

using SingleStepObservables = BasicSingleStepObservables<fields::SimulationField>;
using ObserverOutputs = BasicObserverOutputs<fields::SimulationField>;
using ObservationMap = BasicObservationMap<fields::SimulationField>;

}  // namespace dva::engine
