// Python objects held by the engine: a payload's object survives its stored
// form through dill, alone or as its place among objects pickled together,
// copies share the object, and the interpreter lock rule of copies and drops.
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
namespace payload_test {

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

engine::PayloadBox payload_of(PyObject* obj) { return std::make_unique<Payload>(AnyPyObject(obj)); }

PyObject* object_of(const engine::PayloadBox& box) { return static_cast<const Payload&>(*box).inner.get(); }

// Within a PyObjectPlaces scope, an object of its list is stored as its
// place and read back as the very object there; another object is stored
// as its own pickle; an inner scope hides an outer one until it ends.
TEST(PythonPayload, WithinObjectPlacesAnObjectIsStoredAsItsPlaceAndReadAsTheObjectThere) {
  PyScope scope;
  ASSERT_EQ(scope.exec("a, b, c = object(), [1], {'c': 3}"), "");
  register_payload_kind();
  const Object a = scope.get("a"), b = scope.get("b"), c = scope.get("c");
  {
    const PyObjectPlaces places({a, b});
    EXPECT_EQ(serial::to_json_text(payload_of(b.get())), R"({"PyObject":1})");
    EXPECT_TRUE(serial::to_json_text(payload_of(c.get())).starts_with(R"({"PyObject":[)"));
    auto back = serial::from_json<engine::PayloadBox>(R"({"PyObject":1})");
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(object_of(back.value()), b.get());
    {
      const PyObjectPlaces inner({c});
      auto hidden = serial::from_json<engine::PayloadBox>(R"({"PyObject":0})");
      ASSERT_TRUE(hidden.ok()) << hidden.error().message;
      EXPECT_EQ(object_of(hidden.value()), c.get());
    }
    auto outer = serial::from_json<engine::PayloadBox>(R"({"PyObject":0})");
    ASSERT_TRUE(outer.ok()) << outer.error().message;
    EXPECT_EQ(object_of(outer.value()), a.get());
    auto past = serial::from_json<engine::PayloadBox>(R"({"PyObject":2})");
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().message,
              "Python object 2 is referred to, which is missing (the saved state's `python_objects` holds 2) at line 1 "
              "column 13");
  }
  EXPECT_EQ(PyObjectPlaces::current(), nullptr);
  auto alone = serial::from_json<engine::PayloadBox>(R"({"PyObject":0})");
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().message,
            "Python object 0 is referred to, which is missing (the saved state has no `python_objects`) at line 1 "
            "column 13");
}

// Objects pickled together come back as one list: what two of them hold is
// one object again. A pickle of anything but a list is refused.
TEST(PythonPayload, ObjectsPickledTogetherComeBackSharingWhatTheyShared) {
  PyScope scope;
  ASSERT_EQ(scope.exec("class Holder:\n"
                       "    def __init__(self, held):\n"
                       "        self.held = held\n"
                       "shared = [0]\n"
                       "one, two = Holder(shared), Holder(shared)\n"
                       "not_a_list = {'k': 1}\n"),
            "");
  auto pickle = dill_dumps_together({scope.get("one"), scope.get("two"), scope.get("shared")});
  ASSERT_TRUE(pickle.ok()) << pickle.error();
  auto list = dill_loads_together(pickle.value());
  ASSERT_TRUE(list.ok()) << list.error();
  scope.set("back", list.value().get());
  EXPECT_EQ(scope.exec("one_, two_, shared_ = back\n"
                       "assert one_.held is two_.held is shared_ and shared_ is not shared"),
            "");
  auto single = dill_dumps(scope.get("not_a_list").get());
  ASSERT_TRUE(single.ok()) << single.error();
  auto refused = dill_loads_together(single.value());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "TypeError: the pickle of the Python objects holds a dict, not a list");
}

}  // namespace payload_test
}  // namespace dva::py
