// Every binding error raises its own lazily made class with its exact text;
// a Python exception raised by a call into Python becomes StackBinding with
// Python's own traceback text.
#include <functional>

#include <gtest/gtest.h>

#include "python/calls.hpp"
#include "python/errors.hpp"
#include "python/interrupts.hpp"
#include "python_test_support.hpp"

namespace dva::py {
namespace binding_errors_test {

using test::PyScope;

// Raises the error and reads back the class and the message.
struct Raised {
  std::string class_module, class_name, message;
  bool bases_exception = false;
  // Borrowed: nothing here keeps the class alive once raise_and_read has returned, so the pointer
  // serves to compare identity and not to call into the class.
  PyObject* type = nullptr;
};
// Turns the error into a pending Python exception, fetches it back and reads its class and text
// through the C API, as Python code that catches it would see them. The error is consumed, so a
// caller that wants a second raise has to build a second error.
Raised raise_and_read(BindingError e) {
  binding_error_to_pyerr(std::move(e));
  CapturedException c = CapturedException::fetch();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(c.value().get()));
  Raised r;
  r.type = type;
  // PyObject_GetAttrString returns a new reference, which steal takes over, so it is released at
  // the end of the statement.
  r.class_module = str_text(Object::steal(PyObject_GetAttrString(type, "__module__")).get());
  r.class_name = str_text(Object::steal(PyObject_GetAttrString(type, "__name__")).get());
  r.message = str_text(Object::steal(PyObject_Str(c.value().get())).get());
  Object bases = Object::steal(PyObject_GetAttrString(type, "__bases__"));
  // Exactly one base, and that one Exception itself: a handler for Exception then catches the
  // error, and no binding error catches another through a shared parent. The tuple item is
  // borrowed and needs no release.
  r.bases_exception = PyTuple_GET_SIZE(bases.get()) == 1 && PyTuple_GET_ITEM(bases.get(), 0) == PyExc_Exception;
  return r;
}

TEST(BindingErrors, EachVariantRaisesItsOwnClassWithItsText) {
  // A chain of three errors, whose text joins the links from the outside in: "outer: middle:
  // inner". The variants that wrap a chained error must print every link, not just the first.
  const ChainedError chained = ChainedError("outer", ChainedError("middle", ChainedError("inner")));
  struct Case {
    // A maker and not a ready error, because each row is raised twice and raising moves the error
    // away.
    std::function<BindingError()> make;
    const char* class_name;
    const char* message;
  } cases[] = {
      {[] { return BindingError::set_global_default("refused"); }, "SetGlobalDefaultError",
       "Error setting global default subscriber: refused"},
      {[&] { return BindingError::simulator_builder(chained); }, "SimulatorBuilderError",
       "Error when creating builder: outer: middle: inner"},
      {[&] { return BindingError::simulator_build(chained); }, "SimulatorBuildError",
       "Error when building simulator: outer: middle: inner"},
      {[&] { return BindingError::simulator_run(chained); }, "SimulatorRunError",
       "Error when running simulator: outer: middle: inner"},
      {[] { return BindingError::py_conversion("dict keys must have type str"); }, "PyConversionError",
       "Error python conversion: dict keys must have type str"},
      {[] { return BindingError::protocol_factory("ValueError: x"); }, "FactoryError", "Error factory: ValueError: x"},
      {[] { return BindingError::factory_attr_not_callable("build"); }, "FactoryAttrNotCallableError",
       "Error creating factory impl: build attr is not callable"},
      {[] { return BindingError::binding("ValueError: x"); }, "BindingError", "Error binding: ValueError: x"},
      {[] { return BindingError::stack_binding("ValueError: x", "Trace\n"); }, "StackBindingError",
       "Error binding: ValueError: x\nTrace\n"},
      {[] { return BindingError::attr_not_callable("execute_tx"); }, "AttrNotCallableError",
       "Error binding impl: execute_tx attr is not callable"},
      {[] { return BindingError::guard_dropped(); }, "GuardDroppedError",
       "Guard has been dropped and so the value is no longer available"},
      {[] { return BindingError::simulator("Generic error: boom"); }, "SimulatorError",
       "Error running simulator: Generic error: boom"},
      {[&] { return BindingError::parameters(chained); }, "ParametersError",
       "Error using parameter: outer: middle: inner"},
      {[] { return BindingError::json("EOF"); }, "JsonError", "Error json: EOF"},
      {[] { return BindingError::yaml("EOF"); }, "YamlError", "Error yaml: EOF"},
      {[] { return BindingError::msgpack_encode("x"); }, "MsgPackEncodeError", "Error encoding msgpack: x"},
      {[] { return BindingError::msgpack_decode("x"); }, "MsgPackDecodeError", "Error decoding msgpack: x"},
      {[] { return BindingError::downcast_payload(); }, "DownCastPayloadError",
       "Can't downcast payload: tx_request.payload come from another protocol ?"},
      {[] { return BindingError::downcast_protocol(); }, "DownCastProtocolError",
       "Can't downcast protocol: protocol is not a python protocol ?"},
      {[] { return BindingError::mutex_lock_failed(); }, "MutexLockFailedError", "Mutex lock failed"},
      {[&] { return BindingError::micro_language(chained); }, "MicroLanguageError",
       "Error MicroLanguage: outer: middle: inner"},
      {[] { return BindingError::parse("bad"); }, "ParseError", "Parsing error: bad"},
      {[] { return BindingError::parse_addr("parse failed."); }, "ParseAddrError", "Parsing error: parse failed."},
      // The two validation variants print alike and stay two classes.
      {[] { return BindingError::field_validation("a: b\n"); }, "FieldValidationError", "Validation error: a: b\n"},
      {[] { return BindingError::validation("a: b\n"); }, "ValidationError", "Validation error: a: b\n"},
      {[] { return BindingError::invalid_timestamp(-5); }, "InvalidTimeStampError", "Invalid timestamp: -5"},
      {[] { return BindingError::wallet("no funds"); }, "PyWalletError", "wallet: no funds"},
      {[] { return BindingError::conversion_u128("Value too large for u128"); }, "DecimalConversionError",
       "conversion error: Value too large for u128"},
      {[&] { return BindingError::virirave(chained); }, "ZadadezeZeziDedidudiDeduz",
       "ViriraveZiriVuziride error: outer: middle: inner"},
  };
  // Ties the table to the number of kinds, so a new kind fails here until it gets a row. The count
  // alone doesn't show that each row is a different kind; the class names and texts below do that.
  ASSERT_EQ(std::size(cases), kBindingKindCount);
  for (const Case& c : cases) {
    Raised first = raise_and_read(c.make());
    // Raised again to see that the class made for the first raise is kept. If each raise made a
    // new class, an except clause that names the earlier one would miss the later error.
    Raised second = raise_and_read(c.make());
    EXPECT_EQ(first.class_module, "dur_avivez") << c.class_name;
    EXPECT_EQ(first.class_name, c.class_name);
    EXPECT_EQ(first.message, c.message) << c.class_name;
    EXPECT_TRUE(first.bases_exception) << c.class_name;
    EXPECT_EQ(first.type, second.type) << c.class_name << " made twice";
  }
}

// A message may carry bytes that are not UTF-8 (a peer's, a file name's):
// each invalid sequence reaches Python as U+FFFD, and the exception is the
// variant's own class, or InternalFaultException for a stop, never a
// UnicodeDecodeError.
TEST(BindingErrors, BytesThatAreNotUtf8ReachTheMessageAsReplacementCharacters) {
  // The first row's literal is split before "B" because a hex escape takes as many hex digits as
  // follow: \xFEB would be read as a single escape.
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"two bytes that begin no sequence", "A\xFF\xFE" "B", "A\uFFFD\uFFFD" "B"},
      {"a sequence cut short by the end", "caf\xC3", "caf\uFFFD"},
      {"a sequence cut short by text", "\xE2\x82x \xC3\xA9", "\uFFFDx \u00E9"},
  };
  // The number of replacement characters depends on the sequence. FF and FE can't begin one, so
  // each gives its own U+FFFD; E2 82 is the valid start of a three-byte sequence and gives one for
  // both bytes. The complete C3 A9 passes through as é.
  for (const Case& c : cases) {
    Raised r = raise_and_read(BindingError::simulator(c.bytes));
    EXPECT_EQ(r.class_name, "SimulatorError") << c.name;
    EXPECT_EQ(r.message, "Error running simulator: " + c.shown) << c.name;

    // The second road, used for stops, puts no prefix before the bytes. Here text() includes the
    // module and class, so one comparison checks both the class and the repaired message.
    raise_internal_fault(c.bytes);
    CapturedException fault = CapturedException::fetch();
    EXPECT_EQ(fault.text(), "dur_avivez.InternalFaultException: " + c.shown) << c.name;
  }
}

// Every road by which the module raises holds a message to 32 KiB: a line of
// 40,000 bytes keeps its first and last 16,356 (the bound less the longest
// marker, 56 bytes, in halves) around the marker of the 7,288 left out.
TEST(BindingErrors, EveryRaiseHoldsTheMessageToTheLastBound) {
  // Builds the expected text for an input of exactly 40,000 bytes, since the count in the marker
  // is fixed. The longest marker has a 20-digit number; this one has 4 digits and takes 40 bytes,
  // so the result is 2 * 16,356 + 40 = 32,752 bytes, just under the bound of 32,768.
  auto cut = [](const std::string& whole) {
    return whole.substr(0, 16356) + "\xE2\x80\xA6 (cut short: 7288 bytes left out) \xE2\x80\xA6" +
           whole.substr(whole.size() - 16356);
  };
  const std::string prefix = "Error running simulator: ";
  // The prefix takes 25 bytes, so 39,975 letters make a whole of 40,000. The bound applies to the
  // finished message, prefix included, and the kept head therefore still says which error it is.
  Raised r = raise_and_read(BindingError::simulator(std::string(40000 - prefix.size(), 'a')));
  EXPECT_EQ(r.message, cut(prefix + std::string(40000 - prefix.size(), 'a')));

  raise_internal_fault(std::string(40000, 'b'));
  EXPECT_EQ(CapturedException::fetch().str_text(), cut(std::string(40000, 'b')));

  // raise sets the Python exception and then leaves by a C++ exception. The Python one stays
  // pending, and the next line fetches it.
  EXPECT_THROW(raise(PyExc_ValueError, std::string(40000, 'c')), PyErrPending);
  EXPECT_EQ(CapturedException::fetch().str_text(), cut(std::string(40000, 'c')));
}

// Calls methods of Python objects through call_method and looks at what pyerr_with_traceback makes
// of the outcome.
class CallsIntoPython : public ::testing::Test {
 protected:
  // exec gives an empty string on success and the error's text otherwise, so a mistake in this
  // script stops the test at once with its reason. Quiet raises an exception whose own str()
  // fails, which one of the tests below needs.
  void SetUp() override {
    ASSERT_EQ(scope.exec("import traceback\n"
                         "class Target:\n"
                         "    def register(self, arg):\n"
                         "        self.seen = arg\n"
                         "        return 'registered'\n"
                         "    def describe(self, arg):\n"
                         "        raise ValueError('bad')\n"
                         "class Unprintable(Exception):\n"
                         "    def __str__(self):\n"
                         "        raise RuntimeError('no text')\n"
                         "class Quiet:\n"
                         "    def describe(self, arg):\n"
                         "        raise Unprintable()\n"
                         "t = Target()\n"),
              "");
  }
  // Runs the named method on a variable of the scope with one string argument. obj and arg are
  // named variables because the call receives bare pointers, and the references must last until it
  // returns.
  Result<Object, BindingError> call(const char* target, const InternedName& name) {
    Object obj = scope.get(target);
    Object arg = to_py_str("argument");
    return pyerr_with_traceback(call_method(obj.get(), name, {arg.get()}));
  }
  // A member, so each test starts with its own namespace: the test framework builds a new fixture
  // object for every test.
  PyScope scope;
};

TEST_F(CallsIntoPython, ResultPassesThroughAndArgumentsArrivePositionally) {
  auto r = call("t", names::kRegister);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(str_text(r.value().get()), "registered");
  // Checked from the Python side, where the method stored what it received, so the returned text
  // alone can't hide a lost argument.
  EXPECT_EQ(scope.exec("assert t.seen == 'argument'"), "");
}

TEST_F(CallsIntoPython, RaisingMethodGivesStackBindingWithPythonsOwnTraceback) {
  auto r = call("t", names::kDescribe);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), BindingKind::StackBinding);
  // Python's traceback module formats the same exception the same way, down
  // to its closing exception line.
  ASSERT_EQ(scope.exec("try:\n    t.describe(None)\nexcept ValueError as e:\n"
                       "    expected = ''.join(traceback.format_exception(e))\n"),
            "");
  // The expected trace is taken from Python and checked in the next line before it is used, so a
  // change in Python's own format shows up there and not as a fault of the binding.
  const std::string trace = str_text(scope.get("expected").get());
  ASSERT_TRUE(trace.ends_with("\nValueError: bad\n")) << trace;
  const std::string message = r.error().message();
  // The message is one summary line followed by the trace. Cutting just after the first newline
  // keeps that newline with the summary and lets the trace begin at "Traceback". This works
  // because the text "bad" has no newline of its own.
  EXPECT_EQ(message.substr(0, message.find('\n') + 1), "Error binding: ValueError: bad\n");
  const std::string got_trace = message.substr(message.find('\n') + 1);
  EXPECT_TRUE(got_trace.starts_with("Traceback (most recent call last):\n")) << got_trace;
  EXPECT_TRUE(got_trace.ends_with("\nValueError: bad\n")) << message;
  // The frames differ only in the calling line; the last frame is the
  // method's, and the exception line closes both.
  EXPECT_EQ(got_trace.substr(got_trace.rfind("  File")), trace.substr(trace.rfind("  File")));
  // The failure is now carried by the result alone. An exception left pending would disturb the
  // next call into Python.
  EXPECT_FALSE(PyErr_Occurred());
}

// The closing line goes only when it repeats a message that holds a traceback
// of its own (the error of a nested run): a message of one line or of several
// without one, a traceback of the exception line alone (no frames), an
// exception line that differs from the message (str() empty), or notes after
// it keep every line.
TEST_F(CallsIntoPython, TheTracebackKeepsItsExceptionLineUnlessItRepeatsANestedTraceback) {
  // The class Builtin makes describe the int type itself. Calling it runs no Python function, so
  // the exception has no frames and its formatted trace is the exception line alone.
  ASSERT_EQ(scope.exec("class Blank(Exception):\n"
                       "    def __str__(self):\n"
                       "        return ''\n"
                       "class Noted:\n"
                       "    def describe(self, arg):\n"
                       "        e = ValueError('bad')\n"
                       "        e.add_note('a note')\n"
                       "        raise e\n"
                       "class Blanked:\n"
                       "    def describe(self, arg):\n"
                       "        raise Blank()\n"
                       "class Builtin:\n"
                       "    describe = staticmethod(int)\n"
                       "class Nested:\n"
                       "    def describe(self, arg):\n"
                       "        raise ValueError('outer\\nTraceback (most recent call last):\\ninner')\n"
                       "class Lines:\n"
                       "    def describe(self, arg):\n"
                       "        raise ValueError('line one\\nline two')\n"
                       "noted, blanked, builtin, nested, lines = Noted(), Blanked(), Builtin(), Nested(), Lines()\n"),
            "");
  struct Case {
    const char* target;
    // The start and the end are matched separately, because the frames between them name lines and
    // callers that the test doesn't fix. For "nested" the end is the frame line: the exception
    // line that would follow has been left out.
    const char* head;
    const char* tail;
  } cases[] = {
      {"noted", "Error binding: ValueError: bad\nTraceback", "ValueError: bad\na note\n"},
      {"blanked", "Error binding: Blank: \nTraceback", "\nBlank\n"},
      {"builtin",
       "Error binding: ValueError: invalid literal for int() with base 10: 'argument'\n"
       "ValueError: invalid literal for int() with base 10: 'argument'\n",
       "\nValueError: invalid literal for int() with base 10: 'argument'\n"},
      {"nested", "Error binding: ValueError: outer\nTraceback (most recent call last):\ninner\nTraceback",
       ", in describe\n"},
      {"lines", "Error binding: ValueError: line one\nline two\nTraceback",
       "\nValueError: line one\nline two\n"},
  };
  // In the "builtin" row the same line is expected twice, once as the summary and once as the
  // whole trace, for dropping it would leave a trace with nothing in it.
  for (const Case& c : cases) {
    auto r = call(c.target, names::kDescribe);
    ASSERT_FALSE(r.ok()) << c.target;
    EXPECT_TRUE(r.error().message().starts_with(c.head)) << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(c.tail)) << r.error().message();
  }
}

TEST_F(CallsIntoPython, UnprintableExceptionAndBrokenFormatterDegradeAsTheyShould) {
  ASSERT_EQ(scope.exec("q = Quiet()"), "");
  // The exception's __str__ raises in turn. That second failure is replaced by a placeholder in
  // the summary, and the class name and the trace survive.
  auto quiet = call("q", names::kDescribe);
  ASSERT_FALSE(quiet.ok());
  EXPECT_TRUE(quiet.error().message().starts_with("Error binding: Unprintable: <exception str() failed>\nTraceback"))
      << quiet.error().message();

  // The replacement returns a string where a list of strings is due. A string is itself a sequence
  // in Python, so without a refusal it would be taken apart letter by letter.
  ASSERT_EQ(scope.exec("saved = traceback.format_exception\ntraceback.format_exception = lambda e: 'one text'"), "");
  auto broken = call("t", names::kDescribe);
  // Put back before any assertion on the result. The traceback module is shared by the whole
  // interpreter, and a failed ASSERT leaves the test at once, so a later restore could be skipped
  // and spoil other tests.
  ASSERT_EQ(scope.exec("traceback.format_exception = saved"), "");
  ASSERT_FALSE(broken.ok());
  // Without a usable trace the kind falls back to Binding, and the message tells of the
  // formatter's failure instead of the ValueError that the method raised.
  EXPECT_EQ(broken.error().kind(), BindingKind::Binding);
  EXPECT_EQ(broken.error().message(), "Error binding: TypeError: Can't extract `str` to a sequence");
}

TEST_F(CallsIntoPython, MissingMethodIsCapturedLikeARaisedException) {
  // Target has no consume method, so the failure comes from the lookup, before any method body
  // runs. It takes the same path as an exception raised inside the method.
  auto r = call("t", names::kConsume);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with(
      "Error binding: AttributeError: 'Target' object has no attribute 'consume'"))
      << r.error().message();
}

TEST(InternedNames, TheThreeIdRecordsShareOneString) {
  // Compares pointers and not texts: the records are separate on the C++ side but must hand out
  // the same Python string object.
  EXPECT_EQ(names::kProtocolId.get(), names::kFactoryId.get());
  EXPECT_EQ(names::kProtocolId.get(), names::kGeneratorId.get());
  EXPECT_EQ(str_text(names::kExecuteTx.get()), "execute_tx");
}

}  // namespace binding_errors_test
}  // namespace dva::py

namespace dva::py {
namespace binding_errors_test {

// Follows one interrupt from the method that raises it to the point where it is raised again. In
// between, calls give errors without reaching Python.
TEST(Interrupts, KeyboardInterruptIsHeldNotWrappedAndStopsFurtherCalls) {
  PyScope scope;
  ASSERT_EQ(scope.exec("calls = []\n"
                       "class Target:\n"
                       "    def execute_tx(self, arg):\n"
                       "        calls.append(arg)\n"
                       "        raise KeyboardInterrupt\n"
                       "t = Target()\n"),
            "");
  Object t = scope.get("t");
  Object arg = to_py_str("first");
  // The caller still gets an ordinary error with a text, so C++ code can unwind as usual; the
  // interrupt itself waits in the slot that interrupt_held reports.
  auto first = pyerr_with_traceback(call_method(t.get(), names::kExecuteTx, {arg.get()}));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "Error binding: KeyboardInterrupt: ");
  EXPECT_TRUE(interrupt_held());
  // While it is held, Python is not called again.
  auto second = pyerr_with_traceback(call_method(t.get(), names::kExecuteTx, {arg.get()}));
  EXPECT_FALSE(second.ok());
  // The second call failed too, so its result can't show whether Python ran. The list can: a
  // second run would have appended another entry.
  EXPECT_EQ(scope.exec("assert calls == ['first'], calls"), "");
  // The run method raises it, and the slot is empty again.
  EXPECT_THROW(raise_held_interrupt(), PyErrPending);
  EXPECT_EQ(test::take_error(), "KeyboardInterrupt: ");
  // The slot belongs to no scope or object of this test. Were it left full, later calls into
  // Python would be refused as the second call was.
  EXPECT_FALSE(interrupt_held());
}

}  // namespace binding_errors_test
}  // namespace dva::py
