/*
 * Converts row field values to Python objects and keeps the list of data-set classes. The row and
 * columns class templates reach these conversions through PyValue; those that need the
 * interpreter's float, decimal, dict or datetime types are defined here. Each DVA_DATA_CLASS adds
 * its entry to the list while statics are initialised, and data_classes() hands the list out. A
 * columns class's describe() goes through describe_fields, which wraps the field descriptions as
 * FieldDesc objects read by the getters below.
 */
#include "python/data_classes.hpp"

#include "base/fault.hpp"
#include "base/float_text.hpp"
#include "python/convert.hpp"
#include "serial/json.hpp"

namespace dva::py {

namespace {

PyObject* field_name(PyObject* self, void*) {
  return getter<FieldDesc>(self, [](FieldDesc& f) -> Outcome { return to_py_str(f.name); });
}
PyObject* field_doc(PyObject* self, void*) {
  return getter<FieldDesc>(self, [](FieldDesc& f) -> Outcome { return f.doc ? to_py_str(*f.doc) : py_none(); });
}
PyObject* field_type(PyObject* self, void*) {
  return getter<FieldDesc>(self, [](FieldDesc& f) -> Outcome { return to_py_str(f.type); });
}

// The null setters make the attributes read-only, and the all-null entry ends the table for the
// interpreter.
PyGetSetDef kFieldDescGetSet[] = {{"name", &field_name, nullptr, nullptr, nullptr},
                                  {"doc", &field_doc, nullptr, nullptr, nullptr},
                                  {"type", &field_type, nullptr, nullptr, nullptr},
                                  {nullptr, nullptr, nullptr, nullptr, nullptr}};

serial::Value json_object(const JsonMap& map) {
  serial::Value out = serial::Value::object();
  for (const auto& [key, value] : map) out.insert(key, value);
  return out;
}

}  // namespace

template <>
const ClassSpec& class_spec<FieldDesc>() {
  static const ClassSpec cls{.name = "FieldDesc", .module = "dur_avivez", .getset = kFieldDescGetSet};
  return cls;
}

Object PyValue<double>::to_py(double v) { return check(PyFloat_FromDouble(v)); }
std::string PyValue<double>::text(double v) { return float_debug(v); }

Object PyValue<BigUint>::to_py(const BigUint& v) { return big_uint_to_py(v); }
Object PyValue<BigInt>::to_py(const BigInt& v) { return big_int_to_py(v); }

Object PyValue<BigDecimal>::to_py(const BigDecimal& v) {
  // Looked up once and kept for the life of the process: the reference from PyObject_GetAttrString
  // is never given back, so the class stays valid after the module reference is released.
  static PyObject* decimal_class = [] {
    Object module = Object::steal(PyImport_ImportModule("decimal"));
    PyObject* cls = module ? PyObject_GetAttrString(module.get(), "Decimal") : nullptr;
    if (cls == nullptr) {
      drop_pending();
      dva::stop("Failed to convert to Python Decimal");
    }
    return cls;
  }();
  const std::string text = v.to_string();
  Object out = Object::steal(PyObject_CallFunction(decimal_class, "s", text.c_str()));
  if (!out) {
    // A value the readers accept can still lie beyond Decimal's exponents
    // ("12e999999999999999999"): the module's exception, not a stop.
    const std::string why = CapturedException::fetch().text();
    binding_error_to_pyerr(BindingError::py_conversion("Failed to convert to Python Decimal: " + why));
    throw PyErrPending{};
  }
  return out;
}

Object PyValue<UtcTime>::to_py(UtcTime v) { return utc_datetime(v); }

Object PyValue<JsonMap>::to_py(const JsonMap& v) {
  Object dict = check(PyDict_New());
  // PyDict_SetItem takes its own references, so the temporary key and value may drop theirs at the
  // end of the statement.
  for (const auto& [key, value] : v) check_status(PyDict_SetItem(dict.get(), to_py_str(key).get(), value_to_py(value).get()));
  return dict;
}
std::string PyValue<JsonMap>::text(const JsonMap& v) { return serial::to_json(json_object(v)); }

namespace {
std::vector<DataClassEntry>& class_list() {
  // Built on first use, so classes declared in other source files can register during static
  // initialisation, whatever order those files are initialised in.
  static std::vector<DataClassEntry> list;
  return list;
}
}  // namespace

const std::vector<DataClassEntry>& data_classes() { return class_list(); }

namespace detail {

bool add_data_class(DataClassEntry entry) {
  class_list().push_back(entry);
  return true;
}

PyObject* describe_fields(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          const std::vector<FieldDesc>& fields) noexcept {
  static const Signature sig{"describe", {}};
  return function(args, nargs, kwnames, sig, [&](const Arguments&) -> Outcome {
    Object list = check(PyList_New(static_cast<Py_ssize_t>(fields.size())));
    Py_ssize_t i = 0;
    // PyList_SET_ITEM takes over the reference, hence release(). The list was made with
    // fields.size() empty slots, and each must be filled.
    for (const FieldDesc& f : fields) PyList_SET_ITEM(list.get(), i++, make_instance(f).release());
    return list;
  });
}

// The "--" line after the signature lets CPython split it off as the text signature. The caller
// must keep the returned string alive, since a PyMethodDef stores only the pointer.
std::string describe_doc(const char* class_name) {
  return std::string(
             "describe()\n--\n\nDescribe the fields with their name, doc, and type.\n\nReturns\n-------\n"
             "Sequence[FieldDesc]\n\nExamples\n--------\n\n```python\n>>> import rivavezavi\n>>> fields = rivavezavi.") +
         class_name + ".describe()\n>>> print(\"\\n\".join(f\"{f.name} ({f.type}): {f.doc}\" for f in fields))\n```";
}


}  // namespace detail

}  // namespace dva::py
