// The pool-call data set as the back-test reads it: the same cached call
// ("uniswap_v3_pool_calls", the same argument text, the same cache files in
// either format) with each row's arguments held as the one JSON object a
// replay decodes (uv3::decode_pool_call_row) instead of a map of them, so a
// chunk read from the cache goes straight into the replay's rows; a row of
// the writer's plain form (either format) brings its call already decoded.
//
// CallArguments is stored and read exactly as the data set's JsonValueMap:
// the same bytes written, the same values read (a key given twice is
// "duplicate field `k`", a MessagePack nil is no arguments, JSON numbers beyond 64 bits
// become floats) and the same messages, so the engine and Python read each
// other's cache files; but a MessagePack float that is NaN or infinite is
// kept as that float, not made null, so that the call refuses it, and a
// member a JSON text wrote as an integer beyond 64 bits is kept as its
// digits, so that the call's refusal shows them: it compares equal to, and
// is written as, the nearest float the data set holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "core/address.hpp"
#include "serial/json_plain.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"
#include "uniswap_v3/actions/action_types.hpp"
#include "uniswap_v3/pool_data_source.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/datasets/pool_calls.hpp"

namespace dva::vediduzo {

// The arguments of a plain row as they stood in the file: each member's key
// and its text, flag, integer or nil, in key order, held in the row itself
// (an integer as its eight bytes, classed as the value tree classes it).
// A chunk holds one a block for a busy pool: the heap strings and the tree
// they replace cost more than the copy, and freeing them churned the heap.
struct PlainCallArguments {
  static constexpr std::size_t kMost = 5;
  static constexpr std::size_t kBytes = 224;
  enum class Kind : std::uint8_t { Text, False, True, Null, UInt, Int };
  std::uint8_t n = 0;
  std::uint8_t used = 0;
  std::array<std::uint8_t, kMost> key_size{};
  std::array<std::uint8_t, kMost> text_size{};
  std::array<Kind, kMost> kind{};
  std::array<char, kBytes> bytes;

  // Appends a member after those held (in key order): its text for Text,
  // its 64 bits for UInt and Int; false, with nothing held, when there is
  // no room for it.
  bool add(std::string_view key, Kind k, std::string_view text, std::uint64_t raw = 0) noexcept;
  // The members as one object, as the general reader makes it.
  serial::Value object() const;
};

// A call's arguments: one object, its members in key order. A plain row's
// arguments are read straight into the call they make (`action`, what
// the replay takes) beside their text (`plain`), with `object` left empty:
// the object is then made from the text only where it is written or
// compared, and is the same.
struct CallArguments {
  serial::Value object = serial::Value::object();
  std::optional<uv3::RawUniswapV3Action> action;
  PlainCallArguments plain;
  // Read from MessagePack (not compared: the arguments are the same).
  bool msgpack = false;
  // The object the arguments are.
  serial::Value whole() const { return action ? plain.object() : object; }
  friend bool operator==(const CallArguments& a, const CallArguments& b) {
    if (!a.action && !b.action) return a.object == b.object;
    return a.whole() == b.whole();
  }
};

// The data set's row (UniswapV3PoolCallsRowData) with its arguments as one
// object.
struct ReplayPoolCallRow {
  UtcTime timestamp;
  std::uint64_t block_number = 0;
  std::uint32_t trace_index = 0;
  std::string call_name;
  Address from;
  CallArguments data;
  friend bool operator==(const ReplayPoolCallRow&, const ReplayPoolCallRow&) = default;
};

using ReplayPoolCallRows = std::vector<ReplayPoolCallRow>;

// The data set's rows in this form, each row's arguments moved, not copied.
ReplayPoolCallRows replay_form(PoolCallRows rows);

// The rows as the replay reads them (block, trace index, call name and
// arguments), moved; those of a cache file (its path, empty for a fresh
// answer) carry it and their place in it.
std::vector<uv3::PoolCallRow> replay_rows(ReplayPoolCallRows rows, const std::string& cache_file = {});

// The data set in this form: the data set's own roads, the rows converted
// (a service's answer keeping its integers beyond 64 bits aside as a cache
// file's rows do).
struct PoolCallsReplayDataSet {
  static constexpr std::string_view kCallName = PoolCallsDataSet::kCallName;
  using Args = PoolCallsDataSet::Args;
  using Row = ReplayPoolCallRow;
  using Result = ReplayPoolCallRows;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = PoolCallsDataSet::Query;
  static Query::Variables graphql_variables(const Args& args) { return PoolCallsDataSet::graphql_variables(args); }
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};

// "uniswap_v3_pool_calls" for the blocks [start, end) as engine_pool_calls
// asks it (begin BlockNumber(start), end Some(BlockNumber(end - 1)), no
// limit or offset; an empty range asks nothing), in the replay's rows.
Result<std::vector<uv3::PoolCallRow>, ChainedError> engine_pool_call_replay(const DataProviderContext& context,
                                                                            const Address& pool, std::uint64_t start,
                                                                            std::uint64_t end);

}  // namespace dva::vediduzo

template <>
struct dva::serial::Codec<dva::vediduzo::CallArguments> {
  static Status read(const Decoder& d, dva::vediduzo::CallArguments& out);
  static bool read_msgpack(MsgpackCursor& c, dva::vediduzo::CallArguments& out);
  static void write(Encoder& e, const dva::vediduzo::CallArguments& v);
  static const TypeInfo& type();
};

// Described as the data set's row (one description, the row's); JSON rows of
// the writer's plain form are also read straight from the text.
template <>
struct dva::serial::Codec<dva::vediduzo::ReplayPoolCallRow>
    : dva::serial::RecordCodec<dva::vediduzo::ReplayPoolCallRow> {
  static const dva::serial::Record<dva::vediduzo::ReplayPoolCallRow>& describe();
  // An object of the six fields, each once: the times, addresses and names
  // as ASCII strings without escapes, the numbers as plain digits, the
  // arguments an object of such strings and booleans under distinct keys.
  // Anything else (and any value the general reader would refuse) is left
  // to the general reader.
  static bool read_json_plain(std::string_view text, std::size_t& at, dva::vediduzo::ReplayPoolCallRow& out);
  // The direct MessagePack road: a row whose arguments are a map of str
  // keys and str, integer, bool or nil values making a call is decoded as
  // it is read; any other row's arguments are read again as ever.
  static bool read_msgpack(MsgpackCursor& c, dva::vediduzo::ReplayPoolCallRow& out);
};
