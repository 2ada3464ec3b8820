// The `tokenInfo` query of the data service: one token by symbol or address. Its variables,
// its root `Data` and row `GQlTokenInfo` (one record; a null or absent root is no answer),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::token_info {

struct Variables {
  std::string blockchain;
  std::string descriptor;
};

struct GQlTokenInfo {
  std::string address;
  std::optional<std::string> name;
  std::optional<std::string> symbol;
  std::uint8_t decimals{};
  bool verified{};
};

struct Data {
  std::optional<GQlTokenInfo> tokenInfo;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::token_info

DVA_SERIAL_RECORD(dva::vediduzo::graphql::token_info::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::token_info::GQlTokenInfo);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::token_info::Data);
