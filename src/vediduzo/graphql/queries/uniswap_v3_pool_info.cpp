#include "vediduzo/graphql/queries/uniswap_v3_pool_info.hpp"

namespace q = dva::vediduzo::graphql::uniswap_v3_pool_info;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("contract", &q::Variables::contract);
  return r;
}

const Record<q::GQlUniswapV3PoolInfo>& dva::serial::Codec<q::GQlUniswapV3PoolInfo>::describe() {
  static const Record<q::GQlUniswapV3PoolInfo> r = Record<q::GQlUniswapV3PoolInfo>("GQlUniswapV3PoolInfo")
      .field("token0", &q::GQlUniswapV3PoolInfo::token0)
      .field("token1", &q::GQlUniswapV3PoolInfo::token1)
      .field("token0Symbol", &q::GQlUniswapV3PoolInfo::token0Symbol)
      .field("token1Symbol", &q::GQlUniswapV3PoolInfo::token1Symbol)
      .field("token0Decimals", &q::GQlUniswapV3PoolInfo::token0Decimals)
      .field("token1Decimals", &q::GQlUniswapV3PoolInfo::token1Decimals)
      .field("createdAtTimestamp", &q::GQlUniswapV3PoolInfo::createdAtTimestamp)
      .field("createdAtBlock", &q::GQlUniswapV3PoolInfo::createdAtBlock)
      .field("feeTier", &q::GQlUniswapV3PoolInfo::feeTier)
      .field("tickSpacing", &q::GQlUniswapV3PoolInfo::tickSpacing);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("uniswapV3PoolInfo", &q::Data::uniswapV3PoolInfo);
  return r;
}
