// The `uniswapV3PoolLiquidityPositions` query of the data service: a pool's liquidity positions at a point in time. Its variables,
// its root `Data` and row `GQlUniswapV3PoolLiquidityPositions` (parallel lists, one element a row),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::uniswap_v3_pool_liquidity_positions {

struct Variables {
  std::string contract;
  std::string at;
};

struct GQlUniswapV3PoolLiquidityPositions {
  std::vector<std::optional<std::int64_t>> tokenId;
  std::vector<std::string> owner;
  std::vector<std::int32_t> tickLower;
  std::vector<std::int32_t> tickUpper;
  std::vector<std::string> lpAmount;
  std::vector<UtcTime> initialTimestamp;
  std::vector<UtcTime> latestTimestamp;
  std::vector<std::int32_t> nbEvent;
};

struct Data {
  GQlUniswapV3PoolLiquidityPositions uniswapV3PoolLiquidityPositions;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::uniswap_v3_pool_liquidity_positions

DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_liquidity_positions::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_liquidity_positions::GQlUniswapV3PoolLiquidityPositions);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_liquidity_positions::Data);
