/*
 * Lists the liquidity positions of a pool at one block or time, by SQL or by GraphQL. On the SQL
 * road the template does the summing in the database, and read_liquidity_position_row turns each
 * streamed row into the stored type, applying the decimal scale there. On the GraphQL road
 * liquidity_position_rows_from_gql zips eight parallel lists, whose amounts already carry their
 * scale. The argument's one point, a block or a time, limits which events count, and
 * fetch_pool_liquidity_positions serves callers that expect the clock's error type.
 */
#include "vediduzo/datasets/liquidity_positions.hpp"

#include <utility>

#include "core/codecs.hpp"
#include "serial/common_codecs.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

namespace positions_gql = graphql::uniswap_v3_pool_liquidity_positions;

// The first part sums liquidity per position token, the second per owner and tick range from the
// pool's own events. The second excludes Uniswap's position manager as owner, since its positions
// are already listed by token. An increase of 500, a decrease of 200 and a transfer give liquidity
// 300 and three events: the transfer adds null to the sum but is counted. The owner is the
// receiver of the last transfer in range, else the one in token_id_info. Positions summing to zero
// are dropped. Columns are read by position, so both parts must keep one order.
const std::string_view kLiquidityPositionsStarrocksTemplate =
    R"sql({# info.decimal_scaling should be done out of SQL #}
with info as (select cast((token0_decimals+token1_decimals)/2 as INT) as decimal_scaling
              from ethereum_uniswapv3_1.pools where pool = lower('0x{{ contract_address }}'))
select info.decimal_scaling                                                                  as scaling,
       e.token_id                                                                            as token_id,
       unhex(substr(ifnull(max_by(case
                                      when evt_name = 'Transfer'
                                          then get_json_string(event, 'params.to') end,
                                  case
                                      when evt_name = 'Transfer'
                                          then UNIX_TIMESTAMP(e.evt_block_time)*10000+e.evt_index end),
                           t.owner), 3))                                                     as final_position_owner,
       t.tick_lower,
       t.tick_upper,
       sum(case
               when evt_name = 'DecreaseLiquidity'
                   then -1 * cast(get_json_string(event, 'params.liquidity') as decimal(38))
               when evt_name = 'IncreaseLiquidity'
                   then cast(get_json_string(event, 'params.liquidity') as decimal(38)) end) as liquidity,
       min(e.evt_block_time)                                                                 as initial_date,
       max(e.evt_block_time)                                                                 as latest_date,
       count(*)                                                                              as nb_event
from ethereum_uniswapv3_1.nft_manager_events e
         join ethereum_uniswapv3_1.token_id_info t on e.token_id = t.token_id
         join info
where evt_name in ('IncreaseLiquidity', 'DecreaseLiquidity', 'Transfer')
  and t.contract_address = lower('0x{{ contract_address }}')
  {% if timestamp is defined %} AND e.evt_block_time <= '{{ timestamp }}'{% endif %}
  {% if block_number is defined %} AND e.evt_block_number <= '{{ block_number }}' {% endif %}
group by t.owner, e.token_id, t.tick_lower, t.tick_upper, info.decimal_scaling
having liquidity > 0
union all
select info.decimal_scaling                                 as scaling,
       null                                                 as token_id,
       unhex(substr(owner, 3))                              as owner,
       tick_lower,
       tick_upper,
       sum(case
               when evt_name = 'Burn'
                   then -1 * cast(liquidity as decimal(38))
               when evt_name = 'Mint'
                   then cast(liquidity as decimal(38)) end) as liquidity,
       min(evt_block_time)                                  as initial_date,
       max(evt_block_time)                                  as latest_date,
       count(*)                                             as nv_event
from ethereum_uniswapv3_1.events
         join info
where evt_name in ('Mint', 'Burn')
  and owner != '0xc36442b4a4522e871399cd717abdd847ab11fe88'
  and contract_address = lower('0x{{ contract_address }}')
  {% if timestamp is defined %} AND evt_block_time <= '{{ timestamp }}'{% endif %}
  {% if block_number is defined %} AND evt_block_number <= '{{ block_number }}' {% endif %}
group by contract_address, owner, tick_upper, tick_lower, info.decimal_scaling
having sum(case
               when evt_name = 'Burn' then -1 * cast(liquidity as decimal(38))
               when evt_name = 'Mint'
                   then cast(liquidity as decimal(38)) end) > 0
order by token_id, final_position_owner, tick_lower, tick_upper
)sql";

namespace {

constexpr std::string_view kPositionsLabel = "uniswap_v3_pool_liquidity_positions";
constexpr std::string_view kPositionsTarget = "vovidere_ze::uniswap_v3::uniswap_v3_pool_liquidity_positions";


}  // namespace

// The text identifies the call's arguments, and the point's display form names its kind, so block
// 7 and a time never print alike.
std::string LiquidityPositionsDataSet::Args::text() const {
  return ArgText().arg("contract", contract.debug()).arg("at", at.display()).text();
}

TemplateContext liquidity_positions_variables(const LiquidityPositionsArgs& args) {
  TemplateContext context;
  insert_address(context, "contract_address", args.contract.address);
  // The names carry no "begin" or "end" side, as there is a single point. Only the one matching
  // its kind is defined, and the template then adds only that upper bound.
  insert_point(context, args.at, "block_number", "timestamp");
  return context;
}

Result<UniswapV3PoolTokenidsRowData, QueryError> read_liquidity_position_row(const DatabaseRow& row) {
  UniswapV3PoolTokenidsRowData out;
  DVA_TRY(std::int64_t scaling, get_column<std::int64_t>(row, 0));
  DVA_TRY(std::optional<std::int64_t> token_id, get_column<std::optional<std::int64_t>>(row, 1));
  // NULL marks a position held without a token, from the template's second part, and leaves
  // token_id absent.
  if (token_id) {
    // The check must come before the cast, which would turn -1 into 18446744073709551615.
    if (*token_id < 0) return err(column_decode_error(row, 1, kOutOfRangeCount));
    out.token_id = static_cast<std::uint64_t>(*token_id);
  }
  // The cursor starts at column 2 and serves the owner alone; the later columns are read by their
  // own index.
  RowCursor cursor{row, 2};
  DVA_TRY(auto owner, next_column_as_address(cursor));
  out.owner = Address(owner);
  DVA_TRY(out.tick_lower, get_column<std::int32_t>(row, 3));
  DVA_TRY(out.tick_upper, get_column<std::int32_t>(row, 4));
  DVA_TRY(BigDecimal liquidity, get_column<BigDecimal>(row, 5));
  out.lp_amount = liquidity.integer_part();
  // The scale is set after integer_part, as that assignment replaces the whole value. It places
  // the decimal point without touching the digits: liquidity 1500000000000000 in a pool with
  // decimals 6 and 18, hence scaling 12, reads as 1500.
  out.lp_amount.scale = scaling;
  DVA_TRY(out.initial_timestamp, get_column<UtcTime>(row, 6));
  DVA_TRY(out.latest_timestamp, get_column<UtcTime>(row, 7));
  DVA_TRY(out.nb_event, get_column<std::int32_t>(row, 8));
  return out;
}

Result<LiquidityPositionRows, QueryError> liquidity_position_rows_from_gql(positions_gql::GQlUniswapV3PoolLiquidityPositions c) {
  // Every list is indexed by the same i below, so all eight lengths must agree before the loop
  // starts.
  DVA_TRY(const std::size_t n,
          column_length({{"tokenId", c.tokenId.size()},
                         {"owner", c.owner.size()},
                         {"tickLower", c.tickLower.size()},
                         {"tickUpper", c.tickUpper.size()},
                         {"lpAmount", c.lpAmount.size()},
                         {"initialTimestamp", c.initialTimestamp.size()},
                         {"latestTimestamp", c.latestTimestamp.size()},
                         {"nbEvent", c.nbEvent.size()}}));
  LiquidityPositionRows rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A fresh row for each entry keeps a token id from carrying over into the next one, whose
    // tokenId may be null.
    UniswapV3PoolTokenidsRowData row;
    if (c.tokenId[i]) {
      DVA_TRY(row.token_id, in_row(graphql::ensure_non_negative(*c.tokenId[i], "tokenId"), i));
    }
    // The owner's text is moved out of the list, so c.owner[i] must not be read again after this
    // line.
    DVA_TRY(auto owner, in_row(graphql::parse_address_text(std::move(c.owner[i])), i));
    row.owner = Address(owner);
    // The amount is parsed with the scale its text shows; unlike the SQL road, no scaling is
    // applied here. "1500.25" keeps its two decimals.
    DVA_TRY(row.lp_amount, in_row(decimal_from_answer(c.lpAmount[i], "lpAmount"), i));
    row.tick_lower = c.tickLower[i];
    row.tick_upper = c.tickUpper[i];
    row.initial_timestamp = c.initialTimestamp[i];
    row.latest_timestamp = c.latestTimestamp[i];
    row.nb_event = c.nbEvent[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

// Both kinds of point travel as one text: a block as its digits, a time in the UTC display form.
LiquidityPositionsDataSet::Query::Variables LiquidityPositionsDataSet::graphql_variables(const Args& args) {
  return Query::Variables{args.contract.address.lower_text(), query_text(args.at)};
}

Result<LiquidityPositionRows, QueryError> LiquidityPositionsDataSet::from_graphql(Query::Data data) {
  return liquidity_position_rows_from_gql(std::move(data.uniswapV3PoolLiquidityPositions));
}

// No pool lookup comes first. A pool missing from the pools table leaves the template's info
// empty, and the inner joins with it then yield no rows, so the answer is an empty list rather
// than an error.
Result<LiquidityPositionRows, QueryError> query_pool_liquidity_positions_sql(const ConnectionSet& set,
                                                                            const LiquidityPositionsArgs& args) {
  DVA_TRY(PreparedSql q,
          prepare_sql_dataset(set, SqlTemplatePair{"", std::string(kLiquidityPositionsStarrocksTemplate)}, {},
                              liquidity_positions_variables(args), kPositionsLabel, kPositionsTarget));
  return read_row_stream(box_row_stream(q.backend, std::move(q.sql)),
                         [](const DatabaseRow& r) -> Result<UniswapV3PoolTokenidsRowData, QueryError> {
                           auto row = read_liquidity_position_row(r);
                           // A row that cannot be read is reported as a failure of the stream, so
                           // the caller gets an error and not a partial list.
                           if (!row) return err(row_stream_failure(row.error()));
                           return std::move(row).value();
                         });
}

Result<LiquidityPositionRows, QueryError> LiquidityPositionsDataSet::fetch_sql(const DirectConnectionDescriptor& d,
                                                                              const Args& args) {
  // The connection set is a local, so the rows must be collected before this function returns; the
  // query hands back a finished list, not an open stream.
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return query_pool_liquidity_positions_sql(set, args);
}


// Only the error type changes: the query error is wrapped whole in Generic, and an empty list
// passes as a success.
Result<LiquidityPositionRows, clock::DataAccessError> fetch_pool_liquidity_positions(
    const DataProviderContext& context, const LiquidityPositionsArgs& args) {
  auto r = cached_pool_liquidity_positions(context, args);
  if (!r) return err(clock::DataAccessError(clock::DataAccessError::Generic{std::move(r).error()}));
  return std::move(r).value();
}

}  // namespace dva::vediduzo

const dva::serial::Record<dva::vediduzo::UniswapV3PoolTokenidsRowData>&
dva::serial::Codec<dva::vediduzo::UniswapV3PoolTokenidsRowData>::describe() {
  using R = dva::vediduzo::UniswapV3PoolTokenidsRowData;
  // Names and order are the stored format of a position. A field added, renamed or moved here
  // changes what existing cache files must contain to be read back.
  static const Record<R> r = Record<R>("UniswapV3PoolTokenidsRowData")
                                 .field("token_id", &R::token_id)
                                 .field("owner", &R::owner)
                                 .field("tick_lower", &R::tick_lower)
                                 .field("tick_upper", &R::tick_upper)
                                 .field("lp_amount", &R::lp_amount)
                                 .field("initial_timestamp", &R::initial_timestamp)
                                 .field("latest_timestamp", &R::latest_timestamp)
                                 .field("nb_event", &R::nb_event);
  return r;
}
