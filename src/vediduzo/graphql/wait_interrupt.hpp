// How a wait of the data library learns that its caller wants the call
// ended: the Python module installs a probe that takes a pending Ctrl-C
// (and keeps it to raise once the call has returned); waiting loops ask it a
// few times a second and end their call with kInterrupted. Without a probe
// (the C++ tests, worker threads) nothing interrupts.
#pragma once

#include <string_view>

namespace dva::vediduzo {

inline constexpr std::string_view kInterrupted = "interrupted";

// Called on the waiting thread; true when the call is to end.
using InterruptProbe = bool (*)();

// Installs the probe for the process (nullptr removes it).
void set_interrupt_probe(InterruptProbe probe) noexcept;

// What the probe says; false without one.
bool interrupt_requested();

}  // namespace dva::vediduzo
