#include "python/interrupts.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "clock/interrupt.hpp"

namespace dva::py {

namespace {
// The interpreter's main thread, the only one on which it runs signal
// handlers; 0 until the probe is installed.
std::atomic<unsigned long> g_signal_thread{0};

bool on_signal_thread() {
  return PyThread_get_thread_ident() == g_signal_thread.load(std::memory_order_acquire);
}

// The thread state this thread let go of around a data-library call or a
// blocking wait, or nullptr while it holds the lock (or never took part).
thread_local PyThreadState* t_released = nullptr;

// The interpreter ends every thread but the finalising one that asks for the
// lock once it finalises, by unwinding it, which the noexcept entry points of
// the module turn into an abort of the process. A thread whose wait ends as
// the interpreter exits (a daemon thread) parks instead until the process
// ends, holding no mutex and touching no Python object. From the module's
// exit function on (the interpreter's exit has begun, before it finalises),
// no other thread starts to take the lock back, and the exit function waits,
// the lock let go, for those that started to hold it.
struct TakingBack {
  std::mutex mutex;
  std::condition_variable none_left;
  int started = 0;
  // The thread that runs the exit functions, once they reach the module's.
  unsigned long exiting = 0;
};

// Never destroyed: parked threads outlive the process's own ending.
TakingBack& taking_back() {
  static TakingBack* const t = new TakingBack();
  return *t;
}

bool finalising() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Whether the interpreter finalises on a thread other than this one, known
// without the module's exit function (which a failed registration leaves
// out): the interpreter's main thread is taken for the finalising one.
bool finalising_elsewhere() {
  const unsigned long main = g_signal_thread.load(std::memory_order_acquire);
  return finalising() && main != 0 && PyThread_get_thread_ident() != main;
}

// Takes the lock back for `state`, given up by this thread, or parks.
void take_back(PyThreadState* state) {
  TakingBack& t = taking_back();
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    const bool exiting_elsewhere = t.exiting != 0 && t.exiting != PyThread_get_thread_ident();
    if (exiting_elsewhere || finalising_elsewhere()) {
      lock.unlock();
      park_thread();
    }
    ++t.started;
  }
  // The interpreter may begin to finalise between the check and the taking.
  parking_if_ended([&] { PyEval_RestoreThread(state); });
  {
    const std::lock_guard<std::mutex> lock(t.mutex);
    --t.started;
  }
  t.none_left.notify_all();
}

// The module's exit function (atexit), run with the lock held.
PyObject* close_taking_back(PyObject*, PyObject*) {
  TakingBack& t = taking_back();
  const unsigned long self = PyThread_get_thread_ident();
  Py_BEGIN_ALLOW_THREADS;
  {
    // Released before the lock is taken back.
    std::unique_lock<std::mutex> lock(t.mutex);
    t.exiting = self;
    t.none_left.wait(lock, [&] { return t.started == 0; });
  }
  Py_END_ALLOW_THREADS;
  return Py_NewRef(Py_None);
}

PyMethodDef kCloseTakingBack{"_close_taking_back", &close_taking_back, METH_NOARGS, nullptr};

// With the lock held: whether a signal's handler raised (the exception is
// then held).
bool take_pending_interrupt() {
  if (interrupt_held()) return true;
  if (PyErr_CheckSignals() == 0) return false;
  // Whatever the handler raised ends the call, as it would in Python.
  hold_interrupt(CapturedException::fetch());
  return true;
}

// A blocking wait's hooks: the lock let go where this thread holds it for a
// call from Python and has not let go of it already (a data provider's call).
bool let_go_while_blocked() {
  if (!CallFromPython::active() || t_released != nullptr) return false;
  t_released = PyEval_SaveThread();
  return true;
}

void take_back_after_blocking() { take_back(std::exchange(t_released, nullptr)); }

constexpr clock::BlockingHooks kBlockingHooks{&let_go_while_blocked, &take_back_after_blocking};

// Answers on the interpreter's main thread alone, which either holds the lock
// or let it go around a data-library call or a blocking wait (then it takes
// it back for the moment it asks). Any other thread (a runtime worker) may
// hold no thread state at all and must not reach the interpreter, not even to
// ask whether it holds the lock (that question answers yes for every thread
// once a subinterpreter has existed).
bool wait_interrupt_probe() {
  if (!on_signal_thread()) return false;
  if (PyThreadState* released = t_released) {
    // While it holds the lock again, Python code (a signal's handler) may run
    // here, and with it a data-library call of its own.
    parking_if_ended([&] { PyEval_RestoreThread(released); });
    t_released = nullptr;
    const bool taken = take_pending_interrupt();
    t_released = PyEval_SaveThread();
    return taken;
  }
  if (!Py_IsInitialized() || !PyGILState_Check()) return false;
  return take_pending_interrupt();
}
}  // namespace

void park_thread() noexcept {
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool lock_lost_to_finalising() noexcept { return finalising() && PyGILState_Check() == 0; }

void hold_interrupt(CapturedException e) {
  PyObject*& slot = held::t_calls.interrupt;
  if (!slot) slot = Object(e.value()).release();
}

PyObject* held_interrupt() { return Object::borrow(held::t_calls.interrupt).release(); }

void raise_held_interrupt() {
  PyObject*& slot = held::t_calls.interrupt;
  if (!slot) return;
  Object e = Object::borrow(slot);
  if (CallFromPython::gives_up_hold()) {
    Py_DECREF(std::exchange(slot, nullptr));
    if (on_signal_thread()) clock::interrupt_handed_over();
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(e.get()));
  Py_INCREF(type);
  PyObject* tb = PyException_GetTraceback(e.get());
  PyErr_Restore(type, e.release(), tb);
  throw PyErrPending{};
}

InterpreterReleased::InterpreterReleased() : outer_(t_released) {
  // Ctrl-C is the main thread's: another thread's call goes on through it.
  if (!on_signal_thread()) own_interrupts_.emplace();
  t_released = PyEval_SaveThread();
}

InterpreterReleased::~InterpreterReleased() {
  take_back(t_released);
  t_released = outer_;
}

void install_wait_hooks() {
  clock::set_blocking_hooks(&kBlockingHooks);
  // Without the exit function a thread may still be ended by the interpreter
  // as it asks for the lock at the very start of finalising; the module
  // works on without it. A subinterpreter's exit ends no other thread.
  const bool main_interpreter = PyInterpreterState_Get() == PyInterpreterState_Main();
  Object atexit = main_interpreter ? Object::steal(PyImport_ImportModule("atexit")) : Object();
  Object close = atexit ? Object::steal(PyCFunction_New(&kCloseTakingBack, nullptr)) : Object();
  Object registered =
      close ? Object::steal(PyObject_CallMethod(atexit.get(), "register", "O", close.get())) : Object();
  if (!registered) drop_pending();
  // Without the main thread's identity no wait can take Ctrl-C; the module
  // works on without it.
  Object threading = Object::steal(PyImport_ImportModule("threading"));
  Object main = threading ? Object::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Object();
  Object ident = main ? Object::steal(PyObject_GetAttrString(main.get(), "ident")) : Object();
  const unsigned long id = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
  if (PyErr_Occurred() != nullptr || id == 0) {
    drop_pending();
    return;
  }
  g_signal_thread.store(id, std::memory_order_release);
  clock::set_interrupt_probe(&wait_interrupt_probe);
}

}  // namespace dva::py
