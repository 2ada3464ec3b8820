// The `uniswapV3PoolInfo` query of the data service: one Uniswap V3 pool's static information. Its variables,
// its root `Data` and row `GQlUniswapV3PoolInfo` (one record; a null or absent root is no answer),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::uniswap_v3_pool_info {

struct Variables {
  std::string contract;
};

struct GQlUniswapV3PoolInfo {
  std::string token0;
  std::string token1;
  std::optional<std::string> token0Symbol;
  std::optional<std::string> token1Symbol;
  std::uint8_t token0Decimals{};
  std::uint8_t token1Decimals{};
  UtcTime createdAtTimestamp;
  std::int64_t createdAtBlock{};
  std::string feeTier;
  std::int64_t tickSpacing{};
};

struct Data {
  std::optional<GQlUniswapV3PoolInfo> uniswapV3PoolInfo;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::uniswap_v3_pool_info

DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_info::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_info::GQlUniswapV3PoolInfo);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_pool_info::Data);
