// What every columns class of the data provider shares: the static
// `describe()` that lists its columns as `FieldDesc` objects (name, doc,
// type; read-only; made only here), the documentation of `describe()` and of
// `move_as_dict`, and the column-to-list conversions.
//
//   PyObject* my_describe(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
//     return describe_columns(a, n, kw, {{"number", "Sequence[int]"}, {"timestamp", "Sequence[int]"}});
//   }
//   {"describe", fastcall(my_describe), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, DVA_DESCRIBE_DOC("BlockInfoColumns")},
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "python/class_layer.hpp"

namespace dva::py {

struct FieldDescription {
  std::string name;
  std::optional<std::string> doc;
  std::string type;
};

// A new list of new FieldDesc objects, in the order given (no arguments taken).
PyObject* describe_columns(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           std::initializer_list<FieldDescription> fields) noexcept;

// A column as a new list of Python ints.
template <class T>
Object int_list(const std::vector<T>& items) {
  Object list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) {
    Object item = std::is_signed_v<T> ? to_py_int(static_cast<std::int64_t>(items[i]))
                                      : to_py_uint(static_cast<std::uint64_t>(items[i]));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}
Object bool_list(const std::vector<bool>& items);

// The documentation of `move_as_dict`, the same for every columns class.
extern const char* const kMoveAsDictDoc;

}  // namespace dva::py

// The documentation of `describe()` for the columns class `name` (a literal).
#define DVA_DESCRIBE_DOC(name)                                                                             \
  "describe()\n--\n\nDescribe the fields with their name, doc, and type.\n\nReturns\n-------\n"             \
  "Sequence[FieldDesc]\n\nExamples\n--------\n\n```python\n>>> import rivavezavi\n>>> fields = rivavezavi." name \
  ".describe()\n>>> print(\"\\n\".join(f\"{f.name} ({f.type}): {f.doc}\" for f in fields))\n```"
