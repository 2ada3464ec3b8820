#include "vediduzo/graphql/queries/uniswap_v3_pool_calls.hpp"

namespace q = dva::vediduzo::graphql::uniswap_v3_pool_calls;
using dva::serial::Record;

const Record<q::GQlUniswapV3PoolCallsTimeseries>& dva::serial::Codec<q::GQlUniswapV3PoolCallsTimeseries>::describe() {
  static const Record<q::GQlUniswapV3PoolCallsTimeseries> r = Record<q::GQlUniswapV3PoolCallsTimeseries>("GQlUniswapV3PoolCallsTimeseries")
      .field("timestamp", &q::GQlUniswapV3PoolCallsTimeseries::timestamp)
      .field("blockNumber", &q::GQlUniswapV3PoolCallsTimeseries::blockNumber)
      .field("traceIndex", &q::GQlUniswapV3PoolCallsTimeseries::traceIndex)
      .field("callName", &q::GQlUniswapV3PoolCallsTimeseries::callName)
      .field("from", &q::GQlUniswapV3PoolCallsTimeseries::from)
      .field("data", &q::GQlUniswapV3PoolCallsTimeseries::data);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("uniswapV3PoolCalls", &q::Data::uniswapV3PoolCalls);
  return r;
}
