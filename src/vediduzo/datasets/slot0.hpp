// The slot0 data set: a pool's square-root price and tick as its latest Swap
// or Initialize event left them at or before a block or a date (the latest
// overall without one), under the cached call "uniswap_v3_pool_slot0_data".
// No such event is no row: a value, cached like a row.
//
// Two roads, chosen by the connection file alone:
// - GraphQL (`proxy`): the service's one record, or null for no row; a
//   negative block number fails ("out of range integral type conversion
//   attempted") before the price text is read.
// - SQL (`connection`): the latest log of the pool's Swap or Initialize
//   events from `ethereum.logs` (a block bound goes through the time of the
//   newest block at or below it in the default database's `blocks`),
//   decoded by the pool's event layout (pool_event_log.hpp).
//
// The row is stored field by field in declaration order; the price as its
// base-2^32 digits, least significant first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "clock/errors.hpp"
#include "core/big_uint.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/client.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_slot0_data.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

struct UniswapV3PoolSlot0Data {
  UtcTime timestamp;
  StoredBlockNumber block_number;  // a negative stored number is refused
  std::int32_t tick = 0;
  BigUint sqrt_price_ratio_x96;
  friend bool operator==(const UniswapV3PoolSlot0Data&, const UniswapV3PoolSlot0Data&) = default;
};

// The analytical database's template (no PostgreSQL text).
extern const std::string_view kSlot0StarrocksTemplate;

struct Slot0DataSet {
  static constexpr std::string_view kCallName = "uniswap_v3_pool_slot0_data";
  struct Args {
    Asset contract;
    std::optional<clock::BlockNumberOrTimestamp> at;
    // "contract = Asset { ... }, at = Some(BlockNumber(17000000))"
    std::string text() const;
  };
  using Row = UniswapV3PoolSlot0Data;
  using Result = std::optional<UniswapV3PoolSlot0Data>;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = graphql::uniswap_v3_pool_slot0_data::Query;
  static Query::Variables graphql_variables(const Args& args);
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};
using Slot0Args = Slot0DataSet::Args;

// contract_address, then block_number or date after the point's kind.
TemplateContext slot0_variables(const Slot0Args& args);

// Columns block_timestamp, block_number, topics (a JSON array of 32-byte hex
// values) and data (the log's bytes). Failures read "error occurred while
// decoding column topics: ...", "error occurred while decoding: <the
// decoder's message>", "error occurred while decoding column tick: Failed to
// decode tick: missing tick field", the same for sqrtPriceX96, or a column's
// own decode error.
Result<UniswapV3PoolSlot0Data, QueryError> decode_slot0_row(const DatabaseRow& row);

// The service's record as a row (row_of_record); none stays none.
Result<std::optional<UniswapV3PoolSlot0Data>, QueryError> slot0_from_gql(
    std::optional<graphql::uniswap_v3_pool_slot0_data::GQlUniswapV3PoolSlot0Data> record);

Result<std::optional<UniswapV3PoolSlot0Data>, QueryError> query_pool_slot0_data_sql(const ConnectionSet& set,
                                                                                    const Slot0Args& args);
// The road of the descriptor (route.hpp).
inline Result<std::optional<UniswapV3PoolSlot0Data>, QueryError> query_pool_slot0_data(
    const ConnectionDescriptor& connection, const Slot0Args& args) {
  return fetch<Slot0DataSet>(connection, args);
}

// `read_from` as cached_call sets it.
inline Result<std::optional<UniswapV3PoolSlot0Data>, QueryError> cached_pool_slot0_data(
    const DataProviderContext& context, const Slot0Args& args, std::string* read_from = nullptr) {
  return cached<Slot0DataSet>(context, args, read_from);
}
// The engine's form: a failure as DataAccessError::Generic.
Result<std::optional<UniswapV3PoolSlot0Data>, clock::DataAccessError> fetch_pool_slot0_data(
    const DataProviderContext& context, const Slot0Args& args);

}  // namespace dva::vediduzo

// A slot0 row. Reading refuses a square-root price of 0 (the digits `[]`,
// or zeros), which no pool has, at its field as any value of a wrong type:
//   "invalid value: 0, expected a sqrt price above 0"
template <>
struct dva::serial::Codec<dva::vediduzo::UniswapV3PoolSlot0Data>
    : dva::serial::RecordCodec<dva::vediduzo::UniswapV3PoolSlot0Data> {
  static const dva::serial::Record<dva::vediduzo::UniswapV3PoolSlot0Data>& describe();
  static Status read(const Decoder& d, dva::vediduzo::UniswapV3PoolSlot0Data& out);
  static Status read_json(JsonReader& reader, dva::vediduzo::UniswapV3PoolSlot0Data& out);
  static bool read_msgpack(MsgpackCursor& c, dva::vediduzo::UniswapV3PoolSlot0Data& out);
};
