// The `tokenInfo` query of the data service: one token by symbol or address. Its variables,
// its root `Data` and row `GQlTokenInfo` (one record; a null or absent root is no answer),
// and its document, made from the row's members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"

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

// The document as sent (its root field, arguments and selection above).
const std::string& query_document();

// The query as a data set declares its GraphQL half (datasets/route.hpp).
struct Query {
  using Variables = token_info::Variables;
  using Data = token_info::Data;
  static const std::string& document() { return query_document(); }
};

}  // namespace dva::vediduzo::graphql::token_info

DVA_SERIAL_RECORD(dva::vediduzo::graphql::token_info::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::token_info::GQlTokenInfo);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::token_info::Data);
