#include "python/interrupts.hpp"

#include <atomic>

#include "clock/interrupt.hpp"

namespace dva::py {

namespace {
// Touched only with the interpreter lock held.
Object g_held;

// The interpreter's main thread, the only one on which it runs signal
// handlers; 0 until the probe is installed.
std::atomic<unsigned long> g_signal_thread{0};

// Answers on the interpreter's main thread alone, which holds the lock
// whenever the data library waits there. Any other thread (a runtime worker)
// may hold no thread state at all and must not reach the interpreter, not
// even to ask whether it holds the lock (that question answers yes for every
// thread once a subinterpreter has existed).
bool wait_interrupt_probe() {
  if (PyThread_get_thread_ident() != g_signal_thread.load(std::memory_order_acquire)) return false;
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
  clock::interrupt_handed_over();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(e.get()));
  Py_INCREF(type);
  PyObject* tb = PyException_GetTraceback(e.get());
  PyErr_Restore(type, e.release(), tb);
  throw PyErrPending{};
}

void install_wait_interrupt_probe() {
  // Without the main thread's identity no wait can take Ctrl-C; the module
  // works on without it.
  Object threading = Object::steal(PyImport_ImportModule("threading"));
  Object main = threading ? Object::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Object();
  Object ident = main ? Object::steal(PyObject_GetAttrString(main.get(), "ident")) : Object();
  const unsigned long id = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
  if (PyErr_Occurred() != nullptr || id == 0) {
    PyErr_Clear();
    return;
  }
  g_signal_thread.store(id, std::memory_order_release);
  clock::set_interrupt_probe(&wait_interrupt_probe);
}

}  // namespace dva::py
