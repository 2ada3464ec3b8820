// Python objects held by the engine: a payload's object survives its stored
// form through dill, copies share the object, and the interpreter lock rule
// of copies and drops.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "engine/tx_request.hpp"
#include "python/payload.hpp"
#include "python_test_support.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

namespace dva::py {
namespace {

using test::PyScope;

TEST(PythonPayload, StoredFormRoundTripsThroughDillAndCopiesShareTheObject) {
  PyScope scope;
  ASSERT_EQ(scope.exec("class Order:\n"
                       "    def __init__(self, side, size):\n"
                       "        self.side, self.size = side, size\n"
                       "o = Order('buy', 3)\n"),
            "");
  register_payload_kind();
  engine::PayloadBox box = std::make_unique<Payload>(AnyPyObject(scope.get("o").get()));
  // A copy shares the Python object.
  engine::PayloadBox copy = box->clone_box();
  EXPECT_EQ(static_cast<const Payload&>(*copy).inner.get(), scope.get("o").get());
  EXPECT_EQ(box->kind_name(), "PyObject");
  EXPECT_TRUE(box->debug().starts_with("Payload { inner: AnyPyClass { object: 0x")) << box->debug();

  const std::string stored = serial::to_json_text(box);
  ASSERT_TRUE(stored.starts_with("{\"PyObject\":[")) << stored;
  auto back = serial::from_json<engine::PayloadBox>(stored);
  ASSERT_TRUE(back.ok()) << back.error().message;
  scope.set("back", static_cast<const Payload&>(*back.value()).inner.get());
  EXPECT_EQ(scope.exec("assert (back.side, back.size) == ('buy', 3) and back is not o"), "");
}

TEST(PythonPayload, CopyingWithoutTheInterpreterLockStopsAndDroppingIsDeferred) {
  PyScope scope;
  Object list = Object::steal(PyList_New(0));
  const Py_ssize_t before = Py_REFCNT(list.get());
  auto held = std::make_unique<AnyPyObject>(list.get());
  PyThreadState* state = PyEval_SaveThread();
  test_support::expect_stop([&] { AnyPyObject copy(*held); },
                            "Cannot clone pointer into Python heap without the GIL being held.");
  held.reset();  // no lock: the reference is given back later
  PyEval_RestoreThread(state);
  EXPECT_EQ(Py_REFCNT(list.get()), before + 1);
  drain_deferred_drops();
  EXPECT_EQ(Py_REFCNT(list.get()), before);
}

// dill's answer is bytes or any sequence of ints 0 to 255 (through
// __index__); each refusal keeps its own text.
TEST(PythonPayload, PickleAnswerMayBeAnySequenceOfByteValues) {
  PyScope scope;
  ASSERT_EQ(scope.exec("import dill\n"
                       "class Index:\n"
                       "    def __index__(self):\n"
                       "        return 7\n"
                       "saved_dumps = dill.dumps\n"
                       "dill.dumps = lambda obj: obj\n"),
            "");
  struct Case {
    const char* answer;
    std::vector<std::uint8_t> bytes;
    const char* refusal;
  };
  const Case cases[] = {
      {"[0, 255, True, Index()]", {0, 255, 1, 7}, nullptr},
      {"(1, 2)", {1, 2}, nullptr},
      {"[256]", {}, "OverflowError: out of range integral type conversion attempted"},
      {"[-1]", {}, "OverflowError: out of range integral type conversion attempted"},
      {"[2**70]", {}, "OverflowError: Python int too large to convert to C long"},
      {"[1.5]", {}, "TypeError: 'float' object cannot be interpreted as an integer"},
      {"'ab'", {}, "TypeError: Can't extract `str` to a sequence"},
  };
  for (const Case& c : cases) {
    Object answer = scope.eval(c.answer);
    if (!answer) {
      ADD_FAILURE() << c.answer << ": " << scope.last_error();
      continue;
    }
    auto read = dill_dumps(answer.get());
    if (c.refusal == nullptr) {
      EXPECT_TRUE(read.ok() && read.value() == c.bytes) << c.answer << ": " << (read.ok() ? "" : read.error());
    } else {
      EXPECT_TRUE(!read.ok() && read.error() == c.refusal) << c.answer << ": " << (read.ok() ? "" : read.error());
    }
  }
  EXPECT_EQ(scope.exec("dill.dumps = saved_dumps"), "");
}

}  // namespace
}  // namespace dva::py
