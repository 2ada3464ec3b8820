// The `compoundV2MarketList` query of the data service: the Compound V2 markets. Its variables,
// its root `Data` and row `GQlCompoundV2MarketList` (parallel lists, one element a row),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::compound_v2_market_list {

struct Variables {
};

struct GQlCompoundV2MarketList {
  std::vector<std::optional<std::string>> symbol;
  std::vector<std::optional<std::string>> underlyingSymbol;
  std::vector<std::string> marketAddress;
  std::vector<std::string> underlyingAddress;
};

struct Data {
  GQlCompoundV2MarketList compoundV2MarketList;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::compound_v2_market_list

DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_list::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_list::GQlCompoundV2MarketList);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_list::Data);
