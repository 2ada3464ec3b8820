#include "vediduzo/graphql/queries/token_info.hpp"

namespace q = dva::vediduzo::graphql::token_info;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("_blockchain", &q::Variables::blockchain)
      .field("descriptor", &q::Variables::descriptor);
  return r;
}

const Record<q::GQlTokenInfo>& dva::serial::Codec<q::GQlTokenInfo>::describe() {
  static const Record<q::GQlTokenInfo> r = Record<q::GQlTokenInfo>("GQlTokenInfo")
      .field("address", &q::GQlTokenInfo::address)
      .field("name", &q::GQlTokenInfo::name)
      .field("symbol", &q::GQlTokenInfo::symbol)
      .field("decimals", &q::GQlTokenInfo::decimals)
      .field("verified", &q::GQlTokenInfo::verified);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("tokenInfo", &q::Data::tokenInfo);
  return r;
}
