// The values behind `Simulator` (PySimulator: the whole engine state, its
// saved form {"inner": <state>, "python_objects": [<pickle>]}) and
// `SingleStepObservables` (one observation keyed by metric name), and the
// operations other bindings reuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "core/decimal.hpp"
#include "microlang/parameters.hpp"
#include "python/class_layer.hpp"
#include "serial/error.hpp"
#include "serial/record.hpp"
#include "simulator/simulator.hpp"

namespace dva::py {

struct PySimulator {
  PySimulator() = default;
  explicit PySimulator(simulator::Simulator state) : inner(std::move(state)) {}

  simulator::Simulator inner;
  // The one dill pickle of the list of Python objects `inner` holds, in the
  // saved form only (left out when it holds none): made while the state is
  // written, and read, then dropped, when it is restored. Empty otherwise.
  std::optional<std::vector<std::uint8_t>> python_objects;
};

// One observation: values under their metric names, in the observation's
// order (a name written twice keeps the later value).
struct PyObservation {
  std::uint64_t block = 0;
  UtcTime time;
  std::vector<std::pair<std::string, std::optional<Decimal>>> observables;
};

template <>
const ClassSpec& class_spec<PySimulator>();
template <>
const ClassSpec& class_spec<PyObservation>();

Result<PyObservation, ChainedError> make_observation(const simulator::SingleStepObservables& record,
                                                     const microlang::SealedParameters& parameters);

// A copy whose engine state is its own; it shares the runtime, the
// data-library client and the Python objects behind Python-defined protocols
// and generators with the original (their copies share the object).
simulator::Simulator clone_simulator(const simulator::Simulator& s);

// {"inner":<state>,"python_objects":[...]}, compact. The Python objects
// the state holds (Python-defined generators, payloads of pending requests,
// Python-defined protocols: each once, in that order) are pickled together
// as one list, and the state refers to each by its place in it
// (payload.hpp, PyObjectPlaces), so that what several of them share is
// restored once and shared; a state holding none is {"inner":<state>}.
// Reading accepts the object (other members skipped) or an array of the
// state and, where there are any, the objects' pickle; "missing field
// `inner`", "struct PySimulator" and the state's own reader texts. `python_objects` is loaded before `inner` is read, wherever
// it stands; a state whose objects are stored as their own pickles (no
// `python_objects`) reads each alone.
std::string saved_state_to_json(PySimulator& s);
Result<PySimulator, serial::Error> saved_state_from_json(std::string_view text);

}  // namespace dva::py

DVA_SERIAL_RECORD(dva::py::PySimulator);
