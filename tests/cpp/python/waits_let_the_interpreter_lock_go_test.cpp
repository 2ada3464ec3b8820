// A wait of the data library lets the interpreter lock go while it blocks
// (clock::WhileBlocked) exactly where its thread holds the lock for a call
// from Python: also after a call from Python nested in that one has returned
// or raised, and never on a thread outside such a call (a runtime worker) nor
// where the lock is let go already (a data provider's call). The lock is held
// again once the scope ends.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "clock/interrupt.hpp"
#include "python/class_layer.hpp"
#include "python/interrupts.hpp"
#include "python_test_support.hpp"

namespace dva::py::test {
namespace waits_let_the_interpreter_lock_go_test {

// Whether this thread runs without a thread state of the interpreter's (it
// has let the lock go); asked without reaching the interpreter.
bool lock_let_go() {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked() == nullptr;
#else
  return _PyThreadState_UncheckedGet() == nullptr;
#endif
}

// Whether the thread ran without the lock in a blocking scope, and after it.
struct Blocked {
  bool without_lock_during = false;
  bool without_lock_after = false;
};

Blocked block_here() {
  Blocked out;
  {
    const clock::WhileBlocked blocked;
    out.without_lock_during = lock_let_go();
  }
  out.without_lock_after = lock_let_go();
  return out;
}

// Runs `f` as a call from Python would run it (the class layer's entry).
template <class F>
void as_call_from_python(F&& f) {
  PyObject* out = entry([&]() -> PyObject* {
    f();
    return py_none().release();
  });
  Py_XDECREF(out);
}

// A call from Python into the module, nested in the running one: it returns,
// or raises (a C++ exception turned into the Python one by its entry).
void nested_call(bool raises) {
  PyObject* out = entry([&]() -> PyObject* {
    if (raises) throw std::runtime_error("nested");
    return py_none().release();
  });
  Py_XDECREF(out);
  PyErr_Clear();
}

// A blocking scope in a call from Python, after a nested call that returned
// or raised.
Blocked after_nested_call(bool raises) {
  Blocked b;
  as_call_from_python([&] {
    nested_call(raises);
    b = block_here();
  });
  return b;
}

TEST(WaitsLetTheInterpreterLockGo, OnlyWhereTheThreadHoldsItForACallFromPython) {
  PyScope scope;
  ASSERT_EQ(scope.exec("import dur_avivez"), "");
  struct Case {
    const char* name;
    Blocked (*wait)();
    Blocked expected;
  };
  const Case cases[] = {
      {"a call from Python", [] {
         Blocked b;
         as_call_from_python([&] { b = block_here(); });
         return b;
       },
       {true, false}},
      {"a call from Python after a nested one returned", [] { return after_nested_call(false); }, {true, false}},
      {"a call from Python after a nested one raised", [] { return after_nested_call(true); }, {true, false}},
      {"no call from Python", [] { return block_here(); }, {false, false}},
      // Letting go twice would be a fatal error of the interpreter's.
      {"a call from Python that let the lock go already", [] {
         Blocked b;
         as_call_from_python([&] {
           const InterpreterReleased released;
           b = block_here();
         });
         return b;
       },
       {true, true}},
      // A worker has no thread state at all: letting go there would be a
      // fatal error of the interpreter's.
      {"a worker of a call from Python", [] {
         Blocked b;
         as_call_from_python([&] {
           const InterpreterReleased released;
           std::thread([&] { b = block_here(); }).join();
         });
         return b;
       },
       {true, true}},
  };
  for (const Case& c : cases) {
    const Blocked b = c.wait();
    EXPECT_EQ(b.without_lock_during, c.expected.without_lock_during) << c.name;
    EXPECT_EQ(b.without_lock_after, c.expected.without_lock_after) << c.name;
    EXPECT_FALSE(lock_let_go()) << c.name;
  }
}

}  // namespace waits_let_the_interpreter_lock_go_test
}  // namespace dva::py::test
