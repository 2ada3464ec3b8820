#include "python/errors.hpp"

#include <array>
#include <cstring>

#include "base/cut_short.hpp"
#include "base/fault.hpp"
#include "base/message_bound.hpp"
#include "python/calls.hpp"
#include "python/interrupts.hpp"

namespace dva::py {

namespace {

// One class per variant, in the variants' order.
constexpr std::array<std::string_view, kBindingKindCount> kBindingClassNames = {
    "SetGlobalDefaultError",
    "SimulatorBuilderError",
    "SimulatorBuildError",
    "SimulatorRunError",
    "PyConversionError",
    "FactoryError",
    "FactoryAttrNotCallableError",
    "BindingError",
    "StackBindingError",
    "AttrNotCallableError",
    "GuardDroppedError",
    "SimulatorError",
    "ParametersError",
    "JsonError",
    "YamlError",
    "MsgPackEncodeError",
    "MsgPackDecodeError",
    "DownCastPayloadError",
    "DownCastProtocolError",
    "MutexLockFailedError",
    "MicroLanguageError",
    "ParseError",
    "ParseAddrError",
    "FieldValidationError",
    "ValidationError",
    "InvalidTimeStampError",
    "PyWalletError",
    "DecimalConversionError",
    "ZadadezeZeziDedidudiDeduz",
};
static_assert(static_cast<std::size_t>(BindingKind::ViriraveZiriVuziride) + 1 == kBindingKindCount);

// Filled under the interpreter lock; a creation that overlapped keeps the
// first class stored.
std::array<PyObject*, kBindingKindCount> g_types{};
PyObject* g_internal_fault = nullptr;

// The module the exception types are made in.
constexpr const char* kModuleName = "dur_avivez";

PyObject* new_exception_class(std::string_view name, PyObject* base) {
  const std::string qualified = std::string(kModuleName) + "." + std::string(name);
  PyObject* type = PyErr_NewException(qualified.c_str(), base, nullptr);
  if (type == nullptr) {
    drop_pending();
    dva::stop("Failed to initialize new exception type.");
  }
  return type;
}

void register_reducer(PyObject* type);

PyObject* slot_type(PyObject*& slot, std::string_view name, PyObject* base) {
  if (slot == nullptr) {
    PyObject* made = new_exception_class(name, base);
    if (slot == nullptr) {
      slot = made;
      register_reducer(made);
    } else {
      Py_DECREF(made);
    }
  }
  return slot;
}

BindingError with_prefix(BindingKind kind, std::string_view prefix, std::string_view text) {
  std::string message(prefix);
  message += text;
  return BindingError(kind, std::move(message));
}

}  // namespace

std::string_view BindingError::class_name() const noexcept {
  return kBindingClassNames[static_cast<std::size_t>(kind_)];
}

BindingError BindingError::set_global_default(std::string_view source) {
  return with_prefix(BindingKind::SetGlobalDefault, "Error setting global default subscriber: ", source);
}
BindingError BindingError::simulator_builder(const ChainedError& e) {
  return with_prefix(BindingKind::SimulatorBuilder, "Error when creating builder: ", e.chain_text());
}
BindingError BindingError::simulator_build(const ChainedError& e) {
  return with_prefix(BindingKind::SimulatorBuild, "Error when building simulator: ", e.chain_text());
}
BindingError BindingError::simulator_run(const ChainedError& e) {
  return with_prefix(BindingKind::SimulatorRun, "Error when running simulator: ", e.chain_text());
}
BindingError BindingError::parameters(const ChainedError& e) {
  return with_prefix(BindingKind::Parameters, "Error using parameter: ", e.chain_text());
}
BindingError BindingError::micro_language(const ChainedError& e) {
  return with_prefix(BindingKind::MicroLanguage, "Error MicroLanguage: ", e.chain_text());
}
BindingError BindingError::virirave(const ChainedError& e) {
  return with_prefix(BindingKind::ViriraveZiriVuziride, "ViriraveZiriVuziride error: ", e.chain_text());
}
BindingError BindingError::py_conversion(std::string_view source) {
  return with_prefix(BindingKind::PyConversion, "Error " + std::string(kPyConversionLabel) + ": ", source);
}
BindingError BindingError::protocol_factory(std::string_view exception_text) {
  return with_prefix(BindingKind::ProtocolFactory, "Error factory: ", exception_text);
}
BindingError BindingError::binding(std::string_view exception_text) {
  return with_prefix(BindingKind::Binding, "Error binding: ", exception_text);
}
BindingError BindingError::stack_binding(std::string_view exception_text, std::string_view stacktrace) {
  std::string message = "Error binding: ";
  message += exception_text;
  message += '\n';
  message += stacktrace;
  return BindingError(BindingKind::StackBinding, std::move(message));
}
BindingError BindingError::factory_attr_not_callable(std::string_view name) {
  return BindingError(BindingKind::FactoryAttrNotCallable,
                      "Error creating factory impl: " + std::string(name) + " attr is not callable");
}
BindingError BindingError::attr_not_callable(std::string_view name) {
  return BindingError(BindingKind::AttrNotCallable, "Error binding impl: " + std::string(name) + " attr is not callable");
}
BindingError BindingError::guard_dropped() {
  return BindingError(BindingKind::GuardDropped, "Guard has been dropped and so the value is no longer available");
}
BindingError BindingError::simulator(std::string_view source) {
  return with_prefix(BindingKind::Simulator, "Error running simulator: ", source);
}
BindingError BindingError::json(std::string_view source) { return with_prefix(BindingKind::Json, "Error json: ", source); }
BindingError BindingError::yaml(std::string_view source) { return with_prefix(BindingKind::Yaml, "Error yaml: ", source); }
BindingError BindingError::msgpack_encode(std::string_view source) {
  return with_prefix(BindingKind::MsgPackEncode, "Error encoding " + std::string(kMsgPackLabel) + ": ", source);
}
BindingError BindingError::msgpack_decode(std::string_view source) {
  return with_prefix(BindingKind::MsgPackDecode, "Error decoding " + std::string(kMsgPackLabel) + ": ", source);
}
BindingError BindingError::downcast_payload() {
  return BindingError(BindingKind::DownCastPayload,
                      "Can't downcast payload: tx_request.payload come from another protocol ?");
}
BindingError BindingError::downcast_protocol() {
  return BindingError(BindingKind::DownCastProtocol, "Can't downcast protocol: protocol is not a python protocol ?");
}
BindingError BindingError::mutex_lock_failed() { return BindingError(BindingKind::MutexLockFailed, "Mutex lock failed"); }
BindingError BindingError::parse(std::string_view source) {
  return with_prefix(BindingKind::Parse, "Parsing error: ", source);
}
BindingError BindingError::parse_addr(std::string_view source) {
  return with_prefix(BindingKind::ParseAddr, "Parsing error: ", source);
}
BindingError BindingError::field_validation(std::string_view report) {
  return with_prefix(BindingKind::FieldValidation, "Validation error: ", report);
}
BindingError BindingError::validation(std::string_view report) {
  return with_prefix(BindingKind::Validation, "Validation error: ", report);
}
BindingError BindingError::invalid_timestamp(std::int64_t timestamp) {
  return BindingError(BindingKind::InvalidTimeStamp, "Invalid timestamp: " + std::to_string(timestamp));
}
BindingError BindingError::wallet(std::string_view error) {
  return with_prefix(BindingKind::Wallet, "wallet: ", error);
}
BindingError BindingError::conversion_u128(std::string_view error) {
  return with_prefix(BindingKind::ConversionU128, "conversion error: ", error);
}

PyObject* exception_type(BindingKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return slot_type(g_types[i], kBindingClassNames[i], PyExc_Exception);
}

PyObject* internal_fault_type() {
  return slot_type(g_internal_fault, "InternalFaultException", PyExc_BaseException);
}

namespace {
// Raises `type` with the message as its one argument. A message may carry
// bytes from a peer or a file that are not UTF-8: each such sequence is shown
// as U+FFFD, so the raise is never a UnicodeDecodeError instead. Every error
// the module raises itself passes here or through raise() (class_layer.cpp),
// and both make it printable (its line breaks aside: a traceback's lines) and
// hold it to the last bound.
void raise_with_message(PyObject* type, std::string_view whole) {
  const std::string message = bounded_message(printable_message(whole));
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return;  // MemoryError is pending
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}
}  // namespace

void binding_error_to_pyerr(BindingError error) { raise_with_message(exception_type(error.kind()), error.message()); }

void raise_internal_fault(std::string_view message) { raise_with_message(internal_fault_type(), message); }

// ---------------------------------------------------------------------------
// Pickling
//
// The classes are no attributes of the module, so pickle cannot find them by
// name. Each is given to copyreg as it is made (the class itself keeps no
// attribute of its own): an exception of the module pickles as a call of the
// module's private function `_rebuild_exception` with its class name and
// arguments, and its __dict__ (notes) when it has one. Unpickling imports the
// module, and the function makes the class of that name in the process that
// reads it, so a worker's error reaches the parent with its class name and
// message.

namespace {

constexpr const char* kRebuildName = "_rebuild_exception";
// The module's attribute `_rebuild_exception`, set once the module is made;
// pickle checks that the function it writes is the one it finds.
PyObject* g_rebuild = nullptr;

// The class of one of the module's exceptions by its bare name, made on first
// use; nullptr for another name.
PyObject* exception_type_named(std::string_view name) {
  for (std::size_t i = 0; i < kBindingKindCount; ++i) {
    if (kBindingClassNames[i] == name) return exception_type(static_cast<BindingKind>(i));
  }
  if (name == "InternalFaultException") return internal_fault_type();
  return nullptr;
}

// _rebuild_exception(name, args): the exception of the class so named.
PyObject* rebuild_exception(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2 || !PyUnicode_Check(args[0]) || !PyTuple_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, "_rebuild_exception takes a class name and a tuple of arguments");
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(args[0], &size);
  if (data == nullptr) return nullptr;
  const std::string_view name(data, static_cast<std::size_t>(size));
  PyObject* type = exception_type_named(name);
  if (type == nullptr) {
    // The name as repr() quotes it, cut short when long.
    Object shown = Object::steal(PyObject_Repr(args[0]));
    if (!shown) return nullptr;
    Py_ssize_t shown_size = 0;
    const char* shown_data = PyUnicode_AsUTF8AndSize(shown.get(), &shown_size);
    if (shown_data == nullptr) return nullptr;
    const std::string text = cut_short(std::string_view(shown_data, static_cast<std::size_t>(shown_size)));
    PyErr_Format(PyExc_ValueError, "dur_avivez has no exception class named %s", text.c_str());
    return nullptr;
  }
  return PyObject_Call(type, args[1], nullptr);
}

// The reducer given to copyreg for every class of the module.
PyObject* reduce_exception(PyObject*, PyObject* exception) {
  if (g_rebuild == nullptr) {
    PyErr_SetString(PyExc_TypeError, "the module's exceptions cannot be pickled before the module is made");
    return nullptr;
  }
  Object name = Object::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception)), "__name__"));
  if (!name) return nullptr;
  Object args = Object::steal(PyObject_GetAttrString(exception, "args"));
  if (!args) return nullptr;
  Object state = Object::steal(PyObject_GenericGetDict(exception, nullptr));
  if (!state) return nullptr;
  if (PyDict_GET_SIZE(state.get()) == 0) return Py_BuildValue("O(OO)", g_rebuild, name.get(), args.get());
  return Py_BuildValue("O(OO)O", g_rebuild, name.get(), args.get(), state.get());
}

PyMethodDef kRebuildException{kRebuildName, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&rebuild_exception)),
                              METH_FASTCALL, nullptr};
PyMethodDef kReduceException{"_reduce_exception", &reduce_exception, METH_O, nullptr};

// copyreg.pickle(type, reducer). A class that cannot be registered still
// raises as before; only its pickling fails.
void register_reducer(PyObject* type) {
  PyObject *pending_type = nullptr, *pending_value = nullptr, *pending_tb = nullptr;
  PyErr_Fetch(&pending_type, &pending_value, &pending_tb);
  Object copyreg = Object::steal(PyImport_ImportModule("copyreg"));
  Object reducer = copyreg ? Object::steal(PyCFunction_New(&kReduceException, nullptr)) : Object();
  Object done = reducer ? Object::steal(PyObject_CallMethod(copyreg.get(), "pickle", "OO", type, reducer.get()))
                        : Object();
  if (!done) drop_pending();
  PyErr_Restore(pending_type, pending_value, pending_tb);
}

}  // namespace

void add_exception_rebuilder(PyObject* module) {
  Object module_name = check(PyModule_GetNameObject(module));
  Object fn = check(PyCFunction_NewEx(&kRebuildException, nullptr, module_name.get()));
  check_status(PyModule_AddObjectRef(module, kRebuildName, fn.get()));
  g_rebuild = fn.release();
}

// ---------------------------------------------------------------------------
// Captured exceptions

namespace {
// The pending exception as one normalised object with its traceback attached.
PyObject* take_raised() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return value;
}
}  // namespace

CapturedException CapturedException::fetch() {
  PyObject* value = take_raised();
  if (value == nullptr) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    value = take_raised();
  }
  CapturedException e(Object::steal(value));
  if (is_interrupt(e)) hold_interrupt(e);
  return e;
}

void drop_pending() {
  if (PyErr_Occurred() != nullptr) (void)CapturedException::fetch();
}

namespace {
// A type's qualified name: its __qualname__ ("Outer.Inner", "ValueError"),
// except for the types this module makes, whose qualified name is the one
// they are made under, "dur_avivez.<name>" ("dur_avivez.PyWalletError"):
// the module of a Python-defined class is not part of the name.
std::string qualified_name(PyTypeObject* type) {
  std::string name;
  Object qual = Object::steal(PyType_GetQualName(type));
  Py_ssize_t size = 0;
  const char* data = qual ? PyUnicode_AsUTF8AndSize(qual.get(), &size) : nullptr;
  if (data != nullptr) {
    name.assign(data, static_cast<std::size_t>(size));
  } else {
    drop_pending();
    name = type->tp_name;
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  }
  Object module = Object::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) drop_pending();
  if (module && PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), kModuleName) == 0) {
    return std::string(kModuleName) + "." + name;
  }
  return name;
}
}  // namespace

std::string CapturedException::text() const { return qualified_name(Py_TYPE(value_.get())) + ": " + str_text(); }

std::string CapturedException::str_text() const {
  Object s = Object::steal(PyObject_Str(value_.get()));
  if (!s) {
    drop_pending();
    return "<exception str() failed>";
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s.get(), &size);
  if (data == nullptr) {
    drop_pending();
    return "<exception str() failed>";
  }
  return std::string(data, static_cast<std::size_t>(size));
}

void CapturedException::restore() && {
  PyObject* value = value_.release();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
}

bool is_interrupt(const CapturedException& e) {
  return PyErr_GivenExceptionMatches(e.value().get(), PyExc_KeyboardInterrupt) ||
         PyErr_GivenExceptionMatches(e.value().get(), PyExc_SystemExit);
}

namespace {

// The failure to format a traceback as Binding; an interrupt met meanwhile
// is held, as one the called method raised would be.
BindingError binding_from_pending() { return BindingError::binding(take_pending_text()); }

// The first line of every traceback the traceback module formats.
constexpr std::string_view kTracebackHeader = "Traceback (most recent call last):\n";

// Whether `line`, the last of a formatted traceback, is the exception line
// "<type>: <str()>\n" for a str() that holds a traceback of its own (the
// error of a nested run): the traceback module writes the type with its
// module where ours leaves it out, so only the type's place is checked (one
// word, no white space). Any other str(), of one line or of several, keeps
// its line, which closes the traceback as Python prints it.
bool repeats_message(std::string_view line, std::string_view str) {
  if (str.find(kTracebackHeader) == std::string_view::npos || line.size() < str.size() + 3) return false;
  const std::string_view type = line.substr(0, line.size() - str.size() - 3);
  const std::string_view tail = line.substr(type.size());
  return !type.empty() && type.find_first_of(" \t\n") == std::string_view::npos && tail.starts_with(": ") &&
         tail.substr(2, str.size()) == str && tail.back() == '\n';
}

}  // namespace

Result<Object, BindingError> pyerr_with_traceback(Result<Object, CapturedException> outcome) {
  if (outcome.ok()) return std::move(outcome).value();
  CapturedException e = std::move(outcome).error();
  // Ctrl-C (or SystemExit) is no failure of the called object: fetch held
  // it for the run method to raise, and the engine only sees this call fail.
  if (is_interrupt(e)) return err(BindingError::binding(e.text()));
  Object module = Object::steal(PyImport_ImportModule("traceback"));
  if (!module) return err(binding_from_pending());
  Object format = Object::steal(PyObject_GetAttrString(module.get(), "format_exception"));
  if (!format) return err(binding_from_pending());
  Object lines = Object::steal(PyObject_CallOneArg(format.get(), e.value().get()));
  if (!lines) return err(binding_from_pending());
  if (PyUnicode_Check(lines.get())) {
    return err(BindingError::binding("TypeError: Can't extract `str` to a sequence"));
  }
  Object seq = Object::steal(PySequence_Fast(lines.get(), "expected a sequence of str"));
  if (!seq) return err(binding_from_pending());
  std::string trace;
  const std::string str = e.str_text();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* line = PySequence_Fast_GET_ITEM(seq.get(), i);
    if (!PyUnicode_Check(line)) {
      return err(BindingError::binding("TypeError: " + std::string("'") + Py_TYPE(line)->tp_name +
                                       "' object cannot be converted to 'PyString'"));
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(line, &size);
    if (data == nullptr) return err(binding_from_pending());
    const std::string_view text(data, static_cast<std::size_t>(size));
    // The frames above stay; a traceback that is the exception line alone
    // (no frames) is kept whole.
    if (i + 1 == n && n > 1 && repeats_message(text, str)) break;
    trace.append(text);
  }
  return err(BindingError::stack_binding(qualified_name(Py_TYPE(e.value().get())) + ": " + str, trace));
}

}  // namespace dva::py
