// UniswapV3PoolCall: one recorded call on a real pool, as the data library
// delivers it ({"name": <call>, "data": {<camelCase arguments>}}), its one
// reader, and its conversion into the raw pool action that a back-test
// replays. The data library reads its pool-call rows through this reader
// too; no other reader of recorded calls exists.
//
// Reading (all through the described records below, adjacently tagged):
// - names "Mint"/"mint", "Burn"/"burn", "Swap"/"swap", "Collect"/"collect";
//   any other is "unknown variant `x`, expected one of `Mint`, `mint`, ...";
// - "data" must be an object ("invalid type: sequence, expected struct
//   variant UniswapV3PoolCall::Mint"); unknown keys are skipped, a key twice
//   is "duplicate field `k`", the first absent required key "missing field
//   `k`"; recipient is required of Mint, Swap and Collect (null is "invalid
//   type: null, ...") and optional for Burn, where null is absent;
// - unsigned amounts: a non-negative JSON integer or an integer text
//   ("0x"/"0o"/"0b" prefixes, "_" skipped); wrong JSON type: invalid type, a
//   text that does not parse or fit, or the empty text: invalid value, both expecting
//   "a 16 byte hex string" (128 bits) or "a 32 byte hex string" (256 bits),
//   followed for a text that parses but does not fit by ": the value is
//   beyond 128 bits" (256 bits);
// - amountSpecified and ticks: a JSON integer or a text with one optional
//   "-"/"+"; wrong type expects "a 256 bit signed integer", the empty text
//   is an invalid value expecting the same, another bad text fails with the
//   integer parser's own message; a tick is then narrowed to 24 bits
//   ("Invalid underflow value for I24", "Invalid overflow value for I24",
//   8388608..16777215 taken as the 24-bit pattern);
// - zeroForOne: true/false or the integers 0 and 1; 2..255 is "Invalid value
//   for zero_for_one: must be 0 or 1", anything else "data did not match any
//   variant of untagged enum ZeroForOneHelper";
// - sqrtPriceLimitX96: read as a 256-bit amount and refused ("invalid value:
//   ..., expected a 20 byte hex string: the value is beyond 160 bits") from
//   2^160 on, a text past 256 bits included: the contract's argument is 160
//   bits wide, so no recorded call holds a wider one, and cutting it to its
//   low bits would replay a different swap.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "core/address.hpp"
#include "serial/error.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"
#include "uniswap_v3/actions/action_types.hpp"
#include "uniswap_v3/pool_data_source.hpp"

namespace dva::uv3 {

// Argument values with the recorded calls' own reading rules.
template <unsigned N>
struct RecordedUint {
  UInt<N> value{};
  friend bool operator==(const RecordedUint&, const RecordedUint&) = default;
};
struct RecordedInt256 {
  I256 value{};
  friend bool operator==(const RecordedInt256&, const RecordedInt256&) = default;
};
struct RecordedTick {
  I24 value{};
  friend bool operator==(const RecordedTick&, const RecordedTick&) = default;
};
struct RecordedZeroForOne {
  bool value = false;
  friend bool operator==(const RecordedZeroForOne&, const RecordedZeroForOne&) = default;
};
struct RecordedPriceLimit {
  U160 value{};
  friend bool operator==(const RecordedPriceLimit&, const RecordedPriceLimit&) = default;
};

// The contract's mint, swap and collect take a recipient, so every call of
// them the chain records names one: a call without it is refused rather than
// replayed for no wallet. Its burn takes none (the position is the caller's).
struct MintCall {
  Address recipient;
  RecordedUint<128> amount;
  RecordedTick tick_lower;
  RecordedTick tick_upper;
  friend bool operator==(const MintCall&, const MintCall&) = default;
};

struct BurnCall {
  std::optional<Address> recipient;
  RecordedUint<128> amount;
  RecordedTick tick_lower;
  RecordedTick tick_upper;
  friend bool operator==(const BurnCall&, const BurnCall&) = default;
};

struct SwapCall {
  Address recipient;
  RecordedInt256 amount_specified;
  RecordedZeroForOne zero_for_one;
  RecordedPriceLimit sqrt_price_limit_x96;
  friend bool operator==(const SwapCall&, const SwapCall&) = default;
};

// The requested amounts are held at 256 bits as recorded; the raw action
// saturates them to 128.
struct CollectCall {
  Address recipient;
  RecordedUint<256> amount0_requested;
  RecordedUint<256> amount1_requested;
  RecordedTick tick_lower;
  RecordedTick tick_upper;
  friend bool operator==(const CollectCall&, const CollectCall&) = default;
};

using UniswapV3PoolCall = std::variant<MintCall, BurnCall, SwapCall, CollectCall>;

// The address a Burn without recipient acts for: the one derived from the
// name "--unknown--".
Address unknown_recipient();

// The raw action of a call (cannot fail): `from` = the recipient, else (a
// Burn) unknown_recipient(); Mint and Burn keep amount and ticks (Burn without
// collecting, Mint without a label); Swap's limit is always present; Collect's
// amounts of 2^128 and more become 2^128 - 1.
RawUniswapV3Action pool_call_to_raw_action(const UniswapV3PoolCall& call);

// Reads the call from {"name": call_name, "data": data} (data moved in, not
// copied) and converts it; the error is the reader's. Arguments of the plain
// forms (plain_call_action) are read straight, any others by the reader.
Result<RawUniswapV3Action, serial::Error> decode_pool_call_row(std::string_view call_name, serial::Value data);
// The same for a row as the replay reads it: the call its reader already
// decoded, else its arguments decoded now.
Result<RawUniswapV3Action, serial::Error> decode_pool_call_row(PoolCallRow row);

// One argument of a recorded call in the plainest forms a row holds: an
// integer (unsigned, or in signed form, as the value tree classes them), a
// text, a boolean or null, under its key.
struct PlainArgument {
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Text };
  std::string_view key;
  Kind kind = Kind::Null;
  bool flag = false;
  std::uint64_t uint = 0;
  std::int64_t sint = 0;
  std::string_view text;
};

// The raw action of the call a row names, its arguments read straight
// (no value tree, no record reader) where the reader would read them to the
// same call without a fault: a known name, each argument of that kind once
// and no other key, every value of a form and within the range the reader
// takes. Nothing for any other row, which is the reader's to read or refuse.
std::optional<RawUniswapV3Action> plain_call_action(std::string_view call_name,
                                                    std::span<const PlainArgument> arguments);
// The same for a row's data as a value: an object of at most eight members,
// text keys, each value a plain one (a flagged text, a float or a container
// is not).
std::optional<RawUniswapV3Action> plain_call_action(std::string_view call_name, const serial::Value& data);

// Reads a call from any JSON value (object or [name, data]).
Result<UniswapV3PoolCall, serial::Error> read_pool_call(const serial::Value& v);

}  // namespace dva::uv3

template <unsigned N>
struct dva::serial::Codec<dva::uv3::RecordedUint<N>> {
  static Status read(const Decoder& d, dva::uv3::RecordedUint<N>& out);
  static void write(Encoder& e, const dva::uv3::RecordedUint<N>& v);
  static const TypeInfo& type();
};
#define DVA_UV3_RECORDED_VALUE(T)                    \
  template <>                                        \
  struct dva::serial::Codec<T> {                     \
    static Status read(const Decoder& d, T& out);    \
    static void write(Encoder& e, const T& v);       \
    static const TypeInfo& type();                   \
  }
DVA_UV3_RECORDED_VALUE(dva::uv3::RecordedInt256);
DVA_UV3_RECORDED_VALUE(dva::uv3::RecordedTick);
DVA_UV3_RECORDED_VALUE(dva::uv3::RecordedZeroForOne);
DVA_UV3_RECORDED_VALUE(dva::uv3::RecordedPriceLimit);
#undef DVA_UV3_RECORDED_VALUE

DVA_SERIAL_RECORD(dva::uv3::MintCall);
DVA_SERIAL_RECORD(dva::uv3::BurnCall);
DVA_SERIAL_RECORD(dva::uv3::SwapCall);
DVA_SERIAL_RECORD(dva::uv3::CollectCall);
DVA_SERIAL_ENUM(dva::uv3::UniswapV3PoolCall);
