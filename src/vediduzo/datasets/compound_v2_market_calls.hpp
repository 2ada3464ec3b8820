// The Compound V2 market-calls data set: the successful calls of the ten
// market functions (compound_v2_call.hpp) made on a list of markets over a
// block or time interval, under the cached call "compound_v2_market_calls".
// The data service sends calls decoded; on the analytical database the
// template decodes each call with its market's interface, and every row's
// selector, addresses and parameters are checked and normalised here.
//
// Rows are stored field by field in declaration order (part of the cache
// files): MessagePack arrays of eight values (header 0x98), addresses as 20
// raw bytes, `data` as a map in ascending key order, `value` as nil or a bin
// of 32 bytes (JSON: null or "0x" and lower-case digits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "base/wide_int.hpp"
#include "clock/data_types.hpp"
#include "core/address.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_calls.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

struct CompoundV2MarketCallsRowData {
  std::string call_name;
  UtcTime timestamp;
  std::uint64_t block_number = 0;
  // The index of the call's transaction in its block.
  std::uint32_t trace_index = 0;
  Address from;
  Address market_address;
  JsonValueMap data;
  // The wei sent with the call, when the source gives it.
  std::optional<U256> value;
  friend bool operator==(const CompoundV2MarketCallsRowData&, const CompoundV2MarketCallsRowData&) = default;
};

using MarketCallRows = std::vector<CompoundV2MarketCallsRowData>;

// The arguments of one call: an empty `markets` means every market of the
// market list on the database (the data service is sent the empty list).
// [begin, end] both inclusive.
struct MarketCallsArgs {
  std::vector<Asset> markets;
  clock::BlockNumberOrTimestamp begin;
  std::optional<clock::BlockNumberOrTimestamp> end;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
  // "markets = [Asset { address: 0x… }, …], begin = BlockNumber(100), end =
  // None, limit = Some(50), offset = None".
  std::string text() const;
};

// A value text: base-10 digits only, underscores skipped wherever they stand,
// underscores alone being zero; else "cannot parse integer from empty
// string" for the empty text, which holds no amount, "invalid digit found in
// string" or, from 2^256 on, "number too large to fit in target type".
Result<U256, ParseIntError> parse_value_text(std::string_view text);

// The market-calls template of the analytical database (its edition chooses
// the traces table and the decoding; another provider fails with
// "db_version with provider not supported").
extern const std::string_view kMarketCallsTemplate;

// markets (the address texts given), function_selection, begin_/end_
// block_number or timestamp, and offset with limit (4294967295 when only
// offset is given) or limit alone.
TemplateContext market_calls_variables(const std::vector<std::string>& markets, const MarketCallsArgs& args);

// One result row: time, block, transaction index, selector, sender bytes,
// market bytes, parameter object, value text. Failures (the whole message):
//   "error occurred while decoding: Unknown call selector <selector>"
//   "error occurred while decoding column <n>: <cause>" for a NULL or mistyped
//     column, a negative block or transaction index, an address over 20
//     bytes, or a value text that is no base-10 number below 2^256 (column 7;
//     a NULL value is absent, an empty text zero)
//   "error occurred while decoding column data: <cause>" for parameters that
//     are no object or do not fit the call
Result<CompoundV2MarketCallsRowData, QueryError> read_market_call_row(const DatabaseRow& row);

// The SQL road. An empty market list, once fetched, answers no rows without
// sending the calls query (whose empty IN list would not parse).
Result<MarketCallRows, QueryError> query_market_calls_sql(const DirectConnectionDescriptor& d,
                                                          const MarketCallsArgs& args);

// Rows from the service's eight columns, cut to the shortest; addresses
// through parse_address_text, a negative blockNumber through
// ensure_non_negative, a value through parse_value_text (its refusal,
// "field `value`: <cause>", carries its row: in_answer_row). Each call's data
// moves into its row.
Result<MarketCallRows, QueryError> market_calls_from_gql(
    graphql::compound_v2_market_calls::GQlCompoundV2MarketCallsTimeseries columns);

struct MarketCallsDataSet {
  static constexpr std::string_view kCallName = "compound_v2_market_calls";
  using Args = MarketCallsArgs;
  using Row = CompoundV2MarketCallsRowData;
  using Result = MarketCallRows;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args) {
    return query_market_calls_sql(d, args);
  }
  using Query = graphql::compound_v2_market_calls::Query;
  static Query::Variables graphql_variables(const Args& args);
  static dva::Result<Result, QueryError> from_graphql(Query::Data data) {
    return market_calls_from_gql(std::move(data.compoundV2MarketCalls));
  }
};

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::CompoundV2MarketCallsRowData);
