// The text of a GraphQL query, derived from two record descriptions, so that
// a query is declared by its records alone (`Query<Variables, Data>`):
// - the variables record gives one declaration "$<member>: <type>" per member
//   and one argument "<argument>: $<member>" per member, in declaration order;
// - the data record's one member is the root field, and the members of its
//   record (under an optional or a list) are the selection.
// A member's GraphQL type follows its codec: text is String, a flag Boolean,
// an integer Number, a list [<element type>]; "!" follows unless the member is
// optional. Its argument is its name without leading underscores in lower
// camel case ("event_type" is `eventType`), but the service names a pool's
// contract `contractAddress`. A member of another kind stops with "the GraphQL
// variable <name> has no GraphQL type".
//
// Layout, the one every query is sent in: a leading line break; "    query("
// with the declarations one a line, aligned under the first, "," after all
// but the last and ") {" after it; "        <root>(" with the arguments laid
// out the same way; one line per selected member indented by twelve spaces;
// "        }" and "    }" without a final line break. A query without
// variables reads "    query {" and "        <root> {".
#pragma once

#include <string>

#include "serial/record.hpp"

namespace dva::vediduzo::graphql {

std::string make_query_document(const serial::RecordInfo& variables, const serial::RecordInfo& data);

// A query of the data service as a data set declares its GraphQL half
// (datasets/route.hpp): its variables, its data and the document made from them.
template <class V, class D>
struct Query {
  using Variables = V;
  using Data = D;
  static const std::string& document() {
    static const std::string text =
        make_query_document(serial::Codec<Variables>::describe(), serial::Codec<Data>::describe());
    return text;
  }
};

}  // namespace dva::vediduzo::graphql
