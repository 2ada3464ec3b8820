// The `uniswapV3PoolExchangeRate` query of the data service: a pool's exchange rate over time. Its variables,
// its root `Data` and row `GQlUniswapV3PoolExchangeRateTimeseries` (parallel lists, one element a row),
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

namespace dva::vediduzo::graphql::uniswap_v3_pool_exchange_rate {

using Variables = ContractIntervalVariables;

struct GQlUniswapV3PoolExchangeRateTimeseries {
  std::vector<UtcTime> timestamp;
  std::vector<std::int64_t> blockNumber;
  std::vector<std::optional<double>> exchangeRate;
};

struct Data {
  GQlUniswapV3PoolExchangeRateTimeseries uniswapV3PoolExchangeRate;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::uniswap_v3_pool_exchange_rate

DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_exchange_rate::GQlUniswapV3PoolExchangeRateTimeseries);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_exchange_rate::Data);
