// The liquidity-position data set: the positions of a pool open at a point
// in time, under the cached call "uniswap_v3_pool_liquidity_positions":
// those held through the position manager (one per token, with its id) and
// those minted on the pool directly (no id). An empty list is a result.
//
// Two roads, chosen by the connection file alone:
// - GraphQL (`proxy`): the service's eight parallel lists zipped into rows;
//   owners read as address texts (parse_hex_address's messages), amounts as
//   decimal texts ("Failed to parse empty string"); a negative token id is
//   refused ("out of range integral type conversion attempted") rather than
//   wrapped to 2^64 + v.
// - SQL (`connection`): the analytical template, whose net liquidity
//   becomes `lp_amount` with the scale (token0 decimals + token1 decimals)
//   div 2, its fraction dropped toward zero. A row that cannot be read, a
//   NULL or mistyped column included, ends the call with
//   "FaillibleIteratorError: " and the reader's text.
//   The template takes a token's owner from its latest Transfer (by block
//   time, then event index), the recorded owner when it has none, and keeps
//   direct positions by the same decimal(38) sum it lists, so that a
//   position of 10^20 or more is neither clamped nor dropped.
//
// The row is stored field by field in declaration order; the owner as raw
// bytes in MessagePack, the amount as its decimal text ("1.000E-15",
// "5e+16").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "clock/errors.hpp"
#include "core/big_decimal.hpp"
#include "core/address.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/client.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_liquidity_positions.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

struct UniswapV3PoolTokenidsRowData {
  std::optional<std::uint64_t> token_id;
  Address owner;
  std::int32_t tick_lower = 0;
  std::int32_t tick_upper = 0;
  LpAmount lp_amount;
  UtcTime initial_timestamp;
  UtcTime latest_timestamp;
  std::int32_t nb_event = 0;
  friend bool operator==(const UniswapV3PoolTokenidsRowData&, const UniswapV3PoolTokenidsRowData&) = default;
};
using LiquidityPositionRows = std::vector<UniswapV3PoolTokenidsRowData>;

// The analytical database's template (no PostgreSQL text).
extern const std::string_view kLiquidityPositionsStarrocksTemplate;

struct LiquidityPositionsDataSet {
  static constexpr std::string_view kCallName = "uniswap_v3_pool_liquidity_positions";
  struct Args {
    Asset contract;
    clock::BlockNumberOrTimestamp at = clock::BlockNumberOrTimestamp::block(0);
    // "contract = Asset { ... }, at = Timestamp(2024-03-01T12:00:00Z)"
    std::string text() const;
  };
  using Row = UniswapV3PoolTokenidsRowData;
  using Result = LiquidityPositionRows;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = graphql::uniswap_v3_pool_liquidity_positions::Query;
  static Query::Variables graphql_variables(const Args& args);
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};
using LiquidityPositionsArgs = LiquidityPositionsDataSet::Args;

// contract_address, then timestamp or block_number after the point's kind.
TemplateContext liquidity_positions_variables(const LiquidityPositionsArgs& args);

// Columns 0-8: scaling, token_id, owner bytes, ticks, liquidity, first and
// latest time, event count.
Result<UniswapV3PoolTokenidsRowData, QueryError> read_liquidity_position_row(const DatabaseRow& row);

Result<LiquidityPositionRows, QueryError> liquidity_position_rows_from_gql(
    graphql::uniswap_v3_pool_liquidity_positions::GQlUniswapV3PoolLiquidityPositions columns);

Result<LiquidityPositionRows, QueryError> query_pool_liquidity_positions_sql(const ConnectionSet& set,
                                                                            const LiquidityPositionsArgs& args);
// The road of the descriptor (route.hpp).
inline Result<LiquidityPositionRows, QueryError> query_pool_liquidity_positions(const ConnectionDescriptor& connection,
                                                                               const LiquidityPositionsArgs& args) {
  return fetch<LiquidityPositionsDataSet>(connection, args);
}

inline Result<LiquidityPositionRows, QueryError> cached_pool_liquidity_positions(const DataProviderContext& context,
                                                                                const LiquidityPositionsArgs& args) {
  return cached<LiquidityPositionsDataSet>(context, args);
}
// The engine's form: a failure as DataAccessError::Generic.
Result<LiquidityPositionRows, clock::DataAccessError> fetch_pool_liquidity_positions(
    const DataProviderContext& context, const LiquidityPositionsArgs& args);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::UniswapV3PoolTokenidsRowData);
