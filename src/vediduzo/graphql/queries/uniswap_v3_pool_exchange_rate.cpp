#include "vediduzo/graphql/queries/uniswap_v3_pool_exchange_rate.hpp"

namespace q = dva::vediduzo::graphql::uniswap_v3_pool_exchange_rate;
using dva::serial::Record;

const Record<q::GQlUniswapV3PoolExchangeRateTimeseries>& dva::serial::Codec<q::GQlUniswapV3PoolExchangeRateTimeseries>::describe() {
  static const Record<q::GQlUniswapV3PoolExchangeRateTimeseries> r = Record<q::GQlUniswapV3PoolExchangeRateTimeseries>("GQlUniswapV3PoolExchangeRateTimeseries")
      .field("timestamp", &q::GQlUniswapV3PoolExchangeRateTimeseries::timestamp)
      .field("blockNumber", &q::GQlUniswapV3PoolExchangeRateTimeseries::blockNumber)
      .field("exchangeRate", &q::GQlUniswapV3PoolExchangeRateTimeseries::exchangeRate);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("uniswapV3PoolExchangeRate", &q::Data::uniswapV3PoolExchangeRate);
  return r;
}
