#include "vediduzo/graphql/queries/compound_v2_market_borrow_index.hpp"

namespace q = dva::vediduzo::graphql::compound_v2_market_borrow_index;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("market", &q::Variables::market)
      .field("event_type", &q::Variables::event_type)
      .field("at", &q::Variables::at);
  return r;
}

const Record<q::GQlCompoundV2MarketBorrowIndex>& dva::serial::Codec<q::GQlCompoundV2MarketBorrowIndex>::describe() {
  static const Record<q::GQlCompoundV2MarketBorrowIndex> r = Record<q::GQlCompoundV2MarketBorrowIndex>("GQlCompoundV2MarketBorrowIndex")
      .field("timestamp", &q::GQlCompoundV2MarketBorrowIndex::timestamp)
      .field("blockNumber", &q::GQlCompoundV2MarketBorrowIndex::blockNumber)
      .field("borrowIndex", &q::GQlCompoundV2MarketBorrowIndex::borrowIndex);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("compoundV2MarketBorrowIndex", &q::Data::compoundV2MarketBorrowIndex);
  return r;
}
