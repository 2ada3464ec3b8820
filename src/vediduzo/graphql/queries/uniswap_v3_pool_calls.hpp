// The `uniswapV3PoolCalls` query of the data service: the calls made on a pool. Its variables,
// its root `Data` and row `GQlUniswapV3PoolCallsTimeseries` (parallel lists, one element a row),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/queries/contract_interval.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::uniswap_v3_pool_calls {

using Variables = ContractIntervalVariables;

struct GQlUniswapV3PoolCallsTimeseries {
  std::vector<UtcTime> timestamp;
  std::vector<std::int64_t> blockNumber;
  std::vector<std::uint32_t> traceIndex;
  std::vector<std::string> callName;
  std::vector<std::string> from;
  std::vector<JsonMap> data;
};

struct Data {
  GQlUniswapV3PoolCallsTimeseries uniswapV3PoolCalls;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::uniswap_v3_pool_calls

DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_calls::GQlUniswapV3PoolCallsTimeseries);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_calls::Data);
