// The Python half of the Compound V2 market snapshot, market list, borrow
// index and globals data sets:
//   compound_v2_market_snapshot   a `CompoundV2MarketSnapshot` row ("Error in
//                                 compound_v2_market_snapshot: the data source
//                                 holds no event of the market <address> at or
//                                 before block <n>: ..." without one)
//   compound_v2_market_list       `CompoundV2MarketListRowDataColumns`
//   compound_v2_market_borrow_index  a `CompoundV2MarketBorrowIndex` row, or None
//   compound_v2_globals           `CompoundV2GlobalsRowDataColumns`
// A block argument wins over a time argument of the same point, though both
// are read.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/compound_v2_globals.hpp"
#include "vediduzo/datasets/compound_v2_market_borrow_index.hpp"
#include "vediduzo/datasets/compound_v2_market_list.hpp"
#include "vediduzo/datasets/compound_v2_market_snapshot.hpp"

namespace dva::py {

// An interest-rate field of a snapshot: decimal.Decimal or None; in the
// row's text "None" or "Some(<the decimal's parts>)", the parts being its
// sign, its scale and its magnitude's base-2^64 limbs, least significant
// first ("Some(BigDecimal { sign: Plus, scale: 2, limbs: [150] })" for 1.50).
struct RateField {
  const std::optional<BigDecimal>& value;
};
template <>
struct PyValue<RateField> {
  static std::string type() { return PyValue<std::optional<BigDecimal>>::type(); }
  static Object to_py(const RateField& f) { return PyValue<std::optional<BigDecimal>>::to_py(f.value); }
  static std::string text(const RateField& f) {
    if (!f.value) return "None";
    const BigDecimal& d = *f.value;
    std::string limbs;
    for (std::uint64_t limb : d.magnitude.limbs()) limbs += (limbs.empty() ? "" : ", ") + std::to_string(limb);
    const char* sign = d.magnitude.is_zero() ? "Zero" : (d.negative ? "Minus" : "Plus");
    return "Some(BigDecimal { sign: " + std::string(sign) + ", scale: " + std::to_string(d.scale) + ", limbs: [" +
           limbs + "] })";
  }
};

namespace {

using vediduzo::CompoundV2GlobalsRowData;
using vediduzo::CompoundV2MarketBorrowIndex;
using vediduzo::CompoundV2MarketListRowData;
using vediduzo::CompoundV2MarketSnapshot;

// ---------------------------------------------------------------------------
// Argument readers

// A bool (or a NumPy boolean scalar); anything else is the argument error.
bool bool_arg(const Arguments& a, std::size_t i) {
  PyObject* obj = a[i];
  if (PyBool_Check(obj)) return obj == Py_True;
  const std::string_view type = Py_TYPE(obj)->tp_name;
  if (type == "numpy.bool_" || type == "numpy.bool") {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) throw PyErrPending{};
    return truth == 1;
  }
  argument_error(a, i, cannot_convert(obj, "PyBool"));
}

// An optional block number (absent or None: none); out of range, the
// interpreter's OverflowError unchanged.
std::optional<std::uint64_t> block_arg(const Arguments& a, std::size_t i) {
  return arg_opt_int<std::uint64_t>(a, i, Overflow::Unchanged);
}

// An optional UTC date-time: absent or None is none.
std::optional<UtcTime> time_arg(const Arguments& a, std::size_t i) {
  if (a[i] == nullptr || a[i] == Py_None) return std::nullopt;
  return utc_time_arg(a, i);
}

// ---------------------------------------------------------------------------
// Market snapshot

struct SnapshotDecl {
  static constexpr const char* kName = "CompoundV2MarketSnapshot";
  using Row = CompoundV2MarketSnapshot;
  static RowFields<Row> fields() {
    return RowFields<Row>().each<std::optional<BigDecimal>>([](const std::optional<BigDecimal>& v) { return RateField{v}; });
  }
};
using SnapshotRow = RowOf<SnapshotDecl>;

struct SnapshotMethod {
  using DataSet = vediduzo::MarketSnapshotDataSet;
  using Class = SnapshotRow;
  static constexpr const char* kName = "compound_v2_market_snapshot";
  static constexpr std::array kParams{"market", "exclusive_upper_bound", "at_block", "at"};
  static constexpr std::size_t kRequired = 2;
  // No row: the market's address and the bound, where the data knows the
  // market without an event up to it, or knows no such market.
  static std::string absent(const DataSet::Args& a) {
    std::string bound;
    if (a.at) {
      bound = a.exclusive_upper_bound ? " before " : " at or before ";
      if (const clock::BlockNumber* b = a.at->as_block()) bound += "block " + std::to_string(b->value);
      else bound += format_rfc3339(*a.at->as_timestamp());
    }
    return "the data source holds no event of the market " + a.market.address.lower_text() + bound +
           (a.at ? ": it knows no such market, or none of the market's events lies within that bound"
                 : ": it knows no such market, or none of its events");
  }
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string market = arg_str(a, 0);
    const bool exclusive = bool_arg(a, 1);
    const auto at_block = block_arg(a, 2);
    const auto at = time_arg(a, 3);
    DVA_TRY(vediduzo::Asset asset, contract_of(market));
    return DataSet::Args{asset, exclusive, vediduzo::block_or_time(at_block, at)};
  }
};

// ---------------------------------------------------------------------------
// Market list

struct MarketListDecl {
  static constexpr const char* kName = "CompoundV2MarketListRowDataColumns";
  using Row = CompoundV2MarketListRowData;
  static RowFields<Row> fields() { return {}; }
};
using MarketListColumns = ColumnsOf<MarketListDecl>;

struct MarketListMethod {
  using DataSet = vediduzo::MarketListDataSet;
  using Class = MarketListColumns;
  static constexpr const char* kName = "compound_v2_market_list";
  static constexpr std::array<const char*, 0> kParams{};
  static Result<DataSet::Args, std::string> args(const Arguments&) { return DataSet::Args{}; }
};

// ---------------------------------------------------------------------------
// Borrow index

struct BorrowIndexDecl {
  static constexpr const char* kName = "CompoundV2MarketBorrowIndex";
  using Row = CompoundV2MarketBorrowIndex;
  static RowFields<Row> fields() { return {}; }
};
using BorrowIndexRow = RowOf<BorrowIndexDecl>;

struct BorrowIndexMethod {
  using DataSet = vediduzo::MarketBorrowIndexDataSet;
  using Class = BorrowIndexRow;
  static constexpr const char* kName = "compound_v2_market_borrow_index";
  static constexpr std::array kParams{"market", "event_type", "at_block", "at"};
  static constexpr std::size_t kRequired = 2;
  static constexpr Absent kAbsent = Absent::None;
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string market = arg_str(a, 0);
    std::string event_type = arg_str(a, 1);
    const auto at_block = block_arg(a, 2);
    const auto at = time_arg(a, 3);
    DVA_TRY(vediduzo::Asset asset, contract_of(market));
    return DataSet::Args{asset, std::move(event_type), vediduzo::block_or_time(at_block, at)};
  }
};

// ---------------------------------------------------------------------------
// Globals

struct GlobalsDecl {
  static constexpr const char* kName = "CompoundV2GlobalsRowDataColumns";
  using Row = CompoundV2GlobalsRowData;
  static RowFields<Row> fields() { return {}; }
};
using GlobalsColumns = ColumnsOf<GlobalsDecl>;

struct GlobalsMethod {
  using DataSet = vediduzo::GlobalsDataSet;
  using Class = GlobalsColumns;
  static constexpr const char* kName = "compound_v2_globals";
  static constexpr std::array kParams{"begin_block", "end_block", "begin", "end"};
  static constexpr std::size_t kRequired = 0;
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const auto begin_block = block_arg(a, 0);
    const auto end_block = block_arg(a, 1);
    const auto begin = time_arg(a, 2);
    const auto end = time_arg(a, 3);
    return vediduzo::globals_bounds(begin_block, begin, end_block, end);
  }
};

}  // namespace

DVA_DATA_CLASS(SnapshotRow)
DVA_DATA_CLASS(MarketListColumns)
DVA_DATA_CLASS(BorrowIndexRow)
DVA_DATA_CLASS(GlobalsColumns)

PyMethodDef compound_v2_market_snapshot_method() { return provider_method<SnapshotMethod>(); }
PyMethodDef compound_v2_market_list_method() { return provider_method<MarketListMethod>(); }
PyMethodDef compound_v2_market_borrow_index_method() { return provider_method<BorrowIndexMethod>(); }
PyMethodDef compound_v2_globals_method() { return provider_method<GlobalsMethod>(); }

}  // namespace dva::py
