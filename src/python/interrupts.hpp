// Interrupts raised inside Python-defined objects: a KeyboardInterrupt or
// SystemExit is not a binding error. pyerr_with_traceback holds it here and
// hands the engine an error (so the interrupted transaction is undone);
// calls into Python made while it is held fail at once with the same
// exception; the run method that drives the engine raises it after the step.
#pragma once

#include "python/errors.hpp"

namespace dva::py {

// Keeps the exception (the first one held wins).
void hold_interrupt(CapturedException e);
bool interrupt_held();
// A new reference to the held exception, or nullptr.
PyObject* held_interrupt();
// Raises the held exception (clearing the slot) and unwinds to the entry
// point; does nothing when none is held.
void raise_held_interrupt();

// Lets the data library's waits (an HTTP request on the interpreter's
// thread) see Ctrl-C: a pending signal whose handler raises is taken and
// held, the wait ends its call, and the entry point raises what was held.
void install_wait_interrupt_probe();

}  // namespace dva::py
