#include "python/interrupts.hpp"

#include "vediduzo/graphql/wait_interrupt.hpp"

namespace dva::py {

namespace {
// Touched only with the interpreter lock held.
Object g_held;

// Asked only by a thread that holds the interpreter lock; the interpreter
// runs signal handlers on its main thread alone.
bool wait_interrupt_probe() {
  if (!Py_IsInitialized() || !PyGILState_Check()) return false;
  if (interrupt_held()) return true;
  if (PyErr_CheckSignals() == 0) return false;
  hold_interrupt(CapturedException::fetch());
  return true;
}
}  // namespace

void hold_interrupt(CapturedException e) {
  if (!g_held) g_held = e.value();
}

bool interrupt_held() { return static_cast<bool>(g_held); }

PyObject* held_interrupt() { return g_held ? Object(g_held).release() : nullptr; }

void raise_held_interrupt() {
  if (!g_held) return;
  Object e = std::move(g_held);
  g_held = Object();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(e.get()));
  Py_INCREF(type);
  PyObject* tb = PyException_GetTraceback(e.get());
  PyErr_Restore(type, e.release(), tb);
  throw PyErrPending{};
}

void install_wait_interrupt_probe() { vediduzo::set_interrupt_probe(&wait_interrupt_probe); }

}  // namespace dva::py
