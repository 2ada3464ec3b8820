// The `allTokenInfo` query of the data service: all tokens of a blockchain. Its variables,
// its root `Data` and row `GQlAllTokenInfo` (parallel lists, one element a row),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::all_token_info {

struct Variables {
  std::string blockchain;
};

struct GQlAllTokenInfo {
  std::vector<std::string> address;
  std::vector<std::optional<std::string>> name;
  std::vector<std::optional<std::string>> symbol;
  std::vector<std::uint8_t> decimals;
  std::vector<bool> verified;
};

struct Data {
  GQlAllTokenInfo allTokenInfo;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::all_token_info

DVA_SERIAL_RECORD(dva::vediduzo::graphql::all_token_info::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::all_token_info::GQlAllTokenInfo);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::all_token_info::Data);
