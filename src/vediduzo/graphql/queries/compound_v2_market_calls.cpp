/*
 * Describes the records of the `compoundV2MarketCalls` query: a list of markets and a time range
 * going out, and calls coming back as parallel columns. One call is the elements at one index
 * across the columns, so code that filters or sorts must treat them together.
 */
#include "vediduzo/graphql/queries/compound_v2_market_calls.hpp"

namespace market_calls_query = dva::vediduzo::graphql::compound_v2_market_calls;
using dva::serial::Record;

const Record<market_calls_query::Variables>& dva::serial::Codec<market_calls_query::Variables>::describe() {
  // Markets and begin are required; end, limit and offset may be left unset. Limit and offset let
  // a large answer be fetched in pages, which keeps it under the client's body limit.
  static const Record<market_calls_query::Variables> r = Record<market_calls_query::Variables>("Variables")
      .field("markets", &market_calls_query::Variables::markets)
      .field("begin", &market_calls_query::Variables::begin)
      .field("end", &market_calls_query::Variables::end)
      .field("limit", &market_calls_query::Variables::limit)
      .field("offset", &market_calls_query::Variables::offset);
  return r;
}

const Record<market_calls_query::GQlCompoundV2MarketCallsTimeseries>& dva::serial::Codec<market_calls_query::GQlCompoundV2MarketCallsTimeseries>::describe() {
  // `data` holds a free JSON object per call, since its members are not fixed by this record, and
  // it is the costliest column to keep in memory. `value` may be null for a call.
  static const Record<market_calls_query::GQlCompoundV2MarketCallsTimeseries> r = Record<market_calls_query::GQlCompoundV2MarketCallsTimeseries>("GQlCompoundV2MarketCallsTimeseries")
      .field("callName", &market_calls_query::GQlCompoundV2MarketCallsTimeseries::callName)
      .field("timestamp", &market_calls_query::GQlCompoundV2MarketCallsTimeseries::timestamp)
      .field("blockNumber", &market_calls_query::GQlCompoundV2MarketCallsTimeseries::blockNumber)
      .field("traceIndex", &market_calls_query::GQlCompoundV2MarketCallsTimeseries::traceIndex)
      .field("from", &market_calls_query::GQlCompoundV2MarketCallsTimeseries::from)
      .field("marketAddress", &market_calls_query::GQlCompoundV2MarketCallsTimeseries::marketAddress)
      .field("data", &market_calls_query::GQlCompoundV2MarketCallsTimeseries::data)
      .field("value", &market_calls_query::GQlCompoundV2MarketCallsTimeseries::value);
  return r;
}

const Record<market_calls_query::Data>& dva::serial::Codec<market_calls_query::Data>::describe() {
  static const Record<market_calls_query::Data> r = Record<market_calls_query::Data>("Data").field("compoundV2MarketCalls", &market_calls_query::Data::compoundV2MarketCalls);
  return r;
}
