// The Compound V2 globals ("compound_v2_globals"): the protocol's close
// factor and liquidation incentive after each event that set one of them,
// between two optional bounds (a block or a time, both inclusive).
//
// A side given both a block and a time keeps the block (`globals_bounds`),
// before the argument text is written, so both spellings share a cache file.
//
// Two roads, chosen by the connection file alone:
// - GraphQL (`proxy`): the service's three parallel lists, cut to the
//   shortest; the first decimal text that does not read fails the call.
// - SQL (`connection`): the running values of the Unitroller's
//   NewCloseFactor and NewLiquidationIncentive events on the analytical
//   database (a parameter not yet set reads 0), the upper bound applied
//   before the running values and the lower one after, in block-time and
//   event order.
//
// Rows are stored field by field: the time and the two decimals' texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
#include "vediduzo/graphql/queries/compound_v2_globals.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

struct CompoundV2GlobalsRowData {
  UtcTime timestamp;
  BigDecimal close_factor;
  BigDecimal liquidation_incentive;
  friend bool operator==(const CompoundV2GlobalsRowData&, const CompoundV2GlobalsRowData&) = default;
};

// The analytical database's template (no PostgreSQL text).
extern const std::string_view kGlobalsTemplate;
inline constexpr std::string_view kGlobalsTarget = "vovidere_ze::compound_v2::compound_v2_globals";

struct GlobalsDataSet {
  static constexpr std::string_view kCallName = "compound_v2_globals";
  struct Args {
    std::optional<clock::BlockNumberOrTimestamp> begin;
    std::optional<clock::BlockNumberOrTimestamp> end;
    // "begin = Some(BlockNumber(100)), end = None"
    std::string text() const;
  };
  using Row = CompoundV2GlobalsRowData;
  using Result = std::vector<CompoundV2GlobalsRowData>;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = graphql::compound_v2_globals::Query;
  static Query::Variables graphql_variables(const Args& args);
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};
using GlobalsArgs = GlobalsDataSet::Args;

// The two bounds of the Python arguments, a block winning over a time on
// each side.
GlobalsArgs globals_bounds(std::optional<std::uint64_t> begin_block, std::optional<UtcTime> begin,
                           std::optional<std::uint64_t> end_block, std::optional<UtcTime> end);

// begin_block or begin, then end_block or end, each only when given.
TemplateContext globals_variables(const GlobalsArgs& args);

// Columns 0-2: the block time and the two decimals.
Result<CompoundV2GlobalsRowData, QueryError> read_globals_row(const DatabaseRow& row);

// The service's lists as rows, cut to the shortest.
Result<std::vector<CompoundV2GlobalsRowData>, QueryError> globals_from_gql(
    graphql::compound_v2_globals::GQlCompoundV2GlobalsTimeseries series);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::CompoundV2GlobalsRowData);
