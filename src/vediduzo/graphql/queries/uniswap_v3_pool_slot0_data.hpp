// The `uniswapV3PoolSlot0Data` query of the data service: a pool's slot0 state at a point in time. Its variables,
// its root `Data` and row `GQlUniswapV3PoolSlot0Data` (one record; a null or absent root is no answer),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::uniswap_v3_pool_slot0_data {

struct Variables {
  std::string contract;
  std::optional<std::string> at;
};

struct GQlUniswapV3PoolSlot0Data {
  UtcTime timestamp;
  std::int64_t blockNumber{};
  std::int32_t tick{};
  std::string sqrtPriceRatioX96;
};

struct Data {
  std::optional<GQlUniswapV3PoolSlot0Data> uniswapV3PoolSlot0Data;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::uniswap_v3_pool_slot0_data

DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_slot0_data::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_slot0_data::GQlUniswapV3PoolSlot0Data);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_slot0_data::Data);
