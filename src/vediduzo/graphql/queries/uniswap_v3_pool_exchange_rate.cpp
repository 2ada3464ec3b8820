/*
 * Describes the row and the root of the exchange rate query, which takes the shared contract
 * interval as its variables and so describes none of its own.
 */
#include "vediduzo/graphql/queries/uniswap_v3_pool_exchange_rate.hpp"

namespace exchange_rate_query = dva::vediduzo::graphql::uniswap_v3_pool_exchange_rate;
using dva::serial::Record;

const Record<exchange_rate_query::GQlUniswapV3PoolExchangeRateTimeseries>& dva::serial::Codec<exchange_rate_query::GQlUniswapV3PoolExchangeRateTimeseries>::describe() {
  // An element of `exchangeRate` may be null while its timestamp and block number are present, so
  // a missing rate keeps its place and the columns stay aligned.
  static const Record<exchange_rate_query::GQlUniswapV3PoolExchangeRateTimeseries> r = Record<exchange_rate_query::GQlUniswapV3PoolExchangeRateTimeseries>("GQlUniswapV3PoolExchangeRateTimeseries")
      .field("timestamp", &exchange_rate_query::GQlUniswapV3PoolExchangeRateTimeseries::timestamp)
      .field("blockNumber", &exchange_rate_query::GQlUniswapV3PoolExchangeRateTimeseries::blockNumber)
      .field("exchangeRate", &exchange_rate_query::GQlUniswapV3PoolExchangeRateTimeseries::exchangeRate);
  return r;
}

const Record<exchange_rate_query::Data>& dva::serial::Codec<exchange_rate_query::Data>::describe() {
  // The field's text is written as the root of the query, just before its arguments.
  static const Record<exchange_rate_query::Data> r = Record<exchange_rate_query::Data>("Data").field("uniswapV3PoolExchangeRate", &exchange_rate_query::Data::uniswapV3PoolExchangeRate);
  return r;
}
