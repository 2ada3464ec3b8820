/*
 * Finds the state of one market after its latest event within an optional bound, by SQL or
 * GraphQL. The arguments become template variables for the first road and query variables for the
 * second. SQL lets the database pick the event by sorting and limiting, then reads the single row
 * by column. GraphQL receives one record, whose decimal texts are parsed into the same row type.
 * Both roads give an empty optional when there is no such event, and the record description at the
 * end fixes how a found row is stored.
 */
#include "vediduzo/datasets/compound_v2_market_snapshot.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "serial/common_codecs.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/sql_row.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

namespace snapshot_gql = graphql::compound_v2_market_snapshot;

// The newest event wins by block, then by index within the block. With events (99, 20), (100, 5)
// and (100, 9), an inclusive bound at block 100 gives (100, 9) and an exclusive one gives (99,
// 20). The 0x is written in the template, so market_address must be the bare digits. The select
// list must keep the order of the row's fields, because columns are read by position.
const std::string_view kMarketSnapshotTemplate = R"sql(SELECT
    evt_block_time,
    evt_block_number,
    evt_index,
    underlying_decimals,
    underlying_price_eth,
    underlying_price_usd,
    cash,
    exchange_rate,
    collateral_factor,
    reserve_factor,
    reserves,
    total_supply,
    borrow_rate,
    total_borrow,
    supply_rate,
    utilization,
    multiplier,
    base_rate,
    multiplier_per_block,
    jump_multiplier_per_block,
    blocks_per_year,
    kink,
    base_rate_per_block
FROM
    ethereum_compoundv2.market_events
WHERE market_address = lower('0x{{ market_address }}')
    {% if at_block is defined %}
      AND evt_block_number {% if is_exclusive_upper_bound %} < {% else %} <= {% endif %} {{ at_block }}
    {% endif %}
    {% if at is defined %}
      AND evt_block_time  {% if is_exclusive_upper_bound %} < {% else %} <= {% endif %} '{{ at }}'
    {% endif %}
ORDER BY
    evt_block_number DESC,
    evt_index DESC
LIMIT 1
)sql";

namespace {


}  // namespace

// This text, together with the call name, identifies the cached call, so changing a label, the
// order or the way a value is written makes existing cache files go unfound.
std::string MarketSnapshotDataSet::Args::text() const {
  return ArgText()
      .arg("market", market.debug())
      .arg("exclusive_upper_bound", exclusive_upper_bound ? "true" : "false")
      .optional("at", bound_display(at))
      .text();
}

// The flag is inserted even when there is no point. In that case neither at_block nor at is
// defined, both conditions drop out of the template, and the flag has no effect.
TemplateContext market_snapshot_variables(const MarketSnapshotArgs& args) {
  TemplateContext context;
  insert_address(context, "market_address", args.market.address);
  context.insert("is_exclusive_upper_bound", TemplateValue::boolean(args.exclusive_upper_bound));
  insert_point(context, args.at, "at_block", "at");
  return context;
}

// market, exclusive_upper_bound, at (null without a point).
snapshot_gql::Variables MarketSnapshotDataSet::graphql_variables(const Args& args) {
  return snapshot_gql::Variables{args.market.address.lower_text(), args.exclusive_upper_bound,
                        optional_query_text(args.at)};
}

Result<CompoundV2MarketSnapshot, QueryError> read_market_snapshot_row(const DatabaseRow& row) {
  return read_sql_row<CompoundV2MarketSnapshot>(row);
}

// Fills the 23 fields in three groups: twelve required decimals, seven optional ones, and four
// that are not decimals. The first failure returns its error and the partly filled row is dropped.
Result<CompoundV2MarketSnapshot, QueryError> market_snapshot_from_gql(snapshot_gql::GQlCompoundV2MarketSnapshot r) {
  CompoundV2MarketSnapshot out;
  // The target is unsigned: without this check, -1 would wrap to 18446744073709551615.
  DVA_TRY(out.event_block_number, graphql::ensure_non_negative(r.eventBlockNumber, "eventBlockNumber"));
  // Each decimal member with its name in the answer.
  struct Required {
    // The pointers reach into `r` and `out`, which both outlive the table because all of them are
    // local to this call.
    const char* name;
    const std::string* text;
    BigDecimal* value;
  };
  // Each line must pair a text with its own target: all targets share one type, so a crossed pair
  // compiles and silently swaps values. The order also decides which bad decimal is reported when
  // several are.
  const Required required[] = {
      {"underlyingPriceEth", &r.underlyingPriceEth, &out.underlying_price_eth},
      {"underlyingPriceUsd", &r.underlyingPriceUsd, &out.underlying_price_usd},
      {"cash", &r.cash, &out.cash},
      {"exchangeRate", &r.exchangeRate, &out.exchange_rate},
      {"collateralFactor", &r.collateralFactor, &out.collateral_factor},
      {"reserveFactor", &r.reserveFactor, &out.reserve_factor},
      {"reserves", &r.reserves, &out.reserves},
      {"totalSupply", &r.totalSupply, &out.total_supply},
      {"borrowRate", &r.borrowRate, &out.borrow_rate},
      {"totalBorrow", &r.totalBorrow, &out.total_borrow},
      {"supplyRate", &r.supplyRate, &out.supply_rate},
      {"utilization", &r.utilization, &out.utilization}};
  for (const Required& m : required) {
    // Writes through the pointer straight into `out`; the service's name for the member goes along
    // to the parser.
    DVA_TRY(*m.value, decimal_from_answer(*m.text, m.name));
  }
  // The same table for members the answer may leave out, so both the text and the target are
  // optional.
  struct Optional {
    const char* name;
    const std::optional<std::string>* text;
    std::optional<BigDecimal>* value;
  };
  const Optional optional[] = {
      {"multiplier", &r.multiplier, &out.multiplier},
      {"baseRate", &r.baseRate, &out.base_rate},
      {"multiplierPerBlock", &r.multiplierPerBlock, &out.multiplier_per_block},
      {"jumpMultiplierPerBlock", &r.jumpMultiplierPerBlock, &out.jump_multiplier_per_block},
      {"blocksPerYear", &r.blocksPerYear, &out.blocks_per_year},
      {"kink", &r.kink, &out.kink},
      {"baseRatePerBlock", &r.baseRatePerBlock, &out.base_rate_per_block}};
  for (const Optional& m : optional) {
    // An absent text leaves the target empty, which stays distinct from a present "0", stored as a
    // decimal zero.
    if (!*m.text) continue;
    // The first star follows the table's pointer and the second opens the optional, which the
    // check above has shown to hold a text. A text that is present but unreadable still fails the
    // whole record.
    DVA_TRY(BigDecimal value, decimal_from_answer(**m.text, m.name));
    *m.value = std::move(value);
  }
  // These three are not decimal texts, so they are assigned directly, without the parser.
  out.timestamp = r.timestamp;
  out.event_index = r.eventIndex;
  out.underlying_decimals = r.underlyingDecimals;
  return out;
}

Result<std::optional<CompoundV2MarketSnapshot>, QueryError> query_market_snapshot_sql(const ConnectionSet& set,
                                                                                      const MarketSnapshotArgs& args) {
  // Shared by every call in the process: it holds only the template, the reader and the names,
  // while the market and the bound travel in the context built for each call.
  static const SqlDataset<CompoundV2MarketSnapshot> dataset{
      SqlTemplatePair{"", std::string(kMarketSnapshotTemplate)}, {}, &read_market_snapshot_row,
      "compound_v2_market_snapshot", kMarketSnapshotTarget};
  // The template's LIMIT 1 already caps the result, so a second row means that limit was changed
  // or not honoured; it is refused, not resolved by picking one.
  return run_single_row_sql_dataset(set, dataset, market_snapshot_variables(args),
                                    {SeveralRows::Kind::Refused, "DB inconsistency: should not return more than one row"});
}

Result<std::optional<CompoundV2MarketSnapshot>, QueryError> MarketSnapshotDataSet::fetch_sql(
    const DirectConnectionDescriptor& d, const Args& args) {
  // A failed connection returns here, before any template is rendered.
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return query_market_snapshot_sql(set, args);
}

Result<std::optional<CompoundV2MarketSnapshot>, QueryError> MarketSnapshotDataSet::from_graphql(snapshot_gql::Data data) {
  // The converter handles only a record that is present; a null one becomes an empty optional,
  // which counts as success and not as an error.
  return row_of_record(std::move(data.compoundV2MarketSnapshot), &market_snapshot_from_gql);
}

}  // namespace dva::vediduzo

// Field order is part of the stored format, since a MessagePack array carries no names: inserting
// a field in the middle shifts the position of each one after it.
const dva::serial::Record<dva::vediduzo::CompoundV2MarketSnapshot>&
dva::serial::Codec<dva::vediduzo::CompoundV2MarketSnapshot>::describe() {
  using R = dva::vediduzo::CompoundV2MarketSnapshot;
  // Built once and kept for the life of the process, which is what makes returning a reference
  // valid.
  static const Record<R> r = Record<R>("CompoundV2MarketSnapshot")
                                 .field("timestamp", &R::timestamp)
                                 .field("event_block_number", &R::event_block_number)
                                 .field("event_index", &R::event_index)
                                 .field("underlying_decimals", &R::underlying_decimals)
                                 .field("underlying_price_eth", &R::underlying_price_eth)
                                 .field("underlying_price_usd", &R::underlying_price_usd)
                                 .field("cash", &R::cash)
                                 .field("exchange_rate", &R::exchange_rate)
                                 .field("collateral_factor", &R::collateral_factor)
                                 .field("reserve_factor", &R::reserve_factor)
                                 .field("reserves", &R::reserves)
                                 .field("total_supply", &R::total_supply)
                                 .field("borrow_rate", &R::borrow_rate)
                                 .field("total_borrow", &R::total_borrow)
                                 .field("supply_rate", &R::supply_rate)
                                 .field("utilization", &R::utilization)
                                 .field("multiplier", &R::multiplier)
                                 .field("base_rate", &R::base_rate)
                                 .field("multiplier_per_block", &R::multiplier_per_block)
                                 .field("jump_multiplier_per_block", &R::jump_multiplier_per_block)
                                 .field("blocks_per_year", &R::blocks_per_year)
                                 .field("kink", &R::kink)
                                 .field("base_rate_per_block", &R::base_rate_per_block);
  return r;
}
