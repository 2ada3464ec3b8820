// The Compound V2 market borrow index ("compound_v2_market_borrow_index"):
// a market's borrow index as its latest AccrueInterest event before a block
// or a time left it (the latest of all without one). No such event is no
// row: a value, cached like a row.
//
// Two roads, chosen by the connection file alone:
// - GraphQL (`proxy`): the service's one record, or null for no row; the
//   event type is sent as given. A negative block number fails ("out of
//   range integral type conversion attempted") before the index text is
//   read ("cannot parse integer from empty string", "invalid digit found in
//   string").
// - SQL (`connection`): the market's latest AccrueInterest event of the
//   analytical database's `ethereum_compoundv2.parsed_events`, strictly
//   before the point. The event type must be one of the three contract
//   kinds, checked once the databases are open; it does not change the SQL.
//   Several rows are a warning and the first is taken; a NULL or mistyped
//   column, or a negative block number, is the column's decode error.
//
// The row is stored field by field: the time, the block number and the
// index as [sign, base-2^32 digits] (JSON [1,[5,0,1]]; MessagePack 92 01 93
// 05 00 01).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "core/big_int.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_borrow_index.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

struct CompoundV2MarketBorrowIndex {
  UtcTime timestamp;
  std::uint64_t block_number = 0;
  BigInt borrow_index;
  friend bool operator==(const CompoundV2MarketBorrowIndex&, const CompoundV2MarketBorrowIndex&) = default;
};

// The analytical database's template (no PostgreSQL text).
extern const std::string_view kMarketBorrowIndexTemplate;
inline constexpr std::string_view kMarketBorrowIndexTarget =
    "vovidere_ze::compound_v2::compound_v2_market_borrow_index";
inline constexpr std::string_view kInvalidEventType =
    "Invalid event_type; should be one of cErc20_evt_AccrueInterest, cErc20Delegator_evt_AccrueInterest, "
    "cEther_evt_AccrueInterest";
inline constexpr std::string_view kSeveralBorrowIndexRows = "Multiple row found, parameters should output only one result";

struct MarketBorrowIndexDataSet {
  static constexpr std::string_view kCallName = "compound_v2_market_borrow_index";
  struct Args {
    Asset market;
    std::string event_type;
    std::optional<clock::BlockNumberOrTimestamp> at;
    // "market = Asset { ... }, event_type = <the text as given>, at = None"
    std::string text() const;
  };
  using Row = CompoundV2MarketBorrowIndex;
  using Result = std::optional<CompoundV2MarketBorrowIndex>;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = graphql::compound_v2_market_borrow_index::Query;
  static Query::Variables graphql_variables(const Args& args);
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};
using MarketBorrowIndexArgs = MarketBorrowIndexDataSet::Args;

// One of the three AccrueInterest event names, byte for byte.
bool is_accrue_interest_event_type(std::string_view event_type);

// market_address, event_type, then at_block or at after the point's kind.
TemplateContext market_borrow_index_variables(const MarketBorrowIndexArgs& args);

// Columns 0-2: the block time, the block number (not negative) and the index
// as a decimal, its fraction dropped.
Result<CompoundV2MarketBorrowIndex, QueryError> read_market_borrow_index_row(const DatabaseRow& row);

// The service's record as a row.
Result<CompoundV2MarketBorrowIndex, QueryError> market_borrow_index_from_gql(
    graphql::compound_v2_market_borrow_index::GQlCompoundV2MarketBorrowIndex record);

// The SQL road on the call's databases, from the event type's check on.
Result<std::optional<CompoundV2MarketBorrowIndex>, QueryError> query_market_borrow_index_sql(
    const ConnectionSet& set, const MarketBorrowIndexArgs& args);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::CompoundV2MarketBorrowIndex);
