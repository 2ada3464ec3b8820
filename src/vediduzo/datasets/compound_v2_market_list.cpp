/*
 * Lists Compound V2 markets as rows of symbols and addresses, from SQL or from a GraphQL answer.
 * On the SQL road, fetch_sql opens the databases and query_market_list_sql runs the fixed
 * template, turning each database row into a typed one. On the GraphQL road the query has no
 * variables, and from_graphql hands the parallel columns on to be zipped into the same row type.
 * The record description at the end gives both roads one stored form.
 */
#include "vediduzo/datasets/compound_v2_market_list.hpp"

#include <utility>

#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/sql_row.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

namespace market_list_gql = graphql::compound_v2_market_list;

// The market's symbol is built, not looked up: a token symbol of DAI gives cDAI. substr(..., 3)
// drops the leading 0x before unhex, since SQL counts characters from 1. The reader takes columns
// by position, so their order must stay that of the row's fields.
const std::string_view kMarketListTemplate =
    R"sql(SELECT CONCAT('c', token.symbol)             as symbol,
       token.symbol                          as underlying,
       unhex(substr(m.market_address,3))     as address,
       unhex(substr(m.underlying_address,3)) as underlying_address
FROM ethereum_compoundv2.markets AS m
LEFT JOIN ethereum.erc20_tokens AS token ON token.address = lower(m.underlying_address)
ORDER BY address;)sql";

Result<CompoundV2MarketListRowData, QueryError> read_market_list_row(const DatabaseRow& row) {
  return read_sql_row<CompoundV2MarketListRowData>(row);
}

Result<std::vector<CompoundV2MarketListRowData>, QueryError> query_market_list_sql(const ConnectionSet& set) {
  // Built on the first call and shared by later ones, so it may hold nothing that belongs to one
  // call.
  static const SqlDataset<CompoundV2MarketListRowData> dataset{SqlTemplatePair{"", std::string(kMarketListTemplate)},
                                                               {}, &read_market_list_row, "compound_v2_market_list",
                                                               kMarketListTarget};
  return run_sql_dataset(set, dataset, TemplateContext());
}

Result<std::vector<CompoundV2MarketListRowData>, QueryError> market_list_from_gql(market_list_gql::GQlCompoundV2MarketList c) {
  return zip_columns_checked(
      {"symbol", "underlyingSymbol", "marketAddress", "underlyingAddress"},
      [](const std::optional<std::string>& symbol, const std::optional<std::string>& underlying,
         const std::string& market, const std::string& underlying_address)
          -> Result<CompoundV2MarketListRowData, QueryError> {
        // A failed parse leaves the lambda at once, so when both addresses are bad the market's
        // error is the one reported.
        DVA_TRY(Address20 m, graphql::parse_address_text(market));
        DVA_TRY(Address20 u, graphql::parse_address_text(underlying_address));
        // Filled by position: the two symbols share a type, as do the two addresses, so a swap
        // would still compile.
        return CompoundV2MarketListRowData{symbol, underlying, Address(m), Address(u)};
      },
      c.symbol, c.underlyingSymbol, c.marketAddress, c.underlyingAddress);
}

Result<std::vector<CompoundV2MarketListRowData>, QueryError> MarketListDataSet::fetch_sql(
    const DirectConnectionDescriptor& d, const Args&) {
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return query_market_list_sql(set);
}

market_list_gql::Variables MarketListDataSet::graphql_variables(const Args&) { return market_list_gql::Variables{}; }

Result<std::vector<CompoundV2MarketListRowData>, QueryError> MarketListDataSet::from_graphql(market_list_gql::Data data) {
  return market_list_from_gql(std::move(data.compoundV2MarketList));
}

}  // namespace dva::vediduzo

// MessagePack stores no names, so reordering these fields changes how existing files are read.
const dva::serial::Record<dva::vediduzo::CompoundV2MarketListRowData>&
dva::serial::Codec<dva::vediduzo::CompoundV2MarketListRowData>::describe() {
  using R = dva::vediduzo::CompoundV2MarketListRowData;
  static const Record<R> r = Record<R>("CompoundV2MarketListRowData")
                                 .field("symbol", &R::symbol)
                                 .field("underlying_symbol", &R::underlying_symbol)
                                 .field("market_address", &R::market_address)
                                 .field("underlying_address", &R::underlying_address);
  return r;
}
