/*
 * Describes the three records of the token query: its variables, the token's row and the root that
 * holds it. `Query::document()` reads the variables and the root, and reaches the row through the
 * root's type.
 */
#include "vediduzo/graphql/queries/token_info.hpp"

namespace token_info_query = dva::vediduzo::graphql::token_info;
using dva::serial::Record;

const Record<token_info_query::Variables>& dva::serial::Codec<token_info_query::Variables>::describe() {
  // The leading underscore stays in the variable but not in the argument: "$_blockchain: String!"
  // is passed as "blockchain: $_blockchain".
  static const Record<token_info_query::Variables> r = Record<token_info_query::Variables>("Variables")
      .field("_blockchain", &token_info_query::Variables::blockchain)
      .field("descriptor", &token_info_query::Variables::descriptor);
  return r;
}

const Record<token_info_query::GQlTokenInfo>& dva::serial::Codec<token_info_query::GQlTokenInfo>::describe() {
  // Each name here is a line of the selection, in this order.
  static const Record<token_info_query::GQlTokenInfo> r = Record<token_info_query::GQlTokenInfo>("GQlTokenInfo")
      .field("address", &token_info_query::GQlTokenInfo::address)
      .field("name", &token_info_query::GQlTokenInfo::name)
      .field("symbol", &token_info_query::GQlTokenInfo::symbol)
      .field("decimals", &token_info_query::GQlTokenInfo::decimals)
      .field("verified", &token_info_query::GQlTokenInfo::verified);
  return r;
}

const Record<token_info_query::Data>& dva::serial::Codec<token_info_query::Data>::describe() {
  // The optional is unwrapped to find the row's record, so it leaves no trace in the document.
  static const Record<token_info_query::Data> r = Record<token_info_query::Data>("Data").field("tokenInfo", &token_info_query::Data::tokenInfo);
  return r;
}
