// The pool-information data set: one Uniswap V3 pool's static information by
// its contract address, from the analytical database, under the cached call
// "uniswap_v3_pool_info" so that Python and the engine share one cache file
// per address. No pool at the address is a value (no row), cached as well.
//
// The row is stored field by field in declaration order (the order is part of
// the cache files): JSON objects by name, MessagePack arrays without names,
// read back from either shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"
#include "core/big_decimal.hpp"
#include "core/codecs.hpp"
#include "core/address.hpp"
#include "serial/record.hpp"
#include "uniswap_v3/pool_data_source.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_info.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

// The row: the engine's own record (uniswap_v3/pool_data_source.hpp), whose
// stored form is described here.
using UniswapV3PoolInfo = uv3::UniswapV3PoolInfo;

// The analytical database's template (no PostgreSQL text): the fee tier comes
// back already divided by 10000, tokens missing from the token table with no
// symbol and 18 decimals.
extern const std::string_view kPoolInfoStarrocksTemplate;

// Columns 0-9 of a result row; decimals outside 0-255, a creation block below
// zero, NULLs and mistyped columns fail with the column's decode error.
Result<UniswapV3PoolInfo, QueryError> read_pool_info_row(const DatabaseRow& row);

const SqlDataset<UniswapV3PoolInfo>& pool_info_sql_dataset();

// The uncached query on the SQL road: the first row, or none.
Result<std::optional<UniswapV3PoolInfo>, QueryError> query_pool_info(const ConnectionSet& set, const Address& contract);
Result<std::optional<UniswapV3PoolInfo>, QueryError> query_pool_info(const DirectConnectionDescriptor& d,
                                                                     const Address& contract);

// The GraphQL half. The service's row becomes the library's in this order:
// token0 and token1 through parse_address_text, createdAtBlock through
// ensure_non_negative, feeTier as decimal text taken as written (no scaling:
// "0.3" is 0.3); the first failure ends the conversion.
Result<UniswapV3PoolInfo, QueryError> pool_info_from_gql(graphql::uniswap_v3_pool_info::GQlUniswapV3PoolInfo row);

// The cache half: "uniswap_v3_pool_info(contract = Asset { address: 0x… })".
struct PoolInfoDataSet {
  static constexpr std::string_view kCallName = "uniswap_v3_pool_info";
  struct Args {
    Asset contract;
    std::string text() const;
  };
  using Row = UniswapV3PoolInfo;
  using Result = std::optional<UniswapV3PoolInfo>;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  // {"contract":"0x<40 lower-case digits>"}; a null or absent
  // `uniswapV3PoolInfo` is no pool.
  using Query = graphql::uniswap_v3_pool_info::Query;
  static Query::Variables graphql_variables(const Args& args);
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
  // `created_at_timestamp` within the years Python's datetime holds
  // (check_python_datetime), as the row's class gives it.
  static dva::Result<void, QueryError> read_answer(const Result& row, const AnswerOrigin& origin);
};

// The cached call that Python and the engine both make, so that either side
// reads the cache file the other wrote.
Result<std::optional<UniswapV3PoolInfo>, QueryError> cached_pool_info(const DataProviderContext& context,
                                                                      const Address& contract);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::uv3::UniswapV3PoolInfo);
