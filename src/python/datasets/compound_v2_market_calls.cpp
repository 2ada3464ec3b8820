// The Python half of the Compound V2 market-calls data set:
// `compound_v2_market_calls` (`CompoundV2MarketCallsRowDataColumns`: seven
// columns, the sender left out; the value as decimal digits or None; each
// call's parameters as compact JSON text).
#include <array>
#include <string>
#include <vector>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "serial/serial.hpp"
#include "vediduzo/datasets/compound_v2_market_calls.hpp"

namespace dva::py {

namespace {

// Turns the arguments of a Python call into a market-calls query and describes how the result rows
// appear as Python columns. MarketCallsMethod::args() builds the data set's Args,
// MarketCallsColumnsDecl adjusts the row's fields for the column class, and provider_method()
// joins both into one method-table entry.
struct MarketCallsColumnsDecl {
  static constexpr const char* kName = "CompoundV2MarketCallsRowDataColumns";
  using Row = vediduzo::CompoundV2MarketCallsRowData;
  // The moves build on each other: call_name goes in front of data, then value in front of
  // call_name, which leaves the three adjacent as value, call_name, data.
  static RowFields<Row> fields() {
    return RowFields<Row>()
        .drop("from")
        .move_before("call_name", "data")
        .move_before("value", "call_name")
        .shown("value",
               [](const Row& r) -> std::optional<std::string> {
                 // Keeps a missing value distinct from a zero one, which still goes through
                 // to_dec().
                 if (!r.value) return std::nullopt;
                 return r.value->to_dec();
               })
        .shown("data", [](const Row& r) { return serial::to_json_text(r.data); });
  }
};
using MarketCallsColumns = ColumnsOf<MarketCallsColumnsDecl>;

struct MarketCallsMethod {
  using DataSet = vediduzo::MarketCallsDataSet;
  using Class = MarketCallsColumns;
  static constexpr const char* kName = "compound_v2_market_calls";
  static constexpr std::array kParams{"markets", "begin", "end", "limit", "offset"};
  // Counts from the front of kParams: markets and begin must be given, while end, limit and offset
  // may be left out.
  static constexpr std::size_t kRequired = 2;
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::vector<std::string> texts = arg_str_vec(a, 0);
    const clock::BlockNumberOrTimestamp begin = bound_at(a, 1);
    const auto end = bound_arg(a, 2);
    const auto limit = count_arg(a, 3);
    const auto offset = count_arg(a, 4);
    DataSet::Args out{{}, begin, end, limit, offset};
    for (const std::string& text : texts) {
      // The first text that contract_of() rejects ends the call with its error and discards the
      // markets gathered so far. Order and duplicates are kept, and an empty list passes through
      // as no markets.
      DVA_TRY(vediduzo::Asset market, contract_of(text));
      out.markets.push_back(market);
    }
    return out;
  }
};

}  // namespace

DVA_DATA_CLASS(MarketCallsColumns)

PyMethodDef compound_v2_market_calls_method() { return provider_method<MarketCallsMethod>(); }

}  // namespace dva::py
