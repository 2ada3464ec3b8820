// The values behind the classes through which Python-defined objects take
// part in a simulation: guarded views of engine values lent for one call
// (Parameters, SealedParameters, Metrics), and the plain records MetricName
// and ObservableDescription. Bindings that call into Python make these with
// make_instance (class_layer.hpp) over handles from a LendingScope
// (calls.hpp).
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/decimal.hpp"
#include "core/owned_ref.hpp"
#include "engine/observation.hpp"
#include "fields/field.hpp"
#include "fields/observable_description.hpp"
#include "fields/registry.hpp"
#include "microlang/parameters.hpp"
#include "python/class_layer.hpp"
#include "python/registrations.hpp"

namespace dva::py {

// `Parameters`: the parameter set being built (exclusive handle), and where
// the registrations it makes are recorded (none: not recorded).
struct ParametersView {
  OwnedRefMut<microlang::Parameters> handle;
  std::vector<Registration>* recorded = nullptr;
};

// `SealedParameters`: the sealed parameter set (shared handle).
struct SealedParametersView {
  OwnedRef<microlang::SealedParameters> handle;
};

// `Metrics`: the outputs handed to a generator (shared handle).
struct MetricsView {
  OwnedRef<engine::ObserverOutputs> handle;
};

// `MetricName`: one metric key, by value, and the name it was made from
// where it was made from one (for messages; empty for the keys the run
// hands out and for unpickled ones).
struct MetricName {
  fields::SimulationField field;
  std::string written = {};
};

// `ObservableDescription`: what a Python observable's describe answers.
struct PyObservableDescription {
  std::vector<std::string> protocol_ids;
  std::vector<std::string> aggregation_targets;
  std::vector<std::string> aggregation_outputs;
  bool operator==(const PyObservableDescription&) const = default;
};

template <>
const ClassSpec& class_spec<ParametersView>();
template <>
const ClassSpec& class_spec<SealedParametersView>();
template <>
const ClassSpec& class_spec<MetricsView>();
template <>
const ClassSpec& class_spec<MetricName>();
template <>
const ClassSpec& class_spec<PyObservableDescription>();

// The engine reads a description with fields::resolve_observable_description
// over its three lists.

// A Python decimal.Decimal from the decimal's text (stops with "failed to
// load decimal.Decimal" / "failed to call decimal.Decimal(value)").
Object decimal_to_py(const Decimal& d);
// The same from a decimal's text ("0.050000000" keeps its nine places).
Object decimal_text_to_py(const std::string& text);

}  // namespace dva::py
