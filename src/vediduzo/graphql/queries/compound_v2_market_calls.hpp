// The `compoundV2MarketCalls` query of the data service: the calls made on Compound V2 markets. Its variables,
// its root `Data` and row `GQlCompoundV2MarketCallsTimeseries` (parallel lists, one element a row),
// and its document, made from the row's members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"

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

// The document as sent (its root field, arguments and selection above).
const std::string& query_document();

// The query as a data set declares its GraphQL half (datasets/route.hpp).
struct Query {
  using Variables = compound_v2_market_calls::Variables;
  using Data = compound_v2_market_calls::Data;
  static const std::string& document() { return query_document(); }
};

}  // namespace dva::vediduzo::graphql::compound_v2_market_calls

DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_calls::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_calls::GQlCompoundV2MarketCallsTimeseries);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_calls::Data);
