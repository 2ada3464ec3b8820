// The Compound V2 market snapshot ("compound_v2_market_snapshot"): one
// market's state after its latest event at or before a block or a time
// (strictly before under an exclusive bound), or after its latest event of
// all without one. No such event is no row: a value, cached like a row.
//
// Two roads, chosen by the connection file alone:
// - GraphQL (`proxy`): the service's one record, or null for no row; a
//   negative block number fails ("out of range integral type conversion
//   attempted") before the decimal texts are read, in field order.
// - SQL (`connection`): the market's latest event of the analytical
//   database's `ethereum_compoundv2.market_events`. A block number, event
//   index or decimals count outside its field, and a NULL among the
//   required columns, fail with the column's decode error.
//
// The row is stored field by field in declaration order (23 fields, so a
// MessagePack array 16: DC 00 17); decimals as their text, scale kept; an
// absent interest-rate field as null / nil.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "core/big_decimal.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_snapshot.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

struct CompoundV2MarketSnapshot {
  UtcTime timestamp;
  std::uint64_t event_block_number = 0;
  std::uint32_t event_index = 0;
  std::uint8_t underlying_decimals = 0;
  BigDecimal underlying_price_eth;
  BigDecimal underlying_price_usd;
  BigDecimal cash;
  BigDecimal exchange_rate;
  BigDecimal collateral_factor;
  BigDecimal reserve_factor;
  BigDecimal reserves;
  BigDecimal total_supply;
  BigDecimal borrow_rate;
  BigDecimal total_borrow;
  BigDecimal supply_rate;
  BigDecimal utilization;
  // The interest-rate model, where the event carries one.
  std::optional<BigDecimal> multiplier;
  std::optional<BigDecimal> base_rate;
  std::optional<BigDecimal> multiplier_per_block;
  std::optional<BigDecimal> jump_multiplier_per_block;
  std::optional<BigDecimal> blocks_per_year;
  std::optional<BigDecimal> kink;
  std::optional<BigDecimal> base_rate_per_block;
  friend bool operator==(const CompoundV2MarketSnapshot&, const CompoundV2MarketSnapshot&) = default;
};

// The analytical database's template (no PostgreSQL text).
extern const std::string_view kMarketSnapshotTemplate;
inline constexpr std::string_view kMarketSnapshotTarget = "vovidere_ze::compound_v2::compound_v2_market_snapshot";

struct MarketSnapshotDataSet {
  static constexpr std::string_view kCallName = "compound_v2_market_snapshot";
  struct Args {
    Asset market;
    bool exclusive_upper_bound = false;
    std::optional<clock::BlockNumberOrTimestamp> at;
    // "market = Asset { ... }, exclusive_upper_bound = false, at = Some(BlockNumber(17000000))"
    std::string text() const;
  };
  using Row = CompoundV2MarketSnapshot;
  using Result = std::optional<CompoundV2MarketSnapshot>;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = graphql::compound_v2_market_snapshot::Query;
  static Query::Variables graphql_variables(const Args& args);
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};
using MarketSnapshotArgs = MarketSnapshotDataSet::Args;

// market_address, is_exclusive_upper_bound, then at_block or at after the
// point's kind.
TemplateContext market_snapshot_variables(const MarketSnapshotArgs& args);

// Columns 0-22 in field order: the block time, the block number (not
// negative), the event index (0 to 2^32 - 1), the decimals count (0 to 255),
// twelve decimals and seven optional ones.
Result<CompoundV2MarketSnapshot, QueryError> read_market_snapshot_row(const DatabaseRow& row);

// The service's record as a row.
Result<CompoundV2MarketSnapshot, QueryError> market_snapshot_from_gql(
    graphql::compound_v2_market_snapshot::GQlCompoundV2MarketSnapshot record);

// The SQL road on the call's databases: none, one row, or "DB inconsistency:
// should not return more than one row".
Result<std::optional<CompoundV2MarketSnapshot>, QueryError> query_market_snapshot_sql(const ConnectionSet& set,
                                                                                      const MarketSnapshotArgs& args);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::CompoundV2MarketSnapshot);
