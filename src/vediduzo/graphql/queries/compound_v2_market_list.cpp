#include "vediduzo/graphql/queries/compound_v2_market_list.hpp"

namespace q = dva::vediduzo::graphql::compound_v2_market_list;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables");
  return r;
}

const Record<q::GQlCompoundV2MarketList>& dva::serial::Codec<q::GQlCompoundV2MarketList>::describe() {
  static const Record<q::GQlCompoundV2MarketList> r = Record<q::GQlCompoundV2MarketList>("GQlCompoundV2MarketList")
      .field("symbol", &q::GQlCompoundV2MarketList::symbol)
      .field("underlyingSymbol", &q::GQlCompoundV2MarketList::underlyingSymbol)
      .field("marketAddress", &q::GQlCompoundV2MarketList::marketAddress)
      .field("underlyingAddress", &q::GQlCompoundV2MarketList::underlyingAddress);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("compoundV2MarketList", &q::Data::compoundV2MarketList);
  return r;
}
