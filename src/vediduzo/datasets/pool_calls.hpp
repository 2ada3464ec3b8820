// The pool-call data set: the calls made on one Uniswap V3 pool over a block
// or time interval, under the cached call "uniswap_v3_pool_calls" that Python
// and the back-test's pool-call source share. The data service sends calls
// decoded; the analytical database's raw traces are decoded here
// (pool_call_decoder.hpp).
//
// Rows are stored field by field in declaration order (part of the cache
// files): MessagePack arrays of six values (header 0x96), `from` as 20 raw
// bytes, `data` as a map in ascending key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "core/codecs.hpp"
#include "core/address.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_calls.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

struct UniswapV3PoolCallsRowData {
  UtcTime timestamp;
  std::uint64_t block_number = 0;
  std::uint32_t trace_index = 0;
  std::string call_name;
  Address from;
  JsonValueMap data;
  friend bool operator==(const UniswapV3PoolCallsRowData&, const UniswapV3PoolCallsRowData&) = default;
};

using PoolCallRows = std::vector<UniswapV3PoolCallsRowData>;

// The arguments of one call. [begin, end] both inclusive on the database;
// limit and offset as given (limit = Some(0) is a call of its own).
using PoolCallsArgs = ContractInterval;

// The raw-calls template of the analytical database (its edition chooses
// the traces table; another provider fails with "db_version with provider not
// supported").
extern const std::string_view kPoolRawCallsTemplate;

// The arguments' own template variables (ContractInterval) and
// function_selection.
TemplateContext pool_raw_calls_variables(const PoolCallsArgs& args);

// Columns 0-4 of a result row, the input decoded. A NULL, mistyped or
// negative column and a sender over 20 bytes fail with "FaillibleIteratorError:
// error occurred while decoding column N: ..."; a decoding failure with the
// decoder's message.
Result<UniswapV3PoolCallsRowData, QueryError> read_pool_raw_call_row(const DatabaseRow& row);

Result<PoolCallRows, QueryError> query_pool_raw_calls(const DirectConnectionDescriptor& d, const PoolCallsArgs& args);

// Rows from the service's six columns, cut to the shortest; `from` through
// parse_address_text, a negative blockNumber through ensure_non_negative.
// Each call's data moves into its row.
Result<PoolCallRows, QueryError> pool_calls_from_gql(
    graphql::uniswap_v3_pool_calls::GQlUniswapV3PoolCallsTimeseries columns);

struct PoolCallsDataSet {
  static constexpr std::string_view kCallName = "uniswap_v3_pool_calls";
  using Args = PoolCallsArgs;
  using Row = UniswapV3PoolCallsRowData;
  using Result = PoolCallRows;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args) {
    return query_pool_raw_calls(d, args);
  }
  using Query = graphql::uniswap_v3_pool_calls::Query;
  static Query::Variables graphql_variables(const Args& args) { return args.graphql_variables(); }
  static dva::Result<Result, QueryError> from_graphql(Query::Data data) {
    return pool_calls_from_gql(std::move(data.uniswapV3PoolCalls));
  }
};

Result<PoolCallRows, QueryError> cached_pool_calls(const DataProviderContext& context, const PoolCallsArgs& args);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::UniswapV3PoolCallsRowData);
