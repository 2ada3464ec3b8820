/*
 * Supports C++ classes offered to Python: it creates their type objects, matches call arguments to
 * parameter names, converts values both ways and turns C++ failures into Python exceptions. A
 * call's arguments go through match_arguments or match_tuple into one slot per parameter, and the
 * arg_ readers then convert a slot and name the parameter when they refuse it. Failures travel as
 * a thrown PyErrPending while the exception itself waits in Python's error indicator, so the
 * indicator must be set before the throw. At the boundary raise_from_cpp_exception or finish turns
 * the outcome into what the interpreter expects, a new reference or null with an exception set.
 */
#include "python/class_layer.hpp"

#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <type_traits>
#include <mutex>

#include "base/cut_short.hpp"
#include "base/message_bound.hpp"
#include "python/interrupts.hpp"

namespace dva::py {

// ---------------------------------------------------------------------------
// Python basics (py.hpp)

void raise(PyObject* type, std::string_view message) {
  // The bound is applied after the text is made printable, so it limits the text that Python
  // really receives.
  Object text = to_py_str(bounded_message(printable_message(message)));
  PyErr_SetObject(type, text.get());
  throw PyErrPending{};
}

// The text is decoded as UTF-8 and its length is passed along, so it needs no terminating zero;
// bytes that are not valid UTF-8 make the conversion fail.
Object to_py_str(std::string_view text) {
  return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// The UTF-8 buffer belongs to the str object, so it is copied before that object can go away. The
// explicit size keeps embedded zero characters. A str holding a lone surrogate has no UTF-8 form
// and ends in PyErrPending with the encoding error set.
std::string str_text(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) throw PyErrPending{};
  return std::string(data, static_cast<std::size_t>(size));
}

std::string type_name(PyObject* obj) {
  PyTypeObject* t = Py_TYPE(obj);
  Object qual = Object::steal(PyType_GetQualName(t));
  if (!qual) {
    drop_pending();
    return t->tp_name;
  }
  // This is an ordinary attribute read, so code of a metaclass may run here;
  // class_name_without_calls is the variant that avoids it. A class Foo of module pkg.mod gives
  // "pkg.mod.Foo", while int, whose module is "builtins", stays "int".
  Object module = Object::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
  std::string name = str_text(qual.get());
  if (module && PyUnicode_Check(module.get())) {
    std::string m = str_text(module.get());
    if (m != "builtins") name = m + "." + name;
  } else {
    drop_pending();
  }
  return name;
}

// ---------------------------------------------------------------------------
// Entry

namespace detail {

// Must be called from inside a catch handler: the bare throw raises the current exception again to
// sort it by type, and with none active it would end the process.
void raise_from_cpp_exception() noexcept {
  try {
    throw;
  } catch (const PyErrPending&) {
    // Returning null to the interpreter with no exception set is itself an error, so a
    // PyErrPending that arrives with an empty indicator is given a SystemError.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (const InternalFault& f) {
    raise_internal_fault(f.what());
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler has to stand before the general
    // one, or running out of memory would be reported as an internal fault.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
  } catch (...) {
    raise_internal_fault("unknown failure");
  }
  // An interrupt comes first (a stop it caused, such as a failed save, is
  // its echo), and is not left held for an unrelated later call.
  raised_held_interrupt(nullptr);
}

// On true the reference to result has been given up and the caller must return null; on false
// result is untouched and still the caller's. A null result is accepted, as Py_XDECREF ignores it.
bool raised_held_interrupt(PyObject* result) noexcept {
  if (!interrupt_held()) return false;
  Py_XDECREF(result);
  // Whatever exception was already pending is cleared first so that the interrupt takes its place.
  // The PyErrPending thrown below is swallowed because callers here learn of the exception through
  // the return value.
  drop_pending();
  try {
    raise_held_interrupt();
  } catch (const PyErrPending&) {
  }
  return true;
}

// Consumes the outcome. On success release() passes the owned reference on to the caller, so it is
// not dropped when the outcome is destroyed.
PyObject* finish(Outcome outcome) {
  // An interrupt that Python code raised during this call is raised in place
  // of either as the entry ends (the failure the engine saw is only its
  // echo).
  if (!outcome.ok()) {
    binding_error_to_pyerr(std::move(outcome).error());
    return nullptr;
  }
  return std::move(outcome).value().release();
}

void wrong_receiver(const ClassSpec& cls) {
  raise(PyExc_TypeError, std::string("descriptor requires a '") + cls.name + "' object");
}

}  // namespace detail

std::string outcome_debug(const Outcome& outcome) {
  if (!outcome.ok()) {
    return "Err(" + std::string(outcome.error().class_name()) + "(\"" + outcome.error().message() + "\"))";
  }
  // repr() may run Python code and fail; the failure is dropped and replaced by a fixed text, so
  // describing an outcome does not turn into an error because of a bad __repr__. An int 5 gives
  // "Ok(5)".
  Object text = Object::steal(PyObject_Repr(outcome.value().get()));
  if (!text) {
    drop_pending();
    return "Ok(<unprintable>)";
  }
  return "Ok(" + str_text(text.get()) + ")";
}

// ---------------------------------------------------------------------------
// Access flag

Borrow::Borrow(BorrowFlag& flag, Access access) : access_(access) {
  switch (access) {
    case Access::None:
      return;
    case Access::Shared:
      // The state is -1 while one exclusive borrow is live, 0 when free, and otherwise the number
      // of shared borrows. Shared borrows stack up, but an exclusive one needs exactly 0: with two
      // readers the state is 2 and Exclusive is refused.
      if (flag.state < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
      ++flag.state;
      break;
    case Access::Exclusive:
      if (flag.state != 0) raise(PyExc_RuntimeError, "Already borrowed");
      flag.state = -1;
      break;
  }
  // Recorded last, once the borrow has been granted. A refusal throws out of the constructor
  // before the state is changed, and the destructor of an object that was never completed does not
  // run, so nothing is undone that was not done.
  flag_ = &flag;
}

Borrow::~Borrow() {
  if (flag_ == nullptr) return;
  if (access_ == Access::Shared) {
    --flag_->state;
  } else {
    // An exclusive borrow was granted from state 0 and kept all others out, so storing 0 restores
    // exactly what it found.
    flag_->state = 0;
  }
}

// ---------------------------------------------------------------------------
// Types

namespace detail {

namespace {

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  const char* name = type->tp_name;
  // tp_name carries the module path, so "pkg.mod.Name" is cut after its last dot to "Name"; a name
  // without a dot is used whole.
  if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", name);
  return nullptr;
}

}  // namespace

void free_instance(PyObject* self) noexcept {
  // The type is read before the memory is freed, since self cannot be touched afterwards, and its
  // reference is dropped last because tp_free is reached through it. Destroying any C++ value
  // inside the instance is not done here and has to come first.
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types hold their type
}

PyTypeObject* create_type(const ClassSpec& cls, Py_ssize_t basic_size, destructor dealloc) {
  // The qualified name and the documentation live as long as the class.
  auto* qualified = new std::string(cls.module ? std::string(cls.module) + "." + cls.name : cls.name);
  std::string doc;
  if (cls.signature != nullptr) {
    // A docstring that begins with the class name and signature followed by the "--" marker line
    // is split by CPython into __text_signature__ and __doc__, which is how inspect and help()
    // learn the parameters.
    doc = std::string(cls.name) + cls.signature + "\n--\n\n" + cls.doc;
  } else {
    doc = cls.doc;
  }

  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  // Without a tp_new of its own the type would inherit object's, and Python could make instances
  // whose C++ part was never constructed. A class with no constructor therefore gets one that
  // raises TypeError.
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(cls.constructor ? cls.constructor : &refuse_construction)});
  // The slot points into the local doc string, which is enough because PyType_FromSpec copies the
  // documentation into the type.
  if (!doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(doc.c_str())});
  if (cls.methods != nullptr) slots.push_back({Py_tp_methods, cls.methods});
  if (cls.getset != nullptr) slots.push_back({Py_tp_getset, cls.getset});
  // The class's own slot array must end with an entry whose slot is 0, as the loop has no other
  // bound.
  for (const PyType_Slot* s = cls.slots; s != nullptr && s->slot != 0; ++s) slots.push_back(*s);
  slots.push_back({0, nullptr});

  PyType_Spec type_spec{};
  type_spec.name = qualified->c_str();
  type_spec.basicsize = static_cast<int>(basic_size);
  type_spec.itemsize = 0;
  type_spec.flags = Py_TPFLAGS_DEFAULT | (cls.subclassable ? Py_TPFLAGS_BASETYPE : 0);
  // The garbage collection flag and the traverse and clear slots go together: a type that sets the
  // flag must be able to report its references. They are inserted before the last entry because
  // the zero slot has to remain the end of the list.
  if (cls.gc != nullptr) {
    type_spec.flags |= Py_TPFLAGS_HAVE_GC;
    slots.insert(slots.end() - 1, {Py_tp_traverse, reinterpret_cast<void*>(cls.gc->traverse)});
    slots.insert(slots.end() - 1, {Py_tp_clear, reinterpret_cast<void*>(cls.gc->clear)});
  }
  // Taken only after the last insertion, since growing the vector may move its storage and leave
  // an earlier pointer dangling.
  type_spec.slots = slots.data();
  PyObject* type = PyType_FromSpec(&type_spec);
  if (type == nullptr) {
    drop_pending();
    delete qualified;
    dva::stop(std::string("failed to create type object for ") + cls.name);
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace detail

void add_to_module(PyObject* module, const char* name, PyObject* value) {
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  const Object all_name = to_py_str("__all__");
  // A failed dictionary look-up and an absent key both return null here; the error indicator tells
  // them apart, so an absent "__all__" leads to a new list and a real error is passed on.
  PyObject* all = PyDict_GetItemWithError(dict, all_name.get());  // borrowed
  if (all == nullptr) {
    if (PyErr_Occurred() != nullptr) throw PyErrPending{};
    Object fresh = check(PyList_New(0));
    check_status(PyDict_SetItemString(dict, "__all__", fresh.get()));
    // The pointer stays valid after fresh is destroyed at the end of this block, because the
    // module's dictionary now holds its own reference to the list.
    all = fresh.get();
  }
  Object text = to_py_str(name);
  check_status(PyList_Append(all, text.get()));
  check_status(PyObject_SetAttr(module, text.get(), value));
}

// ---------------------------------------------------------------------------
// Arguments

namespace {

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Follows Python's own wording: two names give 'a' and 'b', three give 'a', 'b', and 'c', the
    // last one joined by ", and ".
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

// A null slot means not yet given, so positional arguments have to be placed before keywords. For
// parameters a and b, the call f(1, a=2) finds slot 0 already filled and is refused as a
// duplicate.
void place_keyword(const Signature& sig, std::vector<PyObject*>& items, PyObject* key, PyObject* value) {
  const std::string name = str_text(key);
  for (std::size_t p = 0; p < sig.params.size(); ++p) {
    if (name == sig.params[p]) {
      if (items[p] != nullptr) {
        raise(PyExc_TypeError, std::string(sig.name) + "() got multiple values for argument '" + name + "'");
      }
      items[p] = value;
      return;
    }
  }
  // The caller's own name, of any length.
  raise(PyExc_TypeError, std::string(sig.name) + "() got an unexpected keyword argument '" + cut_short(name) + "'");
}

// Must run before the positional arguments are copied: there are exactly as many slots as
// parameters, and a further argument would be written past the end.
void check_positional(const Signature& sig, Py_ssize_t nargs) {
  if (static_cast<std::size_t>(nargs) > sig.params.size()) {
    const std::size_t n = sig.params.size();
    raise(PyExc_TypeError, std::string(sig.name) + "() takes " + std::to_string(n) + " positional argument" +
                               (n == 1 ? "" : "s") + " but " + std::to_string(nargs) + (nargs == 1 ? " was" : " were") +
                               " given");
  }
}

void check_missing(const Signature& sig, const std::vector<PyObject*>& items) {
  std::vector<std::string> missing;
  // sig.required is the index of the first optional parameter. When a signature has none it keeps
  // the largest size_t value, so the bound on items.size() is what ends the loop and all
  // parameters are demanded.
  for (std::size_t p = 0; p < items.size() && p < sig.required; ++p) {
    if (items[p] == nullptr) missing.push_back(sig.params[p]);
  }
  if (missing.empty()) return;
  raise(PyExc_TypeError, std::string(sig.name) + "() missing " + std::to_string(missing.size()) +
                             " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                             quoted_list(missing));
}

}  // namespace

// Parameters must be separated by exactly a comma and one space. For "a, b=None, c=None" the names
// become a, b and c; at b one name is already stored, so required becomes 1, and c leaves it
// alone. A parameter that follows an optional one counts as optional too, whether or not it is
// marked.
Signature signature_of(const char* name, std::string_view params) {
  static constexpr std::string_view kOptional = "=None";
  Signature sig{name, {}};
  while (!params.empty()) {
    const std::size_t comma = params.find(", ");
    std::string_view param = params.substr(0, comma);
    params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 2);
    if (param.ends_with(kOptional)) {
      param.remove_suffix(kOptional.size());
      if (sig.required == static_cast<std::size_t>(-1)) sig.required = sig.params.size();
    }
    sig.params.emplace_back(param);
  }
  return sig;
}

const char* constructor_signature(const char* params) {
  // One text per class, made once while its description is built.
  static std::mutex lock;
  // A deque does not move its existing elements when one is added at the end, so the pointers
  // handed out earlier stay valid. In a vector, growth would move the strings and invalidate the
  // text of short ones, which is stored inside the string object.
  static std::deque<std::string> texts;
  const std::lock_guard<std::mutex> held(lock);
  return texts.emplace_back(std::string("(").append(params).append(")")).c_str();
}

// For a method f with a required a and an optional b this yields "f($self, a, b=None)" and the
// marker line that CPython looks for; a static method gets "f(a, b=None)". The $self entry marks
// the receiver, which is not among sig.params.
std::string method_docstring(const Signature& sig, bool is_static, std::string_view doc) {
  std::string out = std::string(sig.name) + (is_static ? "(" : "($self");
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (i > 0 || !is_static) out += ", ";
    out += sig.params[i];
    if (i >= sig.required) out += "=None";
  }
  out += ")\n--\n\n";
  out += doc;
  return out;
}

// Matches a vectorcall: args holds the positional values first, then the keyword values in the
// order of their names in kwnames. The result borrows both the objects and the signature, so it
// must not outlive the call or sig.
Arguments match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Arguments a;
  a.sig_ = &sig;
  a.items_.assign(sig.params.size(), nullptr);
  // The count may carry the PY_VECTORCALL_ARGUMENTS_OFFSET flag in its top bit, which has to be
  // removed before the number is compared or used as an index.
  nargs = PyVectorcall_NARGS(nargs);
  check_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) a.items_[static_cast<std::size_t>(i)] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) place_keyword(sig, a.items_, PyTuple_GET_ITEM(kwnames, k), args[nargs + k]);
  check_missing(sig, a.items_);
  return a;
}

// The same matching for the tuple and dictionary form that a tp_new receives. The slots are
// borrowed from args and kwargs, and kwargs may be null when no keyword was given.
Arguments match_tuple(const Signature& sig, PyObject* args, PyObject* kwargs) {
  Arguments a;
  a.sig_ = &sig;
  a.items_.assign(sig.params.size(), nullptr);
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  check_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) a.items_[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(sig, a.items_, key, value);
  }
  check_missing(sig, a.items_);
  return a;
}

void argument_error(const Arguments& a, std::size_t i, std::string_view reason) {
  // The reason may be a pending exception's text: take it over.
  drop_pending();
  raise(PyExc_TypeError, std::string("argument '") + a.signature().params[i] + "': " + std::string(reason));
}

std::string cannot_convert(PyObject* obj, std::string_view target) {
  std::string out = "'";
  out.append(Py_TYPE(obj)->tp_name).append("' object cannot be converted to '").append(target).append("'");
  return out;
}

namespace {
// The pending exception's text ("<reason>"), taken.
std::string pending_text() {
  if (PyErr_Occurred() == nullptr) return "conversion failed";
  const CapturedException e = CapturedException::fetch();
  // str() of the exception may run Python code and fail in turn; that second exception is dropped
  // and the fixed text is used.
  Object s = Object::steal(PyObject_Str(e.value().get()));
  if (!s) {
    drop_pending();
    return "conversion failed";
  }
  return str_text(s.get());
}
}  // namespace

// The slot must be filled, since the type check reads the object: use this for a required
// parameter or after testing an optional one for null. A str that cannot be encoded as UTF-8 is
// reported as an error of this argument.
std::string arg_str(const Arguments& a, std::size_t i) {
  if (!PyUnicode_Check(a[i])) argument_error(a, i, cannot_convert(a[i], "PyString"));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(a[i], &size);
  if (data == nullptr) argument_error(a, i, pending_text());
  return std::string(data, static_cast<std::size_t>(size));
}

// ---------------------------------------------------------------------------
// Integers

template <class T>
IntRead read_int(PyObject* obj, IntSource source, T& out) {
  // Declared outside the block because obj may be pointed at the converted int, which has to live
  // until the value has been read below.
  Object index;
  if (!PyLong_Check(obj)) {
    // NotInt and OutOfRange return with no exception set, so the caller chooses the message, while
    // Failed leaves Python's exception pending. A bool passes as an int, since Python's bool is a
    // subclass of int. The out parameter is written only on Ok.
    if (source == IntSource::Int || (source == IntSource::Index && !PyIndex_Check(obj))) return IntRead::NotInt;
    index = Object::steal(PyNumber_Index(obj));
    if (!index) return IntRead::Failed;
    obj = index.get();
  }
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(obj);
    // All bits set is both the error mark and a valid value, so the indicator decides. This needs
    // an empty indicator on entry, or a genuine 18446744073709551615 would be taken for a failure.
    // Negative numbers fail here with OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return IntRead::Failed;
    out = static_cast<T>(v);
  } else {
    static_assert(std::is_signed_v<long> && sizeof(long) == sizeof(std::int64_t));
    const long v = PyLong_AsLong(obj);
    if (v == -1 && PyErr_Occurred()) return IntRead::Failed;
    if constexpr (!std::is_same_v<T, std::int64_t>) {
      // The narrower types are read as a 64-bit long and then checked: 300 for uint8_t exceeds 255
      // and -1 for uint32_t is below 0, so both are OutOfRange. A number too large even for long
      // has already returned Failed above.
      if (v < static_cast<long>(std::numeric_limits<T>::min()) || v > static_cast<long>(std::numeric_limits<T>::max())) {
        return IntRead::OutOfRange;
      }
    }
    out = static_cast<T>(v);
  }
  return IntRead::Ok;
}

// The template body lives in this source file, so a further integer type needs its own line here
// before other files can link against it.
template IntRead read_int<std::uint8_t>(PyObject*, IntSource, std::uint8_t&);
template IntRead read_int<std::int32_t>(PyObject*, IntSource, std::int32_t&);
template IntRead read_int<std::uint32_t>(PyObject*, IntSource, std::uint32_t&);
template IntRead read_int<std::int64_t>(PyObject*, IntSource, std::int64_t&);
template IntRead read_int<std::uint64_t>(PyObject*, IntSource, std::uint64_t&);

template <class T>
T int_value(PyObject* obj) {
  if constexpr (std::is_same_v<T, unsigned __int128>) {
    if (!PyIndex_Check(obj)) raise(PyExc_TypeError, cannot_convert(obj, "PyInt"));
    Object index = check(PyNumber_Index(obj));
    Object zero = check(PyLong_FromLong(0));
    const int negative = PyObject_RichCompareBool(index.get(), zero.get(), Py_LT);
    check_status(negative);
    if (negative == 1) raise(PyExc_OverflowError, "can't convert negative int to unsigned");
    Object shift = check(PyLong_FromLong(64));
    // The number is read in two halves of 64 bits: 2**64 + 5 shifted right by 64 gives 1, the
    // masked read gives 5, and the two are joined again below. From 2**128 on the upper half no
    // longer fits an unsigned 64-bit value, so its read raises OverflowError.
    Object high = check(PyNumber_Rshift(index.get(), shift.get()));
    const unsigned long long hi = PyLong_AsUnsignedLongLong(high.get());
    if (hi == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrPending{};
    const unsigned long long lo = PyLong_AsUnsignedLongLongMask(index.get());
    if (lo == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrPending{};
    return (static_cast<T>(hi) << 64) | lo;
  } else {
    T v{};
    switch (read_int<T>(obj, IntSource::Index, v)) {
      case IntRead::Ok:
        return v;
      case IntRead::NotInt:
        // No break is needed in this case or the next, as raise leaves by throwing. Only Failed
        // gets to the throw after the switch, with the exception already pending.
        raise(PyExc_TypeError, cannot_convert(obj, "PyInt"));
      case IntRead::OutOfRange:
        raise(PyExc_OverflowError, "out of range integral type conversion attempted");
      case IntRead::Failed:
        break;
    }
    throw PyErrPending{};
  }
}

namespace {
// Raises the pending TypeError (or OverflowError, when named) again with the
// argument prefix, keeping its type; anything else stays pending as it is.
[[noreturn]] void rename_pending(const Arguments& a, std::size_t i, Overflow overflow) {
  // The match also accepts subclasses, which are raised again as the plain base type. The type has
  // to be settled before pending_text, because that takes the exception out of the indicator. An
  // interrupt matches neither type and goes on unchanged.
  PyObject* type = nullptr;
  if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    type = PyExc_TypeError;
  } else if (overflow == Overflow::Named && PyErr_ExceptionMatches(PyExc_OverflowError)) {
    type = PyExc_OverflowError;
  }
  if (type == nullptr) throw PyErrPending{};
  const std::string reason = pending_text();
  raise(type, std::string("argument '") + a.signature().params[i] + "': " + reason);
}
}  // namespace

template <class T>
T arg_int(const Arguments& a, std::size_t i, Overflow overflow) {
  try {
    return int_value<T>(a[i]);
  } catch (const PyErrPending&) {
    rename_pending(a, i, overflow);
  }
}

template <class T>
std::optional<T> arg_opt_int(const Arguments& a, std::size_t i, Overflow overflow) {
  // A null slot is a parameter left out and Py_None one passed explicitly; both mean no value.
  if (a[i] == nullptr || a[i] == Py_None) return std::nullopt;
  return arg_int<T>(a, i, overflow);
}

#define DVA_INT_READERS(T)                                                   \
  template T int_value<T>(PyObject*);                                        \
  template T arg_int<T>(const Arguments&, std::size_t, Overflow);            \
  template std::optional<T> arg_opt_int<T>(const Arguments&, std::size_t, Overflow);
DVA_INT_READERS(std::uint8_t)
DVA_INT_READERS(std::int32_t)
DVA_INT_READERS(std::uint32_t)
DVA_INT_READERS(std::int64_t)
DVA_INT_READERS(std::uint64_t)
DVA_INT_READERS(unsigned __int128)
#undef DVA_INT_READERS

PyObject* arg_dict(const Arguments& a, std::size_t i) {
  if (!PyDict_Check(a[i])) argument_error(a, i, cannot_convert(a[i], "PyDict"));
  return a[i];
}

namespace {

// The items of argument i, refused with the given reasons when it is a str
// or no sequence.
std::vector<Object> sequence_items(const Arguments& a, std::size_t i, std::string_view str_reason,
                                   std::string_view sequence_name) {
  PyObject* obj = a[i];
  // A str is itself a sequence, so without this test "ab" would be accepted as the items 'a' and
  // 'b'.
  if (PyUnicode_Check(obj)) argument_error(a, i, str_reason);
  if (!PySequence_Check(obj)) argument_error(a, i, cannot_convert(obj, sequence_name));
  // The length is read once, and both this and the item reads may run Python code. If the sequence
  // shrinks meanwhile, the read past its end fails and becomes an error of this argument; items
  // added later are not seen. Each item is held by its own reference, so it survives later changes
  // to the sequence.
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) argument_error(a, i, pending_text());
  std::vector<Object> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t k = 0; k < n; ++k) {
    Object item = Object::steal(PySequence_GetItem(obj, k));
    if (!item) argument_error(a, i, pending_text());
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::string> str_items(const Arguments& a, std::size_t i, const std::vector<Object>& items) {
  std::vector<std::string> out;
  for (const Object& item : items) {
    if (!PyUnicode_Check(item.get())) argument_error(a, i, cannot_convert(item.get(), "PyString"));
    out.push_back(str_text(item.get()));
  }
  return out;
}

}  // namespace

std::vector<Object> arg_sequence(const Arguments& a, std::size_t i) {
  return sequence_items(a, i, kStrIsNoSequence, "PySequence");
}

std::vector<std::string> arg_str_list(const Arguments& a, std::size_t i) { return str_items(a, i, arg_sequence(a, i)); }

// Reads the same items as arg_str_list and differs only in the wording used to refuse a str or
// something that is no sequence.
std::vector<std::string> arg_str_vec(const Arguments& a, std::size_t i) {
  return str_items(a, i, sequence_items(a, i, "Can't extract `str` to `Vec`", "Sequence"));
}

// ---------------------------------------------------------------------------
// Small conversions

Object to_py_int(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
Object to_py_uint(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
Object to_py_bool(bool v) { return Object::borrow(v ? Py_True : Py_False); }
Object py_none() { return Object::borrow(Py_None); }
Object to_py_str_list(const std::vector<std::string>& items) {
  Object list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // PyList_SET_ITEM takes over the reference, hence the release(). Should a conversion throw
    // midway, the list is destroyed with its remaining slots still null, which a list's
    // deallocation allows.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_py_str(items[i]).release());
  }
  return list;
}

}  // namespace dva::py
