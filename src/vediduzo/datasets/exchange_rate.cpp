/*
 * Produces a pool's exchange-rate rows by SQL or by GraphQL. On the SQL road fetch_sql connects,
 * and query_pool_exchange_rate_sql looks up the token decimals, renders the template and turns
 * each streamed square-root price into a rate. On the GraphQL road from_graphql zips the service's
 * lists, whose rates need no conversion. Both roads give the same row type, which the codec at the
 * end describes for storage; pool_spot_series splits the cached rows into two lists.
 */
#include "vediduzo/datasets/exchange_rate.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "serial/common_codecs.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/sqrt_price.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

namespace exchange_rate_gql = graphql::uniswap_v3_pool_exchange_rate;

// In tail, max_by picks a block's last swap by time * 10000 + evt_index: swaps 12 and 57 of a
// block at 1700000000 get keys 17000000000012 and 17000000000057, so swap 57 gives the price. A
// plain union drops equal rows, so a head swap that tail also returns appears once. LIMIT and
// OFFSET act on the merged rows, so the head row counts towards the page. The readers take columns
// by position, 0 to 2.
const std::string_view kExchangeRateStarrocksTemplate =
    R"sql(with head as (
    select evt_block_time as timestamp,
           evt_block_number as evt_block_number,
           get_json_string(event, 'params.sqrtPriceX96') as sqrt_price_x96
    from ethereum_uniswapv3_1.events
    where contract_address = lower('0x{{ contract_address }}')
      and evt_name = 'Swap'
      {% if begin_timestamp is defined %}AND evt_block_time <= '{{ begin_timestamp }}'{% endif %}
      {% if begin_block_number is defined %}AND evt_block_number <= '{{ begin_block_number }}'{% endif %}
    order by evt_block_time DESC, evt_index DESC
    limit 1
),
tail as (
    select evt_block_time as timestamp,
           evt_block_number as evt_block_number,
           max_by(get_json_string(event, 'params.sqrtPriceX96'), UNIX_TIMESTAMP(evt_block_time)*10000+evt_index) as sqrt_price_x96
    from ethereum_uniswapv3_1.events
    where contract_address = lower('0x{{ contract_address }}')
      and evt_name = 'Swap'
      {% if begin_timestamp is defined %}AND evt_block_time >= '{{ begin_timestamp }}' AND month_ts >= date_trunc('MONTH', '{{ begin_timestamp }}'){% endif %}
      {% if end_timestamp is defined %}AND evt_block_time <= '{{ end_timestamp }}' AND month_ts <= date_trunc('MONTH', '{{ end_timestamp }}'){% endif %}
      {% if begin_block_number is defined %}AND evt_block_number >= '{{ begin_block_number }}'{% endif %}
      {% if end_block_number is defined %}AND evt_block_number <= '{{ end_block_number }}'{% endif %}
    group by evt_block_number, evt_block_time
)
select timestamp, evt_block_number, sqrt_price_x96 from head {# warning sqrt_price_x96 is a string #}
union
select timestamp, evt_block_number, sqrt_price_x96 from tail -- warning sqrt_price_x96 is a string
order by evt_block_number
{% if limit is defined %} LIMIT {{ limit }}{% endif %}
{% if offset is defined %} OFFSET {{ offset }} {% endif %}
)sql";

namespace {

constexpr std::string_view kExchangeRateLabel = "uniswap_v3_pool_exchange_rate";
constexpr std::string_view kExchangeRateTarget = "vovidere_ze::uniswap_v3::uniswap_v3_pool_exchange_rate";

}  // namespace

// A start given as a block defines begin_block_number and leaves begin_timestamp undefined, and
// the reverse for a time; the template's "is defined" tests rely on this to pick one condition.
TemplateContext exchange_rate_variables(const ExchangeRateArgs& args) {
  TemplateContext context;
  args.insert_template_variables(context);
  return context;
}

Result<SqrtPriceRow, QueryError> read_exchange_rate_row(const DatabaseRow& row) {
  SqrtPriceRow out;
  DVA_TRY(out.timestamp, get_column<UtcTime>(row, 0));
  DVA_TRY(out.block_number, non_negative_column(row, 1));
  // The price comes as text out of the event's JSON and can need up to 160 bits, so it goes into a
  // BigUint rather than a built-in integer.
  DVA_TRY(std::string_view text, get_column<std::string_view>(row, 2));
  auto sqrt_price = parse_unsigned_text(text);
  if (!sqrt_price) return err(QueryError("error occurred while decoding: " + std::string(to_string(sqrt_price.error()))));
  out.sqrt_price_x96 = std::move(sqrt_price).value();
  return out;
}

Result<ExchangeRateRows, QueryError> exchange_rate_rows_from_gql(exchange_rate_gql::GQlUniswapV3PoolExchangeRateTimeseries series) {
  // The loop indexes all three lists up to n, so lists of unequal length must be refused before
  // it.
  DVA_TRY(const std::size_t n, column_length({{"timestamp", series.timestamp.size()},
                                               {"blockNumber", series.blockNumber.size()},
                                               {"exchangeRate", series.exchangeRate.size()}}));
  ExchangeRateRows rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    DVA_TRY(std::uint64_t block, in_row(graphql::ensure_non_negative(series.blockNumber[i], "blockNumber"), i));
    // A null rate keeps its row, so the time and block still show in the series, with NaN as the
    // rate.
    rows.push_back({series.timestamp[i], block,
                    series.exchangeRate[i].value_or(std::numeric_limits<double>::quiet_NaN())});
  }
  return rows;
}


// On success the optional is always filled: a service answer with no entries is an empty series,
// not an absent one.
Result<std::optional<ExchangeRateRows>, QueryError> ExchangeRateDataSet::from_graphql(Query::Data data) {
  DVA_TRY(ExchangeRateRows rows, exchange_rate_rows_from_gql(std::move(data.uniswapV3PoolExchangeRate)));
  return std::optional<ExchangeRateRows>(std::move(rows));
}

Result<std::optional<ExchangeRateRows>, QueryError> query_pool_exchange_rate_sql(const ConnectionSet& set,
                                                                                 const ExchangeRateArgs& args) {
  DVA_TRY(std::optional<UniswapV3PoolInfo> info, query_pool_info(set, args.contract.address));
  if (!info) return std::optional<ExchangeRateRows>();
  DVA_TRY(PreparedSql q, prepare_sql_dataset(set, SqlTemplatePair{"", std::string(kExchangeRateStarrocksTemplate)},
                                             {}, exchange_rate_variables(args), kExchangeRateLabel, kExchangeRateTarget));
  // The casts make the difference signed: decimals 6 and 18 give -12, where unsigned arithmetic
  // could wrap. The scale belongs to the pool, so it is worked out once, before the rows stream
  // in.
  const double scale = decimal_scale(static_cast<int>(info->token0_decimals) - static_cast<int>(info->token1_decimals));
  DVA_TRY(ExchangeRateRows rows,
          read_row_stream(box_row_stream(q.backend, std::move(q.sql)),
                          [&](const DatabaseRow& r) -> Result<UniswapV3PoolExchangeRateRowData, QueryError> {
                            auto read = read_exchange_rate_row(r);
                            if (!read) return err(row_stream_failure(read.error()));
                            return UniswapV3PoolExchangeRateRowData{
                                read.value().timestamp, read.value().block_number,
                                sqrt_price_to_exchange_rate(read.value().sqrt_price_x96, kQ96, scale)};
                          }));
  return std::optional<ExchangeRateRows>(std::move(rows));
}

Result<std::optional<ExchangeRateRows>, QueryError> ExchangeRateDataSet::fetch_sql(const DirectConnectionDescriptor& d,
                                                                                   const Args& args) {
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return query_pool_exchange_rate_sql(set, args);
}

// In the parameter list Result means the data set's own optional rows, while in the return type,
// written before the class name, it is the namespace's Result template. Absent rows have no times
// to check and pass.
Result<void, QueryError> ExchangeRateDataSet::read_answer(const Result& rows, const AnswerOrigin& origin) {
  if (!rows) return {};
  for (std::size_t i = 0; i < rows->size(); ++i)
    DVA_CHECK(check_python_datetime((*rows)[i].timestamp, origin, "timestamp", i + 1));
  return {};
}

Result<SpotSeries, clock::DataAccessError> pool_spot_series(const DataProviderContext& context, const Asset& contract,
                                                            const clock::BlockNumberOrTimestamp& begin,
                                                            const std::optional<clock::BlockNumberOrTimestamp>& end,
                                                            std::optional<std::uint32_t> limit) {
  auto rows = cached_pool_exchange_rate(context, ExchangeRateArgs{contract, begin, end, limit, std::nullopt});
  if (!rows) return err(clock::DataAccessError(clock::DataAccessError::Generic{std::move(rows).error()}));
  // Two levels are tested: the outer Result for a failed call, then the optional for a pool
  // without a series. A present but empty series passes both and gives two empty lists.
  if (!rows.value()) {
    return err(clock::DataAccessError(
        clock::DataAccessError::Generic{QueryError("No data available for the given pool address")}));
  }
  SpotSeries out;
  out.times.reserve(rows.value()->size());
  out.values.reserve(rows.value()->size());
  for (const auto& row : *rows.value()) {
    out.times.push_back(row.timestamp);
    out.values.push_back(row.exchange_rate);
  }
  return out;
}

}  // namespace dva::vediduzo

const dva::serial::Record<dva::clock::UniswapV3PoolExchangeRateRowData>&
dva::serial::Codec<dva::clock::UniswapV3PoolExchangeRateRowData>::describe() {
  using R = dva::clock::UniswapV3PoolExchangeRateRowData;
  // The record is built once, on first use. MessagePack files hold no field names, so reordering
  // these lines would make existing files read into the wrong members or fail.
  static const Record<R> r = Record<R>("UniswapV3PoolExchangeRateRowData")
                                 .field("timestamp", &R::timestamp)
                                 .field("block_number", &R::block_number)
                                 .field("exchange_rate", &R::exchange_rate)
                                 .null_reads_as(std::numeric_limits<double>::quiet_NaN());
  return r;
}
