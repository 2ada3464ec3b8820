/*
 * Describes the records of the `compoundV2MarketBorrowIndex` query, which answers with one record
 * and not with columns. Its root is therefore optional, and a caller has to test it before using
 * the index inside.
 */
#include "vediduzo/graphql/queries/compound_v2_market_borrow_index.hpp"

namespace borrow_index_query = dva::vediduzo::graphql::compound_v2_market_borrow_index;
using dva::serial::Record;

const Record<borrow_index_query::Variables>& dva::serial::Codec<borrow_index_query::Variables>::describe() {
  // Market and event type are required, the time is optional. `event_type` keeps its underscore
  // because the string is the name used in the query, unlike the camel-case names of the answer.
  static const Record<borrow_index_query::Variables> r = Record<borrow_index_query::Variables>("Variables")
      .field("market", &borrow_index_query::Variables::market)
      .field("event_type", &borrow_index_query::Variables::event_type)
      .field("at", &borrow_index_query::Variables::at);
  return r;
}

const Record<borrow_index_query::GQlCompoundV2MarketBorrowIndex>& dva::serial::Codec<borrow_index_query::GQlCompoundV2MarketBorrowIndex>::describe() {
  // These are scalars; the index stays text, as it may exceed what a 64-bit integer holds.
  static const Record<borrow_index_query::GQlCompoundV2MarketBorrowIndex> r = Record<borrow_index_query::GQlCompoundV2MarketBorrowIndex>("GQlCompoundV2MarketBorrowIndex")
      .field("timestamp", &borrow_index_query::GQlCompoundV2MarketBorrowIndex::timestamp)
      .field("blockNumber", &borrow_index_query::GQlCompoundV2MarketBorrowIndex::blockNumber)
      .field("borrowIndex", &borrow_index_query::GQlCompoundV2MarketBorrowIndex::borrowIndex);
  return r;
}

const Record<borrow_index_query::Data>& dva::serial::Codec<borrow_index_query::Data>::describe() {
  static const Record<borrow_index_query::Data> r = Record<borrow_index_query::Data>("Data").field("compoundV2MarketBorrowIndex", &borrow_index_query::Data::compoundV2MarketBorrowIndex);
  return r;
}
