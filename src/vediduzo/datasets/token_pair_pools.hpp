// The token-pair pools data set: the Uniswap V3 pools of a token pair (in
// either order) or of one token, with their tokens, fee tier and figures in
// US dollars, under the cached call "uniswap_v3_token_pair_pools" that
// Python and the engine's pool discovery share.
//
// Rows are stored field by field in declaration order (part of the cache
// files): JSON objects by name, MessagePack arrays of 13 values. A figure
// the data service left out is NaN; in a JSON file it is written as null and
// reads back as NaN.
//
// On the database road the query stamps each row with `evaluated_at = now()`,
// so the answer changes every second: a `Verify` of this data set on that
// road reports a mismatch (and writes its pair of mismatch files) as soon as
// a second has passed since the cache file was written. The query is kept as
// defined, since the stamp says when the figures were read; the GraphQL road
// carries the service's own `evaluatedAt`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "core/codecs.hpp"
#include "core/address.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_token_pair_pools.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

struct UniswapV3TokenPairPoolsRowData {
  Address pool_address;
  UtcTime created_at;
  Address token0_address;
  std::optional<std::string> token0_symbol;
  std::uint8_t token0_decimals = 0;
  Address token1_address;
  std::optional<std::string> token1_symbol;
  std::uint8_t token1_decimals = 0;
  Float64 fee_tier;
  UtcTime evaluated_at;
  Float64 total_value_locked_usd;
  Float64 volume_usd;
  Float64 fees_usd;
  friend bool operator==(const UniswapV3TokenPairPoolsRowData&, const UniswapV3TokenPairPoolsRowData&) = default;
};

// A token argument: an address or a symbol. Its text is the address as "0x"
// and 40 lower-case digits, or the symbol unchanged.
using AddressOrSymbol = clock::TokenDescriptor;

// Never fails: "0x" (lower-case x) and exactly 40 hexadecimal digits of
// either case is an address, any other text (the empty one included) a
// symbol kept as written.
AddressOrSymbol parse_address_or_symbol(std::string_view text);

// The analytical database's template (no PostgreSQL text). Symbols reach it
// escaped for their literal by the template engine.
extern const std::string_view kTokenPairPoolsStarrocksTemplate;

// Columns 0-12 of a result row. Addresses of at most 20 bytes (shorter ones
// padded in front), NULL decimals as 18, NULL symbols as none; an address
// over 20 bytes, decimals outside 0-255 and any other NULL or mistyped
// column fail with "FaillibleIteratorError: error occurred while decoding
// column N: ...".
Result<UniswapV3TokenPairPoolsRowData, QueryError> read_token_pair_pools_row(const DatabaseRow& row);

const SqlDataset<UniswapV3TokenPairPoolsRowData>& token_pair_pools_sql_dataset();

// The template's variables: token0_address or token0_symbol, then the same
// for token1 when given; addresses as 40 lower-case digits.
TemplateContext token_pair_pools_variables(const AddressOrSymbol& token0, const std::optional<AddressOrSymbol>& token1);

Result<std::vector<UniswapV3TokenPairPoolsRowData>, QueryError> query_token_pair_pools_sql(
    const DirectConnectionDescriptor& d, const AddressOrSymbol& token0, const std::optional<AddressOrSymbol>& token1);

// Rows from the service's columns, cut to the shortest column; the three
// address texts of each index through parse_address_text (the first failure
// ends the conversion); absent figures as NaN.
Result<std::vector<UniswapV3TokenPairPoolsRowData>, QueryError> token_pair_pools_from_gql(
    const graphql::uniswap_v3_token_pair_pools::GQlUniswapV3TokenPairPools& columns);

// "uniswap_v3_token_pair_pools(token0 = WETH, token1 = Some(0x…))".
struct TokenPairPoolsDataSet {
  static constexpr std::string_view kCallName = "uniswap_v3_token_pair_pools";
  struct Args {
    AddressOrSymbol token0;
    std::optional<AddressOrSymbol> token1;
    std::string text() const;
  };
  using Row = UniswapV3TokenPairPoolsRowData;
  using Result = std::vector<UniswapV3TokenPairPoolsRowData>;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  // {"token0":"<text>","token1":"<text>" or null}.
  using Query = graphql::uniswap_v3_token_pair_pools::Query;
  static Query::Variables graphql_variables(const Args& args);
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};

Result<std::vector<UniswapV3TokenPairPoolsRowData>, QueryError> cached_token_pair_pools(
    const DataProviderContext& context, const AddressOrSymbol& token0, const std::optional<AddressOrSymbol>& token1);

// What the engine's pool discovery reads of a row.
clock::TokenPairPool to_token_pair_pool(const UniswapV3TokenPairPoolsRowData& row);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::UniswapV3TokenPairPoolsRowData);
