// Stored forms of the pool's records: every record of the pool state and its
// metrics collector, each described once (field names
// in declared order; wide unsigned integers as "0x" hexadecimal text, signed
// ones as decimal text; a pair as a two-element array). The tick and bitmap
// tables are written in ascending key order whatever their hash order; the
// other tables in their own order. A tick range standing as a map key is the
// text "<lower>:<upper>" ("-60:60").
#pragma once

#include "core/codecs.hpp"
#include "core/number_codecs.hpp"
#include "clock/stored_forms.hpp"
#include "revertible/map_codec.hpp"
#include "serial/common_codecs.hpp"
#include "serial/record.hpp"
#include "uniswap_v3/pool/collector.hpp"
#include "uniswap_v3/pool/state.hpp"

template <class T>
struct dva::serial::Codec<dva::uv3::Pair<T>> : dva::serial::RecordCodec<dva::uv3::Pair<T>> {
  static const dva::serial::Record<dva::uv3::Pair<T>>& describe();
};

// A tick range as a map key: "<lower>:<upper>"; any other key text is
// "invalid value: <found>, expected a tick range as \"<lower>:<upper>\"".
template <>
dva::Result<dva::uv3::TickRange, dva::serial::Error> dva::serial::parse_map_key<dva::uv3::TickRange>(
    const dva::serial::Decoder& kd);
template <>
void dva::serial::write_map_key<dva::uv3::TickRange>(dva::serial::Encoder& e, const dva::uv3::TickRange& k);

// The tick and bitmap tables, written in ascending key order.
template <>
struct dva::serial::Codec<dva::uv3::TicksMap> {
  static Status read(const Decoder& d, dva::uv3::TicksMap& out);
  static void write(Encoder& e, const dva::uv3::TicksMap& v);
  static const TypeInfo& type();
};
template <>
struct dva::serial::Codec<dva::uv3::TickBitmap> {
  static Status read(const Decoder& d, dva::uv3::TickBitmap& out);
  static void write(Encoder& e, const dva::uv3::TickBitmap& v);
  static const TypeInfo& type();
};

DVA_SERIAL_RECORD(dva::uv3::TickRange);
DVA_SERIAL_RECORD(dva::uv3::Slot0);
DVA_SERIAL_RECORD(dva::uv3::Tick);
DVA_SERIAL_RECORD(dva::uv3::Observation);
DVA_SERIAL_RECORD(dva::uv3::Position);
DVA_SERIAL_RECORD(dva::uv3::ProtocolLvr);
DVA_SERIAL_RECORD(dva::uv3::PositionLvr);
DVA_SERIAL_RECORD(dva::uv3::ImpermanentLossOpenPosition);
// A position's metrics. Reading refuses a sqrt_price_range or price_range
// that is no range (its first bound above its second, or either no number:
// null), and a negative initial_sqrt_price, which no position has and the
// metrics cannot be taken over:
//   "sqrt_price_range [<a>, <b>] is no range: its lower bound is not a number at most its upper bound"
//   "price_range [<a>, <b>] is no range: its lower bound is not a number at most its upper bound"
//   "initial_sqrt_price <p> is negative"
template <>
struct dva::serial::Codec<dva::uv3::PositionMetrics> : dva::serial::RecordCodec<dva::uv3::PositionMetrics> {
  static const dva::serial::Record<dva::uv3::PositionMetrics>& describe();
  static Status read(const Decoder& d, dva::uv3::PositionMetrics& out);
  static Status read_json(JsonReader& reader, dva::uv3::PositionMetrics& out);
  static bool read_msgpack(MsgpackCursor& c, dva::uv3::PositionMetrics& out);
};
// A collector stored with its swap totals in whole tokens as floats reads
// each as the smallest units of the float's shortest digits (floored;
// negatives as 0, an infinity or beyond as 2^256 - 1): JSON and MessagePack
// take the tree road for it. A total that is no number (null, NaN) is
// refused as every 256-bit member refuses it: a sum of swaps taken up from 0
// would not be the run's.
template <>
struct dva::serial::Codec<dva::uv3::UniswapV3MetricsCollector>
    : dva::serial::RecordCodec<dva::uv3::UniswapV3MetricsCollector> {
  static const dva::serial::Record<dva::uv3::UniswapV3MetricsCollector>& describe();
  static Status read(const Decoder& d, dva::uv3::UniswapV3MetricsCollector& out);
  static Status read_json(JsonReader& reader, dva::uv3::UniswapV3MetricsCollector& out);
};
// The pool state. Reading refuses a core state that no pool can stand in
// between transactions, naming the member:
//   "slot0.sqrt_price_x96 <s> is outside the pool's range [4295128739, 1461446703485210103287273052203988822378723970342)"
//   "slot0.tick <t> is not the tick <u> of slot0.sqrt_price_x96 <s>"
//     (a swap that ends on a tick's price going down stands one tick below:
//     that tick is accepted too)
//   "slot0.unlocked is false: a pool is unlocked between transactions"
//   "slot0.observation_cardinality is 0: a pool holds at least one observation"
//   "slot0.fee_protocol <f> is no protocol fee a pool takes: each of its two 4-bit halves is 0 or 4 to 10"
//   "liquidity <l> is not <n>, the sum of liquidity_net of the initialised ticks at or below slot0.tick <t>"
//   "metrics_collector.lvr.last_price <p> is negative" (and last_price_before,
//     current_vol_delta, volatility)
// What the state copies of its pool is brought in step by restore_pool_state
// (pool/restore.hpp), where the pool is known.
template <>
struct dva::serial::Codec<dva::uv3::UniswapV3State> : dva::serial::RecordCodec<dva::uv3::UniswapV3State> {
  static const dva::serial::Record<dva::uv3::UniswapV3State>& describe();
  static Status read(const Decoder& d, dva::uv3::UniswapV3State& out);
  static Status read_json(JsonReader& reader, dva::uv3::UniswapV3State& out);
  static bool read_msgpack(MsgpackCursor& c, dva::uv3::UniswapV3State& out);
};
