// Observation records: the values of one observation (SingleStepObservables)
// and the series of values over blocks (ObserverOutputs).
//
// The field type (the simulator's SimulationField) belongs to a library built
// after the engine, so the records are templates over it; the field library
// supplies hash_append(rev::FoldHasher&, const Field&) and equality, and the
// aliases SingleStepObservables / ObserverOutputs name the engine's own use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "base/time.hpp"
#include "core/decimal.hpp"
#include "revertible/map.hpp"

namespace dva::fields {
class SimulationField;
}

namespace dva::engine {

// An observed value: absent when the field exists but had no value.
using ObservationValue = std::optional<Decimal>;

// The values of one observation: the keys in their order (a schema, shared
// by every map of the same keys) and one value per key.
//
// A publisher whose keys are the same block after block (a pool's every
// metric, the wallets' values) builds the schema once and hands out maps
// that share it, so that a block's record copies its values and not its
// keys. A map adding a key to a schema that another map shares takes its own
// copy first. Keys are never removed; inserting a key already there replaces
// its value in place.
template <class F, class H = rev::KeyHash<F>>
class BasicObservationMap {
 public:
  // The keys in order, each with its position.
  using Schema = rev::HashMap<F, std::uint32_t, H>;

  // One entry, read in place.
  struct Entry {
    const F& key;
    const ObservationValue& value;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;
    struct pointer {
      Entry entry;
      const Entry* operator->() const noexcept { return &entry; }
    };

    const_iterator() = default;
    const_iterator(const BasicObservationMap* map, std::size_t i) : map_(map), i_(i) {}
    Entry operator*() const { return Entry{map_->key_at(i_), map_->value_at(i_)}; }
    pointer operator->() const { return pointer{**this}; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    const BasicObservationMap* map_ = nullptr;
    std::size_t i_ = 0;
  };

  BasicObservationMap() = default;
  // These keys with these values, one per key in the schema's order.
  BasicObservationMap(std::shared_ptr<const Schema> schema, std::vector<ObservationValue> values)
      : schema_(std::const_pointer_cast<Schema>(std::move(schema))), values_(std::move(values)) {
    if (values_.size() != (schema_ ? schema_->size() : 0)) dva::stop("an observation's values do not match its keys");
  }

  std::size_t size() const noexcept { return values_.size(); }
  bool empty() const noexcept { return values_.empty(); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, values_.size()); }

  const F& key_at(std::size_t i) const { return schema_->entries()[i].key; }
  const ObservationValue& value_at(std::size_t i) const { return values_[i]; }
  // The value at position i, rewritten in place without looking its key up.
  ObservationValue& value_at_unrecorded(std::size_t i) { return values_[i]; }
  const std::vector<ObservationValue>& values() const noexcept { return values_; }
  // The keys (nullptr while the map is empty and never held a key).
  const std::shared_ptr<const Schema> schema() const noexcept { return schema_; }
  // The schema's address, to tell schemas apart without sharing one.
  const Schema* schema_address() const noexcept { return schema_.get(); }

  const ObservationValue* get(const F& key) const {
    if (values_.empty()) return nullptr;
    const std::uint32_t* at = schema_->get(key);
    return at == nullptr ? nullptr : &values_[*at];
  }
  bool contains(const F& key) const { return get(key) != nullptr; }

  void reserve(std::size_t n) {
    values_.reserve(n);
    if (own_schema()) schema_->reserve(n);
  }

  // Sets the key's value: in place when the key is there, else appended.
  void insert_unrecorded(F key, ObservationValue value) {
    if (!values_.empty()) {
      if (const std::uint32_t* at = schema_->get(key)) {
        values_[*at] = std::move(value);
        return;
      }
    }
    if (!own_schema()) {
      auto copy = schema_ ? std::make_shared<Schema>(*schema_) : std::make_shared<Schema>();
      copy->reserve(values_.capacity());
      schema_ = std::move(copy);
    }
    const auto at = static_cast<std::uint32_t>(values_.size());
    schema_->insert_unrecorded(std::move(key), at);
    values_.push_back(std::move(value));
  }

  // Same entries, whatever their order.
  friend bool operator==(const BasicObservationMap& a, const BasicObservationMap& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const ObservationValue* other = b.get(a.key_at(i));
      if (other == nullptr || !(*other == a.values_[i])) return false;
    }
    return true;
  }

 private:
  // Whether the schema is this map's alone (so that it may grow).
  bool own_schema() const noexcept { return schema_ != nullptr && schema_.use_count() == 1; }

  std::shared_ptr<Schema> schema_;
  std::vector<ObservationValue> values_;
};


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
