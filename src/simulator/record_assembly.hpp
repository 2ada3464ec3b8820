// The record of a full observation, made from the observables' maps: each
// map merged in turn, then the sum of every aggregation in the aggregations'
// order.
//
// A key already in the record keeps its value when the map carries an equal
// one; any other value, or a NaN (absent or a decimal NaN, which equals
// nothing, itself included), fails with "metric <key> is defined twice with
// values <a> and <b> (the metric <name>)", the key in its debug form and then
// by its name. A sum is NaN once an input is NaN or the running sum
// overflows; a sum whose input is not in the record fails with "expected
// metric <name> which does not exist". A sum's key already in the record
// takes the sum in its place, a new one comes last.
//
// Where each map's values land and which of them must agree with the record
// is worked out once for the maps' key schemas and the aggregations, and
// reused while they stay the same: from one block to the next the observables
// publish the same keys, and the record is their values copied one after the
// other under one schema.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "engine/observation.hpp"
#include "simulator/simulator.hpp"

namespace dva::simulator {

// sum + value: NaN (absent) once either is, or when the sum has no decimal.
void add_to_sum(engine::ObservationValue& sum, const engine::ObservationValue& value);

class RecordAssembly {
 public:
  // The name of a metric as the run's parameters write it.
  using MetricName = std::function<Result<std::string, ChainedError>(const SimulationField&)>;

  explicit RecordAssembly(const Aggregations& aggregations);
  ~RecordAssembly();
  RecordAssembly(const RecordAssembly&) = delete;
  RecordAssembly& operator=(const RecordAssembly&) = delete;

  // Merges the next observable's values; fails on a key defined twice, the
  // message naming the metric as `metric_name` writes it (only then asked).
  Result<void, ChainedError> merge(engine::ObservationMap&& map, const MetricName& metric_name);
  // Adds the sums and hands over the record; `metric_name` writes the name
  // of a missing input (and only then is asked).
  Result<engine::ObservationMap, ChainedError> finish(const MetricName& metric_name);
  // The values of the maps merged whole so far, as one map of the record's
  // keys in order: merged first into another record, it stands for those
  // maps, so that a record whose next map failed can be taken up again.
  engine::ObservationMap merged() const;

  struct Plan;

 private:
  const Aggregations& aggregations_;
  std::shared_ptr<const Plan> plan_;
  std::size_t merged_ = 0;  // maps merged
  std::vector<engine::ObservationValue> values_;
  std::size_t whole_ = 0;  // the values of the maps merged whole
};

}  // namespace dva::simulator
