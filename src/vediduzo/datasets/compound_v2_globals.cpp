/*
 * Fetches the history of two Compound V2 settings, the close factor and the liquidation incentive,
 * one row per change with both values in force at that moment. Bounds may be blocks or times; they
 * become template variables for the SQL path or query texts for the GraphQL path. Either path
 * yields CompoundV2GlobalsRowData, with decimals kept as BigDecimal. The record at the end names
 * the stored fields.
 */
#include "vediduzo/datasets/compound_v2_globals.hpp"

#include <utility>

#include "serial/common_codecs.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/sql_row.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

namespace globals_gql = graphql::compound_v2_globals;

// An event sets one of the two values and leaves the other null, so last_value with "ignore nulls"
// carries the latest known value forward. The end bound sits in the inner query, but the begin
// bound must stay in the outer one: with an incentive set at block 5, a close factor at block 8
// and a begin of 7, the row for block 8 still shows the incentive from block 5. Dividing by 10^18
// turns 500000000000000000 into 0.5. A value not yet set by any event reads as 0.
const std::string_view kGlobalsTemplate = R"sql(with t as (
  select evt_block_number,
         evt_block_timestamp,
         evt_index,
         last_value(cast(get_json_string(parsed_event, '$.params.newCloseFactorMantissa') as decimal(30)) / cast(pow(10, 18) as decimal) ignore nulls) over (order by evt_block_timestamp, evt_index)          as close_factor,
         last_value(cast(get_json_string(parsed_event, '$.params.newLiquidationIncentiveMantissa') as decimal(30)) / cast(pow(10, 18) as decimal) ignore nulls) over (order by evt_block_timestamp, evt_index) as liquidation_incentive
from ethereum_compoundv2.unitroller_events
where evt_name in ('NewCloseFactor', 'NewLiquidationIncentive')
{% if end is defined %} AND evt_block_timestamp <= '{{ end }}' {% endif %}
{% if end_block is defined %} AND evt_block_number <= '{{ end_block }}' {% endif %}
)
select evt_block_timestamp              as timestamp,
       ifnull(close_factor, 0)          as close_factor,
       ifnull(liquidation_incentive, 0) as liquidation_incentive
from t
where TRUE
{% if begin is defined %} AND evt_block_timestamp >= '{{ begin }}' {% endif %}
{% if begin_block is defined %} AND evt_block_number >= '{{ begin_block }}' {% endif %}
order by evt_block_timestamp, evt_index
)sql";

std::string GlobalsDataSet::Args::text() const {
  return ArgText().optional("begin", bound_display(begin)).optional("end", bound_display(end)).text();
}

// Folds the two ways of giving each bound, block or time, into the single optional that
// GlobalsArgs holds; block_or_time settles which one is kept.
GlobalsArgs globals_bounds(std::optional<std::uint64_t> begin_block, std::optional<UtcTime> begin,
                           std::optional<std::uint64_t> end_block, std::optional<UtcTime> end) {
  return GlobalsArgs{block_or_time(begin_block, begin), block_or_time(end_block, end)};
}

TemplateContext globals_variables(const GlobalsArgs& args) {
  TemplateContext context;
  // These four names must match the "is defined" tests in kGlobalsTemplate: a misspelt one would
  // drop its condition without an error and widen the answer.
  insert_point(context, args.begin, "begin_block", "begin");
  insert_point(context, args.end, "end_block", "end");
  return context;
}

// begin, end (null when absent).
globals_gql::Variables GlobalsDataSet::graphql_variables(const Args& args) {
  return globals_gql::Variables{optional_query_text(args.begin), optional_query_text(args.end)};
}

Result<CompoundV2GlobalsRowData, QueryError> read_globals_row(const DatabaseRow& row) {
  return read_sql_row<CompoundV2GlobalsRowData>(row);
}

// Joins three parallel columns into rows. The factors arrive as text and are parsed one by one;
// the first that fails ends the conversion, with its column's name passed to the error.
Result<std::vector<CompoundV2GlobalsRowData>, QueryError> globals_from_gql(globals_gql::GQlCompoundV2GlobalsTimeseries s) {
  return zip_columns_checked(
      {"timestamp", "closeFactor", "liquidationIncentive"},
      [](const UtcTime& t, const std::string& close_factor,
         const std::string& incentive) -> Result<CompoundV2GlobalsRowData, QueryError> {
        DVA_TRY(BigDecimal c, decimal_from_answer(close_factor, "closeFactor"));
        DVA_TRY(BigDecimal l, decimal_from_answer(incentive, "liquidationIncentive"));
        return CompoundV2GlobalsRowData{t, std::move(c), std::move(l)};
      },
      s.timestamp, s.closeFactor, s.liquidationIncentive);
}

Result<std::vector<CompoundV2GlobalsRowData>, QueryError> GlobalsDataSet::fetch_sql(const DirectConnectionDescriptor& d,
                                                                                    const Args& args) {
  // Made once, since the template and the row reader are the same for each call; only the
  // variables differ.
  static const SqlDataset<CompoundV2GlobalsRowData> dataset{SqlTemplatePair{"", std::string(kGlobalsTemplate)}, {},
                                                            &read_globals_row, "compound_v2_globals", kGlobalsTarget};
  return run_sql_dataset(d, dataset, globals_variables(args));
}

// The answer is owned here, so its columns are moved and not copied.
Result<std::vector<CompoundV2GlobalsRowData>, QueryError> GlobalsDataSet::from_graphql(globals_gql::Data data) {
  return globals_from_gql(std::move(data.compoundV2Globals));
}

}  // namespace dva::vediduzo

// These names match the column aliases of the SQL select, in the same order, while the GraphQL
// columns use closeFactor and liquidationIncentive. Renaming a field changes the stored form of
// the rows.
const dva::serial::Record<dva::vediduzo::CompoundV2GlobalsRowData>&
dva::serial::Codec<dva::vediduzo::CompoundV2GlobalsRowData>::describe() {
  using R = dva::vediduzo::CompoundV2GlobalsRowData;
  static const Record<R> r = Record<R>("CompoundV2GlobalsRowData")
                                 .field("timestamp", &R::timestamp)
                                 .field("close_factor", &R::close_factor)
                                 .field("liquidation_incentive", &R::liquidation_incentive);
  return r;
}
