/*
 * Describes the records of the `compoundV2MarketSnapshot` query: the variables that pick a market
 * and a moment, and the wide record of that market's state which comes back under Data. The serial
 * layer reaches the records through these functions, and each description is built at its first
 * use and then shared for the rest of the process.
 */
#include "vediduzo/graphql/queries/compound_v2_market_snapshot.hpp"

namespace snapshot_query = dva::vediduzo::graphql::compound_v2_market_snapshot;
using dva::serial::Record;

const Record<snapshot_query::Variables>& dva::serial::Codec<snapshot_query::Variables>::describe() {
  // These strings are the names in the query, so `exclusive_upper_bound` keeps its underscores
  // while the answer's fields are in camel case.
  static const Record<snapshot_query::Variables> r = Record<snapshot_query::Variables>("Variables")
      .field("market", &snapshot_query::Variables::market)
      .field("exclusive_upper_bound", &snapshot_query::Variables::exclusive_upper_bound)
      .field("at", &snapshot_query::Variables::at);
  return r;
}

const Record<snapshot_query::GQlCompoundV2MarketSnapshot>& dva::serial::Codec<snapshot_query::GQlCompoundV2MarketSnapshot>::describe() {
  // The order of the fields is part of the behaviour, because a record also reads from an array by
  // position: `timestamp` is element 0 and `baseRatePerBlock` element 22. It also picks the error:
  // with `cash` and `timestamp` both missing, `timestamp` is reported, being declared first; with
  // both malformed, `cash` is, being first by name. Similar names such as `multiplier` and
  // `multiplierPerBlock` are separate fields, so a new one must be bound to its own member.
  static const Record<snapshot_query::GQlCompoundV2MarketSnapshot> r = Record<snapshot_query::GQlCompoundV2MarketSnapshot>("GQlCompoundV2MarketSnapshot")
      .field("timestamp", &snapshot_query::GQlCompoundV2MarketSnapshot::timestamp)
      .field("eventBlockNumber", &snapshot_query::GQlCompoundV2MarketSnapshot::eventBlockNumber)
      .field("eventIndex", &snapshot_query::GQlCompoundV2MarketSnapshot::eventIndex)
      .field("underlyingDecimals", &snapshot_query::GQlCompoundV2MarketSnapshot::underlyingDecimals)
      .field("underlyingPriceEth", &snapshot_query::GQlCompoundV2MarketSnapshot::underlyingPriceEth)
      .field("underlyingPriceUsd", &snapshot_query::GQlCompoundV2MarketSnapshot::underlyingPriceUsd)
      .field("cash", &snapshot_query::GQlCompoundV2MarketSnapshot::cash)
      .field("exchangeRate", &snapshot_query::GQlCompoundV2MarketSnapshot::exchangeRate)
      .field("collateralFactor", &snapshot_query::GQlCompoundV2MarketSnapshot::collateralFactor)
      .field("reserveFactor", &snapshot_query::GQlCompoundV2MarketSnapshot::reserveFactor)
      .field("reserves", &snapshot_query::GQlCompoundV2MarketSnapshot::reserves)
      .field("totalSupply", &snapshot_query::GQlCompoundV2MarketSnapshot::totalSupply)
      .field("borrowRate", &snapshot_query::GQlCompoundV2MarketSnapshot::borrowRate)
      .field("totalBorrow", &snapshot_query::GQlCompoundV2MarketSnapshot::totalBorrow)
      .field("supplyRate", &snapshot_query::GQlCompoundV2MarketSnapshot::supplyRate)
      .field("utilization", &snapshot_query::GQlCompoundV2MarketSnapshot::utilization)
      .field("multiplier", &snapshot_query::GQlCompoundV2MarketSnapshot::multiplier)
      .field("baseRate", &snapshot_query::GQlCompoundV2MarketSnapshot::baseRate)
      .field("multiplierPerBlock", &snapshot_query::GQlCompoundV2MarketSnapshot::multiplierPerBlock)
      .field("jumpMultiplierPerBlock", &snapshot_query::GQlCompoundV2MarketSnapshot::jumpMultiplierPerBlock)
      .field("blocksPerYear", &snapshot_query::GQlCompoundV2MarketSnapshot::blocksPerYear)
      .field("kink", &snapshot_query::GQlCompoundV2MarketSnapshot::kink)
      .field("baseRatePerBlock", &snapshot_query::GQlCompoundV2MarketSnapshot::baseRatePerBlock);
  return r;
}

const Record<snapshot_query::Data>& dva::serial::Codec<snapshot_query::Data>::describe() {
  // The one field names the query's root, under which the snapshot is found in the answer.
  static const Record<snapshot_query::Data> r = Record<snapshot_query::Data>("Data").field("compoundV2MarketSnapshot", &snapshot_query::Data::compoundV2MarketSnapshot);
  return r;
}
