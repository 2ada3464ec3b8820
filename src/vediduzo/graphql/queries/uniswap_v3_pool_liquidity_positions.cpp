/*
 * Describes the variables, the row and the root of the liquidity positions query. The variables
 * become the declarations and arguments, and the row, found through the root, becomes the
 * selection.
 */
#include "vediduzo/graphql/queries/uniswap_v3_pool_liquidity_positions.hpp"

namespace positions_query = dva::vediduzo::graphql::uniswap_v3_pool_liquidity_positions;
using dva::serial::Record;

const Record<positions_query::Variables>& dva::serial::Codec<positions_query::Variables>::describe() {
  // Both members are plain strings, so both are required: "$contract: String!" and "$at: String!".
  // The slot0 query differs here, as its `at` may be absent.
  static const Record<positions_query::Variables> r = Record<positions_query::Variables>("Variables")
      .field("contract", &positions_query::Variables::contract)
      .field("at", &positions_query::Variables::at);
  return r;
}

const Record<positions_query::GQlUniswapV3PoolLiquidityPositions>& dva::serial::Codec<positions_query::GQlUniswapV3PoolLiquidityPositions>::describe() {
  // The columns share one index: element i of each belongs to the same position. `tokenId` has
  // optional elements, so a position without one holds a null in its place rather than shortening
  // the list.
  static const Record<positions_query::GQlUniswapV3PoolLiquidityPositions> r = Record<positions_query::GQlUniswapV3PoolLiquidityPositions>("GQlUniswapV3PoolLiquidityPositions")
      .field("tokenId", &positions_query::GQlUniswapV3PoolLiquidityPositions::tokenId)
      .field("owner", &positions_query::GQlUniswapV3PoolLiquidityPositions::owner)
      .field("tickLower", &positions_query::GQlUniswapV3PoolLiquidityPositions::tickLower)
      .field("tickUpper", &positions_query::GQlUniswapV3PoolLiquidityPositions::tickUpper)
      .field("lpAmount", &positions_query::GQlUniswapV3PoolLiquidityPositions::lpAmount)
      .field("initialTimestamp", &positions_query::GQlUniswapV3PoolLiquidityPositions::initialTimestamp)
      .field("latestTimestamp", &positions_query::GQlUniswapV3PoolLiquidityPositions::latestTimestamp)
      .field("nbEvent", &positions_query::GQlUniswapV3PoolLiquidityPositions::nbEvent);
  return r;
}

const Record<positions_query::Data>& dva::serial::Codec<positions_query::Data>::describe() {
  // The root is a plain record of lists, not an optional one, so its record is selected from
  // directly.
  static const Record<positions_query::Data> r = Record<positions_query::Data>("Data").field("uniswapV3PoolLiquidityPositions", &positions_query::Data::uniswapV3PoolLiquidityPositions);
  return r;
}
