/*
 * Describes the variables, the row and the root of the slot0 query, from which its document is
 * made on the first call and then kept.
 */
#include "vediduzo/graphql/queries/uniswap_v3_pool_slot0_data.hpp"

namespace slot0_query = dva::vediduzo::graphql::uniswap_v3_pool_slot0_data;
using dva::serial::Record;

const Record<slot0_query::Variables>& dva::serial::Codec<slot0_query::Variables>::describe() {
  // `at` is optional, so it is declared "$at: String" without "!", while the contract is
  // "$contract: String!".
  static const Record<slot0_query::Variables> r = Record<slot0_query::Variables>("Variables")
      .field("contract", &slot0_query::Variables::contract)
      .field("at", &slot0_query::Variables::at);
  return r;
}

const Record<slot0_query::GQlUniswapV3PoolSlot0Data>& dva::serial::Codec<slot0_query::GQlUniswapV3PoolSlot0Data>::describe() {
  // `sqrtPriceRatioX96` is held as text, while the tick and block number are integers; the
  // selection names them all the same way.
  static const Record<slot0_query::GQlUniswapV3PoolSlot0Data> r = Record<slot0_query::GQlUniswapV3PoolSlot0Data>("GQlUniswapV3PoolSlot0Data")
      .field("timestamp", &slot0_query::GQlUniswapV3PoolSlot0Data::timestamp)
      .field("blockNumber", &slot0_query::GQlUniswapV3PoolSlot0Data::blockNumber)
      .field("tick", &slot0_query::GQlUniswapV3PoolSlot0Data::tick)
      .field("sqrtPriceRatioX96", &slot0_query::GQlUniswapV3PoolSlot0Data::sqrtPriceRatioX96);
  return r;
}

const Record<slot0_query::Data>& dva::serial::Codec<slot0_query::Data>::describe() {
  // An optional root: the row's record is found beneath it.
  static const Record<slot0_query::Data> r = Record<slot0_query::Data>("Data").field("uniswapV3PoolSlot0Data", &slot0_query::Data::uniswapV3PoolSlot0Data);
  return r;
}
