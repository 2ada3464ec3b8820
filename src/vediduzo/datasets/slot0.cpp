/*
 * Turns a pool's newest Swap or Initialize log, or the service's record of it, into one row of
 * time, block, tick and square-root price. On the SQL road slot0_variables fills the template and
 * decode_slot0_row takes the resulting row apart: the topics text becomes 32-byte words, the event
 * decoder makes named text fields of them, and tick and price are parsed from that text. On the
 * GraphQL road slot0_from_gql converts the record's fields directly. The codec at the end fixes
 * the stored field order and refuses a zero price whenever a row is read back.
 */
#include "vediduzo/datasets/slot0.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include "serial/common_codecs.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/datasets/pool_event_log.hpp"
#include "vediduzo/datasets/sqrt_price.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/templates/sql_runner.hpp"
#include "wallet/stored_forms.hpp"

namespace dva::vediduzo {

namespace slot0_gql = graphql::uniswap_v3_pool_slot0_data;

// The block bound is tested first, so a date counts only without one. The outer query reads just
// the logs at the latest matching time, and the descending order settles ties: of logs 5 and 9 in
// one block, 9 is kept. With no matching log MAX gives NULL, the equality holds for no row, and
// the answer is empty. The selected columns are read by position in decode_slot0_row, so their
// order must stay in step with it.
const std::string_view kSlot0StarrocksTemplate = R"sql(WITH
  {% if block_number is defined %}
  max_timestamp AS (
    SELECT MAX(timestamp) as timestamp
    FROM blocks
    WHERE number <= '{{ block_number }}'
  ),
  log_timestamp AS (
    SELECT MAX(block_timestamp) as latest_timestamp
    FROM
      ethereum.logs, max_timestamp
    WHERE
      topic0_signature IN ('0xc42079f9', '0x98636036')
      AND address = lower('0x{{ contract_address }}')
      AND block_timestamp <= max_timestamp.timestamp
  )
  {% else %}
  log_timestamp AS (
    SELECT MAX(block_timestamp) as latest_timestamp
    FROM
      ethereum.logs
    WHERE
      topic0_signature IN ('0xc42079f9', '0x98636036')
      AND address = lower('0x{{ contract_address }}')
      {% if date is defined %}
      AND block_timestamp <= '{{ date }}'
      {% endif %}
  )
  {% endif %}
SELECT
    block_timestamp,
    block_number,
    topics,
    data
FROM
    ethereum.logs, log_timestamp
WHERE
    address = lower('0x{{ contract_address }}')
    AND topic0_signature IN (
        '0xc42079f9', -- Swap
        '0x98636036'  -- Initialize
    )
    AND block_timestamp = latest_timestamp
ORDER BY
    block_number DESC,
    log_index DESC
LIMIT 1
)sql";

namespace {

constexpr std::string_view kSlot0Label = "uniswap_v3_pool_slot0_data";
constexpr std::string_view kSlot0Target = "vovidere_ze::uniswap_v3::uniswap_v3_pool_slot0_data";

// The name may also be that of an event field such as tick, which is not a column of the query
// itself.
QueryError column_error(std::string_view column, const std::string& cause) {
  return QueryError("error occurred while decoding column " + std::string(column) + ": " + cause);
}

// A digit gives 0 to 15, so a negative result is free to mean "not a hex digit".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The topics column: a JSON array of 32-byte values as 64 hex digits, with
// or without a leading "0x" (never "0X").
Result<std::vector<Word32>, std::string> read_topics(std::string_view text) {
  auto json = serial::parse_json(text);
  if (!json) return err(json.error().text());
  if (json->kind() != serial::Kind::Array) return err(std::string("invalid type: expected a sequence of 32-byte hex strings"));
  // An empty array passes and gives no words; whether the topics make up an event is left to
  // decode_pool_event_log.
  std::vector<Word32> out;
  for (const serial::Value& item : json->children()) {
    if (item.kind() != serial::Kind::String) return err(std::string("invalid type: expected a 32-byte hex string"));
    std::string_view digits = item.text();
    // The prefix goes before the length is checked, so lengths and positions in the messages count
    // from the first digit after it.
    if (digits.starts_with("0x")) digits.remove_prefix(2);
    // Exactly 64 characters are needed before the loop, which indexes up to 63 without a further
    // check.
    if (digits.size() != 64) return err("invalid length " + std::to_string(digits.size()) + ", expected a 32-byte hex string");
    Word32 w{};
    for (std::size_t i = 0; i < 32; ++i) {
      const int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
      if (hi < 0 || lo < 0) {
        // Every byte before it is a hex digit, so the character begins
        // there: it is named whole, with the bytes that continue it.
        const std::size_t at = hi < 0 ? 2 * i : 2 * i + 1;
        // UTF-8 continuation bytes have 10 as their top bits. For "é", bytes C3 A9, the scan
        // starts at C3 and takes in A9, so the message holds the whole character.
        std::size_t end = at + 1;
        while (end < digits.size() && (static_cast<unsigned char>(digits[end]) & 0xC0) == 0x80) ++end;
        return err("Invalid character '" + std::string(digits.substr(at, end - at)) + "' at position " +
                   std::to_string(at));
      }
      // The first digit is the high half: "c4" gives 12 << 4 | 4 = 196.
      w[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    out.push_back(w);
  }
  return out;
}

// The pointer leads into the event's own map, so it is good only while the event lives; null means
// the field is absent.
const std::string* field(const DecodedPoolEvent& e, const std::string& name) {
  const auto it = e.fields.find(name);
  return it == e.fields.end() ? nullptr : &it->second;
}

}  // namespace

std::string Slot0DataSet::Args::text() const {
  return ArgText()
      .arg("contract", contract.debug())
      .optional("at", bound_display(at))
      .text();
}

TemplateContext slot0_variables(const Slot0Args& args) {
  TemplateContext context;
  insert_address(context, "contract_address", args.contract.address);
  // Without a point neither name is defined, and the template's else branch runs with no date
  // limit.
  insert_point(context, args.at, "block_number", "date");
  return context;
}

Result<UniswapV3PoolSlot0Data, QueryError> decode_slot0_row(const DatabaseRow& row) {
  UniswapV3PoolSlot0Data out;
  DVA_TRY(out.timestamp, get_column<UtcTime>(row, 0));
  // The column is signed, so the sign is checked before the value becomes an unsigned block
  // number.
  DVA_TRY(std::uint64_t block, non_negative_column(row, 1));
  out.block_number = StoredBlockNumber(block);
  DVA_TRY(std::string_view topics_text, get_column<std::string_view>(row, 2));
  auto topics = read_topics(topics_text);
  if (!topics) return err(column_error("topics", topics.error()));
  DVA_TRY(std::span<const std::uint8_t> data, get_column<std::span<const std::uint8_t>>(row, 3));
  auto event = decode_pool_event_log(topics.value(), data, true);
  if (!event) return err(QueryError("error occurred while decoding: " + event.error()));

  const std::string* tick = field(event.value(), "tick");
  if (!tick) return err(column_error("tick", "Failed to decode tick: missing tick field"));
  // The whole text must be one signed 32-bit number. "-12x" stops at the x and is an invalid
  // digit, as is an empty text, while "3000000000" is out of range and reported as too large.
  const auto [end, ec] = std::from_chars(tick->data(), tick->data() + tick->size(), out.tick);
  if (ec != std::errc() || end != tick->data() + tick->size()) {
    const auto why = ec == std::errc::result_out_of_range ? ParseIntError::TooLarge : ParseIntError::InvalidDigit;
    return err(column_error("tick", "Failed to decode tick: " + std::string(to_string(why))));
  }
  const std::string* sqrt_price = field(event.value(), "sqrtPriceX96");
  if (!sqrt_price) return err(column_error("sqrtPriceX96", "Failed to decode sqrtPriceX96: missing sqrtPriceX96 field"));
  // The price is a 160-bit fixed-point number with 96 fractional bits, too wide for a built-in
  // integer: a ratio of 1 is 2^96, or 79228162514264337593543950336.
  auto value = parse_unsigned_text(*sqrt_price);
  if (!value) {
    return err(column_error("sqrtPriceX96", "Failed to decode sqrtPriceX96: " + std::string(to_string(value.error()))));
  }
  out.sqrt_price_ratio_x96 = std::move(value).value();
  return out;
}

Result<std::optional<UniswapV3PoolSlot0Data>, QueryError> slot0_from_gql(
    std::optional<slot0_gql::GQlUniswapV3PoolSlot0Data> record) {
  // The conversion runs only for a record that is present; its first failure ends the call.
  return row_of_record(std::move(record), [](slot0_gql::GQlUniswapV3PoolSlot0Data r)
                                              -> Result<UniswapV3PoolSlot0Data, QueryError> {
    DVA_TRY(std::uint64_t block, graphql::ensure_non_negative(r.blockNumber, "blockNumber"));
    auto sqrt_price = parse_unsigned_text(r.sqrtPriceRatioX96);
    if (!sqrt_price)
      return err(in_answer_field(QueryError(std::string(to_string(sqrt_price.error()))), "sqrtPriceRatioX96"));
    return UniswapV3PoolSlot0Data{r.timestamp, StoredBlockNumber(block), r.tick, std::move(sqrt_price).value()};
  });
}

Slot0DataSet::Query::Variables Slot0DataSet::graphql_variables(const Args& args) {
  return Query::Variables{args.contract.address.lower_text(), optional_query_text(args.at)};
}

Result<std::optional<UniswapV3PoolSlot0Data>, QueryError> Slot0DataSet::from_graphql(Query::Data data) {
  return slot0_from_gql(std::move(data.uniswapV3PoolSlot0Data));
}

Result<std::optional<UniswapV3PoolSlot0Data>, QueryError> query_pool_slot0_data_sql(const ConnectionSet& set,
                                                                                    const Slot0Args& args) {
  // Built once, on the first call, and shared by later ones; only the variables differ between
  // calls.
  static const SqlDataset<UniswapV3PoolSlot0Data> dataset{
      SqlTemplatePair{"", std::string(kSlot0StarrocksTemplate)}, {}, &decode_slot0_row, kSlot0Label, kSlot0Target};
  // The template ends in LIMIT 1, so the rule for several rows has no further rows to drop.
  return run_single_row_sql_dataset(set, dataset, slot0_variables(args), {SeveralRows::Kind::FirstKeptQuietly, ""});
}

Result<std::optional<UniswapV3PoolSlot0Data>, QueryError> Slot0DataSet::fetch_sql(const DirectConnectionDescriptor& d,
                                                                                   const Args& args) {
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return query_pool_slot0_data_sql(set, args);
}

Result<std::optional<UniswapV3PoolSlot0Data>, clock::DataAccessError> fetch_pool_slot0_data(
    const DataProviderContext& context, const Slot0Args& args) {
  auto r = cached_pool_slot0_data(context, args);
  // Whatever failed, the query error is kept whole inside the engine's error.
  if (!r) return err(clock::DataAccessError(clock::DataAccessError::Generic{std::move(r).error()}));
  return std::move(r).value();
}

}  // namespace dva::vediduzo

const dva::serial::Record<dva::vediduzo::UniswapV3PoolSlot0Data>&
dva::serial::Codec<dva::vediduzo::UniswapV3PoolSlot0Data>::describe() {
  using R = dva::vediduzo::UniswapV3PoolSlot0Data;
  // These lines set the stored order and names, so moving or renaming one changes the form of the
  // cache files.
  static const Record<R> r = Record<R>("UniswapV3PoolSlot0Data")
                                 .field("timestamp", &R::timestamp)
                                 .field("block_number", &R::block_number)
                                 .field("tick", &R::tick)
                                 .field("sqrt_price_ratio_x96", &R::sqrt_price_ratio_x96);
  return r;
}

namespace {
using Slot0Row = dva::vediduzo::UniswapV3PoolSlot0Data;

// A failed read is passed on first, because the row may then be only partly filled and its price
// would say nothing about the stored value.
dva::serial::Status with_a_price(dva::serial::Status read, const Slot0Row& out) {
  if (!read.ok() || !out.sqrt_price_ratio_x96.is_zero()) return read;
  return dva::err(dva::serial::within_field(
      dva::serial::Error{dva::serial::msg_invalid_value("0", "a sqrt price above 0")}, "sqrt_price_ratio_x96"));
}
}  // namespace

dva::serial::Status dva::serial::Codec<Slot0Row>::read(const Decoder& d, Slot0Row& out) {
  return with_a_price(RecordCodec<Slot0Row>::read(d, out), out);
}

dva::serial::Status dva::serial::Codec<Slot0Row>::read_json(JsonReader& reader, Slot0Row& out) {
  return with_a_price(RecordCodec<Slot0Row>::read_json(reader, out), out);
}

// A refused price falls back to the tree road, which says why.
bool dva::serial::Codec<Slot0Row>::read_msgpack(MsgpackCursor& c, Slot0Row& out) {
  // The price is looked at only after the fields were read; the bare false carries no reason.
  return RecordCodec<Slot0Row>::read_msgpack(c, out) && !out.sqrt_price_ratio_x96.is_zero();
}
