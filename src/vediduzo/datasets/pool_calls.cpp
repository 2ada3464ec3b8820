/*
 * Pool calls reach the data set by two roads here, a direct database query and a GraphQL answer,
 * and both end in the same row type. On the SQL road the arguments become template variables, the
 * template is rendered and logged, and each streamed row is read by column position, its call
 * decoded from the raw input bytes. On the GraphQL road parallel columns are zipped into rows
 * whose calls arrive already named and decoded. A failure on either road is returned as a
 * QueryError. The record description at the end gives the field names the row is stored under.
 */
#include "vediduzo/datasets/pool_calls.hpp"

#include <limits>
#include <utility>

#include "base/log.hpp"
#include "serial/common_codecs.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/pool_call_decoder.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

// The five selected columns are read by position, so their order must match
// read_pool_raw_call_row. The third is the transaction's index; a call's place within its
// transaction is carried only by the row order, which compares trace addresses as integers so that
// 2 comes before 10. Selectors are compared as eight upper-case hex digits. The final CASE has no
// ELSE and yields NULL for a selector it does not list, so a new selector needs a branch there as
// well as a place in the selection. Each branch keeps the selector and its words: 4 + 3*32 is 100
// bytes for A34123A7.
const std::string_view kPoolRawCallsTemplate =
    R"sql({# the traces table of the database's edition #}
{% if db_version.provider == 'celerdata' %}
{% set traces_with_version = 'iceberg_catalog_glue.ethereum.traces_v4_1' %}
{% elif db_version.provider == 'community' %}
{% set traces_with_version = 'ethereum.traces_v4_1' %}
{% else %}
{{ throw(message='db_version with provider not supported') }}
{% endif %}
with
{% if begin_block_number is defined or end_block_number is defined %}
months as (
    select month_ts
    from ethereum.month_partitions
    where
{% if begin_block_number is defined and end_block_number is defined %}
        (min_number between '{{ begin_block_number }}' and '{{ end_block_number }}')
        or (max_number between '{{ begin_block_number }}' and '{{ end_block_number }}')
        or ('{{ begin_block_number }}' between min_number and ifnull(max_number, '{{ end_block_number }}'))
        or ('{{ end_block_number }}' between min_number and ifnull(max_number, '{{ end_block_number }}'))
{% elif begin_block_number is defined %}
        max_number >= '{{ begin_block_number }}' or max_number is null
{% else %}
        min_number <= '{{ end_block_number }}'
{% endif %}
),
{% endif %}
raw_traces as (
    select `tx_hash`,
           `tx_from`,
           `tx_index`,
           hex_to_bigint(`tx_value`) as `tx_value`,
           `block_number`,
           `block_timestamp`,
           `from`,
           `to`,
           `input`,
           `output`,
           hex_to_bigint(if(`value` = 'null', NULL, `value`)) as `value`,
           CAST((if(`error` = 'null', FALSE, ifnull(`error`, FALSE))) AS BOOLEAN) as `error`,
           CAST(`parent_error` AS BOOLEAN) as `parent_error`,
           `trace_address`,
           `subtraces`,
           `month_ts`
    from {{ traces_with_version }}
    where (NOT `is_backward`) and (`month_ts` >= '2021-01-01')
),
traces as (
    select traces.block_number,
           traces.block_timestamp,
           traces.tx_index,
           traces.tx_from,
           left(hex(left(traces.input, 4)), 8) as selector,
           traces.input,
           traces.tx_hash,
           traces.trace_address
    from raw_traces traces
        join ethereum_uniswapv3_1.pools pools on pools.pool = lower('0x{{ contract_address }}')
{% if begin_block_number is defined or end_block_number is defined %}
        join months b on traces.month_ts = b.month_ts
{% endif %}
    where traces.`to` = lower('0x{{ contract_address }}')
      and traces.month_ts >= date_trunc('MONTH', pools.created_at_block_timestamp)
      and traces.error = 0 and traces.parent_error = 0
      and left(hex(left(traces.input, 4)), 8) IN ({% for selector in function_selection %}'{{ selector }}'{% if not loop.last %}, {% endif %}{% endfor %})
{% if begin_timestamp is defined %}
      AND traces.block_timestamp >= '{{ begin_timestamp }}' and traces.month_ts >= date_trunc('MONTH', '{{ begin_timestamp }}')
{% endif %}
{% if end_timestamp is defined %}
      AND traces.block_timestamp <= '{{ end_timestamp }}' and traces.month_ts <= date_trunc('MONTH', '{{ end_timestamp }}')
{% endif %}
{% if begin_block_number is defined %}
      AND traces.block_number >= '{{ begin_block_number }}'
{% endif %}
{% if end_block_number is defined %}
      AND traces.block_number <= '{{ end_block_number }}'
{% endif %}
)
select block_timestamp as call_block_time,
       block_number    as call_block_number,
       tx_index        as call_tx_index,
       tx_from         as `from`,
       CASE selector
           WHEN '3C8A7D8D' THEN LEFT(input, 4 + 4*32) -- MINT: 4*32 bytes (selector + data)
           WHEN 'A34123A7' THEN LEFT(input, 4 + 3*32) -- BURN: 3*32 bytes (selector + data)
           WHEN '128ACB08' THEN LEFT(input, 4 + 4*32) -- SWAP: 4*32 bytes (selector + data)
           WHEN '4F1EB3D8' THEN LEFT(input, 4 + 5*32) -- COLLECT: 5*32 bytes (selector + data)
       END             as call_data_inputs
from traces
order by call_block_number, call_tx_index, array_map(x -> cast(x as integer), split(trace_address,'.'))
{% if limit is defined %}
 LIMIT {{ limit }}
{% endif %}
{% if offset is defined %}
 OFFSET {{ offset }}
{% endif %}
)sql";

namespace {

constexpr std::string_view kRawCallsTarget = "vovidere_ze::uniswap_v3::uniswap_v3_pool_raw_calls";

// For a value that was read but cannot be accepted: it is wrapped as a column decode error first,
// so it reaches the caller in the same row stream failure as an error from get_column.
QueryError column_fault(const DatabaseRow& row, std::size_t index, const std::string& cause) {
  return row_stream_failure(column_decode_error(row, index, cause));
}

// Turns get_column's error into the QueryError the row readers return, which lets them use DVA_TRY
// on each column.
template <class T>
Result<T, QueryError> column(const DatabaseRow& row, std::size_t index) {
  auto v = get_column<T>(row, index);
  if (!v) return err(row_stream_failure(v.error()));
  return v;
}

// A signed integer column that must lie in [0, max], named by its type.
Result<std::uint64_t, QueryError> unsigned_column(const DatabaseRow& row, std::size_t index, std::uint64_t max,
                                                  std::string_view type) {
  DVA_TRY(std::int64_t v, column<std::int64_t>(row, index));
  // The sign is tested before the cast, since -1 cast to 64 unsigned bits would be 2^64 - 1 and
  // would pass a u64 limit. With that limit the second test never fires; with the u32 limit
  // 4294967295 passes and 4294967296 is refused.
  if (v < 0 || static_cast<std::uint64_t>(v) > max) {
    return err(column_fault(row, index, "integer " + std::to_string(v) + " out of range for " + std::string(type)));
  }
  return static_cast<std::uint64_t>(v);
}


}  // namespace

// The template tests its optional filters with "is defined", so a filter that is not wanted has to
// stay out of the context: one inserted as empty text would still render its clause.
TemplateContext pool_raw_calls_variables(const PoolCallsArgs& args) {
  TemplateContext c;
  args.insert_template_variables(c);
  TemplateValue::List selection;
  for (const std::string& s : pool_call_selection()) selection.push_back(TemplateValue::text(s));
  c.insert("function_selection", TemplateValue::list(std::move(selection)));
  return c;
}

// Reads one row of the template's query, stopping at the first column that fails, so a half-filled
// row is never returned.
Result<UniswapV3PoolCallsRowData, QueryError> read_pool_raw_call_row(const DatabaseRow& row) {
  UniswapV3PoolCallsRowData r;
  DVA_TRY(r.timestamp, column<UtcTime>(row, 0));
  DVA_TRY(r.block_number, unsigned_column(row, 1, std::numeric_limits<std::uint64_t>::max(), "u64"));
  DVA_TRY(std::uint64_t trace, unsigned_column(row, 2, std::numeric_limits<std::uint32_t>::max(), "u32"));
  // Loses nothing, because the line above has refused values beyond 32 bits.
  r.trace_index = static_cast<std::uint32_t>(trace);
  // The address reader takes a cursor instead of an index, so one is started at column 3, the
  // sender.
  RowCursor cursor{row, 3};
  auto from = next_column_as_address(cursor);
  if (!from) return err(row_stream_failure(from.error()));
  r.from = Address(from.value());
  // The span only views the input bytes and does not own them, so they are decoded here and only
  // the decoded call is kept in the row.
  DVA_TRY(std::span<const std::uint8_t> input, column<std::span<const std::uint8_t>>(row, 4));
  DVA_TRY(DecodedPoolCall call, decode_pool_call(input));
  // The query returns no name column; the name follows from the kind the decoder found.
  r.call_name = std::string(pool_call_name(call.kind));
  r.data = std::move(call.data);
  return r;
}

Result<PoolCallRows, QueryError> query_pool_raw_calls(const DirectConnectionDescriptor& d, const PoolCallsArgs& args) {
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  DVA_TRY(LoadedTemplate t, load_analytical_template(set, kPoolRawCallsTemplate));
  DVA_TRY(std::string sql, render_sql_template(t.engine, *t.connection, pool_raw_calls_variables(args)));
  // Must come before the stream is opened, which moves the SQL text away.
  log::event(log::Level::Debug, kRawCallsTarget, {{"message", "{{closure}} request =\n" + sql + "\n"}});
  return read_row_stream(box_row_stream(t.connection->backend, std::move(sql)), &read_pool_raw_call_row);
}

// The column names, the lambda's parameters and the columns passed at the end stand in one order;
// a field added or moved has to change in all three places.
Result<PoolCallRows, QueryError> pool_calls_from_gql(graphql::uniswap_v3_pool_calls::GQlUniswapV3PoolCallsTimeseries c) {
  return zip_columns_checked(
      {"timestamp", "blockNumber", "traceIndex", "callName", "from", "data"},
      [](const UtcTime& timestamp, std::int64_t block, std::uint32_t trace, const std::string& name,
         const std::string& from, graphql::JsonMap& data) -> Result<UniswapV3PoolCallsRowData, QueryError> {
        DVA_TRY(Address20 sender, graphql::parse_address_text(from));
        // A negative block is refused, not read as its 64 bits: -1 would
        // name block 2^64 - 1, which no chain reaches, and the call would be
        // kept and cached as made there.
        DVA_TRY(std::uint64_t block_number, graphql::ensure_non_negative(block, "blockNumber"));
        // The answer's numbers as the cache holds them, so both answer alike.
        JsonValueMap held(std::move(data));
        // Changes the map in place, so it has to run before the map is moved into the row.
        hold_as_json_numbers(held);
        return UniswapV3PoolCallsRowData{timestamp, block_number, trace, name, Address(sender), std::move(held)};
      },
      c.timestamp, c.blockNumber, c.traceIndex, c.callName, c.from, std::move(c.data));
}

// The replay's data set takes its call name from this same data set, so a change to the name or to
// the stored rows affects both readers.
Result<PoolCallRows, QueryError> cached_pool_calls(const DataProviderContext& context, const PoolCallsArgs& args) {
  return cached<PoolCallsDataSet>(context, args);
}

}  // namespace dva::vediduzo

const dva::serial::Record<dva::vediduzo::UniswapV3PoolCallsRowData>&
dva::serial::Codec<dva::vediduzo::UniswapV3PoolCallsRowData>::describe() {
  using R = dva::vediduzo::UniswapV3PoolCallsRowData;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; C++ makes that first construction happen once even when threads race to it. The strings
  // are the stored field names, so changing one changes what existing cache files are matched
  // against.
  static const Record<R> r = Record<R>("UniswapV3PoolCallsRowData")
                                 .field("timestamp", &R::timestamp)
                                 .field("block_number", &R::block_number)
                                 .field("trace_index", &R::trace_index)
                                 .field("call_name", &R::call_name)
                                 .field("from", &R::from)
                                 .field("data", &R::data);
  return r;
}
