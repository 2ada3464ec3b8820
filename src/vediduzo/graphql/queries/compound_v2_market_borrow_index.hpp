// The `compoundV2MarketBorrowIndex` query of the data service: a market's borrow index at a point in time. Its variables,
// its root `Data` and row `GQlCompoundV2MarketBorrowIndex` (one record; a null or absent root is no answer),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::compound_v2_market_borrow_index {

struct Variables {
  std::string market;
  std::string event_type;
  std::optional<std::string> at;
};

struct GQlCompoundV2MarketBorrowIndex {
  UtcTime timestamp;
  std::int64_t blockNumber{};
  std::string borrowIndex;
};

struct Data {
  std::optional<GQlCompoundV2MarketBorrowIndex> compoundV2MarketBorrowIndex;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::compound_v2_market_borrow_index

DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_borrow_index::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_borrow_index::GQlCompoundV2MarketBorrowIndex);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_borrow_index::Data);
