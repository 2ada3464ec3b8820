// An interrupt is held wherever the module takes or drops a Python exception
// (CapturedException::fetch, drop_pending, take_pending_text, has_attr), and
// every call from Python raises one held as it ends: its result given back,
// or its failure dropped as the interrupt's echo. A call of the module made
// while another holds one raises it and leaves the hold to the call that
// made it; one that no other encloses gives it up.
#include <gtest/gtest.h>

#include <functional>

#include "python/calls.hpp"
#include "python/class_layer.hpp"
#include "python/interrupts.hpp"
#include "python_test_support.hpp"

namespace dva::py::test {
namespace interrupts_held_test {

TEST(InterruptsHeld, EveryTakingOrDroppingOfAnInterruptHoldsIt) {
  PyScope scope;
  ASSERT_EQ(scope.exec("class Looked:\n"
                       "    def __getattribute__(self, name):\n"
                       "        raise SystemExit(7)\n"
                       "looked = Looked()\n"),
            "");
  struct Road {
    const char* name;
    std::function<void()> take;
  } roads[] = {
      {"fetch", [] { (void)CapturedException::fetch(); }},
      {"drop_pending", [] { drop_pending(); }},
      {"take_pending_text", [] { EXPECT_EQ(take_pending_text(), "KeyboardInterrupt: "); }},
  };
  for (const Road& r : roads) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    r.take();
    EXPECT_EQ(PyErr_Occurred(), nullptr) << r.name;
    EXPECT_TRUE(interrupt_held()) << r.name;
    EXPECT_THROW(raise_held_interrupt(), PyErrPending);
    EXPECT_EQ(take_error(), "KeyboardInterrupt: ") << r.name;
    EXPECT_FALSE(interrupt_held()) << r.name;
  }
  // An attribute looked up by code of the object's class: "no", and the
  // interrupt it raised held (hasattr() would have dropped it).
  Object looked = scope.get("looked");
  EXPECT_FALSE(has_attr(looked.get(), "__class__"));
  EXPECT_TRUE(interrupt_held());
  EXPECT_THROW(raise_held_interrupt(), PyErrPending);
  EXPECT_EQ(take_error(), "SystemExit: 7");
  // Any other exception is dropped, and nothing is held.
  PyErr_SetString(PyExc_ValueError, "dropped");
  drop_pending();
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  EXPECT_FALSE(interrupt_held());
}

// A call from Python: its body runs `body`; the result is None.
PyObject* call(const std::function<void()>& body) {
  return entry([&]() -> PyObject* {
    body();
    return py_none().release();
  });
}

TEST(InterruptsHeld, ACallFromPythonRaisesTheInterruptItsBodyHeldInPlaceOfItsResult) {
  // Held while the body read an answer it then did without.
  PyObject* out = call([] {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    drop_pending();
  });
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(take_error(), "KeyboardInterrupt: ");
  EXPECT_FALSE(interrupt_held());
  // Held, then the body failed for it: the failure is its echo.
  const int status = entry_status([]() -> int {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    (void)take_pending_text();
    raise(PyExc_TypeError, "the echo");
  });
  EXPECT_EQ(status, -1);
  EXPECT_EQ(take_error(), "KeyboardInterrupt: ");
  EXPECT_FALSE(interrupt_held());
}

TEST(InterruptsHeld, ACallMadeWhileAnotherHoldsOneRaisesItAndLeavesTheHoldToThatCall) {
  std::string inner;
  bool held_after_inner = false;
  PyObject* out = call([&] {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    drop_pending();
    // As a __del__ run meanwhile would call the module, and drop what it raises.
    Object nested = Object::steal(call([] {}));
    inner = nested ? "returned" : take_error();
    held_after_inner = interrupt_held();
  });
  EXPECT_EQ(inner, "KeyboardInterrupt: ");
  EXPECT_TRUE(held_after_inner);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(take_error(), "KeyboardInterrupt: ");
  EXPECT_FALSE(interrupt_held());
}

TEST(InterruptsHeld, ACallThatNoOtherEnclosesGivesUpAHoldMadeOutsideAnyCall) {
  PyErr_SetNone(PyExc_SystemExit);
  drop_pending();
  ASSERT_TRUE(interrupt_held());
  EXPECT_EQ(call([] {}), nullptr);
  EXPECT_EQ(take_error(), "SystemExit: ");
  EXPECT_FALSE(interrupt_held());
}

}  // namespace interrupts_held_test
}  // namespace dva::py::test
