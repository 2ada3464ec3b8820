#include "vediduzo/graphql/queries/uniswap_v3_pool_slot0_data.hpp"

namespace q = dva::vediduzo::graphql::uniswap_v3_pool_slot0_data;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("contract", &q::Variables::contract)
      .field("at", &q::Variables::at);
  return r;
}

const Record<q::GQlUniswapV3PoolSlot0Data>& dva::serial::Codec<q::GQlUniswapV3PoolSlot0Data>::describe() {
  static const Record<q::GQlUniswapV3PoolSlot0Data> r = Record<q::GQlUniswapV3PoolSlot0Data>("GQlUniswapV3PoolSlot0Data")
      .field("timestamp", &q::GQlUniswapV3PoolSlot0Data::timestamp)
      .field("blockNumber", &q::GQlUniswapV3PoolSlot0Data::blockNumber)
      .field("tick", &q::GQlUniswapV3PoolSlot0Data::tick)
      .field("sqrtPriceRatioX96", &q::GQlUniswapV3PoolSlot0Data::sqrtPriceRatioX96);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("uniswapV3PoolSlot0Data", &q::Data::uniswapV3PoolSlot0Data);
  return r;
}
