// The module's errors: the binding error (one variant per Python exception
// type, twenty-nine in all), the lazily created exception classes, and the
// conversion of a Python exception raised by a call into Python into the
// binding error that carries its formatted traceback.
//
// Every failure a Python-facing operation reports itself is a BindingError
// value; it becomes a Python exception only at the entry point
// (binding_error_to_pyerr). A stop (dva::stop) becomes
// InternalFaultException, a subclass of BaseException.
//
// To add a variant: append it to BindingKind (the order is the order of the
// exception types), give it its class name in kBindingClassNames
// (errors.cpp) and a named constructor below that writes its message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "python/py.hpp"

namespace dva::py {

enum class BindingKind : std::uint8_t {
  SetGlobalDefault,
  SimulatorBuilder,
  SimulatorBuild,
  SimulatorRun,
  PyConversion,
  ProtocolFactory,
  FactoryAttrNotCallable,
  Binding,
  StackBinding,
  AttrNotCallable,
  GuardDropped,
  Simulator,
  Parameters,
  Json,
  Yaml,
  MsgPackEncode,
  MsgPackDecode,
  DownCastPayload,
  DownCastProtocol,
  MutexLockFailed,
  MicroLanguage,
  Parse,
  ParseAddr,
  FieldValidation,
  Validation,
  InvalidTimeStamp,
  Wallet,
  ConversionU128,
  ViriraveZiriVuziride,
};
inline constexpr std::size_t kBindingKindCount = 29;

// The label of conversions between Python objects and the value tree, and of
// the MessagePack codec, inside the messages of PyConversion and
// MsgPackEncode/MsgPackDecode.
inline constexpr std::string_view kPyConversionLabel = "python conversion";
inline constexpr std::string_view kMsgPackLabel = "msgpack";

// A binding error: its variant and its display text, written once when the
// error is made. Moved, never shared; raising it consumes it.
class BindingError {
 public:
  BindingError(BindingKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  BindingKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // The Python class name of the variant ("SimulatorRunError", ...).
  std::string_view class_name() const noexcept;

  // "Error setting global default subscriber: " + source
  static BindingError set_global_default(std::string_view source);
  // The chain-form variants: prefix + the chained error's chain text.
  static BindingError simulator_builder(const ChainedError& e);  // "Error when creating builder: "
  static BindingError simulator_build(const ChainedError& e);    // "Error when building simulator: "
  static BindingError simulator_run(const ChainedError& e);      // "Error when running simulator: "
  static BindingError parameters(const ChainedError& e);         // "Error using parameter: "
  static BindingError micro_language(const ChainedError& e);     // "Error MicroLanguage: "
  static BindingError virirave(const ChainedError& e);           // "ViriraveZiriVuziride error: "
  // "Error python conversion: " + source
  static BindingError py_conversion(std::string_view source);
  // "Error factory: " / "Error binding: " + the captured exception's text
  static BindingError protocol_factory(std::string_view exception_text);
  static BindingError binding(std::string_view exception_text);
  // "Error binding: " + exception text + "\n" + stacktrace
  static BindingError stack_binding(std::string_view exception_text, std::string_view stacktrace);
  // "Error creating factory impl: <name> attr is not callable" /
  // "Error binding impl: <name> attr is not callable"
  static BindingError factory_attr_not_callable(std::string_view name);
  static BindingError attr_not_callable(std::string_view name);
  static BindingError guard_dropped();
  // "Error running simulator: " + the data-access error's text
  static BindingError simulator(std::string_view source);
  static BindingError json(std::string_view source);   // "Error json: "
  static BindingError yaml(std::string_view source);   // "Error yaml: "
  static BindingError msgpack_encode(std::string_view source);  // "Error encoding msgpack: "
  static BindingError msgpack_decode(std::string_view source);  // "Error decoding msgpack: "
  static BindingError downcast_payload();
  static BindingError downcast_protocol();
  static BindingError mutex_lock_failed();
  static BindingError parse(std::string_view source);       // "Parsing error: "
  static BindingError parse_addr(std::string_view source);  // "Parsing error: "
  static BindingError field_validation(std::string_view report);  // "Validation error: "
  static BindingError validation(std::string_view report);        // "Validation error: "
  static BindingError invalid_timestamp(std::int64_t timestamp);  // "Invalid timestamp: <n>"
  static BindingError wallet(std::string_view error);             // "wallet: "
  static BindingError conversion_u128(std::string_view error);    // "conversion error: "

 private:
  BindingKind kind_;
  std::string message_;
};

// The process-wide exception class of a variant ("dur_avivez.<Name>", a
// direct subclass of Exception), made on first use (borrowed reference).
PyObject* exception_type(BindingKind kind);
// InternalFaultException, a direct subclass of BaseException (borrowed).
PyObject* internal_fault_type();

// Adds the module's private function `_rebuild_exception(name, args)`, by
// which a pickled exception of the module is made again in the process that
// reads it (the classes are no attributes of the module); not in __all__.
void add_exception_rebuilder(PyObject* module);

// Raises the error as its exception type with the message as its one
// argument; consumes the error.
void binding_error_to_pyerr(BindingError error);
// Raises InternalFaultException with the stop's message.
void raise_internal_fault(std::string_view message);

// A Python exception taken from the interpreter (type, value, traceback
// normalised into the value).
//
// Every exception the module takes from the interpreter is taken here (or
// dropped by drop_pending, which takes it here): a KeyboardInterrupt or
// SystemExit is held (interrupts.hpp) whatever the taker makes of it (a
// binding error's text, a message, a fallback), so that the entry point
// raises it as itself. Python code the module runs (a user's object, its
// __index__ or __iter__, a named tuple's generated constructor, the
// traceback module) may have a signal's handler raise it at any line.
class CapturedException {
 public:
  // Takes the pending exception; a SystemError "attempted to fetch exception
  // but none was set" when none is pending.
  static CapturedException fetch();
  // "<type's qualified name>: <str()>", or "<type's qualified name>:
  // <exception str() failed>" when str() raises; the qualified name is the
  // type's __qualname__, without its module ("Outer.Inner"), but the
  // module's own exception types keep the name they are made under
  // ("dur_avivez.PyWalletError").
  std::string text() const;
  // str() of the exception, or "<exception str() failed>" when str() raises.
  std::string str_text() const;
  const Object& value() const { return value_; }
  // Puts the exception back as the pending one.
  void restore() &&;

 private:
  explicit CapturedException(Object value) : value_(std::move(value)) {}
  Object value_;
};

// The outcome of one call into Python: the result object, or the binding
// error StackBinding carrying the exception's formatted traceback (Binding
// when the traceback itself cannot be formatted). The traceback ends with
// its closing exception line, as the traceback module gives it, except for an
// exception whose str() holds a traceback of its own and which that line only
// repeats: such an exception carries the error of a nested run, traceback
// included, and would otherwise be written twice at every level. A
// KeyboardInterrupt or SystemExit is held (interrupts.hpp) for the run method
// to raise, and the call gives Binding with its text.
Result<Object, BindingError> pyerr_with_traceback(Result<Object, CapturedException> outcome);

// Whether the captured exception must end the run instead of being turned
// into a binding error (KeyboardInterrupt, SystemExit).
bool is_interrupt(const CapturedException& e);

// Drops the pending exception, if any, as fetch takes it: an interrupt is
// held. The module drops no exception in any other way. A reading that
// would go on another way after a drop (a fallback) asks interrupt_held()
// first: an interrupted reading fails, as the unbroken one would not have
// gone that way.
void drop_pending();

}  // namespace dva::py
