/*
 * Describes the variables, the row and the root of the pool information query. The document is
 * made from these descriptions alone, so a member left out here is neither sent as a variable nor
 * selected.
 */
#include "vediduzo/graphql/queries/uniswap_v3_pool_info.hpp"

namespace pool_info_query = dva::vediduzo::graphql::uniswap_v3_pool_info;
using dva::serial::Record;

const Record<pool_info_query::Variables>& dva::serial::Codec<pool_info_query::Variables>::describe() {
  // The one variable gives "$contract: String!" and the argument "contractAddress: $contract", as
  // the document maker renames this member.
  static const Record<pool_info_query::Variables> r = Record<pool_info_query::Variables>("Variables")
      .field("contract", &pool_info_query::Variables::contract);
  return r;
}

const Record<pool_info_query::GQlUniswapV3PoolInfo>& dva::serial::Codec<pool_info_query::GQlUniswapV3PoolInfo>::describe() {
  // The symbols are optional and the decimals are not, yet both are selected alike: optionality
  // changes the type of a variable, not a line of the selection.
  static const Record<pool_info_query::GQlUniswapV3PoolInfo> r = Record<pool_info_query::GQlUniswapV3PoolInfo>("GQlUniswapV3PoolInfo")
      .field("token0", &pool_info_query::GQlUniswapV3PoolInfo::token0)
      .field("token1", &pool_info_query::GQlUniswapV3PoolInfo::token1)
      .field("token0Symbol", &pool_info_query::GQlUniswapV3PoolInfo::token0Symbol)
      .field("token1Symbol", &pool_info_query::GQlUniswapV3PoolInfo::token1Symbol)
      .field("token0Decimals", &pool_info_query::GQlUniswapV3PoolInfo::token0Decimals)
      .field("token1Decimals", &pool_info_query::GQlUniswapV3PoolInfo::token1Decimals)
      .field("createdAtTimestamp", &pool_info_query::GQlUniswapV3PoolInfo::createdAtTimestamp)
      .field("createdAtBlock", &pool_info_query::GQlUniswapV3PoolInfo::createdAtBlock)
      .field("feeTier", &pool_info_query::GQlUniswapV3PoolInfo::feeTier)
      .field("tickSpacing", &pool_info_query::GQlUniswapV3PoolInfo::tickSpacing);
  return r;
}

const Record<pool_info_query::Data>& dva::serial::Codec<pool_info_query::Data>::describe() {
  // The root is optional, unlike those of the list queries, so a reply without a pool can be told
  // from one with empty values.
  static const Record<pool_info_query::Data> r = Record<pool_info_query::Data>("Data").field("uniswapV3PoolInfo", &pool_info_query::Data::uniswapV3PoolInfo);
  return r;
}
