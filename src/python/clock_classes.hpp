// `SimulationClock` and `SimulationTime`: views of the run's simulation time
// lent for one call. The block of a clock is its own; everything read
// through the time handle raises GuardDroppedError once the loan has ended.
#pragma once

#include <cstdint>

#include "clock/simulation_time.hpp"
#include "core/owned_ref.hpp"
#include "python/class_layer.hpp"

namespace dva::py {

// The engine's clock value as Python holds it: a handle on the time and the
// block.
struct PySimulationClock {
  OwnedRef<clock::SimulationTime> time;
  std::uint64_t current_block = 0;
};

struct PySimulationTime {
  OwnedRef<clock::SimulationTime> inner;
};

template <>
const ClassSpec& class_spec<PySimulationClock>();
template <>
const ClassSpec& class_spec<PySimulationTime>();

// Reads a `py_clock` argument: a copy of the clock's handle and block
// (TypeError with the argument prefix for another object).
PySimulationClock clock_arg(const Arguments& a, std::size_t i);

// The time at the clock's block (GuardDroppedError after the loan).
Result<UtcTime, BindingError> clock_current_time(const PySimulationClock& c);

}  // namespace dva::py
