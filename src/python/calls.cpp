#include "python/calls.hpp"

#include "base/fault.hpp"
#include "python/interrupts.hpp"

namespace dva::py {

PyObject* InternedName::get() const {
  if (slot_ == nullptr) {
    PyObject* s = PyUnicode_FromStringAndSize(text_.data(), static_cast<Py_ssize_t>(text_.size()));
    if (s == nullptr) throw PyErrPending{};
    PyUnicode_InternInPlace(&s);
    if (slot_ == nullptr) {
      slot_ = s;
    } else {
      Py_DECREF(s);
    }
  }
  return slot_;
}

namespace names {
const InternedName kRegister{"register"}, kDescribe{"describe"}, kObserve{"observe"};
const InternedName kInitialize{"initialize"}, kConsume{"consume"};
const InternedName kBuildTxPayload{"build_tx_payload"}, kExecuteTx{"execute_tx"}, kProtocolId{"id"};
const InternedName kFactoryId{"id"}, kSimulationSchema{"simulation_schema"}, kBacktestSchema{"backtest_schema"},
    kCommonSchema{"common_schema"}, kBuild{"build"};
const InternedName kNext{"next"}, kGeneratorId{"id"};
}  // namespace names

namespace tables {
namespace {
using namespace names;
const InternedName* const kProtocolNames[] = {&kBuildTxPayload, &kExecuteTx, &kProtocolId};
const InternedName* const kObservableNames[] = {&kRegister, &kDescribe, &kObserve};
const InternedName* const kConsumerNames[] = {&kInitialize, &kConsume};
const InternedName* const kFactoryNames[] = {&kFactoryId, &kSimulationSchema, &kBacktestSchema, &kCommonSchema, &kBuild};
const InternedName* const kGeneratorNames[] = {&kNext, &kGeneratorId};
}  // namespace
const InterfaceTable kProtocol{kProtocolNames}, kObservable{kObservableNames}, kObservableConsumer{kConsumerNames},
    kProtocolFactory{kFactoryNames}, kTxGenerator{kGeneratorNames};
}  // namespace tables

std::string take_pending_text() { return CapturedException::fetch().text(); }

namespace {
bool found(PyObject* attr) {
  if (attr != nullptr) {
    Py_DECREF(attr);
    return true;
  }
  drop_pending();
  return false;
}
}  // namespace

bool has_attr(PyObject* obj, PyObject* name) { return found(PyObject_GetAttr(obj, name)); }

bool has_attr(PyObject* obj, const char* name) { return found(PyObject_GetAttrString(obj, name)); }

Result<void, BindingError> check_callable_attrs(PyObject* obj, InterfaceTable table) {
  for (const InternedName* name : table) {
    Object attr = Object::steal(PyObject_GetAttr(obj, name->get()));
    if (!attr) return err(BindingError::binding(take_pending_text()));
    if (!PyCallable_Check(attr.get())) return err(BindingError::attr_not_callable(name->text()));
  }
  return {};
}

namespace {

// What looking a name up without calling code finds.
enum class Seen : unsigned char { Callable, NotCallable, Missing, Unknown };

Seen callable_if(PyObject* v) { return PyCallable_Check(v) ? Seen::Callable : Seen::NotCallable; }

// The name on an object whose class answers attribute look-ups the generic
// way (or with a __getattr__ after it, `falls_back`).
Seen seen_generically(PyObject* obj, PyObject* name, bool falls_back) {
  PyTypeObject* type = Py_TYPE(obj);
  PyObject* on_class = _PyType_Lookup(type, name);
  PyTypeObject* kind = on_class != nullptr ? Py_TYPE(on_class) : nullptr;
  // A data descriptor comes before the instance's dictionary: a member slot
  // is read as it is; any other (a property) runs code of its own.
  if (kind != nullptr && kind->tp_descr_get != nullptr && kind->tp_descr_set != nullptr) {
    if (kind != &PyMemberDescr_Type) return Seen::Unknown;
    Object value = Object::steal(kind->tp_descr_get(on_class, obj, reinterpret_cast<PyObject*>(type)));
    if (value) return callable_if(value.get());
    drop_pending();
    return falls_back ? Seen::Unknown : Seen::Missing;
  }
  if (PyObject** dict = _PyObject_GetDictPtr(obj); dict != nullptr && *dict != nullptr) {
    PyObject* value = PyDict_GetItemWithError(*dict, name);
    if (value != nullptr) return callable_if(value);
    if (PyErr_Occurred()) {
      drop_pending();
      return Seen::Unknown;
    }
  }
  if (kind == nullptr) return falls_back ? Seen::Unknown : Seen::Missing;
  if (kind->tp_descr_get == nullptr) return callable_if(on_class);
  if (PyType_HasFeature(kind, Py_TPFLAGS_HEAPTYPE)) return Seen::Unknown;
  // A class method binds to a method; a static method gives what it holds;
  // a function or a method of a built-in class binds to a method.
  if (kind == &PyClassMethod_Type) return Seen::Callable;
  if (kind == &PyStaticMethod_Type) {
    Object held = Object::steal(kind->tp_descr_get(on_class, obj, reinterpret_cast<PyObject*>(type)));
    if (held) return callable_if(held.get());
    drop_pending();
    return Seen::Unknown;
  }
  return callable_if(on_class);
}

// Whether a dictionary holds only keys of the exact text type: a look-up
// in it then compares text with text. A key of any other type whose hash
// meets the name's would be compared by its own __eq__, which may be code
// of a Python-defined class.
bool text_keys_only(PyObject* dict) {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value))
    if (!PyUnicode_CheckExact(key)) return false;
  return true;
}

// Whether every dictionary a generic look-up on obj reads (its own and
// those of the Python-defined classes of its class's method order; the
// built-in classes' hold only text keys) compares names without code.
bool looked_up_without_calls(PyObject* obj) {
  if (PyObject** dict = _PyObject_GetDictPtr(obj); dict != nullptr && *dict != nullptr && !text_keys_only(*dict))
    return false;
  PyObject* mro = Py_TYPE(obj)->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    if (!PyType_Check(base)) return false;
    auto* base_type = reinterpret_cast<PyTypeObject*>(base);
    if (!PyType_HasFeature(base_type, Py_TPFLAGS_HEAPTYPE)) continue;
    if (base_type->tp_dict == nullptr || !text_keys_only(base_type->tp_dict)) return false;
  }
  return true;
}

}  // namespace

std::optional<LackedAttr> attr_lacked_without_calls(PyObject* obj, InterfaceTable table) {
  static const InternedName kGetAttribute{"__getattribute__"}, kGetAttr{"__getattr__"};
  PyTypeObject* type = Py_TYPE(obj);
  if (!looked_up_without_calls(obj)) return std::nullopt;
  // A __getattribute__ of the class's own answers every name by its code.
  if (type->tp_getattro != PyObject_GenericGetAttr &&
      _PyType_Lookup(type, kGetAttribute.get()) != _PyType_Lookup(&PyBaseObject_Type, kGetAttribute.get()))
    return std::nullopt;
  const bool falls_back = _PyType_Lookup(type, kGetAttr.get()) != nullptr;
  for (const InternedName* name : table) {
    switch (seen_generically(obj, name->get(), falls_back)) {
      case Seen::Missing: return LackedAttr{name->text(), true};
      case Seen::NotCallable: return LackedAttr{name->text(), false};
      default: break;
    }
  }
  return std::nullopt;
}

std::string class_name_without_calls(PyObject* obj) {
  static const InternedName kModule{"__module__"};
  PyTypeObject* type = Py_TYPE(obj);
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return type->tp_name;
  Object qual = Object::steal(PyType_GetQualName(type));
  if (!qual) {
    drop_pending();
    return type->tp_name;
  }
  std::string name = str_text(qual.get());
  if (type->tp_dict == nullptr || !text_keys_only(type->tp_dict)) return name;
  PyObject* module = PyDict_GetItemWithError(type->tp_dict, kModule.get());
  if (module == nullptr || !PyUnicode_CheckExact(module)) {
    drop_pending();
    return name;
  }
  std::string m = str_text(module);
  return m == "builtins" ? name : m + "." + name;
}

Result<Object, CapturedException> call_method(PyObject* obj, const InternedName& name,
                                              std::initializer_list<PyObject*> args) {
  // While an interrupt is held, Python is not called again: the call fails
  // with that exception, and the engine undoes what it was doing.
  if (PyObject* held = held_interrupt()) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(held));
    Py_INCREF(type);
    PyErr_Restore(type, held, PyException_GetTraceback(held));
    return err(CapturedException::fetch());
  }
  // Vectorcall with the receiver first, as obj.name(*args) calls it; the
  // methods of the tables take at most five arguments.
  constexpr std::size_t kMaxArgs = 5;
  if (args.size() > kMaxArgs) dva::stop("a call into Python with more arguments than any method takes");
  PyObject* argv[kMaxArgs + 1] = {obj};
  std::size_t n = 1;
  for (PyObject* a : args) argv[n++] = a;
  // The object's Python code lets go of the lock and takes it again: a
  // thread ended meanwhile by the finalising interpreter parks here.
  PyObject* result = parking_if_ended([&] { return PyObject_VectorcallMethod(name.get(), argv, n, nullptr); });
  if (result == nullptr) return err(CapturedException::fetch());
  return Object::steal(result);
}

}  // namespace dva::py
