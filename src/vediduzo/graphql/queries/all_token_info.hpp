// The `allTokenInfo` query of the data service: all tokens of a blockchain. Its variables,
// its root `Data` and row `GQlAllTokenInfo` (parallel lists, one element a row),
// and its document, made from the row's members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"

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

// The document as sent (its root field, arguments and selection above).
const std::string& query_document();

// The query as a data set declares its GraphQL half (datasets/route.hpp).
struct Query {
  using Variables = all_token_info::Variables;
  using Data = all_token_info::Data;
  static const std::string& document() { return query_document(); }
};

}  // namespace dva::vediduzo::graphql::all_token_info

DVA_SERIAL_RECORD(dva::vediduzo::graphql::all_token_info::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::all_token_info::GQlAllTokenInfo);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::all_token_info::Data);
