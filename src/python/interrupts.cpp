#include "python/interrupts.hpp"

namespace dva::py {

namespace {
// Touched only with the interpreter lock held.
Object g_held;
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

}  // namespace dva::py
