/*
 * Looks up the one AccrueInterest event that gives a market's borrow index and turns a database
 * row or a service record into the same row type. On the SQL road fetch_sql opens the connection,
 * then query_market_borrow_index_sql checks the event type, fills the template from
 * market_borrow_index_variables and has read_market_borrow_index_row read the result. On the
 * GraphQL road graphql_variables builds the request and from_graphql passes the record to
 * market_borrow_index_from_gql. The codec at the end fixes the names and order of the stored
 * fields.
 */
#include "vediduzo/datasets/compound_v2_market_borrow_index.hpp"

#include <array>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "serial/common_codecs.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/sql_row.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

namespace borrow_index_gql = graphql::compound_v2_market_borrow_index;

// Descending order with LIMIT 1 makes the newest matching event the answer, and evt_index breaks
// the tie between events of one block. Both comparisons are strict: with at_block 100, an event in
// block 100 is passed over and one in block 99 can be the answer.
const std::string_view kMarketBorrowIndexTemplate = R"sql(SELECT
    evt_block_time as timestamp,
    evt_block_number,
    cast(get_json_string(event, '$.params.borrowIndex') as decimal(38)) AS borrow_index
FROM
    ethereum_compoundv2.parsed_events
WHERE address = lower('0x{{ market_address }}')
  AND evt_name = 'AccrueInterest'
    {% if at_block is defined %}
      AND evt_block_number < {{ at_block }}
    {% endif %}
    {% if at is defined %}
      AND evt_block_time < '{{ at }}'
    {% endif %}
ORDER BY
    evt_block_number DESC,
    evt_index DESC
LIMIT 1
)sql";

bool is_accrue_interest_event_type(std::string_view event_type) {
  static constexpr std::array<std::string_view, 3> kAccepted{
      "cErc20_evt_AccrueInterest", "cErc20Delegator_evt_AccrueInterest", "cEther_evt_AccrueInterest"};
  for (std::string_view a : kAccepted) {
    if (event_type == a) return true;
  }
  return false;
}

std::string MarketBorrowIndexDataSet::Args::text() const {
  // The event type is written as given, unescaped: a ", " or "=" in it stays
  // part of the cache key, so the key names the files the cache already holds.
  return ArgText()
      .arg("market", market.debug())
      .arg("event_type", event_type)
      .optional("at", bound_display(at))
      .text();
}

TemplateContext market_borrow_index_variables(const MarketBorrowIndexArgs& args) {
  TemplateContext context;
  insert_address(context, "market_address", args.market.address);
  context.insert("event_type", TemplateValue::text(args.event_type));
  // Sets at_block or at after the kind of point. The template tests both names with `is defined`,
  // so without a point neither condition is written and the newest event of all is taken.
  insert_point(context, args.at, "at_block", "at");
  return context;
}

// market, event_type, at (null without a point).
borrow_index_gql::Variables MarketBorrowIndexDataSet::graphql_variables(const Args& args) {
  return borrow_index_gql::Variables{args.market.address.lower_text(), args.event_type,
                        optional_query_text(args.at)};
}

Result<CompoundV2MarketBorrowIndex, QueryError> read_market_borrow_index_row(const DatabaseRow& row) {
  // The index is a DECIMAL column; its fraction, if any, is dropped.
  using Row = CompoundV2MarketBorrowIndex;
  static const SqlRowReader<Row> read = SqlRowReader<Row>().read<BigInt>(
      "borrow_index", [](const DatabaseRow& r, std::size_t i) -> Result<BigInt, QueryError> {
        // The template casts the index to decimal(38), so it is read as a decimal and then cut to
        // a whole number: 12.9 gives 12, with the sign and digits carried over.
        DVA_TRY(BigDecimal index, get_column<BigDecimal>(r, i));
        BigDecimal whole = index.integer_part();
        return BigInt{whole.negative, std::move(whole.magnitude)};
      });
  return read(row);
}

Result<CompoundV2MarketBorrowIndex, QueryError> market_borrow_index_from_gql(borrow_index_gql::GQlCompoundV2MarketBorrowIndex r) {
  DVA_TRY(std::uint64_t block, graphql::ensure_non_negative(r.blockNumber, "blockNumber"));
  auto index = BigInt::parse(r.borrowIndex);
  // The parse error is tagged with borrowIndex, so the message names the field of the answer that
  // failed.
  if (!index) return err(in_answer_field(QueryError(std::string(to_string(index.error()))), "borrowIndex"));
  return CompoundV2MarketBorrowIndex{r.timestamp, block, std::move(index).value()};
}

Result<std::optional<CompoundV2MarketBorrowIndex>, QueryError> query_market_borrow_index_sql(
    const ConnectionSet& set, const MarketBorrowIndexArgs& args) {
  // An event type outside the accepted three ends the call here, before any query is sent.
  if (!is_accrue_interest_event_type(args.event_type)) return err(QueryError(std::string(kInvalidEventType)));
  static const SqlDataset<CompoundV2MarketBorrowIndex> dataset{
      SqlTemplatePair{"", std::string(kMarketBorrowIndexTemplate)}, {}, &read_market_borrow_index_row,
      "compound_v2_market_borrow_index", kMarketBorrowIndexTarget};
  // The template's LIMIT 1 already holds the answer to one row; FirstKept settles what happens if
  // a changed template ever gives more.
  return run_single_row_sql_dataset(set, dataset, market_borrow_index_variables(args),
                                    {SeveralRows::Kind::FirstKept, kSeveralBorrowIndexRows});
}

Result<std::optional<CompoundV2MarketBorrowIndex>, QueryError> MarketBorrowIndexDataSet::fetch_sql(
    const DirectConnectionDescriptor& d, const Args& args) {
  // Opened first, so an unreachable database is reported before a wrong
  // event type.
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return query_market_borrow_index_sql(set, args);
}

Result<std::optional<CompoundV2MarketBorrowIndex>, QueryError> MarketBorrowIndexDataSet::from_graphql(borrow_index_gql::Data data) {
  return row_of_record(std::move(data.compoundV2MarketBorrowIndex), &market_borrow_index_from_gql);
}

}  // namespace dva::vediduzo

const dva::serial::Record<dva::vediduzo::CompoundV2MarketBorrowIndex>&
dva::serial::Codec<dva::vediduzo::CompoundV2MarketBorrowIndex>::describe() {
  using R = dva::vediduzo::CompoundV2MarketBorrowIndex;
  // Built on the first use and shared afterwards. Moving a field here changes the layout of stored
  // rows, so it must stay in step with the cache files.
  static const Record<R> r = Record<R>("CompoundV2MarketBorrowIndex")
                                 .field("timestamp", &R::timestamp)
                                 .field("block_number", &R::block_number)
                                 .field("borrow_index", &R::borrow_index);
  return r;
}
