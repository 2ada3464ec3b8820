#include "vediduzo/graphql/queries/compound_v2_market_calls.hpp"

namespace q = dva::vediduzo::graphql::compound_v2_market_calls;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("markets", &q::Variables::markets)
      .field("begin", &q::Variables::begin)
      .field("end", &q::Variables::end)
      .field("limit", &q::Variables::limit)
      .field("offset", &q::Variables::offset);
  return r;
}

const Record<q::GQlCompoundV2MarketCallsTimeseries>& dva::serial::Codec<q::GQlCompoundV2MarketCallsTimeseries>::describe() {
  static const Record<q::GQlCompoundV2MarketCallsTimeseries> r = Record<q::GQlCompoundV2MarketCallsTimeseries>("GQlCompoundV2MarketCallsTimeseries")
      .field("callName", &q::GQlCompoundV2MarketCallsTimeseries::callName)
      .field("timestamp", &q::GQlCompoundV2MarketCallsTimeseries::timestamp)
      .field("blockNumber", &q::GQlCompoundV2MarketCallsTimeseries::blockNumber)
      .field("traceIndex", &q::GQlCompoundV2MarketCallsTimeseries::traceIndex)
      .field("from", &q::GQlCompoundV2MarketCallsTimeseries::from)
      .field("marketAddress", &q::GQlCompoundV2MarketCallsTimeseries::marketAddress)
      .field("data", &q::GQlCompoundV2MarketCallsTimeseries::data)
      .field("value", &q::GQlCompoundV2MarketCallsTimeseries::value);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("compoundV2MarketCalls", &q::Data::compoundV2MarketCalls);
  return r;
}
