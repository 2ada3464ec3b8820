/*
 * Describes the variables, the row and the root of the token pair pools query. The order of the
 * fields is the order of the lines in the document, so moving one changes the text that is sent.
 */
#include "vediduzo/graphql/queries/uniswap_v3_token_pair_pools.hpp"

namespace pair_pools_query = dva::vediduzo::graphql::uniswap_v3_token_pair_pools;
using dva::serial::Record;

const Record<pair_pools_query::Variables>& dva::serial::Codec<pair_pools_query::Variables>::describe() {
  // `token1` may be absent, which is how one token alone is asked for: the declarations are
  // "$token0: String!" and "$token1: String". Both arguments are still written, the second as
  // "token1: $token1" under the first, after 32 spaces.
  static const Record<pair_pools_query::Variables> r = Record<pair_pools_query::Variables>("Variables")
      .field("token0", &pair_pools_query::Variables::token0)
      .field("token1", &pair_pools_query::Variables::token1);
  return r;
}

const Record<pair_pools_query::GQlUniswapV3TokenPairPools>& dva::serial::Codec<pair_pools_query::GQlUniswapV3TokenPairPools>::describe() {
  // Index i across these columns is one pool. The symbols, the fee tier and the three USD amounts
  // have optional elements, so an unknown value is a null in its place. `feeTier` is a number here
  // but text in the pool information query.
  static const Record<pair_pools_query::GQlUniswapV3TokenPairPools> r = Record<pair_pools_query::GQlUniswapV3TokenPairPools>("GQlUniswapV3TokenPairPools")
      .field("poolAddress", &pair_pools_query::GQlUniswapV3TokenPairPools::poolAddress)
      .field("createdAt", &pair_pools_query::GQlUniswapV3TokenPairPools::createdAt)
      .field("token0Address", &pair_pools_query::GQlUniswapV3TokenPairPools::token0Address)
      .field("token0Symbol", &pair_pools_query::GQlUniswapV3TokenPairPools::token0Symbol)
      .field("token0Decimals", &pair_pools_query::GQlUniswapV3TokenPairPools::token0Decimals)
      .field("token1Address", &pair_pools_query::GQlUniswapV3TokenPairPools::token1Address)
      .field("token1Symbol", &pair_pools_query::GQlUniswapV3TokenPairPools::token1Symbol)
      .field("token1Decimals", &pair_pools_query::GQlUniswapV3TokenPairPools::token1Decimals)
      .field("feeTier", &pair_pools_query::GQlUniswapV3TokenPairPools::feeTier)
      .field("evaluatedAt", &pair_pools_query::GQlUniswapV3TokenPairPools::evaluatedAt)
      .field("totalValueLockedUsd", &pair_pools_query::GQlUniswapV3TokenPairPools::totalValueLockedUsd)
      .field("volumeUsd", &pair_pools_query::GQlUniswapV3TokenPairPools::volumeUsd)
      .field("feesUsd", &pair_pools_query::GQlUniswapV3TokenPairPools::feesUsd);
  return r;
}

const Record<pair_pools_query::Data>& dva::serial::Codec<pair_pools_query::Data>::describe() {
  // Names the root field; its record of columns gives the thirteen selected lines.
  static const Record<pair_pools_query::Data> r = Record<pair_pools_query::Data>("Data").field("uniswapV3TokenPairPools", &pair_pools_query::Data::uniswapV3TokenPairPools);
  return r;
}
