/*
 * Describes the records of the `allTokenInfo` query to the serial layer: the variables sent, the
 * root of the answer and the token columns under it. The query document is made from these same
 * descriptions, so a changed field name alters both the text sent and the members looked for in
 * the answer.
 */
#include "vediduzo/graphql/queries/all_token_info.hpp"

namespace all_token_info_query = dva::vediduzo::graphql::all_token_info;
using dva::serial::Record;

const Record<all_token_info_query::Variables>& dva::serial::Codec<all_token_info_query::Variables>::describe() {
  // The underscore belongs to the name in the query; the C++ member goes without it.
  static const Record<all_token_info_query::Variables> r = Record<all_token_info_query::Variables>("Variables")
      .field("_blockchain", &all_token_info_query::Variables::blockchain);
  return r;
}

const Record<all_token_info_query::GQlAllTokenInfo>& dva::serial::Codec<all_token_info_query::GQlAllTokenInfo>::describe() {
  // Name and symbol may be null for a token; the other columns have no null elements.
  static const Record<all_token_info_query::GQlAllTokenInfo> r = Record<all_token_info_query::GQlAllTokenInfo>("GQlAllTokenInfo")
      .field("address", &all_token_info_query::GQlAllTokenInfo::address)
      .field("name", &all_token_info_query::GQlAllTokenInfo::name)
      .field("symbol", &all_token_info_query::GQlAllTokenInfo::symbol)
      .field("decimals", &all_token_info_query::GQlAllTokenInfo::decimals)
      .field("verified", &all_token_info_query::GQlAllTokenInfo::verified);
  return r;
}

const Record<all_token_info_query::Data>& dva::serial::Codec<all_token_info_query::Data>::describe() {
  static const Record<all_token_info_query::Data> r = Record<all_token_info_query::Data>("Data").field("allTokenInfo", &all_token_info_query::Data::allTokenInfo);
  return r;
}
