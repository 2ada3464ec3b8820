/*
 * Gives Python a description of a data class's columns and turns a bool column into a list.
 * describe_columns copies each entry into a new FieldDesc object, whose getters make fresh Python
 * values from the stored strings on access. The class description ties those getters to the type,
 * and nothing here changes a field once its object is made.
 */
#include "python/columns.hpp"

#include <utility>

namespace dva::py {

namespace {

PyObject* field_name(PyObject* self, void*) {
  return getter<FieldDescription>(self, [](FieldDescription& f) -> Outcome { return to_py_str(f.name); });
}
PyObject* field_doc(PyObject* self, void*) {
  return getter<FieldDescription>(self, [](FieldDescription& f) -> Outcome {
    // A column without documentation gives None, not an empty string.
    return f.doc ? to_py_str(*f.doc) : py_none();
  });
}
PyObject* field_type(PyObject* self, void*) {
  return getter<FieldDescription>(self, [](FieldDescription& f) -> Outcome { return to_py_str(f.type); });
}

// The null setters make the attributes read-only, and the all-null entry ends the table.
PyGetSetDef kFieldDescGetSet[] = {{"name", &field_name, nullptr, nullptr, nullptr},
                                  {"doc", &field_doc, nullptr, nullptr, nullptr},
                                  {"type", &field_type, nullptr, nullptr, nullptr},
                                  {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

template <>
const ClassSpec& class_spec<FieldDescription>() {
  static const ClassSpec cls{.name = "FieldDesc", .module = "dur_avivez", .getset = kFieldDescGetSet};
  return cls;
}

const char* const kMoveAsDictDoc =
    "move_as_dict($self)\n--\n\nMove result structure into a Python dictionary, after which, the result structure "
    "will be empty.\n\nParameters\n----------\nself: rivavezavi result structure\n\nReturns:\ndict\n\nExamples\n"
    "--------\n\n>>> result = provider.all_token_info(\"Ethereum\")\n"
    ">>> df = pandas.DataFrame.from_dict(result.move_as_dict())\n# df can be used as any pandas dataframe";

PyObject* describe_columns(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           std::initializer_list<FieldDescription> fields) noexcept {
  static const Signature sig{"describe", {}};
  return function(args, nargs, kwnames, sig, [&](const Arguments&) -> Outcome {
    Object list = check(PyList_New(static_cast<Py_ssize_t>(fields.size())));
    Py_ssize_t i = 0;
    // PyList_SET_ITEM takes over the reference, hence release(). If an object cannot be made
    // midway, the list frees those already placed and skips the empty slots.
    for (const FieldDescription& f : fields) PyList_SET_ITEM(list.get(), i++, make_instance(f).release());
    return list;
  });
}

// Separate from int_list so that the items are True and False and not 1 and 0.
Object bool_list(const std::vector<bool>& items) {
  Object list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_py_bool(items[i]).release());
  return list;
}

}  // namespace dva::py
