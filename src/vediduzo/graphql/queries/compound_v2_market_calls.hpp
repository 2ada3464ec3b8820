// The `compoundV2MarketCalls` query of the data service: the calls made on Compound V2 markets. Its variables,
// its root `Data` and row `GQlCompoundV2MarketCallsTimeseries` (parallel lists, one element a row),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::compound_v2_market_calls {

struct Variables {
  std::vector<std::string> markets;
  std::string begin;
  std::optional<std::string> end;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};

struct GQlCompoundV2MarketCallsTimeseries {
  std::vector<std::string> callName;
  std::vector<UtcTime> timestamp;
  std::vector<std::int64_t> blockNumber;
  std::vector<std::uint32_t> traceIndex;
  std::vector<std::string> from;
  std::vector<std::string> marketAddress;
  std::vector<JsonMap> data;
  std::vector<std::optional<std::string>> value;
};

struct Data {
  GQlCompoundV2MarketCallsTimeseries compoundV2MarketCalls;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::compound_v2_market_calls

DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_calls::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_calls::GQlCompoundV2MarketCallsTimeseries);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_calls::Data);
