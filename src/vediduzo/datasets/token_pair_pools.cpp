/*
 * Finds the pools that hold one token, or a pair in either order, and brings the database's rows
 * and the GraphQL service's columns to one row type. Token arguments are turned into template
 * variables for SQL or display texts for GraphQL, and the cached entry point ties both roads to
 * one set of arguments. The 13 fields keep the same order in the query, the GraphQL column list
 * and the stored record, so a change to one has to be carried through the others. A last step
 * narrows a row to what pool discovery needs.
 */
#include "vediduzo/datasets/token_pair_pools.hpp"

#include <limits>
#include <utility>

#include "serial/common_codecs.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/sql_row.hpp"
#include "vediduzo/graphql/response.hpp"

namespace dva::vediduzo {

// The result of a failed parse is dropped on purpose: what is not an address is a symbol, and a
// wrong one simply matches no pool.
AddressOrSymbol parse_address_or_symbol(std::string_view text) {
  auto a = parse_hex_address(text);
  if (a) return AddressOrSymbol::address(Address(a.value()));
  return AddressOrSymbol::symbol(std::string(text));
}

// The two halves of the OR are the same test with the sides swapped. For symbols WETH and USDC the
// first half wants t0 WETH and t1 USDC, the second t1 WETH and t0 USDC. Without token1 each half
// keeps one condition, giving every pool with the token on either side. The token1 parts begin
// with AND, so token0 must always be defined or the SQL is malformed. Both joins are inner: a pool
// whose token has no row in erc20_tokens does not appear.
const std::string_view kTokenPairPoolsStarrocksTemplate =
    R"sql(select unhex(substr(pool, 3))   as pool,
       pool_created_at          as created_at_block_timestamp,
       unhex(substr(t0, 3))     as token0,
       t0_symbol                as token0_symbol,
       erc20_tokens0.decimals   as token0_decimals,
       unhex(substr(t1, 3))     as token1,
       t1_symbol                as token1_symbol,
       erc20_tokens1.decimals   as token1_decimals,
       cast(fee_tier as DOUBLE) as fee_tier,                {# already normalized in DB #}
       now()                    as evaluated_at,            {# FIXME #}
       cast(tvl_usd as DOUBLE)  as total_value_locked_usd,
       cast(0.0 as DOUBLE)      as volume_usd,              {# FIXME #}
       cast(0.0 as DOUBLE)      as fees_usd                 {# FIXME #}
from ethereum_uniswapv3_1.pools_with_metrics
    join ethereum.erc20_tokens as erc20_tokens0 on  pools_with_metrics.t0 = erc20_tokens0.address
    join ethereum.erc20_tokens as erc20_tokens1 on  pools_with_metrics.t1 = erc20_tokens1.address
where (
        {%- if token0_address is defined %}(t0 = lower('0x{{ token0_address }}')){% endif -%}
        {%- if token0_symbol is defined %}(t0_symbol = '{{ token0_symbol }}'){% endif -%}
        {%- if token1_address is defined %} AND (t1 = lower('0x{{ token1_address }}')){% endif -%}
        {%- if token1_symbol is defined %} AND (t1_symbol = '{{ token1_symbol }}'){% endif -%}
) OR (
        {%- if token0_address is defined %}(t1 = lower('0x{{ token0_address }}')){% endif -%}
        {%- if token0_symbol is defined %}(t1_symbol = '{{ token0_symbol }}'){% endif -%}
        {%- if token1_address is defined %} AND (t0 = lower('0x{{ token1_address }}')){% endif -%}
        {%- if token1_symbol is defined %} AND (t0_symbol = '{{ token1_symbol }}'){% endif -%}
)
order by pool
)sql";

namespace {

// NaN keeps a missing figure apart from a real 0.0. It is unequal to itself as a plain double, so
// later code has to test for it with isnan, not with ==.
double or_nan(const std::optional<double>& v) { return v ? *v : std::numeric_limits<double>::quiet_NaN(); }

}  // namespace

Result<UniswapV3TokenPairPoolsRowData, QueryError> read_token_pair_pools_row(const DatabaseRow& row) {
  // NULL decimals read as 18; others must fit a u8.
  using Row = UniswapV3TokenPairPoolsRowData;
  // The reader is built once and reused for each row. The names given here must be the row's
  // recorded field names, since they select which columns get the default.
  static const SqlRowReader<Row> read = SqlRowReader<Row>()
                                            .null_reads_as("token0_decimals", std::uint8_t{18})
                                            .null_reads_as("token1_decimals", std::uint8_t{18});
  auto r = read(row);
  // A decode error is wrapped as a stream failure, so callers see the same kind of message whether
  // the connection or a single row failed. The token lookup's reader returns its decode errors
  // unwrapped.
  if (!r) return err(row_stream_failure(r.error()));
  return r;
}

// One shared instance, built on first use, that ties the template to the reader of its columns;
// the two have to change together.
const SqlDataset<UniswapV3TokenPairPoolsRowData>& token_pair_pools_sql_dataset() {
  static const SqlDataset<UniswapV3TokenPairPoolsRowData> d{
      SqlTemplatePair{"", std::string(kTokenPairPoolsStarrocksTemplate)},
      {},
      &read_token_pair_pools_row,
      "uniswap_v3_token_pair_pools",
      "vovidere_ze::uniswap_v3::uniswap_v3_token_pair_pools",
  };
  return d;
}

TemplateContext token_pair_pools_variables(const AddressOrSymbol& token0,
                                           const std::optional<AddressOrSymbol>& token1) {
  TemplateContext variables;
  // The prefix and the suffix together form the name the template tests: "token0" with an address
  // gives token0_address, with a symbol token0_symbol. Only one of the two is set for a token,
  // since the template would otherwise write two conditions with no AND between them.
  const auto set = [&](const AddressOrSymbol& t, const std::string& prefix) {
    if (const Address* a = t.as_address()) {
      insert_address(variables, prefix + "_address", *a);
    } else {
      variables.insert(prefix + "_symbol", TemplateValue::text(*t.as_symbol()));
    }
  };
  set(token0, "token0");
  // An absent token1 stays undefined and is not set to an empty text, which would count as defined
  // and add a condition on an empty symbol.
  if (token1) set(*token1, "token1");
  return variables;
}

Result<std::vector<UniswapV3TokenPairPoolsRowData>, QueryError> query_token_pair_pools_sql(
    const DirectConnectionDescriptor& d, const AddressOrSymbol& token0, const std::optional<AddressOrSymbol>& token1) {
  // Single pass with no whitelist step: a symbol shared by several tokens brings back the pools of
  // all of them.
  return run_sql_dataset(d, token_pair_pools_sql_dataset(), token_pair_pools_variables(token0, token1));
}

Result<std::vector<UniswapV3TokenPairPoolsRowData>, QueryError> token_pair_pools_from_gql(
    const graphql::uniswap_v3_token_pair_pools::GQlUniswapV3TokenPairPools& c) {
  // The names, the lambda's parameters and the columns at the end are three lists matched by
  // position. Several neighbours share a type, such as the total value, volume and fees, so
  // swapping two of them in one list compiles and silently puts figures in the wrong field.
  return zip_columns_checked(
      {"poolAddress", "createdAt", "token0Address", "token0Symbol", "token0Decimals", "token1Address", "token1Symbol",
       "token1Decimals", "feeTier", "evaluatedAt", "totalValueLockedUsd", "volumeUsd", "feesUsd"},
      [](const std::string& pool, const UtcTime& created_at, const std::string& token0,
         const std::optional<std::string>& symbol0, std::uint8_t decimals0, const std::string& token1,
         const std::optional<std::string>& symbol1, std::uint8_t decimals1, const std::optional<double>& fee_tier,
         const UtcTime& evaluated_at, const std::optional<double>& tvl, const std::optional<double>& volume,
         const std::optional<double>& fees) -> Result<UniswapV3TokenPairPoolsRowData, QueryError> {
        // The three addresses are parsed before the row is built, so a bad text returns its error
        // and no half-filled row exists.
        DVA_TRY(Address20 pool_address, graphql::parse_address_text(pool));
        DVA_TRY(Address20 token0_address, graphql::parse_address_text(token0));
        DVA_TRY(Address20 token1_address, graphql::parse_address_text(token1));
        // Values are given in the declaration order of the struct, which the compiler checks by
        // type only.
        return UniswapV3TokenPairPoolsRowData{Address(pool_address), created_at,       Address(token0_address),
                                              symbol0,               decimals0,        Address(token1_address),
                                              symbol1,               decimals1,        or_nan(fee_tier),
                                              evaluated_at,          or_nan(tvl),      or_nan(volume),
                                              or_nan(fees)};
      },
      c.poolAddress, c.createdAt, c.token0Address, c.token0Symbol, c.token0Decimals, c.token1Address, c.token1Symbol,
      c.token1Decimals, c.feeTier, c.evaluatedAt, c.totalValueLockedUsd, c.volumeUsd, c.feesUsd);
}

TokenPairPoolsDataSet::Query::Variables TokenPairPoolsDataSet::graphql_variables(const Args& args) {
  // token1 starts as nullopt and is filled only when given, so a search for one token sends null
  // and not an empty text.
  Query::Variables variables{args.token0.display(), std::nullopt};
  if (args.token1) variables.token1 = args.token1->display();
  return variables;
}

// The columns are passed by const reference, so the symbols are copied into the rows and the
// answer itself is left unchanged.
Result<std::vector<UniswapV3TokenPairPoolsRowData>, QueryError> TokenPairPoolsDataSet::from_graphql(Query::Data data) {
  return token_pair_pools_from_gql(data.uniswapV3TokenPairPools);
}

Result<std::vector<UniswapV3TokenPairPoolsRowData>, QueryError> TokenPairPoolsDataSet::fetch_sql(
    const DirectConnectionDescriptor& d, const Args& args) {
  return query_token_pair_pools_sql(d, args.token0, args.token1);
}

std::string TokenPairPoolsDataSet::Args::text() const {
  // Kept as an optional up to the formatter, so that a missing token1 and a symbol with empty text
  // are not merged before it writes them.
  std::optional<std::string> second;
  if (token1) second = token1->display();
  return ArgText().arg("token0", token0.display()).optional("token1", second).text();
}

Result<std::vector<UniswapV3TokenPairPoolsRowData>, QueryError> cached_token_pair_pools(
    const DataProviderContext& context, const AddressOrSymbol& token0, const std::optional<AddressOrSymbol>& token1) {
  // The same Args value supplies the call's text, the SQL variables and the GraphQL variables, so
  // a new argument has to be added to all three or different calls could be taken for one.
  return cached<TokenPairPoolsDataSet>(context, TokenPairPoolsDataSet::Args{token0, token1});
}

// Both addresses come first and then both symbols, while the row alternates address and symbol for
// each token. Decimals, fee tier, times, volume and fees are dropped. A missing total value passes
// through as NaN, so code that sorts or compares pools by it must allow for that.
clock::TokenPairPool to_token_pair_pool(const UniswapV3TokenPairPoolsRowData& row) {
  return clock::TokenPairPool{row.pool_address,  row.token0_address, row.token1_address,
                              row.token0_symbol, row.token1_symbol,  row.total_value_locked_usd.value};
}

}  // namespace dva::vediduzo

// Positions matter in the array form, where token0_decimals is the fifth of 13 values. Inserting a
// field in the middle shifts all that follow and makes existing cache files read wrongly or fail.
const dva::serial::Record<dva::vediduzo::UniswapV3TokenPairPoolsRowData>&
dva::serial::Codec<dva::vediduzo::UniswapV3TokenPairPoolsRowData>::describe() {
  using R = dva::vediduzo::UniswapV3TokenPairPoolsRowData;
  static const Record<R> r = Record<R>("UniswapV3TokenPairPoolsRowData")
                                 .field("pool_address", &R::pool_address)
                                 .field("created_at", &R::created_at)
                                 .field("token0_address", &R::token0_address)
                                 .field("token0_symbol", &R::token0_symbol)
                                 .field("token0_decimals", &R::token0_decimals)
                                 .field("token1_address", &R::token1_address)
                                 .field("token1_symbol", &R::token1_symbol)
                                 .field("token1_decimals", &R::token1_decimals)
                                 .field("fee_tier", &R::fee_tier)
                                 .field("evaluated_at", &R::evaluated_at)
                                 .field("total_value_locked_usd", &R::total_value_locked_usd)
                                 .field("volume_usd", &R::volume_usd)
                                 .field("fees_usd", &R::fees_usd);
  return r;
}
