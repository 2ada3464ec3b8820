// The `compoundV2MarketSnapshot` query of the data service: a Compound V2 market's state. Its variables,
// its root `Data` and row `GQlCompoundV2MarketSnapshot` (one record; a null or absent root is no answer),
// and its document, made from the row's members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"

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

// The document as sent (its root field, arguments and selection above).
const std::string& query_document();

// The query as a data set declares its GraphQL half (datasets/route.hpp).
struct Query {
  using Variables = compound_v2_market_snapshot::Variables;
  using Data = compound_v2_market_snapshot::Data;
  static const std::string& document() { return query_document(); }
};

}  // namespace dva::vediduzo::graphql::compound_v2_market_snapshot

DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_snapshot::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_snapshot::GQlCompoundV2MarketSnapshot);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_market_snapshot::Data);
