#include "python/convert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "base/cut_short.hpp"
#include "python/class_layer.hpp"

namespace dva::py {

namespace {

// collections.abc.Sequence and Mapping, looked up once.
PyObject* abc_class(const char* name) {
  Object module = check(PyImport_ImportModule("collections.abc"));
  return check(PyObject_GetAttrString(module.get(), name)).release();
}

bool is_instance(PyObject* obj, PyObject* cls) {
  const int r = PyObject_IsInstance(obj, cls);
  if (r < 0) throw PyErrPending{};
  return r == 1;
}

std::string unsupported(PyObject* obj) { return "unsupported type " + std::string(Py_TYPE(obj)->tp_name); }

// A container being converted: its value so far and what is left of its
// items (an iterator) or members (its keys and values, and the next index).
struct Open {
  serial::Value out;
  Object items;
  Object keys;
  Object values;
  Py_ssize_t next = 0;
  std::string key;  // the member whose value is being converted
};

// A value converted whole, or a container opened for its items.
struct Step {
  std::optional<serial::Value> done;
  std::optional<Open> open;
};

Open open_items(PyObject* iterable) {
  Open o;
  o.out = serial::Value::array();
  o.items = check(PyObject_GetIter(iterable));
  return o;
}

Open open_mapping(PyObject* mapping) {
  Open o;
  o.out = serial::Value::object();
  o.keys = check(PyMapping_Keys(mapping));
  o.values = check(PyMapping_Values(mapping));
  return o;
}

// An int: within 64 bits as an integer, beyond as its decimal digits (the
// form the JSON reader keeps such an integer in), read through its bytes:
// no decimal text, which the interpreter caps.
serial::Value int_value(PyObject* obj) {
  std::int64_t v = 0;
  if (read_int(obj, IntSource::Int, v) == IntRead::Ok) return serial::Value::json_integer(v);
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PyErrPending{};
  drop_pending();
  const Object zero = check(PyLong_FromLong(0));
  const int below = PyObject_RichCompareBool(obj, zero.get(), Py_LT);
  if (below < 0) throw PyErrPending{};
  const bool negative = below == 1;
  Object magnitude = check(PyNumber_Absolute(obj));
  Object bits = check(PyObject_CallMethod(magnitude.get(), "bit_length", nullptr));
  const Py_ssize_t bytes = (PyLong_AsSsize_t(bits.get()) + 7) / 8;
  Object raw = check(PyObject_CallMethod(magnitude.get(), "to_bytes", "ns", bytes, "little"));
  const auto* p = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(raw.get()));
  std::vector<std::uint64_t> limbs(static_cast<std::size_t>((bytes + 7) / 8), 0);
  for (Py_ssize_t i = 0; i < bytes; ++i) limbs[static_cast<std::size_t>(i / 8)] |= std::uint64_t{p[i]} << (8 * (i % 8));
  const std::string magnitude_digits = BigUint::from_limbs(std::move(limbs)).to_string();
  std::string digits;
  digits.reserve(magnitude_digits.size() + 1);
  if (negative) digits.push_back('-');
  digits.append(magnitude_digits);
  return serial::Value::number_text(std::move(digits));
}

PyObject* decimal_type() {
  Object module = check(PyImport_ImportModule("decimal"));
  return check(PyObject_GetAttrString(module.get(), "Decimal")).release();
}

// A decimal.Decimal: a whole one as the int it is (up to 400 zeros after its
// digits), any other finite one as its own digits, kept as written as a
// number, so that amounts read it exactly; NaN and the infinities as the
// float ones, which a reader of numbers refuses.
serial::Value decimal_value(PyObject* obj) {
  Object finite = check(PyObject_CallMethod(obj, "is_finite", nullptr));
  if (finite.get() != Py_True) {
    Object nan = check(PyObject_CallMethod(obj, "is_nan", nullptr));
    Object negative = check(PyObject_CallMethod(obj, "is_signed", nullptr));
    const double inf = std::numeric_limits<double>::infinity();
    return serial::Value::floating(nan.get() == Py_True ? std::numeric_limits<double>::quiet_NaN()
                                                         : (negative.get() == Py_True ? -inf : inf));
  }
  Object tuple = check(PyObject_CallMethod(obj, "as_tuple", nullptr));
  Object exponent = check(PyObject_GetAttrString(tuple.get(), "exponent"));
  const long e = PyLong_AsLong(exponent.get());
  if (e == -1 && PyErr_Occurred()) throw PyErrPending{};
  if (e >= 0 && e <= 400) return int_value(check(PyNumber_Long(obj)).get());
  return serial::Value::number_text(str_text(check(PyObject_Str(obj)).get()));
}

Result<Step, std::string> start(PyObject* obj, NonFinite non_finite) {
  auto value = [](serial::Value v) { return Step{std::move(v), std::nullopt}; };
  auto container = [](Open o) { return Step{std::nullopt, std::move(o)}; };
  if (obj == Py_None) return value(serial::Value::null());
  if (PyBool_Check(obj)) return value(serial::Value::boolean(obj == Py_True));
  if (PyLong_Check(obj)) return value(int_value(obj));
  if (PyList_Check(obj) || PyTuple_Check(obj)) return container(open_items(obj));
  if (PyDict_Check(obj)) return container(open_mapping(obj));
  if (PyUnicode_Check(obj)) return value(serial::Value::string(str_text(obj)));
  if (PyBytes_Check(obj) || PyByteArray_Check(obj)) return err(unsupported(obj));
  if (PyFloat_Check(obj)) {
    const double d = PyFloat_AS_DOUBLE(obj);
    if (std::isfinite(d) || non_finite == NonFinite::Kept) return value(serial::Value::floating(d));
    return value(serial::Value::null());
  }
  static PyObject* const decimal_class = decimal_type();
  if (is_instance(obj, decimal_class)) return value(decimal_value(obj));
  static PyObject* sequence = abc_class("Sequence");
  static PyObject* mapping = abc_class("Mapping");
  if (PyAnySet_Check(obj) || is_instance(obj, sequence)) return container(open_items(obj));
  if (is_instance(obj, mapping)) return container(open_mapping(obj));
  return err(unsupported(obj));
}

// The container's next item or member value (a new reference), its key
// kept; none when it has no more.
Result<Object, std::string> next_child(Open& o) {
  if (o.items) {
    Object item = Object::steal(PyIter_Next(o.items.get()));
    if (!item && PyErr_Occurred()) throw PyErrPending{};
    return item;
  }
  if (o.next >= PyList_GET_SIZE(o.keys.get())) return Object();
  const Py_ssize_t i = o.next++;
  PyObject* key = PyList_GET_ITEM(o.keys.get(), i);
  if (!PyUnicode_Check(key)) return err(std::string("dict keys must have type str"));
  o.key = str_text(key);
  return Object::borrow(i < PyList_GET_SIZE(o.values.get()) ? PyList_GET_ITEM(o.values.get(), i) : Py_None);
}

void add_child(Open& o, serial::Value v) {
  if (o.items)
    o.out.push(std::move(v));
  else
    o.out.insert(std::move(o.key), std::move(v));
}

}  // namespace

// Containers are opened on a stack of their own rather than by recursion:
// a value 512 levels deep then takes no more of the calling thread's stack
// (a Python thread's may be small) than a flat one.
Result<serial::Value, std::string> py_to_value(PyObject* obj, NonFinite non_finite) {
  DVA_TRY(Step first, start(obj, non_finite));
  if (first.done) return std::move(*first.done);
  std::vector<Open> open;
  open.push_back(std::move(*first.open));
  // A failure names where it stands: "at `args.amount0`: ...", items by
  // their index.
  auto at = [&open](std::string message) {
    std::string path;
    for (const Open& o : open) {
      if (!path.empty()) path += '.';
      path += o.items ? std::to_string(o.out.size()) : cut_short(o.key);
    }
    return "at `" + path + "`: " + message;
  };
  while (true) {
    Open& top = open.back();
    DVA_TRY(Object child, next_child(top));
    if (!child) {
      serial::Value finished = std::move(top.out);
      open.pop_back();
      if (open.empty()) return finished;
      add_child(open.back(), std::move(finished));
      continue;
    }
    if (static_cast<int>(open.size()) > kMaxDepth) return err(std::string("recursion limit exceeded"));
    auto started = start(child.get(), non_finite);
    if (!started.ok()) return err(at(std::move(started).error()));
    Step step = std::move(started).value();
    if (step.done)
      add_child(top, std::move(*step.done));
    else
      open.push_back(std::move(*step.open));
  }
}

namespace {

bool is_container(const serial::Value& v) {
  return v.kind() == serial::Kind::Array || v.kind() == serial::Kind::Object;
}

Object scalar_to_py(const serial::Value& v) {
  using serial::Kind;
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Error:
      return Object::borrow(Py_None);
    case Kind::Bool:
      return Object::borrow(v.as_bool() ? Py_True : Py_False);
    case Kind::UInt:
      return check(PyLong_FromUnsignedLongLong(v.as_uint()));
    case Kind::Int:
      return check(PyLong_FromLongLong(v.as_int()));
    case Kind::Float:
      if (v.flags() & serial::Value::kNumberText) {
        if (auto digits = BigInt::parse(v.text())) return big_int_to_py(digits.value());
        // Digits with a fraction or an exponent (a Python Decimal's) become
        // a Decimal again.
        static PyObject* const decimal_class = decimal_type();
        return check(PyObject_CallFunction(decimal_class, "s#", v.text().data(), static_cast<Py_ssize_t>(v.text().size())));
      }
      return check(PyFloat_FromDouble(v.as_float()));
    case Kind::String:
      return to_py_str(v.text());
    case Kind::Bytes:
    case Kind::Ext:
      return check(PyBytes_FromStringAndSize(v.text().data(), static_cast<Py_ssize_t>(v.text().size())));
    case Kind::Array:
    case Kind::Object:
      break;
  }
  return Object::borrow(Py_None);
}

// A list or dict being filled, and the index of its next element or member.
struct OpenContainer {
  const serial::Value* value;
  Object out;
  std::size_t next = 0;
};

OpenContainer open_container(const serial::Value& v) {
  Object out = v.kind() == serial::Kind::Array ? check(PyList_New(static_cast<Py_ssize_t>(v.size())))
                                               : check(PyDict_New());
  return OpenContainer{&v, std::move(out), 0};
}

// Puts the converted child at the container's next place (a later
// duplicate key replaces an earlier one).
void put_child(OpenContainer& c, Object child) {
  if (c.value->kind() == serial::Kind::Array) {
    PyList_SET_ITEM(c.out.get(), static_cast<Py_ssize_t>(c.next), child.release());
  } else {
    Object key = value_to_py(c.value->key(c.next));
    check_status(PyDict_SetItem(c.out.get(), key.get(), child.get()));
  }
  ++c.next;
}

}  // namespace

// Containers are filled on a stack of their own rather than by recursion,
// so a value nested as deep as any reader allows converts whole.
Object value_to_py(const serial::Value& v) {
  if (!is_container(v)) return scalar_to_py(v);
  std::vector<OpenContainer> open;
  open.push_back(open_container(v));
  while (true) {
    OpenContainer& top = open.back();
    if (top.next == top.value->size()) {
      Object filled = std::move(top.out);
      open.pop_back();
      if (open.empty()) return filled;
      put_child(open.back(), std::move(filled));
      continue;
    }
    const serial::Value& child =
        top.value->kind() == serial::Kind::Array ? (*top.value)[top.next] : top.value->member(top.next);
    if (is_container(child)) {
      open.push_back(open_container(child));
    } else {
      put_child(top, scalar_to_py(child));
    }
  }
}

const DatetimeApi& datetime_api() {
  static DatetimeApi api{};
  if (api.datetime_class == nullptr) {
    Object module = check(PyImport_ImportModule("datetime"));
    Object tz = check(PyObject_GetAttrString(module.get(), "timezone"));
    api.utc = check(PyObject_GetAttrString(tz.get(), "utc")).release();
    Object cls = check(PyObject_GetAttrString(module.get(), "datetime"));
    api.from_timestamp = check(PyObject_GetAttrString(cls.get(), "fromtimestamp")).release();
    api.datetime_class = cls.release();
  }
  return api;
}

Object utc_datetime(UtcTime t) {
  const DatetimeApi& api = datetime_api();
  // Whole seconds and microseconds apart, so no double rounding moves the time.
  const std::int64_t seconds = t.unix_seconds();
  const std::int64_t rest = std::min<std::int64_t>(t.nanosecond(), 999'999'999);  // a leap second's excess dropped
  Object base = check(PyObject_CallFunction(api.from_timestamp, "LO", static_cast<long long>(seconds), api.utc));
  if (rest / 1000 == 0) return base;
  Object replace = check(PyObject_GetAttrString(base.get(), "replace"));
  Object kwargs = check(Py_BuildValue("{s:i}", "microsecond", static_cast<int>(rest / 1000)));
  Object args = check(PyTuple_New(0));
  return check(PyObject_Call(replace.get(), args.get(), kwargs.get()));
}

Object big_uint_to_py(const BigUint& v) {
  const std::vector<std::uint64_t>& limbs = v.limbs();
  if (limbs.size() <= 1) return check(PyLong_FromUnsignedLongLong(limbs.empty() ? 0 : limbs[0]));
  // int.from_bytes is the interpreter's public road from bytes, linear in
  // their number (its private _PyLong_FromByteArray is the same road).
  static PyObject* const from_bytes = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyLong_Type),
                                                                   "from_bytes")).release();
  static PyObject* const little = check(PyUnicode_InternFromString("little")).release();
  try {
    Object bytes = check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(limbs.size() * 8)));
    auto* out = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes.get()));
    for (std::uint64_t limb : limbs) {
      for (int byte = 0; byte < 8; ++byte) *out++ = static_cast<unsigned char>(limb >> (8 * byte));
    }
    return check(PyObject_CallFunctionObjArgs(from_bytes, bytes.get(), little, nullptr));
  } catch (const PyErrPending&) {
    binding_error_to_pyerr(BindingError::py_conversion(CapturedException::fetch().text()));
    throw;
  }
}

Object big_int_to_py(const BigInt& v) {
  Object magnitude = big_uint_to_py(v.magnitude);
  if (!v.negative) return magnitude;
  return check(PyNumber_Negative(magnitude.get()));
}

}  // namespace dva::py
