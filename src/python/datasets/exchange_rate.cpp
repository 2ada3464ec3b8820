// The Python half of the exchange-rate and slot0 data sets:
// `uniswap_v3_pool_exchange_rate` (`UniswapV3PoolExchangeRateRowDataColumns`)
// and `uniswap_v3_pool_slot0_data` (a `UniswapV3PoolSlot0Data` row, or None).
#include <array>
#include <string>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"
#include "vediduzo/datasets/slot0.hpp"

namespace dva::py {

namespace {

// Describes two pool queries to the Python layer: exchange rates over an interval, returned as
// columns, and slot0 data at one block or time, returned as a single row. Each method struct names
// its data set, its result class and its error handling, and provider_method() makes a table entry
// from it.
struct ExchangeRateColumnsDecl {
  static constexpr const char* kName = "UniswapV3PoolExchangeRateRowDataColumns";
  using Row = vediduzo::UniswapV3PoolExchangeRateRowData;
  // The empty braces give a default RowFields with no field dropped, moved or converted here.
  static RowFields<Row> fields() { return {}; }
};
using ExchangeRateColumns = ColumnsOf<ExchangeRateColumnsDecl>;

struct Slot0Decl {
  static constexpr const char* kName = "UniswapV3PoolSlot0Data";
  using Row = vediduzo::UniswapV3PoolSlot0Data;
  static RowFields<Row> fields() { return {}; }
};
using Slot0Row = RowOf<Slot0Decl>;

// DataSet and the argument handling come from ContractIntervalArgs, so only the result class, the
// name and the error texts are set here.
struct ExchangeRateMethod : ContractIntervalArgs<vediduzo::ExchangeRateDataSet> {
  using Class = ExchangeRateColumns;
  static constexpr const char* kName = "uniswap_v3_pool_exchange_rate";
  static constexpr CallErrorText kCallError = CallErrorText::Generic;
  // Builds the text from the parsed address, so it shows lower case whatever case the caller
  // typed.
  static std::string absent(const DataSet::Args& a) {
    return "the data source knows no pool at " + a.contract.address.lower_text();
  }
};

struct Slot0Method {
  using DataSet = vediduzo::Slot0DataSet;
  using Class = Slot0Row;
  static constexpr const char* kName = "uniswap_v3_pool_slot0_data";
  static constexpr std::array kParams{"contract", "date"};
  static constexpr CallErrorText kCallError = CallErrorText::Generic;
  // A missing slot0 row is an ordinary result that Python sees as None, so this struct needs no
  // absent() text, unlike ExchangeRateMethod.
  static constexpr Absent kAbsent = Absent::None;
  // Both arguments are read before the contract text is parsed, and the indexes follow the order
  // of kParams.
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string contract = arg_str(a, 0);
    const clock::BlockNumberOrTimestamp date = bound_at(a, 1);
    DVA_TRY(vediduzo::Asset pool, contract_of(contract));
    return DataSet::Args{pool, date};
  }
};

}  // namespace

DVA_DATA_CLASS(ExchangeRateColumns)
DVA_DATA_CLASS(Slot0Row)

PyMethodDef exchange_rate_method() { return provider_method<ExchangeRateMethod>(); }
PyMethodDef slot0_method() { return provider_method<Slot0Method>(); }

}  // namespace dva::py
