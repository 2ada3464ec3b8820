// The result classes of the data provider, each declared once as a table of
// fields over a row record; the classes' members are derived from the table:
//
//   row class      one record; a read-only attribute per field (table order,
//                  documented by the empty text),
//                  `to_dict()` and the text "Name(field=text, ...)";
//   columns class  the rows of a result read column by column: the static
//                  `describe()` (one `FieldDesc` per field, type
//                  "Sequence[<type>]") and `move_as_dict()`, which hands the
//                  columns over and leaves the object empty.
//
// Declaring one (the class's name, its row record, its fields):
//
//   struct BlockInfoColumnsDecl {
//     static constexpr const char* kName = "BlockInfoColumns";
//     using Row = clock::BlockInfo;
//     static std::span<const Field<Row>> fields() {
//       static const Field<Row> fields[] = {
//           field<&Row::number>("number"),
//           field<Row>("timestamp", [](const Row& b) { return b.timestamp.unix_seconds(); })};
//       return fields;
//     }
//   };
//   using BlockInfoColumns = ColumnsOf<BlockInfoColumnsDecl>;
//   DVA_DATA_CLASS(BlockInfoColumns)   // in namespace dva::py of the .cpp
//
// A field reads a member (`field<&Row::member>`) or computes its value with a
// lambda; the value's C++ type gives its Python value, type text and text
// (PyValue below): integers -> int, double -> float, bool -> bool (text
// "true"/"false"), text -> str (text quoted), BigUint -> int of its digits,
// BigDecimal -> decimal.Decimal of its text, UtcTime -> aware datetime in
// UTC (ns cut to µs), JSON maps -> dict, optional -> the value or None.
// A type text other than the value's is given as the field's third argument.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/time.hpp"
#include "core/big_decimal.hpp"
#include "core/big_int.hpp"
#include "core/big_uint.hpp"
#include "python/class_layer.hpp"
#include "serial/value.hpp"

namespace dva::py {

// `FieldDesc`: one field of a columns class as `describe()` lists it. Its
// members are read-only attributes; Python cannot construct one.
struct FieldDesc {
  std::string name;
  std::optional<std::string> doc;
  std::string type;
};
template <>
const ClassSpec& class_spec<FieldDesc>();

// A text written without quotes in a row's text (a str to Python).
struct Unquoted {
  std::string text;
};

// ---------------------------------------------------------------------------
// Python values of row fields

template <class T, class = void>
struct PyValue;

template <class T>
struct PyValue<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string type() { return "int"; }
  static Object to_py(T v) {
    if constexpr (std::is_signed_v<T>) return to_py_int(static_cast<std::int64_t>(v));
    else return to_py_uint(static_cast<std::uint64_t>(v));
  }
  static std::string text(T v) { return std::to_string(v); }
};
template <>
struct PyValue<bool> {
  static std::string type() { return "bool"; }
  static Object to_py(bool v) { return to_py_bool(v); }
  static std::string text(bool v) { return v ? "true" : "false"; }
};
template <>
struct PyValue<double> {
  static std::string type() { return "float"; }
  static Object to_py(double v);
  static std::string text(double v);
};
template <>
struct PyValue<std::string> {
  static std::string type() { return "str"; }
  static Object to_py(const std::string& v) { return to_py_str(v); }
  static std::string text(const std::string& v) { return "'" + v + "'"; }
};
template <>
struct PyValue<Unquoted> {
  static std::string type() { return "str"; }
  static Object to_py(const Unquoted& v) { return to_py_str(v.text); }
  static std::string text(const Unquoted& v) { return v.text; }
};
// An exact int (never a float); a failure stops with "Failed to convert to
// Python int".
template <>
struct PyValue<BigUint> {
  static std::string type() { return "int"; }
  static Object to_py(const BigUint& v);
  static std::string text(const BigUint& v) { return v.to_string(); }
};
// The same for a signed integer.
template <>
struct PyValue<BigInt> {
  static std::string type() { return "int"; }
  static Object to_py(const BigInt& v);
  static std::string text(const BigInt& v) { return v.to_string(); }
};
// decimal.Decimal of the display text, digits and exponent kept; a failure
// stops with "Failed to convert to Python Decimal".
template <>
struct PyValue<BigDecimal> {
  static std::string type() { return "decimal.Decimal"; }
  static Object to_py(const BigDecimal& v);
  static std::string text(const BigDecimal& v) { return v.to_string(); }
};
template <>
struct PyValue<UtcTime> {
  static std::string type() { return "datetime.datetime"; }
  static Object to_py(UtcTime v);
  static std::string text(UtcTime v) { return format_utc_display(v); }
};
// A JSON object as a dict (members in key order).
using JsonMap = std::map<std::string, serial::Value>;
template <>
struct PyValue<JsonMap> {
  static std::string type() { return "dict"; }
  static Object to_py(const JsonMap& v);
  static std::string text(const JsonMap& v);
};
template <class T>
struct PyValue<std::optional<T>> {
  static std::string type() { return "Optional[" + PyValue<T>::type() + "]"; }
  static Object to_py(const std::optional<T>& v) { return v ? PyValue<T>::to_py(*v) : py_none(); }
  static std::string text(const std::optional<T>& v) { return v ? PyValue<T>::text(*v) : "None"; }
};

// ---------------------------------------------------------------------------
// Fields

template <class Row>
struct Field {
  const char* name;
  const char* type;  // the Python type text; nullptr: the value's own
  Object (*to_py)(const Row&);
  std::string (*text)(const Row&);
  std::string (*value_type)();
  std::string type_text() const { return type != nullptr ? std::string(type) : value_type(); }
};

namespace detail {
template <class Row, class Get>
using FieldValue = std::remove_cvref_t<std::invoke_result_t<Get, const Row&>>;

template <class Row, class Get>
Object field_to_py(const Row& r) {
  return PyValue<FieldValue<Row, Get>>::to_py(Get{}(r));
}
template <class Row, class Get>
std::string field_text(const Row& r) {
  return PyValue<FieldValue<Row, Get>>::text(Get{}(r));
}

template <auto Member>
struct MemberOf;
template <class Row, class T, T Row::*Member>
struct MemberOf<Member> {
  using RowType = Row;
  const T& operator()(const Row& r) const { return r.*Member; }
};
}  // namespace detail

// A field computed by `get` (a lambda without captures) from the row.
template <class Row, class Get>
constexpr Field<Row> field(const char* name, Get, const char* type = nullptr) {
  return Field<Row>{name, type, &detail::field_to_py<Row, Get>, &detail::field_text<Row, Get>,
                    &PyValue<detail::FieldValue<Row, Get>>::type};
}
// A field that reads a member of the row.
template <auto Member>
constexpr auto field(const char* name, const char* type = nullptr) {
  using Get = detail::MemberOf<Member>;
  return field<typename Get::RowType>(name, Get{}, type);
}

// ---------------------------------------------------------------------------
// Classes

// What a class declaration holds (see the header comment).
template <class D>
concept DataClassDecl = requires {
  { D::kName } -> std::convertible_to<const char*>;
  typename D::Row;
  { D::fields() } -> std::convertible_to<std::span<const Field<typename D::Row>>>;
};

template <DataClassDecl D>
struct RowOf {
  using Decl = D;
  typename D::Row row;
};

template <DataClassDecl D>
struct ColumnsOf {
  using Decl = D;
  std::vector<typename D::Row> rows;
};

template <class T>
inline constexpr bool kIsRowClass = false;
template <class D>
inline constexpr bool kIsRowClass<RowOf<D>> = true;
template <class T>
inline constexpr bool kIsColumnsClass = false;
template <class D>
inline constexpr bool kIsColumnsClass<ColumnsOf<D>> = true;

namespace detail {

// "Name(a=<text>, b=<text>)"
template <class D>
std::string row_text(const typename D::Row& row) {
  std::string out = std::string(D::kName) + "(";
  bool first = true;
  for (const Field<typename D::Row>& f : D::fields()) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += '=';
    out += f.text(row);
  }
  return out + ")";
}

template <class D>
PyObject* row_repr(PyObject* self) {
  return getter<RowOf<D>>(self, [](RowOf<D>& r) -> Outcome { return to_py_str(row_text<D>(r.row)); });
}

template <class D>
PyObject* row_attribute(PyObject* self, void* closure) {
  const auto* f = static_cast<const Field<typename D::Row>*>(closure);
  return getter<RowOf<D>>(self, [f](RowOf<D>& r) -> Outcome { return f->to_py(r.row); });
}

template <class D>
Outcome row_to_dict(RowOf<D>& r, const Arguments&) {
  Object dict = check(PyDict_New());
  for (const Field<typename D::Row>& f : D::fields()) {
    check_status(PyDict_SetItemString(dict.get(), f.name, f.to_py(r.row).get()));
  }
  return dict;
}

template <class D>
constexpr Method<RowOf<D>> kRowMethods[] = {shared_method<RowOf<D>>("to_dict", "", row_to_dict<D>)};

// A new list of new FieldDesc objects (no arguments taken).
PyObject* describe_fields(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          const std::vector<FieldDesc>& fields) noexcept;

template <class D>
PyObject* columns_describe(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const std::vector<FieldDesc> described = [] {
    std::vector<FieldDesc> out;
    for (const Field<typename D::Row>& f : D::fields()) {
      out.push_back(FieldDesc{f.name, std::nullopt, "Sequence[" + f.type_text() + "]"});
    }
    return out;
  }();
  return describe_fields(args, n, kw, described);
}

template <class D>
Outcome columns_move_as_dict(ColumnsOf<D>& c, const Arguments&) {
  const auto rows = std::exchange(c.rows, {});
  Object dict = check(PyDict_New());
  for (const Field<typename D::Row>& f : D::fields()) {
    Object list = check(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), f.to_py(rows[i]).release());
    }
    check_status(PyDict_SetItemString(dict.get(), f.name, list.get()));
  }
  return dict;
}

// The documentation of `move_as_dict` after its signature.
inline constexpr const char* kMoveAsDictDoc =
    "Move result structure into a Python dictionary, after which, the result structure will be empty.\n\n"
    "Parameters\n----------\nself: rivavezavi result structure\n\nReturns:\ndict\n\nExamples\n--------\n\n"
    ">>> result = rivavezavi.token_prices(source, \"UniswapV2\", \"0xdac17f958d2ee523a2206206994597c13d831ec7\", "
    "\"1 day\")\n>>> df = pandas.DataFrame.from_dict(result.move_as_dict())\n# df can be used as any pandas dataframe";

template <class D>
constexpr Method<ColumnsOf<D>> kColumnsMethods[] = {
    exclusive_method<ColumnsOf<D>>("move_as_dict", "", columns_move_as_dict<D>, kMoveAsDictDoc)};

// The documentation of `describe()`, which names the class.
std::string describe_doc(const char* class_name);

template <class D>
ClassSpec row_class_spec() {
  static const std::vector<PyGetSetDef> getset = [] {
    std::vector<PyGetSetDef> out;
    // Each attribute's documentation is the empty text, not None.
    for (const Field<typename D::Row>& f : D::fields()) {
      out.push_back({f.name, &row_attribute<D>, nullptr, "", const_cast<Field<typename D::Row>*>(&f)});
    }
    out.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    return out;
  }();
  static const PyType_Slot slots[] = {{Py_tp_repr, reinterpret_cast<void*>(&row_repr<D>)},
                                      {Py_tp_str, reinterpret_cast<void*>(&row_repr<D>)},
                                      {0, nullptr}};
  return ClassSpec{.name = D::kName, .module = "dur_avivez", .methods = method_table<kRowMethods<D>>(),
                   .getset = const_cast<PyGetSetDef*>(getset.data()), .slots = slots};
}

template <class D>
ClassSpec columns_class_spec() {
  static const std::string doc = describe_doc(D::kName);
  static PyMethodDef methods[] = {
      {"describe", fastcall(&columns_describe<D>), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc.c_str()},
      method_table<kColumnsMethods<D>>()[0],
      {nullptr, nullptr, 0, nullptr}};
  return ClassSpec{.name = D::kName, .module = "dur_avivez", .methods = methods};
}

template <class T>
ClassSpec data_class_spec() {
  if constexpr (kIsRowClass<T>) return row_class_spec<typename T::Decl>();
  else return columns_class_spec<typename T::Decl>();
}

}  // namespace detail

}  // namespace dva::py

// The class description of a declared row or columns class, written in
// namespace dva::py of the .cpp that declares the class.
#define DVA_DATA_CLASS(T)                                 \
  template <>                                             \
  const ClassSpec& class_spec<T>() {                      \
    static const ClassSpec cls = detail::data_class_spec<T>(); \
    return cls;                                           \
  }
