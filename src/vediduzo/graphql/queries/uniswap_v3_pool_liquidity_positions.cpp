#include "vediduzo/graphql/queries/uniswap_v3_pool_liquidity_positions.hpp"

namespace q = dva::vediduzo::graphql::uniswap_v3_pool_liquidity_positions;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("contract", &q::Variables::contract)
      .field("at", &q::Variables::at);
  return r;
}

const Record<q::GQlUniswapV3PoolLiquidityPositions>& dva::serial::Codec<q::GQlUniswapV3PoolLiquidityPositions>::describe() {
  static const Record<q::GQlUniswapV3PoolLiquidityPositions> r = Record<q::GQlUniswapV3PoolLiquidityPositions>("GQlUniswapV3PoolLiquidityPositions")
      .field("tokenId", &q::GQlUniswapV3PoolLiquidityPositions::tokenId)
      .field("owner", &q::GQlUniswapV3PoolLiquidityPositions::owner)
      .field("tickLower", &q::GQlUniswapV3PoolLiquidityPositions::tickLower)
      .field("tickUpper", &q::GQlUniswapV3PoolLiquidityPositions::tickUpper)
      .field("lpAmount", &q::GQlUniswapV3PoolLiquidityPositions::lpAmount)
      .field("initialTimestamp", &q::GQlUniswapV3PoolLiquidityPositions::initialTimestamp)
      .field("latestTimestamp", &q::GQlUniswapV3PoolLiquidityPositions::latestTimestamp)
      .field("nbEvent", &q::GQlUniswapV3PoolLiquidityPositions::nbEvent);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("uniswapV3PoolLiquidityPositions", &q::Data::uniswapV3PoolLiquidityPositions);
  return r;
}
