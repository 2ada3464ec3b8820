#include "python/convert.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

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

Result<serial::Value, std::string> convert(PyObject* obj, int depth);

Result<serial::Value, std::string> convert_items(PyObject* iterable, int depth) {
  Object it = check(PyObject_GetIter(iterable));
  serial::Value out = serial::Value::array();
  while (Object item = Object::steal(PyIter_Next(it.get()))) {
    DVA_TRY(serial::Value v, convert(item.get(), depth + 1));
    out.push(std::move(v));
  }
  if (PyErr_Occurred()) throw PyErrPending{};
  return out;
}

Result<serial::Value, std::string> convert_mapping(PyObject* mapping, int depth) {
  Object keys = check(PyMapping_Keys(mapping));
  Object values = check(PyMapping_Values(mapping));
  const Py_ssize_t n = PyList_GET_SIZE(keys.get());
  serial::Value out = serial::Value::object();
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);
    if (!PyUnicode_Check(key)) return err(std::string("dict keys must have type str"));
    std::string name = str_text(key);
    PyObject* value = i < PyList_GET_SIZE(values.get()) ? PyList_GET_ITEM(values.get(), i) : Py_None;
    DVA_TRY(serial::Value v, convert(value, depth + 1));
    out.insert(std::move(name), std::move(v));
  }
  return out;
}

Result<serial::Value, std::string> convert(PyObject* obj, int depth) {
  if (depth > kMaxDepth) return err(std::string("recursion limit exceeded"));
  if (obj == Py_None) return serial::Value::null();
  if (PyBool_Check(obj)) return serial::Value::boolean(obj == Py_True);
  if (PyLong_Check(obj)) {
    std::int64_t v = 0;
    if (read_int(obj, IntSource::Int, v) == IntRead::Ok) return serial::Value::json_integer(v);
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PyErrPending{};
    PyErr_Clear();
    return err(std::string("int out of range of i64"));
  }
  if (PyList_Check(obj) || PyTuple_Check(obj)) return convert_items(obj, depth);
  if (PyDict_Check(obj)) return convert_mapping(obj, depth);
  if (PyUnicode_Check(obj)) return serial::Value::string(str_text(obj));
  if (PyBytes_Check(obj) || PyByteArray_Check(obj)) return err(unsupported(obj));
  if (PyFloat_Check(obj)) {
    const double d = PyFloat_AS_DOUBLE(obj);
    return std::isfinite(d) ? serial::Value::floating(d) : serial::Value::null();
  }
  static PyObject* sequence = abc_class("Sequence");
  static PyObject* mapping = abc_class("Mapping");
  if (PyAnySet_Check(obj) || is_instance(obj, sequence)) return convert_items(obj, depth);
  if (is_instance(obj, mapping)) return convert_mapping(obj, depth);
  return err(unsupported(obj));
}

}  // namespace

Result<serial::Value, std::string> py_to_value(PyObject* obj) { return convert(obj, 0); }

Object value_to_py(const serial::Value& v) {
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
      if (v.flags() & serial::Value::kNumberText) return check(PyLong_FromString(v.text().c_str(), nullptr, 10));
      return check(PyFloat_FromDouble(v.as_float()));
    case Kind::String:
      return to_py_str(v.text());
    case Kind::Bytes:
    case Kind::Ext:
      return check(PyBytes_FromStringAndSize(v.text().data(), static_cast<Py_ssize_t>(v.text().size())));
    case Kind::Array: {
      Object list = check(PyList_New(static_cast<Py_ssize_t>(v.size())));
      for (std::size_t i = 0; i < v.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), value_to_py(v[i]).release());
      }
      return list;
    }
    case Kind::Object: {
      Object dict = check(PyDict_New());
      for (std::size_t i = 0; i < v.size(); ++i) {
        Object key = value_to_py(v.key(i));
        Object value = value_to_py(v.member(i));
        check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
      }
      return dict;
    }
  }
  return Object::borrow(Py_None);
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

}  // namespace dva::py
