#include "vediduzo/graphql/queries/compound_v2_market_snapshot.hpp"

namespace q = dva::vediduzo::graphql::compound_v2_market_snapshot;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("market", &q::Variables::market)
      .field("exclusive_upper_bound", &q::Variables::exclusive_upper_bound)
      .field("at", &q::Variables::at);
  return r;
}

const Record<q::GQlCompoundV2MarketSnapshot>& dva::serial::Codec<q::GQlCompoundV2MarketSnapshot>::describe() {
  static const Record<q::GQlCompoundV2MarketSnapshot> r = Record<q::GQlCompoundV2MarketSnapshot>("GQlCompoundV2MarketSnapshot")
      .field("timestamp", &q::GQlCompoundV2MarketSnapshot::timestamp)
      .field("eventBlockNumber", &q::GQlCompoundV2MarketSnapshot::eventBlockNumber)
      .field("eventIndex", &q::GQlCompoundV2MarketSnapshot::eventIndex)
      .field("underlyingDecimals", &q::GQlCompoundV2MarketSnapshot::underlyingDecimals)
      .field("underlyingPriceEth", &q::GQlCompoundV2MarketSnapshot::underlyingPriceEth)
      .field("underlyingPriceUsd", &q::GQlCompoundV2MarketSnapshot::underlyingPriceUsd)
      .field("cash", &q::GQlCompoundV2MarketSnapshot::cash)
      .field("exchangeRate", &q::GQlCompoundV2MarketSnapshot::exchangeRate)
      .field("collateralFactor", &q::GQlCompoundV2MarketSnapshot::collateralFactor)
      .field("reserveFactor", &q::GQlCompoundV2MarketSnapshot::reserveFactor)
      .field("reserves", &q::GQlCompoundV2MarketSnapshot::reserves)
      .field("totalSupply", &q::GQlCompoundV2MarketSnapshot::totalSupply)
      .field("borrowRate", &q::GQlCompoundV2MarketSnapshot::borrowRate)
      .field("totalBorrow", &q::GQlCompoundV2MarketSnapshot::totalBorrow)
      .field("supplyRate", &q::GQlCompoundV2MarketSnapshot::supplyRate)
      .field("utilization", &q::GQlCompoundV2MarketSnapshot::utilization)
      .field("multiplier", &q::GQlCompoundV2MarketSnapshot::multiplier)
      .field("baseRate", &q::GQlCompoundV2MarketSnapshot::baseRate)
      .field("multiplierPerBlock", &q::GQlCompoundV2MarketSnapshot::multiplierPerBlock)
      .field("jumpMultiplierPerBlock", &q::GQlCompoundV2MarketSnapshot::jumpMultiplierPerBlock)
      .field("blocksPerYear", &q::GQlCompoundV2MarketSnapshot::blocksPerYear)
      .field("kink", &q::GQlCompoundV2MarketSnapshot::kink)
      .field("baseRatePerBlock", &q::GQlCompoundV2MarketSnapshot::baseRatePerBlock);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("compoundV2MarketSnapshot", &q::Data::compoundV2MarketSnapshot);
  return r;
}
