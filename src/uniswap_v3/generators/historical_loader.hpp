// Everything behind the back-test generator's queue: the HistoricalLoader
// (the pool and the data-library client its loads go to), the load of one
// chunk of blocks [start, stop) turned into queue entries, and the append rule of a
// finished chunk. The chunked cache is the engine's Cache<HistoricalLoader>
// (engine/cache.hpp), with this loader as its fetch source.
//
// Rules it keeps: a chunk is all or nothing (the first row that cannot be
// decoded fails it, "JSON codec error: <reader's message> (the recorded
// <name> call at block <b>, trace index <i>, argument `<key>`, row <r> of
// cache file '<path>')", titled "MessagePack codec error" for a row read
// from MessagePack, the argument where the reader names one, the row and
// file where the row was read from one, the row and call where a source's
// answer names it); a block's calls replay in
// trace-index order, and two rows of one block and trace index fail the
// chunk ("Cache file '<path>', rows <a> and <b>: two recorded calls of
// block <n> have trace index <i>"); every request of
// a replay names the pool's protocol, comes from the pool's address in
// lower-case hexadecimal, has order 0.0 and is sent by the action's `from`.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "clock/data_source.hpp"
#include "clock/errors.hpp"
#include "core/big_decimal.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "engine/cache.hpp"
#include "engine/tx_request.hpp"
#include "serial/record.hpp"
#include "uniswap_v3/actions/action_types.hpp"
#include "uniswap_v3/actions/payload.hpp"
#include "uniswap_v3/pool_data_source.hpp"

namespace dva::uv3 {

inline constexpr std::uint64_t kCallChunkBlocks = 50'000;
inline constexpr std::uint64_t kCallLookAheadBlocks = 1'000'000;

// An exact power of ten kept as a decimal of scale 0, stored as its text
// ("1000000").
struct DecimalFactor {
  BigDecimal value;
  static DecimalFactor power_of_ten(unsigned exponent);
  std::string debug() const { return value.to_string(); }
  friend bool operator==(const DecimalFactor&, const DecimalFactor&) = default;
};

struct HistoricalLoader {
  clock::DataSourceHandle source;
  IdentifierOrAddress name = Identifier::literal("_");
  Address pool_address;
  // 10^((d0 + d1) div 2), 10^d0 and 10^d1: the pool's scales between whole
  // tokens and raw liquidity, token0 and token1 (the replay passes raw
  // amounts on and does not use them).
  DecimalFactor factor;
  DecimalFactor factor0;
  DecimalFactor factor1;
};

// A recorded call's request while it waits in the queue. Loading runs up to
// a million blocks ahead of the run, so a call waits there as its raw action,
// all held inline, beside one shared hold of what every call of its chunk has
// in common (the request's protocol and source): the request and its boxed
// payload are made only when the call is handed out, and a queue of a million
// calls holds no allocation of its own per call. A request read back from a
// stored queue or given back by the run is kept whole, in a hold of its own.
class QueuedRequest {
 public:
  QueuedRequest() = default;
  // Moved only, so that a hold with a whole request stays one request's.
  QueuedRequest(QueuedRequest&&) noexcept = default;
  QueuedRequest& operator=(QueuedRequest&&) noexcept = default;
  QueuedRequest(const QueuedRequest&) = delete;
  QueuedRequest& operator=(const QueuedRequest&) = delete;
  // A whole request, kept as it is.
  QueuedRequest(engine::TxRequest whole);  // NOLINT: a request is a queued request
  // The request of a recorded call: sent by the action's `from` (the unknown
  // recipient without one), order 0.0.
  QueuedRequest(RawUniswapV3Action action, IdentifierOrAddress protocol, ArcStr source);
  // The same for each call of a chunk, the protocol and source given once
  // (as `shared_origin` makes them).
  struct Held;
  QueuedRequest(RawUniswapV3Action action, std::shared_ptr<Held> origin)
      : action_(std::move(action)), held_(std::move(origin)) {}
  static std::shared_ptr<Held> shared_origin(IdentifierOrAddress protocol, ArcStr source);

  // The request, moved out. Given the call's place on the chain, its raw
  // action (a whole request's too) carries it, so that a failure names the
  // call; the place is not part of the request's stored form.
  engine::TxRequest take(std::optional<ChainPlace> recorded_at = std::nullopt) &&;
  // A copy of the request, with its own payload.
  engine::TxRequest request() const;
  // The protocol the request names, without making the request.
  const IdentifierOrAddress& protocol() const;
  QueuedRequest clone() const;

 private:
  // The recorded call, unless held_ holds the whole request.
  RawUniswapV3Action action_{};
  // The protocol and source, or the whole request; none in a request made
  // empty, which is handed out with the protocol "_" and no source. A
  // hold with a whole request is this request's alone.
  std::shared_ptr<Held> held_;
};

// (block, trace index, request), in block order, the calls of one block in
// the order the data set delivered them.
using QueuedCall = std::tuple<std::uint64_t, std::uint32_t, QueuedRequest>;
using QueuedCalls = std::vector<QueuedCall>;
// A million of them wait in the queue at once.
static_assert(sizeof(QueuedCall) <= 128);

// The loader of a pool: its information through the client's pool-data side
// ("Vediduzo client is unavailable" when the client has none), "Generic
// error: <text>" when that call fails, "Pool not found: Asset { address:
// 0x<pool> }" when the data set knows no such pool (as the pool's own load
// says it).
Result<HistoricalLoader, clock::DataAccessError> new_historical_loader(const IdentifierOrAddress& name,
                                                                       const Address& pool,
                                                                       const clock::DataSourceHandle& client);

// The reader's message about a recorded call's arguments (`e`, from
// decode_pool_call_row), said of the call (its block and trace index), of
// the argument it arose in and of the row and cache file the call was read
// from: "JSON codec error: <e> (the recorded Swap call at block B, trace
// index 0, argument `amountSpecified`, row 1 of cache file '<path>')" (", row
// 1 of the answer to <call>" for a row of a source's answer that names its
// call), titled "MessagePack codec error" for a row read from MessagePack.
clock::DataAccessError call_data_error(const PoolCallRow& row, const serial::Error& e);

// The rows, in block and trace-index order, hold each call once: two of one
// block and trace index are Generic "Cache file '<path>', rows <a> and <b>:
// two recorded calls of block <B> have trace index <T>" ("The answer of
// <call>, rows <a> and <b>: two ..." for rows of a source's answer that name
// its call, "The recorded calls asked for: two ..." for rows that name
// neither).
Result<void, clock::DataAccessError> refuse_repeated_calls(const std::vector<PoolCallRow>& rows);

// The rows in order, each decoded into its request; the first row that
// cannot be decoded fails the whole list.
Result<QueuedCalls, clock::DataAccessError> pool_call_rows_to_entries(std::vector<PoolCallRow> rows,
                                                                      const HistoricalLoader& loader);

// The calls of blocks [start, stop) (PoolDataSource::pool_calls): the data
// set's error as "Generic error: <text>", then the conversion of its rows in
// that range (a row the source gives outside it is left out), in block order
// (a stable sort, so the calls of one block keep the order they came in).
Result<QueuedCalls, clock::DataAccessError> load_pool_calls_chunk(const HistoricalLoader& loader, std::uint64_t start,
                                                                  std::uint64_t stop);

// Appends a finished chunk, dropping its leading entries whose block is not
// above the last queued one.
void append_loaded_entries(std::deque<QueuedCall>& queue, QueuedCalls entries);

}  // namespace dva::uv3

template <>
struct dva::engine::CacheFetch<dva::uv3::HistoricalLoader> {
  using Output = dva::uv3::QueuedCalls;
  static Result<Output, clock::DataAccessError> fetch(const dva::uv3::HistoricalLoader& loader, std::uint64_t from,
                                                      std::uint64_t to) {
    return dva::uv3::load_pool_calls_chunk(loader, from, to);
  }
};

namespace dva::uv3 {
using CallCache = engine::Cache<HistoricalLoader>;
}  // namespace dva::uv3

// A queued request is stored and shown as the request it makes.
template <>
struct dva::serial::Codec<dva::uv3::QueuedRequest> {
  static Status read(const Decoder& d, dva::uv3::QueuedRequest& out);
  static void write(Encoder& e, const dva::uv3::QueuedRequest& v);
  static const TypeInfo& type();
};
template <>
struct dva::serial::Debug<dva::uv3::QueuedRequest> {
  static void append(std::string& out, const dva::uv3::QueuedRequest& v);
};

// A factor is written as its decimal text without an exponent (10^6 is
// "1000000", 10^-7 "0.0000001"), the one form its reader takes: every
// factor read saves a text that reads back as it.
template <>
struct dva::serial::Codec<dva::uv3::DecimalFactor> {
  static Status read(const Decoder& d, dva::uv3::DecimalFactor& out);
  static void write(Encoder& e, const dva::uv3::DecimalFactor& v);
  static const TypeInfo& type();
};

DVA_SERIAL_RECORD(dva::uv3::HistoricalLoader);

// "Cache { ignore_past: true, chunk_size: 50000, max_cache: 1000000,
// cached_up_to: BlockNumber(1201), current_task: None, gen: HistoricalLoader
// { ... } }", the task as "Some(GeneratorTask { start_block: .., stop_block:
// .., handle: TaskHandle })".
template <>
struct dva::serial::Debug<dva::uv3::CallCache> {
  static void append(std::string& out, const dva::uv3::CallCache& v);
};
