// Calls into Python-defined objects: method names held as interned Python
// strings, one call routine, and the lending scope that gives Python guarded
// views of engine values for the length of one call.
//
//   LendingScope scope;                                  // guards in argument order
//   Object params = make_instance(ParametersView{scope.lend_mut(parameters)});
//   auto out = pyerr_with_traceback(call_method(obj, kRegister, {params.get()}));
//   // scope ends: the guards are released in reverse order on every path;
//   // a view Python kept answers InternalFaultException from then on.
//
// Python code run by a call may raise KeyboardInterrupt or SystemExit; taking
// the exception holds it (CapturedException::fetch), and the entry point
// hands it back to Python instead of the binding error it became.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "base/result.hpp"
#include "core/owned_ref.hpp"
#include "python/errors.hpp"
#include "python/interrupts.hpp"
#include "python/py.hpp"

namespace dva::py {

// A method name: its static text and the process-wide interned str, made on
// first use. Equal texts share one interned object.
class InternedName {
 public:
  constexpr explicit InternedName(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }
  // Borrowed; lives for the process.
  PyObject* get() const;

 private:
  std::string_view text_;
  mutable PyObject* slot_ = nullptr;
};

// The interface tables: the names each kind of Python-defined object must
// offer, in order.
namespace names {
extern const InternedName kRegister, kDescribe, kObserve;                       // observable
extern const InternedName kInitialize, kConsume;                                // observable consumer
extern const InternedName kBuildTxPayload, kExecuteTx, kProtocolId;             // protocol
extern const InternedName kFactoryId, kSimulationSchema, kBacktestSchema, kCommonSchema, kBuild;  // factory
extern const InternedName kNext, kGeneratorId;                                  // transaction generator
}  // namespace names

// One role's method names, in the order they are checked.
using InterfaceTable = std::span<const InternedName* const>;
namespace tables {
extern const InterfaceTable kProtocol, kObservable, kObservableConsumer, kProtocolFactory, kTxGenerator;
}  // namespace tables

// The pending Python exception's text ("<type>: <str>"), the exception
// taken. A KeyboardInterrupt or SystemExit raised by Python code that the
// reading of an answer ran (a __str__, __index__ or __getitem__) is held for
// the entry point to raise (CapturedException::fetch), as one the called
// method raised would be.
std::string take_pending_text();

// Whether obj has the attribute, as hasattr() answers: a look-up that fails
// in any way is no. An interrupt raised by code of obj's class that answers
// the look-up (a __getattribute__, a property) is held (drop_pending), where
// PyObject_HasAttr would drop it.
bool has_attr(PyObject* obj, PyObject* name);
bool has_attr(PyObject* obj, const char* name);

// Whether obj offers every name of the table as a callable attribute, in
// order: the first missing one is Binding with the lookup's exception
// ("AttributeError: ..."), the first that is not callable AttrNotCallable.
// None of the named methods is called, but each is read as Python reads an
// attribute: code of obj's class that answers the read (a __getattr__, a
// __getattribute__, a property or other descriptor) runs. A restore, which
// calls no such code, uses attr_lacked_without_calls.
Result<void, BindingError> check_callable_attrs(PyObject* obj, InterfaceTable table);

// The first name of the table that obj does not offer as a callable
// attribute, as check_callable_attrs would find it, looked up without
// calling any code: in the instance's dictionary and its classes', a member
// slot read as it is, a function, static or class method taken for what it
// binds to. A name that only code of obj's class could answer (its own
// __getattribute__, a __getattr__ when the name is found nowhere else, a
// property or a descriptor of a Python-defined class), and any name when
// one of those dictionaries holds a key that is not exact text (a look-up
// would compare it by its own __eq__), is taken as offered: a build found
// it so. `missing` tells a name found nowhere from one whose
// attribute is not callable.
struct LackedAttr {
  std::string_view name;
  bool missing = true;
};
std::optional<LackedAttr> attr_lacked_without_calls(PyObject* obj, InterfaceTable table);
// type_name's text, read without calling any code: a Python-defined
// class's qualified name and the "__module__" of its own dictionary (left
// out when that is not a str), which a read through a metaclass would ask
// its __getattribute__ for.
std::string class_name_without_calls(PyObject* obj);

// The interpreter lock for one call into Python, taken re-entrantly (a
// thread that holds it only counts a level).
// A thread the finalising interpreter ends while it asks for the lock, or
// inside the scope, parks (interrupts.hpp) rather than give back a lock it
// no longer holds.
class InterpreterLock {
 public:
  InterpreterLock() : state_(parking_if_ended([] { return PyGILState_Ensure(); })) {}
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;
  ~InterpreterLock() {
    if (lock_lost_to_finalising()) park_thread();
    PyGILState_Release(state_);
  }

 private:
  PyGILState_STATE state_;
};

// obj.<name>(*args): the result, or the exception it raised (an
// AttributeError when the method is missing).
Result<Object, CapturedException> call_method(PyObject* obj, const InternedName& name,
                                              std::initializer_list<PyObject*> args);

// Guards over engine values lent to Python for one call, ended in reverse
// order when the scope ends (also while an exception unwinds). A call lends
// at most kMaxLoans values; the guards stay inline.
class LendingScope {
 public:
  static constexpr std::size_t kMaxLoans = 4;

  LendingScope() = default;
  LendingScope(const LendingScope&) = delete;
  LendingScope& operator=(const LendingScope&) = delete;
  ~LendingScope() noexcept(false) {
    while (count_ > 0) guards_[--count_].reset();
  }

  template <class T>
  OwnedRefMut<T> lend_mut(T& value) {
    auto [guard, ref] = OwnedRefMut<T>::lend(value);
    keep(std::move(guard));
    return std::move(ref);
  }
  template <class T>
  OwnedRef<T> lend(const T& value) {
    auto [guard, ref] = OwnedRef<T>::lend(value);
    keep(std::move(guard));
    return std::move(ref);
  }

 private:
  void keep(OwnedRefGuard guard) {
    if (count_ == kMaxLoans) dva::stop("more loans in one call than a lending scope holds");
    guards_[count_++].emplace(std::move(guard));
  }

  std::array<std::optional<OwnedRefGuard>, kMaxLoans> guards_;
  std::size_t count_ = 0;
};

}  // namespace dva::py
