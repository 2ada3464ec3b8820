// The text of a GraphQL query, made from its variable declarations, its root
// field with arguments and its selection (the member names of the row record,
// in declaration order), in the one layout every query is sent in: a leading
// line break; "    query(" with the declarations one a line, aligned under the
// first, "," after all but the last and ") {" after it; "        <root>(" with
// the arguments laid out the same way; one line per selected member indented
// by twelve spaces; "        }" and "    }" without a final line break. A query
// without variables reads "    query {" and "        <root> {".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "serial/record.hpp"

namespace dva::vediduzo::graphql {

std::string make_query_document(const std::vector<std::string_view>& variables, std::string_view root,
                                const std::vector<std::string_view>& arguments, const serial::RecordInfo& row);

}  // namespace dva::vediduzo::graphql
