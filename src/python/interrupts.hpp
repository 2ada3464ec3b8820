// Interrupts raised by Python code the module calls: a KeyboardInterrupt or
// SystemExit is not a binding error. Taking it from the interpreter
// (CapturedException::fetch, errors.hpp) holds it here, whatever the taker
// makes of it: the engine sees an error (so the interrupted transaction is
// undone, the interrupted call asked again when the run goes on); calls into
// Python made while it is held fail at once with the same exception; the run
// method that drives the engine raises it after the step, and every call
// from Python into the module ends by raising one held (class_layer.hpp).
// What is held is the holding thread's own.
#pragma once

#include <cxxabi.h>

#include <optional>
#include <utility>

#include "clock/interrupt.hpp"
#include "python/errors.hpp"

namespace dva::py {

// A thread other than the finalising one that asks for the interpreter lock
// once the interpreter finalises (a daemon thread inside a call of the
// module as the main thread ends) is ended by the interpreter, which unwinds
// it. Unwound through the module, it would give back references and a lock
// it no longer holds, and abort the process. It is left where it stands
// instead, as the interpreter leaves its own threads: it parks until the
// process ends, touching no Python object.
[[noreturn]] void park_thread() noexcept;

// f(), where f may ask for the interpreter lock (take it back, or run Python
// code that lets go of it and takes it again): a thread the finalising
// interpreter ends inside it parks there.
template <class F>
decltype(auto) parking_if_ended(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (abi::__forced_unwind&) {
    park_thread();
  }
}

// Whether the interpreter finalises and this thread does not hold its lock:
// the thread was ended inside a call that the module could not guard, and
// must not give back a lock it no longer holds.
bool lock_lost_to_finalising() noexcept;

namespace held {
// What the calls from Python on this thread share, in one thread-local
// place, so that a call looks it up once as it begins and ends:
// - the interrupt this thread holds, a reference of its own, touched only
//   with the interpreter lock held. Each thread raises what it holds itself:
//   a Python object's KeyboardInterrupt on the thread that called it, Ctrl-C
//   on the main thread. A raw pointer, so that a thread ending with one held
//   leaks it rather than release it without the lock;
// - whether a call from Python runs (CallFromPython), and whether raising
//   the held interrupt gives the hold up.
struct ThreadCalls {
  PyObject* interrupt = nullptr;
  bool in_call = false;
  bool gives_up = true;
};
constinit inline thread_local ThreadCalls t_calls;
}  // namespace held

// Keeps the exception (the first one held wins).
void hold_interrupt(CapturedException e);
inline bool interrupt_held() noexcept { return held::t_calls.interrupt != nullptr; }
// A new reference to the held exception, or nullptr.
PyObject* held_interrupt();
// Raises the held exception and unwinds to the entry point; does nothing
// when none is held. The call from Python that was entered with none held
// (or that no other call of the module's encloses) gives the hold up; a call
// of the module made while one is held (from Python code the module runs
// meanwhile: a __del__ as a transaction is undone) raises it and leaves it
// held, as the Python code between the two calls may drop what it raises.
void raise_held_interrupt();

// Lets the data library's waits (an HTTP request or a database call on the
// interpreter's thread) see Ctrl-C: a pending signal whose handler raises is
// taken and held, the wait ends its call, and the entry point raises what
// was held. And lets a wait that blocks on a thread holding the interpreter
// lock for a call from Python (CallFromPython) let go of the lock while it
// blocks (clock::WhileBlocked), so that other Python threads run meanwhile:
// the waits of a simulation's build and run, which reach Python objects
// between them and so cannot let go for the whole call. Registers the exit
// function from which no thread but the exiting one takes the lock back
// after a wait: the others park until the process ends.
void install_wait_hooks();

// The scope of a call from Python into the module (the class layer's entry
// routine): the thread holds the interpreter lock. Known here rather than
// asked of the interpreter, whose answer is yes on every thread once a
// subinterpreter has existed; a thread the module runs on its own (a runtime
// worker) holds no such scope.
class CallFromPython {
 public:
  CallFromPython() noexcept
      : calls_(held::t_calls), outer_(calls_.in_call), outer_gives_up_(calls_.gives_up) {
    calls_.in_call = true;
    // A hold made outside any call from Python has no other call to raise it.
    calls_.gives_up = !outer_ || calls_.interrupt == nullptr;
  }
  ~CallFromPython() {
    calls_.in_call = outer_;
    calls_.gives_up = outer_gives_up_;
  }
  CallFromPython(const CallFromPython&) = delete;
  CallFromPython& operator=(const CallFromPython&) = delete;

  // interrupt_held(), asked by the call as it ends.
  bool interrupt_held() const noexcept { return calls_.interrupt != nullptr; }

  static bool active() noexcept { return held::t_calls.in_call; }
  // Whether raising the held interrupt gives the hold up: the innermost
  // call is the outermost one, or was entered with none held, or there is no
  // call from Python.
  static bool gives_up_hold() noexcept { return !held::t_calls.in_call || held::t_calls.gives_up; }

 private:
  held::ThreadCalls& calls_;
  bool outer_;
  bool outer_gives_up_;
};

// The interpreter lock let go of for the scope, so that other Python threads
// run while the data library waits; the probe above takes it back for the
// moment it asks for signals. On a thread other than the main one, Ctrl-C
// (the main thread's) leaves the scope's waits alone. The scope must touch no
// Python object. A thread other than the main one whose scope ends while the
// interpreter exits never takes the lock back: it parks until the process
// ends, as does one whose blocking wait ends then.
class InterpreterReleased {
 public:
  InterpreterReleased();
  ~InterpreterReleased();
  InterpreterReleased(const InterpreterReleased&) = delete;
  InterpreterReleased& operator=(const InterpreterReleased&) = delete;

 private:
  PyThreadState* outer_;
  std::optional<clock::OwnInterruptsOnly> own_interrupts_;
};

}  // namespace dva::py
