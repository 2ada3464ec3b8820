// The `compoundV2MarketSnapshot` query of the data service: a Compound V2 market's state. Its variables,
// its root `Data` and row `GQlCompoundV2MarketSnapshot` (one record; a null or absent root is no answer),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::compound_v2_market_snapshot {

struct Variables {
  std::string market;
  bool exclusive_upper_bound{};
  std::optional<std::string> at;
};

struct GQlCompoundV2MarketSnapshot {
  UtcTime timestamp;
  std::int64_t eventBlockNumber{};
  std::uint32_t eventIndex{};
  std::uint8_t underlyingDecimals{};
  std::string underlyingPriceEth;
  std::string underlyingPriceUsd;
  std::string cash;
  std::string exchangeRate;
  std::string collateralFactor;
  std::string reserveFactor;
  std::string reserves;
  std::string totalSupply;
  std::string borrowRate;
  std::string totalBorrow;
  std::string supplyRate;
  std::string utilization;
  std::optional<std::string> multiplier;
  std::optional<std::string> baseRate;
  std::optional<std::string> multiplierPerBlock;
  std::optional<std::string> jumpMultiplierPerBlock;
  std::optional<std::string> blocksPerYear;
  std::optional<std::string> kink;
  std::optional<std::string> baseRatePerBlock;
};

struct Data {
  std::optional<GQlCompoundV2MarketSnapshot> compoundV2MarketSnapshot;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::compound_v2_market_snapshot

DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_snapshot::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_snapshot::GQlCompoundV2MarketSnapshot);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_snapshot::Data);
