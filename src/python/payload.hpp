// Python objects held by the engine: AnyPyObject, a counted reference that
// engine values (payloads, Python-defined protocols and generators) keep,
// and Payload, the transaction payload that carries any Python value.
//
// Copying an AnyPyObject raises the object's count and needs the
// interpreter lock: without it the copy stops with "Cannot clone pointer
// into Python heap without the GIL being held.". Dropping one without the
// lock is deferred: the reference is given back the next time a thread that
// holds the lock copies or drops one (or calls drain_deferred_drops).
//
// Stored forms pickle the object with `dill` (imported at each use); its
// pickle is written as an array of byte values and read back with dill's
// loads, which is all that is called: the restored object is not looked at.
// Inside a simulator's saved state the objects are pickled together instead
// (PyObjectPlaces below), each written as its place in their list.
// A failure to import dill, to find dumps or loads or to read the pickle is
// the Python exception's text ("ImportError: ..."); an exception raised by
// dumps or loads is StackBinding's text. Writers cannot fail: a write that
// fails stops with that text (InternalFaultException in Python).
//
// Trust: dill.loads runs code. `Simulator.from_json` hands the stored
// Python-defined protocols, generators and payloads to it (as a wallet's
// metadata goes to pickle.loads, wallet_classes.hpp): load saved states
// only from sources you trust.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "engine/tx_request.hpp"
#include "python/errors.hpp"
#include "python/py.hpp"

namespace dva::py {

class AnyPyObject {
 public:
  AnyPyObject() = default;
  // Takes a new reference to obj (the interpreter lock held).
  explicit AnyPyObject(PyObject* obj);
  AnyPyObject(const AnyPyObject& o);
  AnyPyObject(AnyPyObject&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  AnyPyObject& operator=(AnyPyObject o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~AnyPyObject();

  PyObject* get() const noexcept { return p_; }
  Object object() const { return Object::borrow(p_); }
  // "AnyPyClass { object: 0x... }"
  std::string debug() const;

 private:
  PyObject* p_ = nullptr;
};

// An engine object that stands for a Python object (the protocol and
// generator bindings of Python-defined objects): get_py_protocol hands out
// py_object() (borrowed).
class HoldsPyObject {
 public:
  virtual ~HoldsPyObject() = default;
  virtual PyObject* py_object() const = 0;
};

// Gives back the references dropped without the interpreter lock (call with
// the lock held).
void drain_deferred_drops();

// dill.dumps(obj) as bytes; dill.loads of them (the texts above). An object
// met again while its own pickle is being made is refused with kPickledAgain.
inline constexpr std::string_view kPickledAgain =
    "RecursionError: a Python object is pickled again while its own pickle is being made";
Result<std::vector<std::uint8_t>, std::string> dill_dumps(PyObject* obj);
Result<Object, std::string> dill_loads(const std::vector<std::uint8_t>& bytes);

// dill.dumps of the list of objects, made with the objects guarded as
// dill_dumps guards its one; dill.loads of such a pickle, which must answer
// a list (else "TypeError: ...").
Result<std::vector<std::uint8_t>, std::string> dill_dumps_together(const std::vector<Object>& objects);
Result<Object, std::string> dill_loads_together(const std::vector<std::uint8_t>& bytes);

// The Python objects of one saved state and their places in its list, while
// the state is written or read on this thread (the scope of one
// PyObjectPlaces; an inner one hides an outer one until it ends). An
// AnyPyObject among them is written as its place (an unsigned integer), and
// a stored place is read as the object there, so that an object held by
// several bindings, or reached from several objects, comes back once,
// shared, as the list's one pickle restores it. Outside such a scope, and
// for an object not in the list, an object is written as its own pickle;
// a stored pickle (the form of states saved before) is always read alone.
class PyObjectPlaces {
 public:
  // Saving: the objects, distinct, in order. Restoring: the loaded list.
  explicit PyObjectPlaces(std::vector<Object> objects);
  // Restoring a text that breaks off before its list (or inside it): every
  // place reads as None, so that the reading goes on to the syntax fault,
  // which is what refuses the state. Such a reading never succeeds.
  struct StandIns {};
  explicit PyObjectPlaces(StandIns);
  ~PyObjectPlaces();
  PyObjectPlaces(const PyObjectPlaces&) = delete;
  PyObjectPlaces& operator=(const PyObjectPlaces&) = delete;

  const std::vector<Object>& objects() const { return objects_; }
  // The open scope of this thread, or nullptr.
  static const PyObjectPlaces* current();
  // The place of obj, or -1 when it is not in the list.
  std::ptrdiff_t place_of(PyObject* obj) const;
  bool stands_in() const { return stands_in_; }

 private:
  std::vector<Object> objects_;
  bool stands_in_ = false;
  std::unordered_map<PyObject*, std::size_t> places_;
  const PyObjectPlaces* outer_;
};

// The payload that carries one Python object, stored under "PyObject".
class Payload final : public engine::PayloadKind<Payload> {
 public:
  static constexpr std::string_view kKindName = "PyObject";
  Payload() = default;
  explicit Payload(AnyPyObject inner) : inner(std::move(inner)) {}
  AnyPyObject inner;
  // Payload { inner: AnyPyClass { object: 0x... } }
  std::string debug_text() const;
  // The pickle as an array of numbers; null when it cannot be made.
  serial::Value to_json_value() const override;
  int visit_held_refs(const engine::HeldRefVisitor& visit) const override { return visit.visit(inner.get()); }
};

// Registers the payload kind (once; the module does it on import).
void register_payload_kind();

}  // namespace dva::py

// The pickle as an array of byte values, taken and read under the
// interpreter lock; a pickle that fails stops (the saved state reports it as
// InternalFaultException). A stored value that is not an array of 0..255 is
// refused by the reader before dill is called. Within a PyObjectPlaces
// scope an object of its list is written as its place, and a stored
// unsigned integer is read as the object at that place: a place with no
// scope open is "Python object N is referred to, which is missing (the
// saved state has no `python_objects`)", one past the list's end "... (the
// saved state's `python_objects` holds K)".
template <>
struct dva::serial::Codec<dva::py::AnyPyObject> {
  static Status read(const Decoder& d, dva::py::AnyPyObject& out);
  static void write(Encoder& e, const dva::py::AnyPyObject& v);
  static const TypeInfo& type();
};
template <>
struct dva::serial::Codec<dva::py::Payload> {
  static Status read(const Decoder& d, dva::py::Payload& out);
  static void write(Encoder& e, const dva::py::Payload& v);
  static const TypeInfo& type();
};
