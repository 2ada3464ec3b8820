// The Compound V2 market list ("compound_v2_market_list", no arguments, so
// one cache file "compound_v2_market_list-30406EA523C53DEF"): each market's
// cToken symbol, its underlying token's symbol, the market's address and the
// underlying token's address.
//
// Two roads, chosen by the connection file alone:
// - GraphQL (`proxy`): the service's four parallel lists, cut to the
//   shortest; an address text that does not read fails the whole call with
//   the address reader's message.
// - SQL (`connection`): the analytical database's markets table joined with
//   its token table (the symbols are NULL for a token it lacks), ordered by
//   the market's address bytes. The market-calls data set runs this road on
//   its own opened databases when it is given no market.
//
// Rows are stored field by field in declaration order: JSON objects by name
// (addresses as "0x" and lower-case digits), MessagePack arrays of four
// (addresses as 20-byte bin values); an absent symbol is null / nil.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/codecs.hpp"
#include "core/address.hpp"
#include "serial/record.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_list.hpp"

namespace dva::vediduzo {

struct CompoundV2MarketListRowData {
  std::optional<std::string> symbol;
  std::optional<std::string> underlying_symbol;
  Address market_address;
  Address underlying_address;
  friend bool operator==(const CompoundV2MarketListRowData&, const CompoundV2MarketListRowData&) = default;
};

// The analytical database's template (no PostgreSQL text, no variable).
extern const std::string_view kMarketListTemplate;
inline constexpr std::string_view kMarketListTarget = "vovidere_ze::compound_v2::compound_v2_market_list";

// Columns 0 and 1 as optional texts, 2 and 3 as addresses (at most 20 bytes,
// padded on the left; more: "error occurred while decoding column 2: input
// string has an invalid number of bytes"). A NULL or mistyped address column
// fails with that column's decode error.
Result<CompoundV2MarketListRowData, QueryError> read_market_list_row(const DatabaseRow& row);

// The SQL road on databases the caller opened: the rows in the order they
// stream in. "No analytical database is available", "No matching DB driver
// for available SQL templates", the engine's or the client's error.
Result<std::vector<CompoundV2MarketListRowData>, QueryError> query_market_list_sql(const ConnectionSet& set);

// The service's columns as rows, cut to the shortest list.
Result<std::vector<CompoundV2MarketListRowData>, QueryError> market_list_from_gql(
    graphql::compound_v2_market_list::GQlCompoundV2MarketList columns);

struct MarketListDataSet {
  static constexpr std::string_view kCallName = "compound_v2_market_list";
  struct Args {
    std::string text() const { return {}; }
  };
  using Row = CompoundV2MarketListRowData;
  using Result = std::vector<CompoundV2MarketListRowData>;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = graphql::compound_v2_market_list::Query;
  static Query::Variables graphql_variables(const Args& args);
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::CompoundV2MarketListRowData);
