/*
 * Describes the records of the `compoundV2MarketList` query, which takes no variables and answers
 * with parallel columns, one element a market. The empty variables record is still described,
 * because the query type is built from a Variables and Data pair.
 */
#include "vediduzo/graphql/queries/compound_v2_market_list.hpp"

namespace market_list_query = dva::vediduzo::graphql::compound_v2_market_list;
using dva::serial::Record;

const Record<market_list_query::Variables>& dva::serial::Codec<market_list_query::Variables>::describe() {
  // No field is added on purpose: the record has a name and no members.
  static const Record<market_list_query::Variables> r = Record<market_list_query::Variables>("Variables");
  return r;
}

const Record<market_list_query::GQlCompoundV2MarketList>& dva::serial::Codec<market_list_query::GQlCompoundV2MarketList>::describe() {
  // Either symbol may be null for a market while both addresses are required, so the address is
  // the column to identify a market by.
  static const Record<market_list_query::GQlCompoundV2MarketList> r = Record<market_list_query::GQlCompoundV2MarketList>("GQlCompoundV2MarketList")
      .field("symbol", &market_list_query::GQlCompoundV2MarketList::symbol)
      .field("underlyingSymbol", &market_list_query::GQlCompoundV2MarketList::underlyingSymbol)
      .field("marketAddress", &market_list_query::GQlCompoundV2MarketList::marketAddress)
      .field("underlyingAddress", &market_list_query::GQlCompoundV2MarketList::underlyingAddress);
  return r;
}

const Record<market_list_query::Data>& dva::serial::Codec<market_list_query::Data>::describe() {
  static const Record<market_list_query::Data> r = Record<market_list_query::Data>("Data").field("compoundV2MarketList", &market_list_query::Data::compoundV2MarketList);
  return r;
}
