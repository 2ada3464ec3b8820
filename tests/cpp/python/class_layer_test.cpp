// The class layer on a small class defined here: the order of argument
// matching, receiver, access flag and conversion; the flag released on every
// path; C++ exceptions turned into Python ones at the entry.
#include <new>

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "python/class_layer.hpp"
#include "python_test_support.hpp"

namespace {

struct Counter {
  std::uint64_t count = 0;
  std::string label;
};

// Holds one Python object: its class takes part in the cycle collector.
struct Holder {
  // May be empty, in which case get answers None. visit_holder reports this reference to the
  // collector, and a further Python object added to the struct would have to be reported there
  // too.
  dva::py::Object held;
};

}  // namespace

namespace dva::py {

namespace {

using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Asks for shared access, so it may run inside peek but not inside call. The signature is static
// and is built once, on the first call.
PyObject* counter_get(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"get", {}};
  return method<Counter>(self, args, n, kw, sig, Access::Shared,
                         [](Counter& c, const Arguments&) -> Outcome { return to_py_uint(c.count); });
}

// The body runs only after the names are matched and exclusive access is granted. It does the
// conversions itself, which is why a conflict is reported ahead of a badly typed argument.
PyObject* counter_bump(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"bump", {"by", "times"}};
  return method<Counter>(self, args, n, kw, sig, Access::Exclusive, [](Counter& c, const Arguments& a) -> Outcome {
    // Both arguments are converted before count is touched, so a bad second argument leaves the
    // counter as it was.
    const std::uint64_t by = arg_int<std::uint64_t>(a, 0);
    const std::uint64_t times = arg_int<std::uint64_t>(a, 1);
    // Unsigned arithmetic, which wraps at 2**64 instead of failing.
    c.count += by * times;
    return py_none();
  });
}

// Calls fn() while holding the flag exclusively (`call`) or shared (`peek`).
Outcome call_back(const Arguments& a) {
  // The call returns a new reference, or null with a Python exception pending. PyErrPending
  // carries no text of its own; it unwinds the C++ frames, releasing the access flag on the way,
  // and leaves that exception to be reported.
  Object r = Object::steal(PyObject_CallNoArgs(a[0]));
  if (!r) throw PyErrPending{};
  return r;
}
// The function runs while c is held exclusively, so whatever it does to the same c meets a taken
// flag. This gives the tests a conflict without a second thread.
PyObject* counter_call(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"call", {"fn"}};
  return method<Counter>(self, args, n, kw, sig, Access::Exclusive,
                         [](Counter&, const Arguments& a) { return call_back(a); });
}
PyObject* counter_peek(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"peek", {"fn"}};
  return method<Counter>(self, args, n, kw, sig, Access::Shared,
                         [](Counter&, const Arguments& a) { return call_back(a); });
}

// Each word leaves the body by a different way: a stop, a failed allocation, a returned error, and
// for other texts a plain C++ exception. None of them may cross into the interpreter, which is C
// code and can't unwind them.
PyObject* counter_fail(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"fail", {"how"}};
  return method<Counter>(self, args, n, kw, sig, Access::Exclusive, [](Counter&, const Arguments& a) -> Outcome {
    const std::string how = arg_str(a, 0);
    if (how == "stop") dva::stop("broken invariant");
    if (how == "memory") throw std::bad_alloc();
    // Returned and not thrown, so the entry has to handle a failed Outcome as well as exceptions.
    if (how == "binding") return err(BindingError::json("bad document"));
    throw std::runtime_error("plain failure");
  });
}

PyObject* counter_label_get(PyObject* self, void*) {
  return getter<Counter>(self, [](Counter& c) -> Outcome { return to_py_str(c.label); });
}
// Replaces the label only once the value is known to be a string; raise leaves by an exception, so
// a refused value never reaches the assignment.
int counter_label_set(PyObject* self, PyObject* value, void*) {
  return setter<Counter>(self, value, [](Counter& c, PyObject* v) {
    if (!PyUnicode_Check(v)) raise(PyExc_TypeError, "argument 'label': " + cannot_convert(v, "PyString"));
    c.label = str_text(v);
  });
}

// The flags tell the interpreter to pass an argument array, a count and keyword names, and they
// must match the four parameters of the functions above. The text before "--" is split off by
// Python as the signature. The null row ends the table.
PyMethodDef kCounterMethods[] = {
    {"get", fastcall(counter_get), METH_FASTCALL | METH_KEYWORDS, "get($self)\n--\n\n"},
    {"bump", fastcall(counter_bump), METH_FASTCALL | METH_KEYWORDS, "bump($self, by, times)\n--\n\n"},
    {"call", fastcall(counter_call), METH_FASTCALL | METH_KEYWORDS, "call($self, fn)\n--\n\n"},
    {"peek", fastcall(counter_peek), METH_FASTCALL | METH_KEYWORDS, "peek($self, fn)\n--\n\n"},
    {"fail", fastcall(counter_fail), METH_FASTCALL | METH_KEYWORDS, "fail($self, how)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

// The last row of nulls marks the end here as well; the interpreter reads on until it finds it.
PyGetSetDef kCounterGetSet[] = {{"label", counter_label_get, counter_label_set, nullptr, nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

namespace {
// Passes the visitor's answer back, since by the collector's convention a nonzero result ends the
// traversal and has to reach the caller.
int visit_holder(const Holder& h, const RefVisit& visit) { return visit(h.held.get()); }

PyObject* holder_get(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"get", {}};
  // The held object is handed out as a further reference, so the holder keeps its own.
  return method<Holder>(self, args, n, kw, sig, Access::Shared, [](Holder& h, const Arguments&) -> Outcome {
    return h.held ? h.held : py_none();
  });
}
PyMethodDef kHolderMethods[] = {{"get", fastcall(holder_get), METH_FASTCALL | METH_KEYWORDS, "get($self)\n--\n\n"},
                                {nullptr, nullptr, 0, nullptr}};
}  // namespace

template <>
const ClassSpec& class_spec<Holder>() {
  // The gc member is what brings the class into the cycle collector. The Counter's description
  // below leaves it out, and its instances are not tracked.
  static const ClassSpec cls{
      .name = "Holder", .module = "dur_avivez", .methods = kHolderMethods, .gc = gc_slots<Holder, &visit_holder>()};
  return cls;
}

template <>
const ClassSpec& class_spec<Counter>() {
  static const ClassSpec cls{.name = "Counter",
                              .module = "dur_avivez",
                              .doc = "counts",
                              .methods = kCounterMethods,
                              .getset = kCounterGetSet};
  return cls;
}

namespace {

using test::PyScope;

class ClassLayer : public ::testing::Test {
 protected:
  // Every test gets a new c with a count of 0 and an empty label. The handle made here is a
  // temporary, so afterwards c lives by the scope's reference.
  void SetUp() override {
    scope.set("Counter", reinterpret_cast<PyObject*>(type_object<Counter>()));
    scope.set("c", make_instance(Counter{}).get());
  }
  PyScope scope;
};

TEST(ClassLayerSetup, ClassWithoutConstructorRefusesInstantiationAndSubclassing) {
  PyScope scope;
  scope.set("Counter", reinterpret_cast<PyObject*>(type_object<Counter>()));
  EXPECT_EQ(scope.exec("Counter()"), "TypeError: No constructor defined for Counter");
  EXPECT_EQ(scope.exec("class Sub(Counter): pass"),
            "TypeError: type 'dur_avivez.Counter' is not an acceptable base type");
  // make_instance works although the call from Python has just been refused: instances of this
  // class come from C++ only.
  scope.set("c", make_instance(Counter{}).get());
  Object probe = scope.eval("(Counter.__module__, Counter.__name__, Counter.__doc__, hasattr(c, '__dict__'), "
                            "'__weakref__' in Counter.__dict__)");
  ASSERT_TRUE(probe) << scope.last_error();
  Object expected = scope.eval("('dur_avivez', 'Counter', 'counts', False, False)");
  // The comparison yields 1 for equal, 0 for unequal and -1 for an error, so asking for exactly 1
  // also catches a comparison that failed.
  EXPECT_EQ(PyObject_RichCompareBool(probe.get(), expected.get(), Py_EQ), 1);
}

// The rows run in order on one counter, and the last is the only one that succeeds, with its
// keywords given in reverse order.
TEST_F(ClassLayer, ArgumentsAreMatchedBeforeConversionAndNamedInConversionErrors) {
  struct Case {
    const char* call;
    const char* error;
  } cases[] = {
      {"c.bump(1)", "TypeError: bump() missing 1 required positional argument: 'times'"},
      {"c.bump()", "TypeError: bump() missing 2 required positional arguments: 'by' and 'times'"},
      {"c.bump(1, 2, 3)", "TypeError: bump() takes 2 positional arguments but 3 were given"},
      {"c.bump(1, by=2)", "TypeError: bump() got multiple values for argument 'by'"},
      {"c.bump(1, 2, size=3)", "TypeError: bump() got an unexpected keyword argument 'size'"},
      {"c.bump('x', 2)", "TypeError: argument 'by': 'str' object cannot be converted to 'PyInt'"},
      // Out of range is the interpreter's OverflowError, unchanged.
      {"c.bump(1, -1)", "OverflowError: can't convert negative int to unsigned"},
      {"c.bump(2**64, 1)", "OverflowError: int too big to convert"},
      {"c.bump(1.5, 1)", "TypeError: argument 'by': 'float' object cannot be converted to 'PyInt'"},
      {"c.bump(times=2, by=3)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scope.exec(c.call), c.error) << c.call;
  Object count = scope.eval("c.get()");
  // 3 * 2 = 6 from the last row alone, which also shows that none of the refused calls changed the
  // count.
  EXPECT_EQ(PyLong_AsLong(count.get()), 6);
}

// The two refusals have different texts: a shared request that meets an exclusive holder says
// "Already mutably borrowed", and an exclusive request says "Already borrowed" whoever holds the
// flag.
TEST_F(ClassLayer, AccessFlagRefusesConflictsAndIsReleasedOnEveryPath) {
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      // Inside an exclusive call, a shared one and an exclusive one are refused.
      {"c.call(lambda: c.get())", "RuntimeError: Already mutably borrowed"},
      {"c.call(lambda: c.bump(1, 1))", "RuntimeError: Already borrowed"},
      // Inside a shared call, a shared one works and an exclusive one is refused.
      {"c.peek(lambda: c.get())", ""},
      {"c.peek(lambda: c.bump(1, 1))", "RuntimeError: Already borrowed"},
      // The conflict is reported before the arguments are converted.
      {"c.call(lambda: c.bump('x', 1))", "RuntimeError: Already borrowed"},
      // Failures of every kind leave the flag free.
      {"c.fail('stop')", "dur_avivez.InternalFaultException: broken invariant"},
      {"c.fail('memory')", "MemoryError: "},
      {"c.fail('binding')", "dur_avivez.JsonError: Error json: bad document"},
      {"c.fail('other')", "dur_avivez.InternalFaultException: plain failure"},
      {"c.fail(1)", "TypeError: argument 'how': 'int' object cannot be converted to 'PyString'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scope.exec(c.code), c.error) << c.code;
    // Adding 0 * 0 changes nothing but needs exclusive access, so it succeeds only if the row
    // before it gave up every hold, shared or exclusive.
    EXPECT_EQ(scope.exec("c.bump(0, 0)"), "") << "flag left taken after " << c.code;
  }
}

TEST_F(ClassLayer, InternalFaultExceptionIsABaseExceptionOutsideTheModule) {
  // The handler for Exception comes first and would win if the class derived from it. A stop is
  // meant to pass such handlers, so only the second one may record the type.
  ASSERT_EQ(scope.exec("try:\n  c.fail('stop')\nexcept Exception:\n  caught = 'Exception'\n"
                       "except BaseException as e:\n  caught = type(e)\n"),
            "");
  Object info = scope.eval("(caught.__bases__ == (BaseException,), caught.__module__, caught.__name__)");
  Object expected = scope.eval("(True, 'dur_avivez', 'InternalFaultException')");
  EXPECT_EQ(PyObject_RichCompareBool(info.get(), expected.get(), Py_EQ), 1);
  EXPECT_FALSE(PyErr_Occurred());
}

// The refused assignments come between setting 'a' and reading it back, which shows that the old
// label survives both.
TEST_F(ClassLayer, AttributeConvertsBeforeReplacingAndRefusesDeletion) {
  EXPECT_EQ(scope.exec("c.label = 'a'"), "");
  EXPECT_EQ(scope.exec("c.label = 5"), "TypeError: argument 'label': 'int' object cannot be converted to 'PyString'");
  // For a deletion Python calls the setter with a null value. The body of counter_label_set
  // doesn't look for one, so the refusal has to come before it runs.
  EXPECT_EQ(scope.exec("del c.label"), "AttributeError: can't delete attribute");
  EXPECT_EQ(scope.exec("assert c.label == 'a'"), "");
  EXPECT_EQ(scope.exec("c.call(lambda: c.label)"), "RuntimeError: Already mutably borrowed");
}

TEST_F(ClassLayer, MethodSignaturesComeFromTheirDocstrings) {
  Object sig = scope.eval("(Counter.bump.__text_signature__, Counter.bump.__doc__)");
  // Nothing follows the signature block in the docstring, so Python reports the documentation as
  // None and not as an empty string.
  Object expected = scope.eval("('($self, by, times)', None)");
  EXPECT_EQ(PyObject_RichCompareBool(sig.get(), expected.get(), Py_EQ), 1);
}

// A cycle through a class that holds Python objects is freed; a class
// holding none stays out of the collector.
TEST(ClassLayerCycles, ACycleThroughAHoldingClassIsFreed) {
  PyScope scope;
  // An instance of a class made this way accepts new attributes and weak references; the test
  // needs the first to close the cycle and the second to watch it go.
  Object marker_class = scope.eval("type('Marker', (), {})");
  ASSERT_TRUE(marker_class) << scope.last_error();
  Object marker = Object::steal(PyObject_CallNoArgs(marker_class.get()));
  scope.set("m", marker.get());
  scope.set("h", make_instance(Holder{marker}).get());
  // Drops this function's own reference. A reference from outside the cycle would make the
  // collector treat the marker as still in use.
  marker = Object();
  // The cycle runs from m through its attribute back to h, and from h through the held object to
  // m. Once both names are deleted only these references remain, so the weak reference turns None
  // only if the collector can see into h and clear it.
  EXPECT_EQ(scope.exec("import gc, weakref\n"
                       "assert gc.is_tracked(h) and h.get() is m\n"
                       "m.back = h\n"
                       "gone = weakref.ref(m)\n"
                       "del m, h\n"
                       "gc.collect()\n"
                       "assert gone() is None\n"),
            "");
  scope.set("c", make_instance(Counter{}).get());
  EXPECT_EQ(scope.exec("assert not gc.is_tracked(c)"), "");
}

// Clearing ends the value only when no method holds it, and leaves an
// instance that refuses its methods and deallocates cleanly.
TEST(ClassLayerCycles, ClearingSparesAValueInUseAndLeavesASafeInstance) {
  PyScope scope;
  Object held = to_py_str("kept");
  Object h = make_instance(Holder{held});
  // The slot is called directly, without a collection, so the test decides whether the value is in
  // use at that moment.
  inquiry clear = Py_TYPE(h.get())->tp_clear;
  ASSERT_NE(clear, nullptr);
  auto* inst = instance_of<Holder>(h.get());
  {
    // Stands in for a running method. Clearing must answer 0 and leave the value alone, because
    // the method would otherwise go on with an object that has ended.
    Borrow in_use(inst->head.flag, Access::Shared);
    EXPECT_EQ(clear(h.get()), 0);
    EXPECT_NE(instance_of<Holder>(h.get()), nullptr);
  }
  // Taken after the spared clearing, so the difference of one belongs to the clearing that ended
  // the value: its reference is given up exactly once.
  const Py_ssize_t before = Py_REFCNT(held.get());
  EXPECT_EQ(clear(h.get()), 0);
  // The Python instance is still there, but its value is gone and instance_of answers null, which
  // is how later method calls come to be refused.
  EXPECT_EQ(instance_of<Holder>(h.get()), nullptr);
  EXPECT_EQ(Py_REFCNT(held.get()), before - 1);
  EXPECT_EQ(clear(h.get()), 0);  // twice is harmless
  scope.set("h", h.get());
  EXPECT_EQ(scope.exec("h.get()"), "TypeError: descriptor requires a 'Holder' object");
}

// A wallet whose value the collector ended still answers through the holdings
// map that shares it, as an uninitialised wallet does.
TEST(ClassLayerCycles, AHoldingsMapOfAClearedWalletAnswersWithoutItsValue) {
  // Uses the real module's wallet, because its holdings map reaches the same value by a second way
  // that doesn't pass through the wallet's methods.
  PyScope scope;
  ASSERT_EQ(scope.exec("import dur_avivez\n"
                       "w = dur_avivez.Wallet({'USDC': 5}, {'USDC': dur_avivez.TokenMetadata('USD Coin', 'USDC', 6)}, "
                       "[], 'alice')\n"
                       "h = w.holdings\n"
                       "assert h['USDC'] == 5\n"),
            "");
  Object wallet = scope.get("w");
  // Ends the value while h still refers to it, as a collection might do when both are part of a
  // cycle.
  EXPECT_EQ(Py_TYPE(wallet.get())->tp_clear(wallet.get()), 0);
  // The map reports a wallet error, while the wallet's own method in the next line fails earlier,
  // at the check of its receiver, with a TypeError.
  EXPECT_EQ(scope.exec("h['USDC']"), "dur_avivez.PyWalletError: wallet: Uninitialized Wallet constructor without set_state");
  EXPECT_EQ(scope.exec("w.get_balance_of('USDC')"), "TypeError: descriptor requires a 'Wallet' object");
  // Both names go without an error. The handle above still holds the wallet, so the cleared
  // instance itself is deallocated when the test returns.
  EXPECT_EQ(scope.exec("del h, w"), "");
}

}  // namespace
}  // namespace dva::py
