#include "vediduzo/graphql/queries/all_token_info.hpp"

namespace q = dva::vediduzo::graphql::all_token_info;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("_blockchain", &q::Variables::blockchain);
  return r;
}

const Record<q::GQlAllTokenInfo>& dva::serial::Codec<q::GQlAllTokenInfo>::describe() {
  static const Record<q::GQlAllTokenInfo> r = Record<q::GQlAllTokenInfo>("GQlAllTokenInfo")
      .field("address", &q::GQlAllTokenInfo::address)
      .field("name", &q::GQlAllTokenInfo::name)
      .field("symbol", &q::GQlAllTokenInfo::symbol)
      .field("decimals", &q::GQlAllTokenInfo::decimals)
      .field("verified", &q::GQlAllTokenInfo::verified);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("allTokenInfo", &q::Data::allTokenInfo);
  return r;
}
