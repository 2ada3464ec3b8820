// The result classes of the data provider, each declared as its row
// record's fields: the fields come from the row's description
// (serial/record.hpp), and the class's members from the fields:
//
//   row class      one record; a read-only attribute per field (field order,
//                  documented by the empty text),
//                  `to_dict()` and the text "Name(field=text, ...)";
//   columns class  the rows of a result read column by column: the static
//                  `describe()` (one `FieldDesc` per field, type
//                  "Sequence[<type>]") and `move_as_dict()`, which hands the
//                  columns over and leaves the object empty.
//
// Declaring one (the class's name, its row record, what its Python form
// changes of the row's fields; RowFields below):
//
//   struct PoolInfoDecl {
//     static constexpr const char* kName = "UniswapV3PoolInfo";
//     using Row = UniswapV3PoolInfo;                // DVA_SERIAL_RECORD(UniswapV3PoolInfo)
//     static RowFields<Row> fields() {
//       return RowFields<Row>()
//           .drop("created_at_block")
//           .shown("created_at_timestamp", [](const Row& p) { return p.created_at_timestamp; });
//     }
//   };
//   using PoolInfoRow = RowOf<PoolInfoDecl>;      // or ColumnsOf<...>
//   DVA_DATA_CLASS(PoolInfoRow)                   // in namespace dva::py of the .cpp
//
// A field's C++ value gives its Python value, type text and text (PyValue
// below): integers -> int, double -> float, bool -> bool (text
// "True"/"False", as Python writes it), text -> str (text quoted), BigUint -> int (exact at any size),
// BigDecimal -> decimal.Decimal of its text (one beyond Decimal's exponents:
// PyConversionError "Error python conversion: Failed to convert to Python
// Decimal: <the interpreter's exception>"), UtcTime -> aware datetime in
// UTC (ns cut to µs), JSON maps -> dict, optional -> the value or None. A
// member's value is the member itself or its default form (DefaultForm).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/fault.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "core/address.hpp"
#include "core/big_decimal.hpp"
#include "core/big_int.hpp"
#include "core/big_uint.hpp"
#include "python/class_layer.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"
#include "vediduzo/cache/value_kinds.hpp"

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
  static std::string text(bool v) { return v ? "True" : "False"; }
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
// A position's amount: the same Decimal, its text with the exponent's sign.
template <>
struct PyValue<vediduzo::LpAmount> {
  static std::string type() { return PyValue<BigDecimal>::type(); }
  static Object to_py(const vediduzo::LpAmount& v) { return PyValue<BigDecimal>::to_py(v); }
  static std::string text(const vediduzo::LpAmount& v) { return v.to_string(); }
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

// How one attribute reads its row: its Python value and its text in the
// row's text; and a whole column's values, set into a new list of the rows'
// length (one call a column, not one a value).
template <class Row>
struct FieldForm {
  virtual ~FieldForm() = default;
  virtual Object to_py(const Row& row) const = 0;
  virtual std::string text(const Row& row) const = 0;
  virtual void fill_column(PyObject* list, const std::vector<Row>& rows) const = 0;
};

template <class Row>
struct Field {
  std::string name;
  std::string type;  // the Python type text
  std::shared_ptr<const FieldForm<Row>> form;
};

// How a member of a row shows in Python unless its class says otherwise:
// a time as whole seconds since 1970 (the fraction dropped, before 1970
// too), an address as its lower-case text, an absent text as the empty
// text, a stored float or block number as its plain value, anything else as
// itself (PyValue above).
template <class M>
struct DefaultForm {
  const M& operator()(const M& m) const { return m; }
};
template <>
struct DefaultForm<UtcTime> {
  std::int64_t operator()(const UtcTime& t) const { return t.unix_seconds(); }
};
template <>
struct DefaultForm<Address> {
  std::string operator()(const Address& a) const { return a.lower_text(); }
};
template <>
struct DefaultForm<std::optional<std::string>> {
  std::string operator()(const std::optional<std::string>& s) const { return s.value_or(""); }
};
template <>
struct DefaultForm<vediduzo::Float64> {
  double operator()(const vediduzo::Float64& f) const { return f.value; }
};
template <>
struct DefaultForm<clock::StoredBlockNumber> {
  std::uint64_t operator()(const clock::StoredBlockNumber& b) const { return b.value; }
};
template <>
struct DefaultForm<vediduzo::JsonValueMap> {
  const JsonMap& operator()(const vediduzo::JsonValueMap& m) const { return m; }
};

// The member types that have a default form; a row field of another type
// is shown by its class or dropped.
using DefaultFormTypes =
    std::tuple<bool, std::uint8_t, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, double, std::string,
               BigUint, BigInt, BigDecimal, UtcTime, Address, std::optional<std::string>, std::optional<std::uint64_t>,
               std::optional<BigDecimal>, vediduzo::LpAmount, vediduzo::JsonValueMap, vediduzo::Float64,
               clock::StoredBlockNumber>;

namespace detail {

template <class Row, class Get>
struct ComputedForm final : FieldForm<Row> {
  using Value = std::remove_cvref_t<std::invoke_result_t<Get, const Row&>>;
  Object to_py(const Row& row) const override { return PyValue<Value>::to_py(Get{}(row)); }
  std::string text(const Row& row) const override { return PyValue<Value>::text(Get{}(row)); }
  void fill_column(PyObject* list, const std::vector<Row>& rows) const override {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), PyValue<Value>::to_py(Get{}(rows[i])).release());
    }
  }
};

template <class Row, class M, class Get>
struct MemberForm final : FieldForm<Row> {
  using Value = std::remove_cvref_t<std::invoke_result_t<Get, const M&>>;
  explicit MemberForm(M Row::*m) : member(m) {}
  M Row::*member;
  Object to_py(const Row& row) const override { return PyValue<Value>::to_py(Get{}(row.*member)); }
  std::string text(const Row& row) const override { return PyValue<Value>::text(Get{}(row.*member)); }
  void fill_column(PyObject* list, const std::vector<Row>& rows) const override {
    const M Row::*m = member;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), PyValue<Value>::to_py(Get{}(rows[i].*m)).release());
    }
  }
};

// Field i of the description shown by `Get` over its member, when that
// member is an M; false otherwise.
template <class Row, class M, class Get>
bool member_field(const serial::Record<Row>& r, std::size_t i, Field<Row>& out) {
  M Row::*m = r.template member<M>(i);
  if (m == nullptr) return false;
  out.form = std::make_shared<MemberForm<Row, M, Get>>(m);
  out.type = PyValue<typename MemberForm<Row, M, Get>::Value>::type();
  return true;
}

template <class Row, class... Ms>
bool default_field(const serial::Record<Row>& r, std::size_t i, Field<Row>& out, std::tuple<Ms...>*) {
  return (member_field<Row, Ms, DefaultForm<Ms>>(r, i, out) || ...);
}

}  // namespace detail

// A field computed by `get` (a lambda without captures) from the whole row;
// its type text is the value's unless `type` is given.
template <class Row, class Get>
Field<Row> field(std::string name, Get, const char* type = nullptr) {
  using Value = typename detail::ComputedForm<Row, Get>::Value;
  return Field<Row>{std::move(name), type != nullptr ? std::string(type) : PyValue<Value>::type(),
                    std::make_shared<detail::ComputedForm<Row, Get>>()};
}

// The fields of a data-set class: the row description's fields
// (serial::Codec<Row>::describe()) in their order, each in its default
// form, changed only where the class's Python form differs. Every change
// names a field the description has (a stop otherwise), and a field left
// without a form (a type with no default) stops when the class is made.
template <class Row>
class RowFields {
 public:
  RowFields() {
    const serial::Record<Row>& r = serial::Codec<Row>::describe();
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
      Field<Row> f{r.fields[i].name, {}, nullptr};
      detail::default_field<Row>(r, i, f, static_cast<DefaultFormTypes*>(nullptr));
      fields_.push_back(std::move(f));
    }
  }

  // The field is not an attribute of the class.
  RowFields& drop(std::string_view name) {
    fields_.erase(fields_.begin() + index(name));
    return *this;
  }
  // The field's value computed by `get` from the whole row.
  template <class Get>
  RowFields& shown(std::string_view name, Get get, const char* type = nullptr) {
    Field<Row>& f = fields_[index(name)];
    f = field<Row>(f.name, get, type);
    return *this;
  }
  // Only the field's Python type text differs from its value's.
  RowFields& typed(std::string_view name, std::string type) {
    fields_[index(name)].type = std::move(type);
    return *this;
  }
  // Every field whose member is an M, shown by `Get` over the member.
  template <class M, class Get>
  RowFields& each(Get) {
    const serial::Record<Row>& r = serial::Codec<Row>::describe();
    for (Field<Row>& f : fields_) {
      for (std::size_t i = 0; i < r.fields.size(); ++i) {
        if (r.fields[i].name == f.name) detail::member_field<Row, M, Get>(r, i, f);
      }
    }
    return *this;
  }
  // The field stands just before `next`.
  RowFields& move_before(std::string_view name, std::string_view next) {
    const std::ptrdiff_t at = index(name);
    Field<Row> f = std::move(fields_[at]);
    fields_.erase(fields_.begin() + at);
    fields_.insert(fields_.begin() + index(next), std::move(f));
    return *this;
  }
  // An attribute the row has no field for, just after `name`.
  RowFields& insert_after(std::string_view name, Field<Row> f) {
    fields_.insert(fields_.begin() + index(name) + 1, std::move(f));
    return *this;
  }

  std::vector<Field<Row>> take(const char* class_name) && {
    for (const Field<Row>& f : fields_) {
      if (f.form == nullptr) {
        dva::stop("field " + f.name + " of " + class_name + " has no Python form: show it or drop it");
      }
    }
    return std::move(fields_);
  }

 private:
  std::ptrdiff_t index(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name == name) return static_cast<std::ptrdiff_t>(i);
    }
    dva::stop("row " + serial::Codec<Row>::describe().name + " has no field " + std::string(name));
  }

  std::vector<Field<Row>> fields_;
};

// ---------------------------------------------------------------------------
// Classes

// What a class declaration holds (see the header comment).
template <class D>
concept DataClassDecl = requires {
  { D::kName } -> std::convertible_to<const char*>;
  typename D::Row;
  { D::fields() } -> std::same_as<RowFields<typename D::Row>>;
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

// Every data-set class of the module (DVA_DATA_CLASS), with the row
// description its fields come from and its attribute names in order.
struct DataClassEntry {
  const char* name;
  const serial::RecordInfo& (*row)();
  std::vector<std::string> (*attributes)();
};
const std::vector<DataClassEntry>& data_classes();

namespace detail {

// The class's fields, made once.
template <class D>
const std::vector<Field<typename D::Row>>& fields_of() {
  static const std::vector<Field<typename D::Row>> fields = D::fields().take(D::kName);
  return fields;
}

// "Name(a=<text>, b=<text>)"
template <class D>
std::string row_text(const typename D::Row& row) {
  std::string out = std::string(D::kName) + "(";
  bool first = true;
  for (const Field<typename D::Row>& f : fields_of<D>()) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += '=';
    out += f.form->text(row);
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
  return getter<RowOf<D>>(self, [f](RowOf<D>& r) -> Outcome { return f->form->to_py(r.row); });
}

template <class D>
Outcome row_to_dict(RowOf<D>& r, const Arguments&) {
  Object dict = check(PyDict_New());
  for (const Field<typename D::Row>& f : fields_of<D>()) {
    check_status(PyDict_SetItemString(dict.get(), f.name.c_str(), f.form->to_py(r.row).get()));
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
    for (const Field<typename D::Row>& f : fields_of<D>()) {
      out.push_back(FieldDesc{f.name, std::nullopt, "Sequence[" + f.type + "]"});
    }
    return out;
  }();
  return describe_fields(args, n, kw, described);
}

template <class D>
Outcome columns_move_as_dict(ColumnsOf<D>& c, const Arguments&) {
  const auto rows = std::exchange(c.rows, {});
  Object dict = check(PyDict_New());
  for (const Field<typename D::Row>& f : fields_of<D>()) {
    Object list = check(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    f.form->fill_column(list.get(), rows);
    check_status(PyDict_SetItemString(dict.get(), f.name.c_str(), list.get()));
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
    for (const Field<typename D::Row>& f : fields_of<D>()) {
      out.push_back({f.name.c_str(), &row_attribute<D>, nullptr, "", const_cast<Field<typename D::Row>*>(&f)});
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

bool add_data_class(DataClassEntry entry);

template <class T>
bool add_data_class() {
  using D = typename T::Decl;
  return add_data_class(DataClassEntry{
      D::kName, []() -> const serial::RecordInfo& { return serial::Codec<typename D::Row>::describe(); }, [] {
        std::vector<std::string> names;
        for (const Field<typename D::Row>& f : fields_of<D>()) names.push_back(f.name);
        return names;
      }});
}

}  // namespace detail

}  // namespace dva::py

// The class description of a declared row or columns class, written in
// namespace dva::py of the .cpp that declares the class; the class joins
// the list of data-set classes.
#define DVA_DATA_CLASS(T)                                      \
  template <>                                                  \
  const ClassSpec& class_spec<T>() {                           \
    static const ClassSpec cls = detail::data_class_spec<T>(); \
    return cls;                                                \
  }                                                            \
  [[maybe_unused]] static const bool dva_data_class_##T = detail::add_data_class<T>();
