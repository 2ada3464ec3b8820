#include "python/payload.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/fault.hpp"

namespace dva::py {

namespace {

std::mutex g_deferred_lock;
std::vector<PyObject*> g_deferred;
std::atomic<bool> g_has_deferred{false};

}  // namespace

void drain_deferred_drops() {
  if (!g_has_deferred.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> drops;
  {
    std::lock_guard<std::mutex> lock(g_deferred_lock);
    drops.swap(g_deferred);
    g_has_deferred.store(false, std::memory_order_release);
  }
  for (PyObject* p : drops) Py_DECREF(p);
}

AnyPyObject::AnyPyObject(PyObject* obj) : p_(obj) { Py_XINCREF(p_); }

AnyPyObject::AnyPyObject(const AnyPyObject& o) : p_(o.p_) {
  if (p_ == nullptr) return;
  if (!PyGILState_Check()) dva::stop("Cannot clone pointer into Python heap without the GIL being held.");
  drain_deferred_drops();
  Py_INCREF(p_);
}

AnyPyObject::~AnyPyObject() {
  if (p_ == nullptr) return;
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
  std::snprintf(buf, sizeof buf, "Py(%p)", static_cast<const void*>(p_));
  return buf;
}

namespace {

Object dill_function(const char* name) {
  Object module = Object::steal(PyImport_ImportModule("dill"));
  if (!module) return {};
  return Object::steal(PyObject_GetAttrString(module.get(), name));
}

}  // namespace

Result<std::vector<std::uint8_t>, BindingError> dill_dumps(PyObject* obj) {
  Object dumps = dill_function("dumps");
  Object pickled = dumps ? Object::steal(PyObject_CallOneArg(dumps.get(), obj)) : Object();
  if (!pickled) return err(BindingError::binding(CapturedException::fetch().text()));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(pickled.get(), &data, &size) < 0) {
    return err(BindingError::binding(CapturedException::fetch().text()));
  }
  return std::vector<std::uint8_t>(data, data + size);
}

Result<Object, BindingError> dill_loads(const std::vector<std::uint8_t>& bytes) {
  Object loads = dill_function("loads");
  Object data = Object::steal(
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
  Object obj = (loads && data) ? Object::steal(PyObject_CallOneArg(loads.get(), data.get())) : Object();
  if (!obj) return err(BindingError::binding(CapturedException::fetch().text()));
  return obj;
}

std::string Payload::debug_text() const { return "Payload { inner: " + inner.debug() + " }"; }

void register_payload_kind() {
  static std::once_flag once;
  std::call_once(once, [] { engine::register_payload_kind<Payload>(); });
}

}  // namespace dva::py

namespace dva::serial {

Status Codec<py::Payload>::read(const Decoder& d, py::Payload& out) {
  std::vector<std::uint8_t> bytes;
  DVA_CHECK(Codec<std::vector<std::uint8_t>>::read(d, bytes));
  auto obj = py::dill_loads(bytes);
  if (!obj.ok()) return err(d.custom(obj.error().message()));
  out.inner = py::AnyPyObject(obj.value().get());
  return {};
}

void Codec<py::Payload>::write(Encoder& e, const py::Payload& v) {
  auto bytes = py::dill_dumps(v.inner.get());
  if (!bytes.ok()) dva::stop(bytes.error().message());
  Codec<std::vector<std::uint8_t>>::write(e, bytes.value());
}

const TypeInfo& Codec<py::Payload>::type() { return Codec<std::vector<std::uint8_t>>::type(); }

}  // namespace dva::serial
