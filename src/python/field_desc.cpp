// `FieldDesc`: one field of a data-library row class, as its describe
// operations list them. Never added to the module; read-only.
#include "python/field_desc.hpp"

namespace dva::py {

namespace {

PyObject* text_or_none(const std::optional<std::string>& t) { return (t ? to_py_str(*t) : py_none()).release(); }

PyObject* get_name(PyObject* self, void*) {
  return getter<FieldDesc>(self, [](FieldDesc& f) -> Outcome { return to_py_str(f.name); });
}
PyObject* get_doc(PyObject* self, void*) {
  return getter<FieldDesc>(self, [](FieldDesc& f) -> Outcome { return Object::steal(text_or_none(f.doc)); });
}
PyObject* get_type(PyObject* self, void*) {
  return getter<FieldDesc>(self, [](FieldDesc& f) -> Outcome { return Object::steal(text_or_none(f.type)); });
}

PyGetSetDef kGetSet[] = {{"name", get_name, nullptr, nullptr, nullptr},
                         {"doc", get_doc, nullptr, nullptr, nullptr},
                         {"type", get_type, nullptr, nullptr, nullptr},
                         {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

template <>
const ClassSpec& class_spec<FieldDesc>() {
  static const ClassSpec cls{.name = "FieldDesc", .module = "dur_avivez", .getset = kGetSet};
  return cls;
}

}  // namespace dva::py
