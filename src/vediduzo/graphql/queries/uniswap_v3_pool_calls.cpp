/*
 * Describes the row and the root of the pool calls query. Its variables are the shared contract
 * interval, whose description lives with that record, so none is given here.
 */
#include "vediduzo/graphql/queries/uniswap_v3_pool_calls.hpp"

namespace pool_calls_query = dva::vediduzo::graphql::uniswap_v3_pool_calls;
using dva::serial::Record;

const Record<pool_calls_query::GQlUniswapV3PoolCallsTimeseries>& dva::serial::Codec<pool_calls_query::GQlUniswapV3PoolCallsTimeseries>::describe() {
  // Each field is a whole column, and index i across the columns makes one call. `data` is
  // selected by its name alone, with no nested selection, though its elements are maps.
  static const Record<pool_calls_query::GQlUniswapV3PoolCallsTimeseries> r = Record<pool_calls_query::GQlUniswapV3PoolCallsTimeseries>("GQlUniswapV3PoolCallsTimeseries")
      .field("timestamp", &pool_calls_query::GQlUniswapV3PoolCallsTimeseries::timestamp)
      .field("blockNumber", &pool_calls_query::GQlUniswapV3PoolCallsTimeseries::blockNumber)
      .field("traceIndex", &pool_calls_query::GQlUniswapV3PoolCallsTimeseries::traceIndex)
      .field("callName", &pool_calls_query::GQlUniswapV3PoolCallsTimeseries::callName)
      .field("from", &pool_calls_query::GQlUniswapV3PoolCallsTimeseries::from)
      .field("data", &pool_calls_query::GQlUniswapV3PoolCallsTimeseries::data);
  return r;
}

const Record<pool_calls_query::Data>& dva::serial::Codec<pool_calls_query::Data>::describe() {
  // Must stay the one field, since the document maker stops on any other count.
  static const Record<pool_calls_query::Data> r = Record<pool_calls_query::Data>("Data").field("uniswapV3PoolCalls", &pool_calls_query::Data::uniswapV3PoolCalls);
  return r;
}
