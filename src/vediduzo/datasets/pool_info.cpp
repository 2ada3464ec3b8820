/*
 * Fetches the fixed facts of one pool (tokens, creation, fee, tick spacing) from either the
 * analytical database or the GraphQL service, behind one cached call. Both ways end in the same
 * row type, and a pool that is not found is an empty optional rather than a failure. The database
 * way renders the SQL template with the pool's address and reads at most one row; the service way
 * checks and converts the answer field by field. The record at the end lists the row's fields for
 * the serializer.
 */
#include "vediduzo/datasets/pool_info.hpp"

#include <utility>
#include <vector>

#include "serial/common_codecs.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/sql_row.hpp"
#include "vediduzo/graphql/response.hpp"

namespace dva::vediduzo {

// SUBSTR from position 3 drops the "0x" so that unhex gets the bare digits. The left joins keep a
// pool whose token is not listed; its decimals then fall back to 18 and its symbol is NULL. A
// fee_tier of 3000 is divided by 10000 and comes out as 0.3, a percentage. The template writes
// "0x" itself, so the variable must hold the digits alone. Columns 0 to 9 stand in the same order
// as the fields of the record at the end, so change the two together.
const std::string_view kPoolInfoStarrocksTemplate =
    R"sql({# related to PoolCreated event #}
select unhex(SUBSTR(p.token0, 3)) as token0,
       unhex(SUBSTR(p.token1, 3)) as token1,
       t0.symbol,
       t1.symbol,
       IFNULL(t0.decimals, 18),
       IFNULL(t1.decimals, 18),
       cast(created_at_block_timestamp as datetime) as created_at_timestamp,
       created_at_block_number as created_at_block,
       CAST(fee_tier as DECIMAL(18, 9)) / 10000 as fee_tier,
       tick_spacing,
       abi
from ethereum_uniswapv3_1.pools p
         left join ethereum.erc20_tokens t0 on p.token0 = t0.address
         left join ethereum.erc20_tokens t1 on p.token1 = t1.address
WHERE pool = lower('0x{{ contract_address }}')
    LIMIT 1
)sql";

Result<UniswapV3PoolInfo, QueryError> read_pool_info_row(const DatabaseRow& row) {
  // Column 10 (the pool's ABI) is not part of the row.
  return read_sql_row<UniswapV3PoolInfo>(row);
}

// Built on the first call and kept for the rest of the run, so the reference handed out stays
// valid.
const SqlDataset<UniswapV3PoolInfo>& pool_info_sql_dataset() {
  static const SqlDataset<UniswapV3PoolInfo> d{
      SqlTemplatePair{"", std::string(kPoolInfoStarrocksTemplate)},
      {},
      &read_pool_info_row,
      "uniswap_v3_pool_info",
      "vovidere_ze::uniswap_v3::uniswap_v3_pool_info",
  };
  return d;
}

// Works on connections that are already open, so a caller holding a set can use it again; the
// overload below opens a set for a single query.
Result<std::optional<UniswapV3PoolInfo>, QueryError> query_pool_info(const ConnectionSet& set,
                                                                     const Address& contract) {
  TemplateContext variables;
  insert_address(variables, "contract_address", contract);
  DVA_TRY(std::vector<UniswapV3PoolInfo> rows, run_sql_dataset(set, pool_info_sql_dataset(), std::move(variables)));
  // No row means that the pool is unknown to the database, which is told apart from a failed
  // query.
  if (rows.empty()) return std::optional<UniswapV3PoolInfo>();
  return std::optional<UniswapV3PoolInfo>(std::move(rows.front()));
}

Result<std::optional<UniswapV3PoolInfo>, QueryError> query_pool_info(const DirectConnectionDescriptor& d,
                                                                     const Address& contract) {
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return query_pool_info(set, contract);
}

// The four conversions that can fail run before the row is built, and the first failure is the one
// returned: token0, token1, block number, then fee. The answer is taken by value so that its texts
// can be moved out.
Result<UniswapV3PoolInfo, QueryError> pool_info_from_gql(graphql::uniswap_v3_pool_info::GQlUniswapV3PoolInfo row) {
  DVA_TRY(Address20 token0, graphql::parse_address_text(std::move(row.token0)));
  DVA_TRY(Address20 token1, graphql::parse_address_text(std::move(row.token1)));
  DVA_TRY(std::uint64_t block, graphql::ensure_non_negative(row.createdAtBlock, "createdAtBlock"));
  DVA_TRY(BigDecimal fee_tier, decimal_from_answer(row.feeTier, "feeTier"));
  return UniswapV3PoolInfo{Address(token0),
                           Address(token1),
                           std::move(row.token0Symbol),
                           std::move(row.token1Symbol),
                           row.token0Decimals,
                           row.token1Decimals,
                           row.createdAtTimestamp,
                           StoredBlockNumber(block),
                           std::move(fee_tier),
                           row.tickSpacing};
}

PoolInfoDataSet::Query::Variables PoolInfoDataSet::graphql_variables(const Args& args) {
  return Query::Variables{args.contract.address.lower_text()};
}

Result<std::optional<UniswapV3PoolInfo>, QueryError> PoolInfoDataSet::from_graphql(Query::Data data) {
  return row_of_record(std::move(data.uniswapV3PoolInfo), &pool_info_from_gql);
}

// An absent pool has no time to check and is accepted. For a present one, the creation time has to
// pass the check for Python's datetime.
Result<void, QueryError> PoolInfoDataSet::read_answer(const Result& row, const AnswerOrigin& origin) {
  if (!row) return {};
  return check_python_datetime(row->created_at_timestamp, origin, "created_at_timestamp");
}

Result<std::optional<UniswapV3PoolInfo>, QueryError> PoolInfoDataSet::fetch_sql(const DirectConnectionDescriptor& d,
                                                                                const Args& args) {
  return query_pool_info(d, args.contract.address);
}

Result<std::optional<UniswapV3PoolInfo>, QueryError> cached_pool_info(const DataProviderContext& context,
                                                                      const Address& contract) {
  return cached<PoolInfoDataSet>(context, PoolInfoDataSet::Args{Asset{contract}});
}

// Cached calls are named by call name and argument text, so changing the word "contract" or the
// address form here would change the call's name.
std::string PoolInfoDataSet::Args::text() const { return ArgText().arg("contract", contract.debug()).text(); }

}  // namespace dva::vediduzo

// Defined outside the namespace above because it specialises a template of dva::serial. The order
// of the fields belongs to the stored form, so moving, adding or removing one affects cache files
// already written.
const dva::serial::Record<dva::uv3::UniswapV3PoolInfo>& dva::serial::Codec<dva::uv3::UniswapV3PoolInfo>::describe() {
  using R = dva::uv3::UniswapV3PoolInfo;
  static const Record<R> r = Record<R>("UniswapV3PoolInfo")
                                 .field("token0", &R::token0)
                                 .field("token1", &R::token1)
                                 .field("token0_symbol", &R::token0_symbol)
                                 .field("token1_symbol", &R::token1_symbol)
                                 .field("token0_decimals", &R::token0_decimals)
                                 .field("token1_decimals", &R::token1_decimals)
                                 .field("created_at_timestamp", &R::created_at_timestamp)
                                 .field("created_at_block", &R::created_at_block)
                                 .field("fee_tier", &R::fee_tier)
                                 .field("tick_spacing", &R::tick_spacing);
  return r;
}
