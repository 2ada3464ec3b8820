#include "vediduzo/graphql/queries/uniswap_v3_token_pair_pools.hpp"

namespace q = dva::vediduzo::graphql::uniswap_v3_token_pair_pools;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("token0", &q::Variables::token0)
      .field("token1", &q::Variables::token1);
  return r;
}

const Record<q::GQlUniswapV3TokenPairPools>& dva::serial::Codec<q::GQlUniswapV3TokenPairPools>::describe() {
  static const Record<q::GQlUniswapV3TokenPairPools> r = Record<q::GQlUniswapV3TokenPairPools>("GQlUniswapV3TokenPairPools")
      .field("poolAddress", &q::GQlUniswapV3TokenPairPools::poolAddress)
      .field("createdAt", &q::GQlUniswapV3TokenPairPools::createdAt)
      .field("token0Address", &q::GQlUniswapV3TokenPairPools::token0Address)
      .field("token0Symbol", &q::GQlUniswapV3TokenPairPools::token0Symbol)
      .field("token0Decimals", &q::GQlUniswapV3TokenPairPools::token0Decimals)
      .field("token1Address", &q::GQlUniswapV3TokenPairPools::token1Address)
      .field("token1Symbol", &q::GQlUniswapV3TokenPairPools::token1Symbol)
      .field("token1Decimals", &q::GQlUniswapV3TokenPairPools::token1Decimals)
      .field("feeTier", &q::GQlUniswapV3TokenPairPools::feeTier)
      .field("evaluatedAt", &q::GQlUniswapV3TokenPairPools::evaluatedAt)
      .field("totalValueLockedUsd", &q::GQlUniswapV3TokenPairPools::totalValueLockedUsd)
      .field("volumeUsd", &q::GQlUniswapV3TokenPairPools::volumeUsd)
      .field("feesUsd", &q::GQlUniswapV3TokenPairPools::feesUsd);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("uniswapV3TokenPairPools", &q::Data::uniswapV3TokenPairPools);
  return r;
}
