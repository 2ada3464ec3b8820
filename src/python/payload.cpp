/*
 * Keeps Python objects alive inside engine values and turns them into stored bytes and back with
 * dill. References that end without the interpreter lock wait in one process-wide list, which a
 * later copy or drop under the lock empties. Pickling keeps a per-thread stack of the objects in
 * progress. The codecs at the end ask for the thread's open PyObjectPlaces scope and write either
 * an index into its list or a separate pickle, so the scope has to be open before they run, and
 * nested scopes have to end in reverse order.
 */
#include "python/payload.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/fault.hpp"
#include "python/calls.hpp"
#include "python/class_layer.hpp"

namespace dva::py {

namespace {

// Guards the list and every write of the flag below, so the two change together.
std::mutex g_deferred_lock;
std::vector<PyObject*> g_deferred;
// Lets a copy or drop skip the mutex when nothing waits. Reading an outdated false is harmless:
// the references stay listed for a later call.
std::atomic<bool> g_has_deferred{false};

}  // namespace

void drain_deferred_drops() {
  if (!g_has_deferred.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> drops;
  {
    // Only the swap happens under the mutex. Py_DECREF can run a finaliser that destroys another
    // AnyPyObject, whose destructor comes back here, and locking this non-recursive mutex again on
    // the same thread would hang.
    std::lock_guard<std::mutex> lock(g_deferred_lock);
    drops.swap(g_deferred);
    g_has_deferred.store(false, std::memory_order_release);
  }
  // An entry is one owed count, not one object: an object dropped twice without the lock is listed
  // twice and loses two.
  for (PyObject* p : drops) Py_DECREF(p);
}

AnyPyObject::AnyPyObject(PyObject* obj) : p_(obj) { Py_XINCREF(p_); }

AnyPyObject::AnyPyObject(const AnyPyObject& o) : p_(o.p_) {
  if (p_ == nullptr) return;
  // Reference counts are guarded by the interpreter lock, so raising one without it could lose an
  // update. A null holder has already returned, and can be copied on any thread.
  if (!PyGILState_Check()) dva::stop("Cannot clone pointer into Python heap without the GIL being held.");
  drain_deferred_drops();
  Py_INCREF(p_);
}

AnyPyObject::~AnyPyObject() {
  if (p_ == nullptr) return;
  // Initialisation is asked first: after the interpreter has ended there is no heap to give the
  // reference back to, so the pointer only joins the list.
  if (Py_IsInitialized() && PyGILState_Check()) {
    Py_DECREF(p_);
    drain_deferred_drops();
    return;
  }
  std::lock_guard<std::mutex> lock(g_deferred_lock);
  g_deferred.push_back(p_);
  g_has_deferred.store(true, std::memory_order_release);
}

std::string AnyPyObject::debug() const {
  char buf[32];
  // A 64-bit address printed as 0x and 16 digits takes 18 characters and the terminator, well
  // within the 32.
  std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(p_));
  return std::string("AnyPyClass { object: ") + buf + " }";
}

namespace {

// dill.<name>, or the failure's text.
Result<Object, std::string> dill_function(const char* name) {
  Object module = Object::steal(PyImport_ImportModule("dill"));
  // A failed import leaves f empty with the import error still pending, so the one test below
  // serves both a missing module and a missing function.
  Object f = module ? Object::steal(PyObject_GetAttrString(module.get(), name)) : Object();
  if (!f) return err(take_pending_text());
  return f;
}

Result<Object, CapturedException> call_one(PyObject* f, PyObject* arg) {
  // dill is Python code, which lets go of the lock and takes it again: a
  // thread ended meanwhile by the finalising interpreter parks here, before
  // any reference of the way back is given up without the lock.
  PyObject* answer = parking_if_ended([&] { return PyObject_CallOneArg(f, arg); });
  if (answer == nullptr) return err(CapturedException::fetch());
  return Object::steal(answer);
}

}  // namespace

namespace {

// The objects whose pickle this thread is making (another thread may pickle
// its own meanwhile: dumps lets the interpreter lock go between bytecodes).
// An object whose pickling saves the state that holds it again would
// recurse until Python's limit, each level's error carrying the traceback
// of the one below (twice the text a level): it is refused at once.
thread_local std::vector<PyObject*> t_being_pickled;

class PicklingGuard {
 public:
  // Pushes the objects on the thread's stack and remembers how many. With [A] already there, a
  // guard of {B, C} makes [A, B, C], and its end cuts two off again. This relies on guards ending
  // in reverse order, as locals do.
  explicit PicklingGuard(std::vector<PyObject*> objects) : count_(objects.size()) {
    t_being_pickled.insert(t_being_pickled.end(), objects.begin(), objects.end());
  }
  ~PicklingGuard() { t_being_pickled.resize(t_being_pickled.size() - count_); }
  PicklingGuard(const PicklingGuard&) = delete;
  PicklingGuard& operator=(const PicklingGuard&) = delete;

  // Compares addresses, not values: two equal but distinct objects do not count as the same one.
  static bool met_again(const std::vector<PyObject*>& objects) {
    return std::any_of(objects.begin(), objects.end(), [](PyObject* obj) {
      return std::find(t_being_pickled.begin(), t_being_pickled.end(), obj) != t_being_pickled.end();
    });
  }

 private:
  std::size_t count_;
};

// dill.dumps(whole) as bytes, with `guarded` (what `whole` is made of)
// refused when met again.
Result<std::vector<std::uint8_t>, std::string> pickle_guarded(PyObject* whole, std::vector<PyObject*> guarded) {
  // This has to come before the guard is made, or each object would find itself on the stack.
  if (PicklingGuard::met_again(guarded)) return err(std::string(kPickledAgain));
  const PicklingGuard guard(std::move(guarded));
  DVA_TRY(Object dumps, dill_function("dumps"));
  auto pickled = pyerr_with_traceback(call_one(dumps.get(), whole));
  if (!pickled.ok()) return err(pickled.error().message());
  PyObject* answer = pickled.value().get();
  if (PyBytes_Check(answer)) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(answer));
    // Copied out because the buffer belongs to the Python bytes object, which is released on
    // return.
    return std::vector<std::uint8_t>(data, data + PyBytes_GET_SIZE(answer));
  }
  // Any other sequence of byte values will do, except a text.
  if (PyUnicode_Check(answer)) return err("TypeError: " + std::string(kStrIsNoSequence));
  // Gives a list or tuple back as it is and gathers any other iterable into a new list, so the
  // item macros below work on the result.
  Object seq = Object::steal(PySequence_Fast(answer, "expected a sequence of byte values"));
  if (!seq) return err(take_pending_text());
  std::vector<std::uint8_t> out;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::uint8_t v = 0;
    // The type of v sets the range: 255 fits, 256 does not. Failed leaves a Python exception whose
    // text is taken; the other refusals get the overflow text made here.
    const IntRead read = read_int(PySequence_Fast_GET_ITEM(seq.get(), i), IntSource::AnyObject, v);
    if (read == IntRead::Failed) return err(take_pending_text());
    if (read != IntRead::Ok) return err(std::string("OverflowError: out of range integral type conversion attempted"));
    out.push_back(v);
  }
  return out;
}

thread_local const PyObjectPlaces* t_places = nullptr;

}  // namespace

Result<std::vector<std::uint8_t>, std::string> dill_dumps(PyObject* obj) { return pickle_guarded(obj, {obj}); }

Result<std::vector<std::uint8_t>, std::string> dill_dumps_together(const std::vector<Object>& objects) {
  Object list = Object::steal(PyList_New(static_cast<Py_ssize_t>(objects.size())));
  if (!list) return err(take_pending_text());
  std::vector<PyObject*> guarded;
  guarded.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // PyList_SET_ITEM takes over a reference, so a fresh counted copy is released into the slot
    // and the caller's vector keeps its own.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Object(objects[i]).release());
    // The elements are guarded rather than the list, which is new in each call and so could not be
    // met again.
    guarded.push_back(objects[i].get());
  }
  return pickle_guarded(list.get(), std::move(guarded));
}

Result<Object, std::string> dill_loads(const std::vector<std::uint8_t>& bytes) {
  Object data = check(
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
  DVA_TRY(Object loads, dill_function("loads"));
  auto obj = pyerr_with_traceback(call_one(loads.get(), data.get()));
  if (!obj.ok()) return err(obj.error().message());
  return std::move(obj).value();
}

Result<Object, std::string> dill_loads_together(const std::vector<std::uint8_t>& bytes) {
  DVA_TRY(Object list, dill_loads(bytes));
  if (!PyList_Check(list.get())) {
    return err("TypeError: the pickle of the Python objects holds a " + type_name(list.get()) + ", not a list");
  }
  return list;
}

PyObjectPlaces::PyObjectPlaces(std::vector<Object> objects) : objects_(std::move(objects)), outer_(t_places) {
  places_.reserve(objects_.size());
  // emplace keeps the first index of a repeated object: [A, B, A] gives A place 0 and B place 1.
  // The keys are bare pointers, valid because objects_ holds a reference to each for the whole
  // scope.
  for (std::size_t i = 0; i < objects_.size(); ++i) places_.emplace(objects_[i].get(), i);
  t_places = this;
}

PyObjectPlaces::PyObjectPlaces(StandIns) : stands_in_(true), outer_(t_places) { t_places = this; }

// Must run on the thread that opened the scope, since it resets that thread's pointer.
PyObjectPlaces::~PyObjectPlaces() { t_places = outer_; }

const PyObjectPlaces* PyObjectPlaces::current() { return t_places; }

std::ptrdiff_t PyObjectPlaces::place_of(PyObject* obj) const {
  const auto at = places_.find(obj);
  return at == places_.end() ? -1 : static_cast<std::ptrdiff_t>(at->second);
}

std::string Payload::debug_text() const { return "Payload { inner: " + inner.debug() + " }"; }

serial::Value Payload::to_json_value() const {
  InterpreterLock lock;
  auto bytes = dill_dumps(inner.get());
  if (!bytes.ok()) return serial::Value::null();
  serial::Value out = serial::Value::array();
  for (std::uint8_t b : bytes.value()) out.push(serial::Value::uinteger(b));
  return out;
}

void register_payload_kind() {
  static std::once_flag once;
  std::call_once(once, [] { engine::register_payload_kind<Payload>(); });
}

}  // namespace dva::py

namespace dva::serial {

Status Codec<py::AnyPyObject>::read(const Decoder& d, py::AnyPyObject& out) {
  const Kind kind = d.value().kind();
  if (kind == Kind::UInt || kind == Kind::Int) {
    std::uint64_t place = 0;
    DVA_CHECK(Codec<std::uint64_t>::read(d, place));
    const py::PyObjectPlaces* places = py::PyObjectPlaces::current();
    if (places != nullptr && places->stands_in()) {
      py::InterpreterLock lock;
      out = py::AnyPyObject(Py_None);
      return {};
    }
    // A list of three accepts places 0 to 2; place 3 is already missing.
    if (places == nullptr || place >= places->objects().size()) {
      const std::string held = places == nullptr ? "the saved state has no `python_objects`"
                                                 : "the saved state's `python_objects` holds " +
                                                       std::to_string(places->objects().size());
      return err(d.custom("Python object " + std::to_string(place) + " is referred to, which is missing (" + held +
                          ")"));
    }
    py::InterpreterLock lock;
    out = py::AnyPyObject(places->objects()[place].get());
    return {};
  }
  std::vector<std::uint8_t> bytes;
  DVA_CHECK(Codec<std::vector<std::uint8_t>>::read(d, bytes));
  // Declared before obj, so obj gives up its reference before the lock is released. The assignment
  // to out, which drops what out held, is covered too.
  py::InterpreterLock lock;
  auto obj = py::dill_loads(bytes);
  if (!obj.ok()) return err(d.custom(obj.error()));
  out = py::AnyPyObject(obj.value().get());
  return {};
}

void Codec<py::AnyPyObject>::write(Encoder& e, const py::AnyPyObject& v) {
  if (const py::PyObjectPlaces* places = py::PyObjectPlaces::current()) {
    // Needs no interpreter lock, as the lookup compares pointers and touches no Python object.
    if (const std::ptrdiff_t place = places->place_of(v.get()); place >= 0) {
      Codec<std::uint64_t>::write(e, static_cast<std::uint64_t>(place));
      return;
    }
  }
  py::InterpreterLock lock;
  auto bytes = py::dill_dumps(v.get());
  if (!bytes.ok()) dva::stop(bytes.error());
  Codec<std::vector<std::uint8_t>>::write(e, bytes.value());
}

const TypeInfo& Codec<py::AnyPyObject>::type() { return Codec<std::vector<std::uint8_t>>::type(); }

Status Codec<py::Payload>::read(const Decoder& d, py::Payload& out) { return Codec<py::AnyPyObject>::read(d, out.inner); }

void Codec<py::Payload>::write(Encoder& e, const py::Payload& v) { Codec<py::AnyPyObject>::write(e, v.inner); }

const TypeInfo& Codec<py::Payload>::type() { return Codec<py::AnyPyObject>::type(); }

}  // namespace dva::serial
