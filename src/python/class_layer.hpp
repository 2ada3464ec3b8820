// The class layer: every Python class of the module is one C++ value type
// wrapped in a CPython heap type made from a fixed description, and every
// method runs through one entry routine that keeps the module's rules.
//
// Adding a class (say `Thing`, holding a C++ value `ThingValue`):
//
//   // thing.cpp
//   Outcome thing_size(ThingValue& t, const Arguments&) { return to_py_int(t.size()); }
//   Outcome thing_grow(ThingValue& t, const Arguments& a) {
//     t.grow(arg_int<std::uint64_t>(a, 0), arg_opt_int<std::uint64_t>(a, 1));
//     return py_none();
//   }
//   constexpr Method<ThingValue> kThingMethods[] = {
//       shared_method<ThingValue>("size", "", thing_size, "The number of parts."),
//       exclusive_method<ThingValue>("grow", "by, limit=None", thing_grow),
//   };
//   template <> const ClassSpec& class_spec<ThingValue>() {
//     static const ClassSpec cls{.name = "Thing", .module = "dur_avivez",
//                                .methods = method_table<kThingMethods>()};
//     return cls;
//   }
//
// Each method is declared once, in its table (see Method below): the
// argument matching, the wrapper and the docstring
// ("grow($self, by, limit=None)\n--\n\n") come from that one line.
//
// then `add_class<ThingValue>(module)` at its place in module.cpp (classes
// that are only handed out as results are not added), and
// `make_instance(ThingValue{...})` wherever one is returned to Python.
//
// A method: the arguments are matched to the signature's parameters (the
// interpreter's usual TypeError for a missing, surplus or repeated one), the
// receiver must be of the class (TypeError), the access flag is taken
// (RuntimeError "Already borrowed" / "Already mutably borrowed"), then the
// body converts its arguments in signature order (`arg_str(a, 0)`, ...: a
// failure is TypeError "argument '<name>': <reason>") and runs. The body
// returns an Outcome: a result object, or a BindingError, which the entry
// raises as its exception type; a KeyboardInterrupt or SystemExit that
// Python code raised during the body (a Python-defined object, or Python code
// a conversion ran; interrupts.hpp) is raised instead of either. The flag is
// released on every path.
//
// A class whose value holds Python objects (directly, or through the engine:
// Python-defined protocols, generators, factories, payloads) takes part in
// the cycle collector: its description names the function that visits each
// strong reference the value holds, once,
//
//   int visit_refs(const ThingValue& t, const RefVisit& visit) { return visit(t.object.get()); }
//   ... .gc = gc_slots<ThingValue, &visit_refs>() ...
//
// and the class layer makes the rest (the GC flag, tp_traverse, tp_clear,
// untracking on dealloc); see gc_slots below.
//
// Adding an exception: see errors.hpp. Nothing unwinds through Python: the
// entry routine (`entry`) catches PyErrPending (a Python exception is
// already pending), InternalFault (InternalFaultException), std::bad_alloc
// (MemoryError) and any other C++ exception (InternalFaultException with its
// text). Use `entry` directly for slots that are not methods (tp_hash, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "engine/held_refs.hpp"
#include "python/errors.hpp"
#include "python/interrupts.hpp"
#include "python/py.hpp"
#include "python/stack_room.hpp"

namespace dva::py {

// ---------------------------------------------------------------------------
// Entry points

namespace detail {
void raise_from_cpp_exception() noexcept;  // maps the exception in flight
// At the end of a call from Python: whether an interrupt is held
// (interrupts.hpp), which is then raised in place of the call's result
// (given back) or failure (its echo, dropped).
bool raised_held_interrupt(PyObject* result) noexcept;
}

// Runs f (returning a new reference, or NULL with an exception pending) and
// turns any C++ exception into the Python one, so nothing unwinds into the
// interpreter. An interrupt that Python code raised while f ran, whatever
// the module made of it, is raised instead. For its length the thread is
// known to hold the interpreter lock (CallFromPython). On a thread short of
// stack it runs on the thread's spare stack (stack_room.hpp).
template <class F>
PyObject* entry(F&& f) noexcept {
  const CallFromPython call;
  try {
    PyObject* out = with_stack_room(std::forward<F>(f));
    if (call.interrupt_held()) [[unlikely]] {
      detail::raised_held_interrupt(out);
      return nullptr;
    }
    return out;
  } catch (abi::__forced_unwind&) {
    park_thread();  // ended by the finalising interpreter (interrupts.hpp)
  } catch (...) {
    detail::raise_from_cpp_exception();
    return nullptr;
  }
}

// The same for slots that report failure with -1 (setters, tp_hash, ...).
template <class F>
auto entry_status(F&& f) noexcept -> decltype(f()) {
  const CallFromPython call;
  try {
    auto out = with_stack_room(std::forward<F>(f));
    if (call.interrupt_held()) [[unlikely]] {
      detail::raised_held_interrupt(nullptr);
      return -1;
    }
    return out;
  } catch (abi::__forced_unwind&) {
    park_thread();  // ended by the finalising interpreter (interrupts.hpp)
  } catch (...) {
    detail::raise_from_cpp_exception();
    return -1;
  }
}

// ---------------------------------------------------------------------------
// Access flag

enum class Access : std::uint8_t { None, Shared, Exclusive };

// Free (0), shared by a count (> 0) or exclusive (-1).
struct BorrowFlag {
  std::int64_t state = 0;
};

// Holds the flag for one call and gives it back on every path.
class Borrow {
 public:
  Borrow() = default;
  // RuntimeError "Already mutably borrowed" (shared while exclusive) or
  // "Already borrowed" (exclusive while held at all).
  Borrow(BorrowFlag& flag, Access access);
  Borrow(Borrow&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)), access_(o.access_) {}
  Borrow& operator=(Borrow&&) = delete;
  ~Borrow();

 private:
  BorrowFlag* flag_ = nullptr;
  Access access_ = Access::None;
};

// ---------------------------------------------------------------------------
// Class descriptions and instances

struct GcSlots {
  traverseproc traverse;
  inquiry clear;
};

struct ClassSpec {
  const char* name = "";            // __name__
  const char* module = nullptr;     // __module__; nullptr reads as "builtins"
  const char* doc = "";             // the class's own documentation text
  const char* signature = nullptr;  // "(a, b)" or nullptr
  bool subclassable = false;
  // Present exactly when `signature` is: builds the instance from
  // (type, args, kwargs). Without one, calling the class is TypeError "No
  // constructor defined for <Name>".
  newfunc constructor = nullptr;
  PyMethodDef* methods = nullptr;
  PyGetSetDef* getset = nullptr;
  // Further slots ({Py_tp_hash, fn}, ...), ended by {0, nullptr}.
  const PyType_Slot* slots = nullptr;
  // Present when the value holds Python objects (gc_slots).
  const GcSlots* gc = nullptr;
};

// Each wrapped value type names its description by specialising this.
template <class T>
const ClassSpec& class_spec();

struct InstanceHead {
  PyObject_HEAD
  BorrowFlag flag;
  bool alive;  // the value is constructed
};

template <class T>
struct Instance {
  InstanceHead head;
  T value;
};

namespace detail {
// Makes the heap type from the description (stops with "failed to create
// type object for <Name>" when the interpreter refuses).
PyTypeObject* create_type(const ClassSpec& cls, Py_ssize_t basic_size, destructor dealloc);
void free_instance(PyObject* self) noexcept;  // gives the memory and the type reference back

template <class T>
void dealloc(PyObject* self) noexcept {
  // Out of the collector's sight before the value goes.
  if (PyType_IS_GC(Py_TYPE(self))) PyObject_GC_UnTrack(self);
  auto* inst = reinterpret_cast<Instance<T>*>(self);
  if (inst->head.alive) {
    inst->head.alive = false;
    inst->value.~T();
  }
  free_instance(self);
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Cycle collection

// The collector's visitor, handed to a value's visit function and, through
// engine::HeldRefVisitor, to the engine's values that hold Python objects.
class RefVisit final : public engine::HeldRefVisitor {
 public:
  RefVisit(visitproc fn, void* arg) : fn_(fn), arg_(arg) {}
  // Visits one strong reference (nothing for nullptr).
  int operator()(PyObject* obj) const { return obj == nullptr ? 0 : fn_(obj, arg_); }
  int visit(void* obj) const override { return (*this)(static_cast<PyObject*>(obj)); }

 private:
  visitproc fn_;
  void* arg_;
};

namespace detail {
// A value that a method holds (its flag taken) is in use on the stack, so
// the instance is reachable: its references are not reported and it is not
// cleared. Reporting fewer references than are held only keeps objects
// alive; clearing a value in use would not be sound.
inline bool at_rest(const InstanceHead& head) { return head.alive && head.flag.state == 0; }

template <class T, int (*Visit)(const T&, const RefVisit&)>
int traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));  // instances of heap types hold their type
  auto* inst = reinterpret_cast<Instance<T>*>(self);
  if (!at_rest(inst->head)) return 0;
  return Visit(inst->value, RefVisit(visit, arg));
}

// Breaks a cycle by ending the value, which gives back every reference it
// holds. The instance stays safe to meet: it holds no value any more, so
// each later method finds none (TypeError, as for a wrong receiver) and
// dealloc has nothing left to end.
template <class T>
int clear(PyObject* self) noexcept {
  auto* inst = reinterpret_cast<Instance<T>*>(self);
  if (!at_rest(inst->head)) return 0;
  inst->head.alive = false;
  inst->value.~T();
  return 0;
}
}  // namespace detail

// The collector's slots of a class whose value T holds Python objects;
// Visit calls its RefVisit once for every strong reference the value holds
// and returns the first non-zero answer.
template <class T, int (*Visit)(const T&, const RefVisit&)>
const GcSlots* gc_slots() {
  static const GcSlots slots{&detail::traverse<T, Visit>, &detail::clear<T>};
  return &slots;
}

// A shared engine object reached through a shared handle is reported only
// by its sole holder: one strong reference must not be reported twice.
template <class P>
int visit_shared(const std::shared_ptr<P>& handle, const RefVisit& visit) {
  return handle && handle.use_count() == 1 ? handle->visit_held_refs(visit) : 0;
}

// The class object, created on first need and kept for the process.
template <class T>
PyTypeObject* type_object() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    PyTypeObject* made = detail::create_type(class_spec<T>(), sizeof(Instance<T>), &detail::dealloc<T>);
    if (type == nullptr) {  // a creation that overlapped ours keeps its object
      type = made;
    } else {
      Py_DECREF(made);
    }
  }
  return type;
}

// A new instance of `type` (the class or a subclass) holding value.
template <class T>
Object make_instance_of(PyTypeObject* type, T value) {
  Object obj = check(type->tp_alloc(type, 0));
  auto* inst = reinterpret_cast<Instance<T>*>(obj.get());
  inst->head.flag = BorrowFlag{};
  new (&inst->value) T(std::move(value));
  inst->head.alive = true;
  return obj;
}
template <class T>
Object make_instance(T value) {
  return make_instance_of<T>(type_object<T>(), std::move(value));
}

// The instance behind `self` when it is of T's class (or a subclass), else
// nullptr.
template <class T>
Instance<T>* instance_of(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, type_object<T>())) return nullptr;
  auto* inst = reinterpret_cast<Instance<T>*>(obj);
  return inst->head.alive ? inst : nullptr;
}

// Registers the class in the module: attribute of its name and an entry of
// the module's __all__. A class that cannot be made is RuntimeError "An
// error occurred while initializing class <Name>".
void add_to_module(PyObject* module, const char* name, PyObject* value);
template <class T>
void add_class(PyObject* module) {
  PyTypeObject* type = nullptr;
  try {
    type = type_object<T>();
  } catch (const InternalFault&) {
    raise(PyExc_RuntimeError, std::string("An error occurred while initializing class ") + class_spec<T>().name);
  }
  add_to_module(module, class_spec<T>().name, reinterpret_cast<PyObject*>(type));
}

// ---------------------------------------------------------------------------
// Arguments

// A callable's parameters, all positional-or-keyword.
struct Signature {
  const char* name;  // in messages: "<name>() missing ..."
  std::vector<std::string> params;
  // Parameters from this index on may be left out (`end=None`): they are
  // then nullptr among the arguments.
  std::size_t required = static_cast<std::size_t>(-1);
};

// The arguments matched to the parameters (borrowed; nullptr for none).
class Arguments {
 public:
  PyObject* operator[](std::size_t i) const { return items_[i]; }
  std::size_t size() const { return items_.size(); }
  const Signature& signature() const { return *sig_; }

 private:
  friend Arguments match_arguments(const Signature&, PyObject* const*, Py_ssize_t, PyObject*);
  friend Arguments match_tuple(const Signature&, PyObject*, PyObject*);
  const Signature* sig_ = nullptr;
  std::vector<PyObject*> items_;
};

// Every parameter must be given at most once, and each required one given
// (the interpreter's usual TypeError otherwise).
Arguments match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// The same from a tuple and a dict (constructors).
Arguments match_tuple(const Signature& sig, PyObject* args, PyObject* kwargs);

// TypeError "argument '<parameter>': <reason>".
[[noreturn]] void argument_error(const Arguments& a, std::size_t i, std::string_view reason);
// "'<type>' object cannot be converted to '<target>'"
std::string cannot_convert(PyObject* obj, std::string_view target);
inline constexpr std::string_view kStrIsNoSequence = "Can't extract `str` to a sequence";

// ---------------------------------------------------------------------------
// Integers

// The reading core under every reader of a Python int: which objects count
// as ints, the 64-bit reading and the range of T (std::uint8_t,
// std::int32_t, std::uint32_t, std::int64_t or std::uint64_t). Each reader
// words the failures its own way.
enum class IntSource : std::uint8_t {
  Int,     // an int (True and False included); another object is NotInt
  Index,   // any object with __index__; another object is NotInt
  AnyObject,  // any object through __index__: one without it is the interpreter's TypeError
};
enum class IntRead : std::uint8_t {
  Ok,
  NotInt,      // nothing pending
  Failed,      // the interpreter's error is pending (its TypeError, or its OverflowError beyond 64 bits)
  OutOfRange,  // within 64 bits but outside T; nothing pending
};
template <class T>
IntRead read_int(PyObject* obj, IntSource source, T& out);

// The one reading of a Python integer into a native one, for every
// argument, attribute and constructor field of the module.
//
// Any object with __index__ is read through it (so True is 1); another type
// is TypeError "'<type>' object cannot be converted to 'PyInt'". A value out
// of T's range is the interpreter's OverflowError with its own text: for
// std::uint64_t "can't convert negative int to unsigned" or "int too big to
// convert", for std::int64_t "Python int too large to convert to C long",
// for the narrower types "out of range integral type conversion attempted"
// (beyond 64 bits, the 64-bit text); unsigned __int128 reads as the
// unsigned 64-bit type does. Defined for std::uint8_t, std::int32_t,
// std::uint32_t, std::int64_t, std::uint64_t and unsigned __int128.
template <class T>
T int_value(PyObject* obj);

// How an argument's OverflowError reads: as the interpreter raised it, like
// every argument failure other than a TypeError, or, for the few arguments
// whose overflow is reported as an argument error, with the argument prefix
// ("argument 'limit': out of range integral type conversion attempted").
enum class Overflow : std::uint8_t { Unchanged, Named };

// Argument i read by int_value; its TypeError takes the argument prefix, its
// OverflowError too when `overflow` is Named.
template <class T>
T arg_int(const Arguments& a, std::size_t i, Overflow overflow = Overflow::Unchanged);
// The same for an argument that may be left out or None (none then).
template <class T>
std::optional<T> arg_opt_int(const Arguments& a, std::size_t i, Overflow overflow = Overflow::Unchanged);

// The conversions, each failing with argument_error.
std::string arg_str(const Arguments& a, std::size_t i);
PyObject* arg_dict(const Arguments& a, std::size_t i);
std::vector<std::string> arg_str_list(const Arguments& a, std::size_t i);
// A sequence other than str: its items (new references).
std::vector<Object> arg_sequence(const Arguments& a, std::size_t i);
// The texts of a sequence read as a vector, in the wording of such
// arguments: a str is "Can't extract `str` to `Vec`", another object that is
// no sequence cannot be converted to 'Sequence', an item that is no str to
// 'PyString'.
std::vector<std::string> arg_str_vec(const Arguments& a, std::size_t i);
template <class T>
Instance<T>& arg_instance(const Arguments& a, std::size_t i) {
  auto* inst = instance_of<T>(a[i]);
  if (inst == nullptr) argument_error(a, i, cannot_convert(a[i], class_spec<T>().name));
  return *inst;
}

// ---------------------------------------------------------------------------
// Methods

using Outcome = Result<Object, BindingError>;
using MethodBody = std::function<Outcome(const Arguments&)>;

namespace detail {
PyObject* finish(Outcome outcome);
[[noreturn]] void wrong_receiver(const ClassSpec& cls);
}  // namespace detail

// A method of T's class: matching, receiver, flag, then body(value, args).
template <class T, class Body>
PyObject* method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const Signature& sig,
                 Access access, Body&& body) noexcept {
  return entry([&]() -> PyObject* {
    Arguments a = match_arguments(sig, args, nargs, kwnames);
    Instance<T>* inst = instance_of<T>(self);
    if (inst == nullptr) detail::wrong_receiver(class_spec<T>());
    Borrow borrow(inst->head.flag, access);
    return detail::finish(body(inst->value, a));
  });
}

// A static method or module function: matching, then body(args).
template <class Body>
PyObject* function(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const Signature& sig,
                   Body&& body) noexcept {
  return entry([&]() -> PyObject* {
    Arguments a = match_arguments(sig, args, nargs, kwnames);
    return detail::finish(body(a));
  });
}

// A read-only attribute: receiver, shared flag, getter(value).
template <class T, class Getter>
PyObject* getter(PyObject* self, Getter&& get) noexcept {
  return entry([&]() -> PyObject* {
    Instance<T>* inst = instance_of<T>(self);
    if (inst == nullptr) detail::wrong_receiver(class_spec<T>());
    Borrow borrow(inst->head.flag, Access::Shared);
    return detail::finish(get(inst->value));
  });
}

// A settable attribute: deleting is AttributeError "can't delete
// attribute"; the value is converted before the field is replaced.
template <class T, class Setter>
int setter(PyObject* self, PyObject* value, Setter&& set) noexcept {
  return entry_status([&]() -> int {
    if (value == nullptr) raise(PyExc_AttributeError, "can't delete attribute");
    Instance<T>* inst = instance_of<T>(self);
    if (inst == nullptr) detail::wrong_receiver(class_spec<T>());
    Borrow borrow(inst->head.flag, Access::Exclusive);
    set(inst->value, value);
    return 0;
  });
}

// Runs body inside a TRACE span `name` on `target`; afterwards, still inside
// the span, a TRACE event whose one field `return` holds the result's debug
// form ("Ok(<repr>)" or "Err(<Variant>(\"<message>\"))"), written only
// when something listens.
std::string outcome_debug(const Outcome& outcome);
template <class Body>
Outcome traced(std::string_view target, std::string_view name, Body&& body, bool return_event = true) {
  log::Span span(log::Level::Trace, target, name);
  auto entered = span.entered();
  Outcome out = body();
  if (return_event && log::level_enabled(log::Level::Trace)) {
    const std::string text = outcome_debug(out);
    log::event(log::Level::Trace, target, {{"return", text}});
  }
  return out;
}

// Casts a fast-call method to the type PyMethodDef stores.
inline PyCFunction fastcall(PyObject* (*f)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// ---------------------------------------------------------------------------
// Method tables: each method declared once

// One method of T's class, declared by its name, its parameters as its
// docstring shows them, the access it takes, its body and its documentation.
// A parameter written "name=None" may be left out; it and the parameters
// after it are then nullptr among the arguments. A static method (made by
// static_method) takes no access and its body no value. Everything else is
// derived from the declaration: the Signature the arguments are matched
// against, the wrapper and the method-table entry with its docstring
// ("name($self, token, amount, action_name=None)\n--\n\n<doc>", without
// "$self" for a static method).
template <class T>
struct Method {
  using Value = T;
  const char* name;
  const char* params;  // "token, amount, action_name=None"; "" for none
  Access access;
  Outcome (*body)(T&, const Arguments&);         // a method of the instance
  Outcome (*static_body)(const Arguments&);      // or a static method
  const char* doc;
  // or a method that also needs the receiver itself (its class, to call a
  // base class's method on it)
  Outcome (*receiver_body)(PyObject*, T&, const Arguments&) = nullptr;
};

template <class T>
constexpr Method<T> shared_method(const char* name, const char* params, Outcome (*body)(T&, const Arguments&),
                                  const char* doc = "") {
  return Method<T>{name, params, Access::Shared, body, nullptr, doc};
}
template <class T>
constexpr Method<T> exclusive_method(const char* name, const char* params, Outcome (*body)(T&, const Arguments&),
                                     const char* doc = "") {
  return Method<T>{name, params, Access::Exclusive, body, nullptr, doc};
}
// A method that takes no access flag: its body reads only what no other
// method changes.
template <class T>
constexpr Method<T> unflagged_method(const char* name, const char* params, Outcome (*body)(T&, const Arguments&),
                                     const char* doc = "") {
  return Method<T>{name, params, Access::None, body, nullptr, doc};
}
template <class T>
constexpr Method<T> shared_receiver_method(const char* name, const char* params,
                                           Outcome (*body)(PyObject*, T&, const Arguments&), const char* doc = "") {
  return Method<T>{name, params, Access::Shared, nullptr, nullptr, doc, body};
}
template <class T>
constexpr Method<T> static_method(const char* name, const char* params, Outcome (*body)(const Arguments&),
                                  const char* doc = "") {
  return Method<T>{name, params, Access::None, nullptr, body, doc};
}

// The Signature of a parameter text ("a, b=None": b may be left out).
Signature signature_of(const char* name, std::string_view params);
// "name($self, a, b=None)\n--\n\n<doc>"; for a static method "name(a, b=None)...".
std::string method_docstring(const Signature& sig, bool is_static, std::string_view doc = {});

namespace detail {
template <const auto& Table, std::size_t I>
PyObject* declared_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  constexpr const auto& m = Table[I];
  using T = typename std::remove_cvref_t<decltype(m)>::Value;
  static const Signature sig = signature_of(m.name, m.params);
  // The body is called by its constant address, so it is inlined as a body
  // written in place would be.
  if constexpr (m.static_body != nullptr) {
    return function(args, nargs, kwnames, sig, [](const Arguments& a) { return Table[I].static_body(a); });
  } else if constexpr (m.receiver_body != nullptr) {
    return method<T>(self, args, nargs, kwnames, sig, m.access,
                     [self](T& value, const Arguments& a) { return Table[I].receiver_body(self, value, a); });
  } else {
    return method<T>(self, args, nargs, kwnames, sig, m.access,
                     [](T& value, const Arguments& a) { return Table[I].body(value, a); });
  }
}

template <const auto& Table, std::size_t... I>
PyMethodDef* declared_methods(std::index_sequence<I...>) {
  static const std::string docs[] = {
      method_docstring(signature_of(Table[I].name, Table[I].params), Table[I].static_body != nullptr, Table[I].doc)...};
  static PyMethodDef defs[] = {
      PyMethodDef{Table[I].name, fastcall(&declared_method<Table, I>),
                  METH_FASTCALL | METH_KEYWORDS | (Table[I].static_body != nullptr ? METH_STATIC : 0), docs[I].c_str()}...,
      PyMethodDef{nullptr, nullptr, 0, nullptr}};
  return defs;
}
}  // namespace detail

// The method table of a class from its declarations (a constexpr array of
// Method<T>), made once.
template <const auto& Table>
PyMethodDef* method_table() {
  return detail::declared_methods<Table>(std::make_index_sequence<std::size(Table)>{});
}

// ---------------------------------------------------------------------------
// Constructors: declared once

// A constructor, declared by its parameters as the class's text signature
// shows them ("config_path=None" may be left out) and its body, which makes
// the instance of `type` (the class or a subclass) from the matched
// arguments. The class's `signature` text ("(<params>)", from
// constructor_signature) and the argument matching ("<Name>() missing ...")
// are derived from it.
struct Constructor {
  const char* params;
  Outcome (*body)(PyTypeObject* type, const Arguments& a);
};

// "(<params>)", kept for the process.
const char* constructor_signature(const char* params);

namespace detail {
template <class T, const Constructor& Init>
PyObject* declared_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  static const Signature sig = signature_of(class_spec<T>().name, Init.params);
  return entry([&]() -> PyObject* {
    Arguments a = match_tuple(sig, args, kwargs);
    Outcome made = Init.body(type, a);
    if (made.ok()) return std::move(made).value().release();
    return finish(std::move(made));
  });
}
}  // namespace detail

// The `constructor` of T's class from its declaration.
template <class T, const Constructor& Init>
constexpr newfunc constructor_of() {
  return &detail::declared_constructor<T, Init>;
}

// Small conversions to Python.
Object to_py_int(std::int64_t v);
Object to_py_uint(std::uint64_t v);
Object to_py_bool(bool v);
Object py_none();
Object to_py_str_list(const std::vector<std::string>& items);

}  // namespace dva::py
