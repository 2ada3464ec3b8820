/*
 * Collects decoded calls made on Compound V2 markets and gives them as uniform rows, from the
 * analytical database or from the data service. On the SQL road query_market_calls_sql settles the
 * list of markets, renders the template with market_calls_variables and streams the result through
 * read_market_call_row. On the GraphQL road graphql_variables builds the request and
 * market_calls_from_gql joins the answer's parallel columns into rows. Both roads read the sent
 * value with parse_value_text, so the same text gives the same amount or the same refusal. The
 * codec at the end lays down the stored form of a row.
 */
#include "vediduzo/datasets/compound_v2_market_calls.hpp"

#include <utility>

#include "base/log.hpp"
#include "serial/common_codecs.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/compound_v2_call.hpp"
#include "vediduzo/datasets/compound_v2_market_list.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

// The months step keeps the month partitions that overlap the block bounds. For blocks 150 to 160
// and a month of blocks 100 to 199, neither end of the month lies in the interval, so the tests of
// the bounds against the month are what keep it. A NULL max_number counts as a month still open.
// Failed calls and calls under a failed parent are left out. Trace addresses are ordered as
// integer arrays, because as text '10' would come before '2'. The final SELECT's column order is
// what read_market_call_row relies on.
const std::string_view kMarketCallsTemplate = R"sql({% if db_version.provider == "celerdata" %}
{% set traces_with_version = "iceberg_catalog_glue.ethereum.traces_v4_1" %}
{% elif db_version.provider == "community" %}
{% set traces_with_version = "ethereum.traces_v4_1" %}
{% else %}
{{ throw(message="db_version with provider not supported") }}
{% endif %}
WITH
    {% if begin_block_number is defined or end_block_number is defined %}
    months AS (
        SELECT month_ts 
        FROM ethereum.month_partitions 
        WHERE
            {% if begin_block_number is defined and end_block_number is defined %}
            (min_number BETWEEN '{{ begin_block_number }}' AND '{{ end_block_number }}')
            OR (max_number BETWEEN '{{ begin_block_number }}' AND '{{ end_block_number }}')
            OR ('{{ begin_block_number }}' BETWEEN min_number AND IFNULL(max_number, '{{ end_block_number }}'))
            OR ('{{ end_block_number }}' BETWEEN min_number AND IFNULL(max_number, '{{ end_block_number }}'))
            {% endif %}
            {% if begin_block_number is defined and not end_block_number is defined %}
            max_number >= '{{ begin_block_number }}' OR max_number IS NULL
            {% endif %}
            {% if not begin_block_number is defined and end_block_number is defined %}
            min_number <= '{{ end_block_number }}'
            {% endif %}
    ),
    {% endif %}
    raw_traces AS (
        SELECT 
            `tx_hash`,
            `tx_from`,
            CONCAT('0x', LOWER(HEX(`tx_to`))) AS `tx_to`,
            `tx_index`,
            hex_to_bigint(`tx_value`) AS `tx_value`,
            `tx_input_signature`,
            `block_number`,
            `block_timestamp`,
            `from`,
            `to`,
            LOWER(HEX(`input`)) AS `input`,
            LOWER(HEX(`output`)) AS `output`,
            hex_to_bigint(IF(`value` = 'null', NULL, `value`)) AS `value`,
            CAST((hex_to_bigint(`gas_used`)) AS BIGINT) AS `gas_used`,
            `type`,
            CAST((IF(`error` = 'null', FALSE, IFNULL(`error`, FALSE))) AS BOOLEAN) AS `error`,
            CAST(`parent_error` AS BOOLEAN) AS `parent_error`,
            `trace_address`,
            `subtraces`,
            `month_ts`
        FROM {{ traces_with_version }}
        WHERE (NOT `is_backward`)
    ),
    traces AS (
        SELECT
            traces.block_timestamp,
            traces.block_number,
            traces.tx_index,
            traces.tx_from,
            traces.`to` AS market_address,
            traces.tx_hash,
            traces.input,
            traces.`output`,
            traces.trace_address,
            LEFT(traces.input, 8) AS selector,
            traces.value
        FROM raw_traces AS traces
        {% if begin_block_number is defined or end_block_number is defined %}
        JOIN months AS b ON traces.month_ts = b.month_ts
        {% endif %}
        JOIN ethereum_compoundv2.markets AS markets ON markets.market_address = traces.`to`
        WHERE traces.`to` IN ({% for m in markets %}LOWER('{{ m }}'){% if not loop.last %}, {% endif %}{% endfor %})
          AND traces.month_ts >= DATE_TRUNC('MONTH', markets.created_at_block_timestamp)
          AND traces.error = 0 AND traces.parent_error = 0
          AND LEFT(traces.input, 8) IN ({% for val in function_selection %}'{{ val }}'{% if not loop.last %}, {% endif %}{% endfor %})
          {% if begin_timestamp is defined %} AND traces.block_timestamp >= '{{ begin_timestamp }}' AND traces.month_ts >= DATE_TRUNC('MONTH', '{{ begin_timestamp }}') {% endif %}
          {% if end_timestamp is defined %} AND traces.block_timestamp <= '{{ end_timestamp }}' AND traces.month_ts <= DATE_TRUNC('MONTH', '{{ end_timestamp }}') {% endif %}
          {% if begin_block_number is defined %} AND traces.block_number >= '{{ begin_block_number }}' {% endif %}
          {% if end_block_number is defined %} AND traces.block_number <= '{{ end_block_number }}' {% endif %}
    ),
    calls AS (
        SELECT 
            traces.block_number AS call_block_number,
            traces.block_timestamp AS call_block_time,
            traces.tx_index AS call_tx_index, {# index of the transaction, not of the call in the block; cf special ordering #}
            tx_from AS `from`,
            UNHEX(SUBSTR(traces.market_address, 3)) AS market_address,
            {% if db_version.provider == "celerdata" %}
            evm_decode_call(markets.abi, traces.input, traces.output) AS decoded_call,
            {% elif db_version.provider == "community" %}
            evm_decode_call(markets.abi, traces.input) AS decoded_call,
            {% else %}
            {{ throw(message="EVM decode call is not supported for this provider") }}
            {% endif %}
            traces.tx_hash AS call_tx_hash,
            traces.trace_address, {# required to order the tx_index according nested call addresses #}
            traces.selector,
            traces.value
        FROM traces
        JOIN ethereum_compoundv2.markets AS markets ON markets.market_address = traces.market_address
    )
SELECT
    call_block_time,
    call_block_number,
    call_tx_index, {# /!\ not call_trace_index; not yet available in StarRocks #}
    selector,
    `from`,
    market_address,
    call_data,
    value
    {# call_tx_hash #}
FROM (
    SELECT 
        call_block_time,
        call_block_number,
        call_tx_index, {# not equivalent to call_trace_index, but sufficient to order the calls from different transactions/protocols #}
        `from`,
        market_address,
        get_json_string(decoded_call, '$.params') AS call_data,
        call_tx_hash,
        trace_address,
        selector,
        value
    FROM calls
    WHERE decoded_call IS NOT NULL
) AS subquery
ORDER BY call_block_number, call_tx_index, array_map(x -> CAST(x AS INTEGER), SPLIT(trace_address, '.'))
{% if limit is defined %} LIMIT {{ limit }}{% endif %}
{% if offset is defined %} OFFSET {{ offset }} {% endif %})sql";

namespace {

constexpr std::string_view kMarketCallsTarget = "vovidere_ze::compound_v2::compound_v2_market_calls";

// Writes the list as "[a, b]", or "[]" when it is empty. The order given is kept, so the same
// markets in another order make another argument text.
std::string markets_text(const std::vector<Asset>& markets) {
  std::string out = "[";
  for (std::size_t i = 0; i < markets.size(); ++i) {
    if (i != 0) out += ", ";
    out += markets[i].debug();
  }
  out += ']';
  return out;
}

// The value sent with the call: its digits as a text column or as the
// integer column the database may compute it into; NULL is no value.
Result<std::optional<U256>, QueryError> value_column(const DatabaseRow& row, std::size_t index) {
  std::optional<std::string> text;
  // The bounds test comes first, so column() is not asked for a column the row does not have; that
  // case goes to get_column with the other types. An integer cell is taken as its text, so both
  // column types go through the same parser below.
  if (index < row.size() && row.column(index).type == SqlType::Integer) {
    text = row.cell(index);
  } else {
    DVA_TRY(text, get_column<std::optional<std::string>>(row, index));
  }
  // NULL is a successful read of no value, which keeps it apart from a value of 0.
  if (!text) return std::optional<U256>();
  auto value = parse_value_text(*text);
  // The refusal is reported as a decode error of this column, with the parser's cause, in the same
  // form as the other column failures.
  if (!value) return err(column_decode_error(row, index, to_string(value.error())));
  return std::optional<U256>(value.value());
}

}  // namespace

// The names, their order and the None of an unset argument are all part of the text that
// identifies the call, so changing one of them would stop earlier cache entries from being found.
std::string MarketCallsArgs::text() const {
  return ArgText()
      .arg("markets", markets_text(markets))
      .arg("begin", begin.display())
      .optional("end", bound_display(end))
      .optional("limit", count_display(limit))
      .optional("offset", count_display(offset))
      .text();
}

Result<U256, ParseIntError> parse_value_text(std::string_view text) {
  // An empty text holds no amount, as in a cache file and in recorded pool
  // calls: no writer gives one for 0.
  if (text.empty()) return err(ParseIntError::Empty);
  // With the empty text already refused, Empty can only come back here for a text of underscores
  // alone, and the next line makes that zero. So "1_000" gives 1000, "__" gives 0, and "" fails.
  // Without the check above, "" would also become 0.
  auto value = U256::parse(text, 10, true);
  if (!value && value.error() == ParseIntError::Empty) return U256();
  return value;
}

// Fills the names the template reads. Names for bounds and paging that are not given must stay out
// of the context altogether, since the template tests them with `is defined`, not for an empty
// value.
TemplateContext market_calls_variables(const std::vector<std::string>& markets, const MarketCallsArgs& args) {
  TemplateContext c;
  TemplateValue::List market_list;
  for (const std::string& m : markets) market_list.push_back(TemplateValue::text(m));
  c.insert("markets", TemplateValue::list(std::move(market_list)));
  TemplateValue::List selection;
  // The same selector table limits the query here and names the calls in read_market_call_row, so
  // a selector the query lets through should be one the reader knows.
  for (const std::string& s : compound_v2_call_selectors()) selection.push_back(TemplateValue::text(s));
  c.insert("function_selection", TemplateValue::list(std::move(selection)));
  insert_bound(c, "begin", args.begin);
  // Without an end the template writes no upper condition, and the months step takes its branch
  // for a lower bound alone.
  if (args.end) insert_bound(c, "end", *args.end);
  insert_page(c, args.limit, args.offset);
  return c;
}

// Reads the columns by position in the order of the template's final SELECT, so a column added or
// moved there must be followed here. The first failure ends the row, and the message is that of
// the leftmost bad column.
Result<CompoundV2MarketCallsRowData, QueryError> read_market_call_row(const DatabaseRow& row) {
  CompoundV2MarketCallsRowData r;
  DVA_TRY(r.timestamp, get_column<UtcTime>(row, 0));
  DVA_TRY(r.block_number, non_negative_column(row, 1));
  // Read as a signed 32-bit column and refused when negative, so the value is at most 2147483647
  // and the cast to 32 unsigned bits on the next line loses nothing.
  DVA_TRY(std::uint64_t trace, non_negative_column<std::int32_t>(row, 2));
  r.trace_index = static_cast<std::uint32_t>(trace);
  DVA_TRY(std::string selector, get_column<std::string>(row, 3));
  // The name stored in the row comes from this lookup, not from the database, which sends only the
  // selector.
  const auto kind = compound_v2_call_kind_of_selector(selector);
  if (!kind) return err(QueryError("error occurred while decoding: Unknown call selector " + selector));
  // The cursor starts at column 4 and each read moves it on by one, so the sender must be read
  // before the market: column 4, then column 5. The parameters are then taken by their own index,
  // 6.
  RowCursor cursor{row, 4};
  DVA_TRY(Address20 from, next_column_as_address(cursor));
  DVA_TRY(Address20 market, next_column_as_address(cursor));
  r.from = Address(from);
  r.market_address = Address(market);
  r.call_name = std::string(compound_v2_call_name(*kind));
  DVA_TRY(serial::Value params, get_column<serial::Value>(row, 6));
  // Decoding needs call_name, so it must be set before this line. The parameters are decoded into
  // the typed call and encoded again, which checks that they fit the call and gives `data` one
  // form whatever the database's spelling was.
  DVA_TRY(CompoundV2MarketCall call, decode_market_call(r.call_name, std::move(params)));
  DVA_TRY(EncodedMarketCall encoded, encode_market_call(call));
  r.data = std::move(encoded.data);
  DVA_TRY(r.value, value_column(row, 7));
  return r;
}

// Opens the database, settles the markets, renders the query and streams its rows. A failure at
// any step returns at once with that step's error.
Result<MarketCallRows, QueryError> query_market_calls_sql(const DirectConnectionDescriptor& d,
                                                          const MarketCallsArgs& args) {
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  DVA_TRY(LoadedTemplate t, load_analytical_template(set, kMarketCallsTemplate));
  std::vector<std::string> markets;
  for (const Asset& m : args.markets) markets.push_back(m.address.lower_text());
  if (markets.empty()) {
    // An empty argument is replaced by the addresses of the full market list, read over the
    // connection set already open, so this case costs one more query before the calls query.
    DVA_TRY(std::vector<CompoundV2MarketListRowData> listed, query_market_list_sql(set));
    for (const auto& m : listed) markets.push_back(m.market_address.lower_text());
    // No market, no call: the calls query would hold an empty IN list, which
    // the database refuses.
    if (markets.empty()) return MarketCallRows{};
  }
  DVA_TRY(std::string sql, render_sql_template(t.engine, *t.connection, market_calls_variables(markets, args)));
  // Logged before the query is sent, so the text is on record even if the database refuses it. It
  // must also stay above the next line, which moves sql away.
  log::event(log::Level::Debug, kMarketCallsTarget, {{"message", "compound_v2_market_calls request =\n" + sql + "\n"}});
  return read_row_stream(box_row_stream(t.connection->backend, std::move(sql)), &read_market_call_row);
}

Result<MarketCallRows, QueryError> market_calls_from_gql(
    graphql::compound_v2_market_calls::GQlCompoundV2MarketCallsTimeseries c) {
  // Counts the rows begun, the current one included, so it is the row's position from 1: a bad
  // value in the third row is reported with 3.
  std::size_t made = 0;
  // The column names, the lambda's parameters and the columns passed at the end are matched by
  // position, so a change to one of the three lists must be made in the others too.
  return zip_columns_checked(
      {"callName", "timestamp", "blockNumber", "traceIndex", "from", "marketAddress", "data", "value"},
      [&made](const std::string& name, const UtcTime& timestamp, std::int64_t block, std::uint32_t trace,
         const std::string& from, const std::string& market, graphql::JsonMap& data,
         const std::optional<std::string>& value) -> Result<CompoundV2MarketCallsRowData, QueryError> {
        ++made;
        // The checks run in the order sender, market, block number, value, so a row with a bad
        // sender address and a negative block reports the address.
        DVA_TRY(Address20 sender, graphql::parse_address_text(from));
        DVA_TRY(Address20 called, graphql::parse_address_text(market));
        DVA_TRY(std::uint64_t block_number, graphql::ensure_non_negative(block, "blockNumber"));
        // The members are given in declaration order. The call name and data are taken as the
        // service sent them, without the selector lookup and re-encoding of the SQL road, and
        // value starts out absent.
        CompoundV2MarketCallsRowData r{name, timestamp, block_number, trace, Address(sender), Address(called),
                                       std::move(data), std::nullopt};
        // A null value leaves the field absent; only a text that is present is parsed and can fail
        // the call.
        if (value) {
          auto v = parse_value_text(*value);
          // Named as the database's column is: the field, then (by the
          // cached call) the row and the call.
          if (!v) return err(in_answer_row(QueryError("field `value`: " + std::string(to_string(v.error()))), made));
          r.value = v.value();
        }
        return r;
      },
      c.callName, c.timestamp, c.blockNumber, c.traceIndex, c.from, c.marketAddress, std::move(c.data), c.value);
}

MarketCallsDataSet::Query::Variables MarketCallsDataSet::graphql_variables(const Args& args) {
  // The first member is the market list, left empty here and filled by the loop below in the order
  // of the arguments. The bounds are sent as texts, and an unset end, limit or offset stays unset.
  Query::Variables variables{{}, query_text(args.begin), optional_query_text(args.end), args.limit, args.offset};
  for (const Asset& m : args.markets) variables.markets.push_back(m.address.lower_text());
  return variables;
}

}  // namespace dva::vediduzo

const dva::serial::Record<dva::vediduzo::CompoundV2MarketCallsRowData>&
dva::serial::Codec<dva::vediduzo::CompoundV2MarketCallsRowData>::describe() {
  using R = dva::vediduzo::CompoundV2MarketCallsRowData;
  // The fields stand in the same order as in the struct. The order is part of the stored form, so
  // a field moved, added or removed here makes rows already in the cache unreadable or wrongly
  // read.
  static const Record<R> r = Record<R>("CompoundV2MarketCallsRowData")
                                 .field("call_name", &R::call_name)
                                 .field("timestamp", &R::timestamp)
                                 .field("block_number", &R::block_number)
                                 .field("trace_index", &R::trace_index)
                                 .field("from", &R::from)
                                 .field("market_address", &R::market_address)
                                 .field("data", &R::data)
                                 .field("value", &R::value);
  return r;
}
