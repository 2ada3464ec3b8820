// The exchange-rate data set: a pool's exchange-rate series from a start
// point (a block or a time) to an optional end point, under the cached call
// "uniswap_v3_pool_exchange_rate". Python's method, the spot values and the
// engine's data cache all run `cached_pool_exchange_rate`, so equal
// arguments share one cache file whoever asks.
//
// Two roads, chosen by the connection file alone and never tried one after
// the other:
// - GraphQL (`proxy`): the service's three parallel lists zipped into rows,
//   a null rate as NaN; a negative block number is refused ("out of range
//   integral type conversion attempted") rather than wrapped to 2^64 + v.
// - SQL (`connection`): the pool's information first (a pool it does not
//   know is no series: absent, and no second statement), then the
//   analytical template, each row's square-root price converted as it
//   streams in (sqrt_price.hpp). A row that cannot be read, a NULL or
//   mistyped column included, ends the call with "FaillibleIteratorError: "
//   and the reader's text.
//
// The row (the clock's type) is stored field by field in declaration order:
// JSON objects by name, MessagePack arrays without names, read back from
// either shape. A rate that is not finite is written as JSON null and read
// back as NaN, so every cache file the writer makes reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_source.hpp"
#include "clock/data_types.hpp"
#include "core/big_uint.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/client.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_exchange_rate.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

using UniswapV3PoolExchangeRateRowData = clock::UniswapV3PoolExchangeRateRowData;
using ExchangeRateRows = clock::ExchangeRateRows;

// The analytical database's template (no PostgreSQL text). It takes the
// last swap at or before the start ("head") and the last swap of every block
// of the range ("tail"), merged and ordered by block number.
extern const std::string_view kExchangeRateStarrocksTemplate;

struct ExchangeRateDataSet {
  static constexpr std::string_view kCallName = "uniswap_v3_pool_exchange_rate";
  using Args = ContractInterval;
  using Row = UniswapV3PoolExchangeRateRowData;
  using Result = std::optional<ExchangeRateRows>;
  // The pool's information first (absent: no such pool), then the template.
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  // The variables as sent: every member, null when absent.
  using Query = graphql::uniswap_v3_pool_exchange_rate::Query;
  static Query::Variables graphql_variables(const Args& args) { return args.graphql_variables(); }
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
  // Every row's time within the years Python's datetime holds
  // (check_python_datetime), as get_spot_values gives them.
  static dva::Result<void, QueryError> read_answer(const Result& rows, const AnswerOrigin& origin);
};
using ExchangeRateArgs = ExchangeRateDataSet::Args;

// The template's variables: the arguments' own (ContractInterval).
TemplateContext exchange_rate_variables(const ExchangeRateArgs& args);

// One row of the template, its square-root price not yet converted.
struct SqrtPriceRow {
  UtcTime timestamp;
  std::uint64_t block_number = 0;
  BigUint sqrt_price_x96;
};
// Columns 0-2. Failures: the column's decode error, or "error occurred while
// decoding: " and the integer reader's text for column 2.
Result<SqrtPriceRow, QueryError> read_exchange_rate_row(const DatabaseRow& row);

// The service's lists zipped into rows (shortest list wins, null rates as
// NaN); a negative block number fails.
Result<ExchangeRateRows, QueryError> exchange_rate_rows_from_gql(
    graphql::uniswap_v3_pool_exchange_rate::GQlUniswapV3PoolExchangeRateTimeseries series);

Result<std::optional<ExchangeRateRows>, QueryError> query_pool_exchange_rate_sql(const ConnectionSet& set,
                                                                                 const ExchangeRateArgs& args);
// The road of the descriptor (route.hpp).
inline Result<std::optional<ExchangeRateRows>, QueryError> query_pool_exchange_rate(
    const ConnectionDescriptor& connection, const ExchangeRateArgs& args) {
  return fetch<ExchangeRateDataSet>(connection, args);
}

// The cached call every user of the data set runs.
inline Result<std::optional<ExchangeRateRows>, QueryError> cached_pool_exchange_rate(
    const DataProviderContext& context, const ExchangeRateArgs& args) {
  return cached<ExchangeRateDataSet>(context, args);
}

// A pool's series as two parallel lists, in the rows' order: the times and
// the rates. A failure of the cached call, or no series for the pool ("No
// data available for the given pool address"), is DataAccessError::Generic.
struct SpotSeries {
  std::vector<UtcTime> times;
  std::vector<double> values;
};
Result<SpotSeries, clock::DataAccessError> pool_spot_series(const DataProviderContext& context, const Asset& contract,
                                                            const clock::BlockNumberOrTimestamp& begin,
                                                            const std::optional<clock::BlockNumberOrTimestamp>& end,
                                                            std::optional<std::uint32_t> limit);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::clock::UniswapV3PoolExchangeRateRowData);
