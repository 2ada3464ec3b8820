// The `uniswapV3TokenPairPools` query of the data service: the Uniswap V3 pools of a token pair or of one token. Its variables,
// its root `Data` and row `GQlUniswapV3TokenPairPools` (parallel lists, one element a row),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::uniswap_v3_token_pair_pools {

struct Variables {
  std::string token0;
  std::optional<std::string> token1;
};

struct GQlUniswapV3TokenPairPools {
  std::vector<std::string> poolAddress;
  std::vector<UtcTime> createdAt;
  std::vector<std::string> token0Address;
  std::vector<std::optional<std::string>> token0Symbol;
  std::vector<std::uint8_t> token0Decimals;
  std::vector<std::string> token1Address;
  std::vector<std::optional<std::string>> token1Symbol;
  std::vector<std::uint8_t> token1Decimals;
  std::vector<std::optional<double>> feeTier;
  std::vector<UtcTime> evaluatedAt;
  std::vector<std::optional<double>> totalValueLockedUsd;
  std::vector<std::optional<double>> volumeUsd;
  std::vector<std::optional<double>> feesUsd;
};

struct Data {
  GQlUniswapV3TokenPairPools uniswapV3TokenPairPools;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::uniswap_v3_token_pair_pools

DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_token_pair_pools::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_token_pair_pools::GQlUniswapV3TokenPairPools);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::uniswap_v3_token_pair_pools::Data);
