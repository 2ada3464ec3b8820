/*
 * Describes how the pool's records and tables are stored, and refuses stored values that
 * contradict themselves. Static record descriptions drive the generic record codec, while the tick
 * tables have codecs that write entries in key order. Position metrics and the whole state are
 * first read by the record codec and then checked as filled objects; the tree and JSON roads
 * return the fault as text, the msgpack road just returns false. The metrics collector is instead
 * prepared before it is read: totals written as floats are turned into units, which needs its
 * token decimals.
 */
#include "uniswap_v3/pool/stored_forms.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "serial/debug.hpp"
#include "uniswap_v3/math/tick_math.hpp"


using namespace dva::uv3;
using dva::serial::Record;

namespace {
// Floats that were not finite are written as null and read back as NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A pair is described as a tuple, its sides named by place. null_reads_as applies to the field
// added just before it, so it has to follow both fields; pairs of integers or symbols get no such
// reading of null.
template <class T>
Record<Pair<T>> pair_record() {
  Record<Pair<T>> r = Record<Pair<T>>("Pair").tuple_struct();
  r.field("0", &Pair<T>::token0);
  if constexpr (std::is_same_v<T, double>) r.null_reads_as(kNaN);
  r.field("1", &Pair<T>::token1);
  if constexpr (std::is_same_v<T, double>) r.null_reads_as(kNaN);
  return r;
}
}  // namespace

template <class T>
const Record<Pair<T>>& dva::serial::Codec<Pair<T>>::describe() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The other describe functions do the same.
  static const Record<Pair<T>> r = pair_record<T>();
  return r;
}
// describe is a template defined in this source file, so a pair of a further type needs its own
// instantiation here before other sources can link to it.
template struct dva::serial::Codec<Pair<std::uint8_t>>;
template struct dva::serial::Codec<Pair<dva::U128>>;
template struct dva::serial::Codec<Pair<dva::U256>>;
template struct dva::serial::Codec<Pair<dva::TokenSymbol>>;
template struct dva::serial::Codec<Pair<double>>;

namespace {
constexpr std::string_view kTickRangeKey = "a tick range as \"<lower>:<upper>\"";

// The entries of a table in ascending key order.
template <class Map>
std::vector<const typename Map::Entry*> sorted_entries(const Map& m) {
  // The pointers lead into the map itself: they hold only while the map is neither changed nor
  // destroyed.
  std::vector<const typename Map::Entry*> out;
  out.reserve(m.size());
  for (const auto& entry : m) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
  return out;
}

// Replaces the whole content of the table. The map view is taken before the table is cleared, so a
// stored value that is no map leaves the table as it was. Entries go in unrecorded, as loading is
// no action that could be undone.
template <class Map>
dva::serial::Status read_table(const dva::serial::Decoder& d, Map& out) {
  using K = typename Map::key_type;
  using V = typename Map::mapped_type;
  DVA_TRY(dva::serial::MapView m, dva::serial::MapView::of(d));
  out.clear_unrecorded();
  out.reserve(m.size());
  return dva::serial::read_map_entries<K, V>(
      m, [&out](K&& k, V&& v) { out.insert_unrecorded(std::move(k), std::move(v)); });
}

// Sorting makes the output depend on the content alone: two equal tables are written alike,
// whatever order their entries were inserted in.
template <class Map>
void write_sorted(dva::serial::Encoder& e, const Map& m) {
  e.begin_map(m.size());
  for (const auto* entry : sorted_entries(m)) {
    dva::serial::write_map_key(e, entry->key);
    dva::serial::Codec<typename Map::mapped_type>::write(e, entry->value);
  }
  e.end_map();
}

// Reads a whole decimal tick or nothing. A minus sign is taken, a plus sign or leading space is
// not, and neither is a number beyond 32 bits.
std::optional<std::int32_t> tick_text(std::string_view s) {
  std::int32_t v = 0;
  if (s.empty() || s[0] == '+') return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must end where the text ends: "12x" stops at the x and is refused instead of being
  // read as 12.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

template <>
dva::Result<TickRange, dva::serial::Error> dva::serial::parse_map_key<TickRange>(const Decoder& kd) {
  std::string_view text;
  DVA_CHECK(kd.read_str(text, kTickRangeKey));
  // The search starts at 1, so a text beginning with a colon has no empty lower bound split off.
  // "-60:60" gives -60 and 60; in "1:2:3" the upper text is "2:3", which tick_text refuses.
  const std::size_t colon = text.find(':', 1);
  const auto lower = colon == std::string_view::npos ? std::nullopt : tick_text(text.substr(0, colon));
  const auto upper = colon == std::string_view::npos ? std::nullopt : tick_text(text.substr(colon + 1));
  // Both numbers fit 32 bits by now but must also fit 24 signed bits before they are narrowed:
  // 9000000 is refused, as the largest is 8388607. The order of the bounds is not looked at here,
  // so "60:-60" still reads as a key.
  if (!lower || !upper || !checked_cast<I24>(*lower).ok() || !checked_cast<I24>(*upper).ok())
    return err(kd.invalid_value(found_string(text), kTickRangeKey));
  return TickRange{I24(*lower), I24(*upper)};
}

template <>
void dva::serial::write_map_key<TickRange>(Encoder& e, const TickRange& k) {
  // The same decimal form that parse_map_key splits at the colon, so a written key reads back as
  // the same range.
  e.key(k.lower.to_dec() + ":" + k.upper.to_dec());
}

dva::serial::Status dva::serial::Codec<TicksMap>::read(const Decoder& d, TicksMap& out) { return read_table(d, out); }
void dva::serial::Codec<TicksMap>::write(Encoder& e, const TicksMap& v) { write_sorted(e, v); }
const dva::serial::TypeInfo& dva::serial::Codec<TicksMap>::type() { return map_type_info<std::int32_t, Tick>(); }

dva::serial::Status dva::serial::Codec<TickBitmap>::read(const Decoder& d, TickBitmap& out) {
  return read_table(d, out);
}
void dva::serial::Codec<TickBitmap>::write(Encoder& e, const TickBitmap& v) { write_sorted(e, v); }
const dva::serial::TypeInfo& dva::serial::Codec<TickBitmap>::type() { return map_type_info<std::int16_t, U256>(); }

// The form of a range as a value, with two named fields; as the key of a table it is the single
// text above.
const Record<TickRange>& dva::serial::Codec<TickRange>::describe() {
  static const Record<TickRange> r =
      Record<TickRange>("TickRange").field("lower", &TickRange::lower).field("upper", &TickRange::upper);
  return r;
}

const Record<Slot0>& dva::serial::Codec<Slot0>::describe() {
  // The order of the fields is part of the stored form where a record is written as an array, and
  // it is the order of the debug text too.
  static const Record<Slot0> r = Record<Slot0>("Slot0")
                                     .field("sqrt_price_x96", &Slot0::sqrt_price_x96)
                                     .field("tick", &Slot0::tick)
                                     .field("observation_index", &Slot0::observation_index)
                                     .field("observation_cardinality", &Slot0::observation_cardinality)
                                     .field("observation_cardinality_next", &Slot0::observation_cardinality_next)
                                     .field("fee_protocol", &Slot0::fee_protocol)
                                     .field("unlocked", &Slot0::unlocked);
  return r;
}

const Record<Tick>& dva::serial::Codec<Tick>::describe() {
  static const Record<Tick> r =
      Record<Tick>("Tick")
          .field("liquidity_gross", &Tick::liquidity_gross)
          .field("liquidity_net", &Tick::liquidity_net)
          .field("fee_growth_outside_x128", &Tick::fee_growth_outside_x128)
          .field("tick_cumulative_outside", &Tick::tick_cumulative_outside)
          .field("seconds_per_liquidity_outside_x128", &Tick::seconds_per_liquidity_outside_x128)
          .field("seconds_outside", &Tick::seconds_outside)
          .field("initialized", &Tick::initialized);
  return r;
}

const Record<Observation>& dva::serial::Codec<Observation>::describe() {
  static const Record<Observation> r =
      Record<Observation>("Observation")
          .field("block_timestamp", &Observation::block_timestamp)
          .field("tick_cumulative", &Observation::tick_cumulative)
          .field("seconds_per_liquidity_cumulative_x128", &Observation::seconds_per_liquidity_cumulative_x128)
          .field("initialized", &Observation::initialized);
  return r;
}

const Record<Position>& dva::serial::Codec<Position>::describe() {
  static const Record<Position> r = Record<Position>("Position")
                                        .field("liquidity", &Position::liquidity)
                                        .field("fee_growth_inside_last_x128", &Position::fee_growth_inside_last_x128)
                                        .field("tokens_owed", &Position::tokens_owed);
  return r;
}

const Record<ProtocolLvr>& dva::serial::Codec<ProtocolLvr>::describe() {
  // The four floats may be null, the block may not. A NaN read this way also passes the state's
  // check for negative values, since a comparison with NaN is false.
  static const Record<ProtocolLvr> r = Record<ProtocolLvr>("ProtocolLvr")
                                           .field("last_block", &ProtocolLvr::last_block)
                                           .field("last_price", &ProtocolLvr::last_price)
          .null_reads_as(kNaN)
                                           .field("last_price_before", &ProtocolLvr::last_price_before)
          .null_reads_as(kNaN)
                                           .field("current_vol_delta", &ProtocolLvr::current_vol_delta)
          .null_reads_as(kNaN)
                                           .field("volatility", &ProtocolLvr::volatility)
          .null_reads_as(kNaN);
  return r;
}

const Record<PositionLvr>& dva::serial::Codec<PositionLvr>::describe() {
  static const Record<PositionLvr> r = Record<PositionLvr>("PositionLvr")
                                           .field("active_liquidity", &PositionLvr::active_liquidity)
          .null_reads_as(kNaN)
                                           .field("last_delta", &PositionLvr::last_delta)
          .null_reads_as(kNaN)
                                           .field("lvr", &PositionLvr::lvr)
          .null_reads_as(kNaN);
  return r;
}

const Record<ImpermanentLossOpenPosition>& dva::serial::Codec<ImpermanentLossOpenPosition>::describe() {
  // Null is given a meaning for the price alone; the liquidity has no such fallback.
  static const Record<ImpermanentLossOpenPosition> r =
      Record<ImpermanentLossOpenPosition>("ImpermanentLossOpenPosition")
          .field("price", &ImpermanentLossOpenPosition::price)
          .null_reads_as(kNaN)
          .field("liquidity", &ImpermanentLossOpenPosition::liquidity);
  return r;
}

const Record<PositionMetrics>& dva::serial::Codec<PositionMetrics>::describe() {
  // The two ranges carry no null_reads_as here because the description of a pair of floats already
  // has it on both sides. A null bound is therefore read as NaN and then refused by range_fault,
  // while a null in the single floats marked below is kept as NaN.
  static const Record<PositionMetrics> r =
      Record<PositionMetrics>("PositionMetrics")
          .field("label", &PositionMetrics::label)
          .field("tokens_owed", &PositionMetrics::tokens_owed)
          .field("fees_owed", &PositionMetrics::fees_owed)
          .field("fee_growth_inside_last_x128", &PositionMetrics::fee_growth_inside_last_x128)
          .field("liquidity", &PositionMetrics::liquidity)
          .field("tokens_collected", &PositionMetrics::tokens_collected)
          .field("fees_collected", &PositionMetrics::fees_collected)
          .field("il_open_positions", &PositionMetrics::il_open_positions)
          .field("abs_pl_num", &PositionMetrics::abs_pl_num)
          .null_reads_as(kNaN)
          .field("price_range", &PositionMetrics::price_range)
          .field("sqrt_price_range", &PositionMetrics::sqrt_price_range)
          .field("initial_sqrt_price", &PositionMetrics::initial_sqrt_price)
          .null_reads_as(kNaN)
          .field("current_unscaled_lvr", &PositionMetrics::current_unscaled_lvr)
          .null_reads_as(kNaN)
          .field("lvr", &PositionMetrics::lvr)
          .field("last_lvr_update", &PositionMetrics::last_lvr_update);
  return r;
}

namespace {
std::optional<std::string> range_fault(std::string_view member, const Pair<double>& range) {
  const double a = range.token0;
  const double b = range.token1;
  // Asked as "at most" and not as "greater than" so that NaN fails too: [1, 1] passes, [2, 1] and
  // [NaN, 1] do not. Infinite bounds in order pass.
  if (a <= b) return std::nullopt;
  return std::string(member) + " [" + dva::serial::debug_text(a) + ", " + dva::serial::debug_text(b) +
         "] is no range: its lower bound is not a number at most its upper bound";
}

// Reports one fault, the square root range before the price range. An initial_sqrt_price of NaN
// passes, as a null reads back to it, whereas a NaN bound does not.
std::optional<std::string> sqrt_price_range_fault(const PositionMetrics& m) {
  if (auto fault = range_fault("sqrt_price_range", m.sqrt_price_range)) return fault;
  if (auto fault = range_fault("price_range", m.price_range)) return fault;
  if (m.initial_sqrt_price < 0) return "initial_sqrt_price " + dva::serial::debug_text(m.initial_sqrt_price) + " is negative";
  return std::nullopt;
}
}  // namespace

dva::serial::Status dva::serial::Codec<PositionMetrics>::read(const Decoder& d, PositionMetrics& out) {
  // The check needs all fields filled, so it comes second. On a fault the object already holds the
  // refused values, and the caller must not use it after a failed read.
  DVA_CHECK(RecordCodec<PositionMetrics>::read(d, out));
  if (auto fault = sqrt_price_range_fault(out)) return fail(std::move(*fault));
  return {};
}

dva::serial::Status dva::serial::Codec<PositionMetrics>::read_json(JsonReader& reader, PositionMetrics& out) {
  DVA_CHECK(RecordCodec<PositionMetrics>::read_json(reader, out));
  if (auto fault = sqrt_price_range_fault(out)) return fail(std::move(*fault));
  return {};
}

// A refused range falls back to the tree road, which says why.
bool dva::serial::Codec<PositionMetrics>::read_msgpack(MsgpackCursor& c, PositionMetrics& out) {
  // The order matters: the check runs only once the record has been read in full.
  return RecordCodec<PositionMetrics>::read_msgpack(c, out) && !sqrt_price_range_fault(out);
}

namespace {

using dva::serial::Kind;
using dva::serial::Value;
using dva::U128;
using dva::U256;
using dva::wrapping_cast;

// v * 10^e, held at 2^256 - 1.
U256 times_pow10(U256 v, int e) {
  // Dividing drops the digits below one unit: 1999 with e = -3 goes 199, 19, 1. Just one of the
  // two loops runs, by the sign of e.
  for (; e < 0; ++e) v = v / U256(10u);
  for (; e > 0; --e) {
    // Tested before multiplying: with at most 252 bits v is below 2^252, and ten times that is
    // below 2^256, so the product cannot wrap around.
    if (v.bit_length() > 252) return U256::max();
    v = v * U256(10u);
  }
  return v;
}

// The smallest units of a total written in whole tokens as a float.
U256 units_of_float_total(double v, unsigned decimals) {
  // Zero and negative totals become 0 units. The caller must keep NaN out, which none of these
  // tests catches; is_whole_tokens does that.
  if (v <= 0.0) return U256{};
  if (std::isinf(v)) return U256::max();
  const dva::Decimal digits = dva::Decimal::from_f64(v);
  if (digits.is_nan()) {
    // 2^96 and more: a whole number, taken exactly.
    if (v >= 0x1p256) return U256::max();
    // frexp gives a mantissa from 0.5 up to but not including 1, and 53 more binary places make it
    // a whole number without rounding. For 2^100 the mantissa is 0.5 and the exponent 101, so 2^52
    // is shifted left by 48. From 2^96 up to below 2^256 the shift lies between 44 and 203, so it
    // is never negative and no bit is lost.
    int exponent = 0;
    const double mantissa = std::frexp(v, &exponent);
    const U256 whole = U256(static_cast<std::uint64_t>(std::ldexp(mantissa, 53))) << (exponent - 53);
    return times_pow10(whole, static_cast<int>(decimals));
  }
  // The scale counts against the token's decimals. A mantissa of 15 at scale 1 with 6 decimals
  // gives 15 * 10^5 = 1500000 units; 1234567 at scale 7 gives e = -1 and so 123456, the part below
  // one unit being dropped.
  return times_pow10(U256(digits.mantissa()), static_cast<int>(decimals) - static_cast<int>(digits.scale()));
}

// A total written in whole tokens: a float that is a number. A null or a
// NaN is left to the units' reader, which refuses it.
bool is_whole_tokens(const Value& v) { return v.kind() == Kind::Float && !std::isnan(v.as_float()); }

// One float side is enough, as the two sides may be written differently. A missing member, given
// as a null pointer, is no float total.
bool is_float_total(const Value* pair) {
  if (pair == nullptr || pair->kind() != Kind::Array) return false;
  for (const Value& v : pair->children())
    if (is_whole_tokens(v)) return true;
  return false;
}

// The collector's tree with float totals written as units (hexadecimal
// text), or nothing when it holds none.
std::optional<Value> with_unit_totals(const Value& tree) {
  // Places of token_decimals, total_volume and total_fee in the array form.
  constexpr std::size_t kDecimals = 4, kVolume = 9, kFee = 10;
  // A record may be stored as an object, looked up by key, or as an array, looked up by place. The
  // places above follow the order of the fields in the collector's description, counted from 0, so
  // a field put in before total_fee there must move them.
  const bool map = tree.kind() == Kind::Object;
  if (!map && tree.kind() != Kind::Array) return std::nullopt;
  const auto at = [&](const char* key, std::size_t index) -> const Value* {
    if (map) return tree.find(key);
    return index < tree.size() ? &tree[index] : nullptr;
  };
  const Value* decimals = at("token_decimals", kDecimals);
  // Returns before the tree is copied, so a collector whose totals are already in units costs no
  // copy.
  if (!is_float_total(at("total_volume", kVolume)) && !is_float_total(at("total_fee", kFee))) return std::nullopt;
  // Without two usable decimals nothing can be converted. The tree is then left as it is, and the
  // record's own reader decides on it.
  if (decimals == nullptr || decimals->kind() != Kind::Array || decimals->size() != 2) return std::nullopt;
  for (const Value& d : decimals->children())
    if (d.kind() != Kind::UInt || d.as_uint() > 255) return std::nullopt;
  // The changes go into a copy; decimals still points into the original tree, so it stays valid
  // while the copy is altered.
  Value mended = tree;
  for (const auto& [key, index] : {std::pair{"total_volume", kVolume}, std::pair{"total_fee", kFee}}) {
    Value* pair = nullptr;
    if (map) {
      // An object's children alternate between key and value: the value of entry 3 is child 7.
      for (std::size_t i = 0; i < mended.size(); ++i)
        if (mended.key(i).text() == key) pair = &mended.children()[2 * i + 1];
    } else if (index < mended.size()) {
      pair = &mended.children()[index];
    }
    // Asked again for this pair, since one of the two totals having floats was enough to get here.
    // The size must be 2 because each side takes the decimals at its own place.
    if (!is_float_total(pair) || pair->size() != 2) continue;
    for (std::size_t side = 0; side < 2; ++side) {
      Value& v = pair->children()[side];
      // A side already in units stays untouched. With decimals 6 and 18, a pair of 2.0 and 2.0
      // becomes 2 * 10^6 and 2 * 10^18 units.
      if (!is_whole_tokens(v)) continue;
      const auto places = static_cast<unsigned>((*decimals)[side].as_uint());
      v = Value::string(units_of_float_total(v.as_float(), places).to_hex());
    }
  }
  return mended;
}

}  // namespace

dva::serial::Status dva::serial::Codec<UniswapV3MetricsCollector>::read(const Decoder& d,
                                                                         UniswapV3MetricsCollector& out) {
  // The mended tree lives until the end of this if statement, which covers the read that looks
  // into it.
  if (std::optional<Value> mended = with_unit_totals(d.value()))
    return RecordCodec<UniswapV3MetricsCollector>::read(d.at(*mended), out);
  return RecordCodec<UniswapV3MetricsCollector>::read(d, out);
}

dva::serial::Status dva::serial::Codec<UniswapV3MetricsCollector>::read_json(JsonReader& reader,
                                                                              UniswapV3MetricsCollector& out) {
  // The whole value is built as a tree first, because the totals cannot be converted before
  // token_decimals is known and the members of a JSON object may come in any order. From there it
  // takes the same road as read.
  DVA_TRY(Value tree, json_value_tree(reader, false));
  return read(Decoder(tree, reader.context), out);
}

const Record<UniswapV3MetricsCollector>& dva::serial::Codec<UniswapV3MetricsCollector>::describe() {
  using C = UniswapV3MetricsCollector;
  // token_decimals, total_volume and total_fee stand at places 4, 9 and 10, on which
  // with_unit_totals relies for the array form.
  static const Record<C> r = Record<C>("UniswapV3MetricsCollector")
                                 .field("id", &C::id)
                                 .field("fee", &C::fee)
                                 .field("tick_spacing", &C::tick_spacing)
                                 .field("tokens", &C::tokens)
                                 .field("token_decimals", &C::token_decimals)
                                 .field("last_tick", &C::last_tick)
                                 .field("last_liquidity", &C::last_liquidity)
                                 .field("last_sqrt_price_x96", &C::last_sqrt_price_x96)
                                 .field("ticks_liquidity_net", &C::ticks_liquidity_net)
                                 .field("total_volume", &C::total_volume)
                                 .field("total_fee", &C::total_fee)
                                 .field("lvr", &C::lvr)
                                 .field("positions", &C::positions)
                                 .field("labeled_positions", &C::labeled_positions);
  return r;
}

namespace {
// The first way in which the pool's core state contradicts itself (see the
// header), or nothing.
std::optional<std::string> pool_state_fault(const UniswapV3State& s) {
  const Slot0& slot0 = s.slot0;
  const std::string price = slot0.sqrt_price_x96.to_dec();
  // Comes before all else, since the tick of a price can be worked out only within this range. The
  // lower end belongs to it, the upper end does not.
  if (slot0.sqrt_price_x96 < MIN_SQRT_RATIO || slot0.sqrt_price_x96 >= MAX_SQRT_RATIO) {
    return "slot0.sqrt_price_x96 " + price + " is outside the pool's range [" + MIN_SQRT_RATIO.to_dec() + ", " +
           MAX_SQRT_RATIO.to_dec() + ")";
  }
  const std::int32_t tick = tick_of(slot0.tick);
  // Taking the value without a test relies on the range check above.
  const std::int32_t of_price = tick_of(get_tick_at_sqrt_ratio(slot0.sqrt_price_x96).value());
  // Going down onto a tick's price, a swap crosses that tick and stands
  // below it.
  const bool on_crossed_tick = tick == of_price - 1 && sqrt_ratio_at_tick_in_range(of_price) == slot0.sqrt_price_x96;
  if (tick != of_price && !on_crossed_tick) {
    return "slot0.tick " + std::to_string(tick) + " is not the tick " + std::to_string(of_price) +
           " of slot0.sqrt_price_x96 " + price;
  }
  if (!slot0.unlocked) return std::string("slot0.unlocked is false: a pool is unlocked between transactions");
  if (slot0.observation_cardinality.is_zero())
    return std::string("slot0.observation_cardinality is 0: a pool holds at least one observation");
  // The contract's setFeeProtocol takes 0 or 4 to 10 for each token.
  const unsigned fee_protocol = static_cast<unsigned>(slot0.fee_protocol.low_u64());
  // The lower and upper four bits are tested apart: 101 is 6 * 16 + 5 and passes, while 48 is 3 *
  // 16 + 0 and is refused for its 3.
  for (const unsigned half : {fee_protocol % 16, fee_protocol >> 4}) {
    if (half != 0 && (half < 4 || half > 10)) {
      return "slot0.fee_protocol " + std::to_string(fee_protocol) +
             " is no protocol fee a pool takes: each of its two 4-bit halves is 0 or 4 to 10";
    }
  }
  // Summed in 256 signed bits so that neither the running total of 128-bit values nor the
  // comparison with the unsigned liquidity can overflow, in whatever order the table is walked.
  dva::I256 active;
  for (const auto& entry : s.ticks) {
    // The stored tick decides, not the one worked out from the price, so a tick just crossed
    // downwards no longer counts. With net 100 at tick 0 and -100 at tick 60, the sum is 100 at
    // tick 59 and 0 at tick 60.
    if (entry.value.initialized && entry.key <= tick) active += dva::wrapping_cast<dva::I256>(entry.value.liquidity_net);
  }
  if (active != dva::wrapping_cast<dva::I256>(s.liquidity)) {
    return "liquidity " + s.liquidity.to_dec() + " is not " + active.to_dec() +
           ", the sum of liquidity_net of the initialised ticks at or below slot0.tick " + std::to_string(tick);
  }
  const ProtocolLvr& lvr = s.metrics_collector.lvr;
  // Prices, and the squared moves the volatility weighs, are never negative.
  for (const auto& [name, value] : {std::pair<std::string_view, double>{"last_price", lvr.last_price},
                                    std::pair<std::string_view, double>{"last_price_before", lvr.last_price_before},
                                    std::pair<std::string_view, double>{"current_vol_delta", lvr.current_vol_delta},
                                    std::pair<std::string_view, double>{"volatility", lvr.volatility}}) {
    // NaN, the reading of a stored null, is not below 0 and so passes.
    if (value < 0)
      return "metrics_collector.lvr." + std::string(name) + " " + dva::serial::debug_text(value) + " is negative";
  }
  return std::nullopt;
}
}  // namespace

dva::serial::Status dva::serial::Codec<UniswapV3State>::read(const Decoder& d, UniswapV3State& out) {
  // The members are read first because the check compares them with one another: price with tick,
  // ticks with liquidity. A failure here leaves the refused state in the output object.
  DVA_CHECK(RecordCodec<UniswapV3State>::read(d, out));
  if (auto fault = pool_state_fault(out)) return fail(std::move(*fault));
  return {};
}

dva::serial::Status dva::serial::Codec<UniswapV3State>::read_json(JsonReader& reader, UniswapV3State& out) {
  // The same check as on the tree road, so a state refused in one form is refused in the other
  // with the same text.
  DVA_CHECK(RecordCodec<UniswapV3State>::read_json(reader, out));
  if (auto fault = pool_state_fault(out)) return fail(std::move(*fault));
  return {};
}

// A refused state falls back to the tree road, which says why.
bool dva::serial::Codec<UniswapV3State>::read_msgpack(MsgpackCursor& c, UniswapV3State& out) {
  // The check runs only on a state that was read in full; its text is dropped here.
  return RecordCodec<UniswapV3State>::read_msgpack(c, out) && !pool_state_fault(out);
}

const Record<UniswapV3State>& dva::serial::Codec<UniswapV3State>::describe() {
  using S = UniswapV3State;
  // The tick bitmap is stored along with the tables, although restore_pool_state rebuilds it from
  // the ticks whatever was written for it.
  static const Record<S> r = Record<S>("UniswapV3State")
                                 .field("liquidity", &S::liquidity)
                                 .field("fee_growth_global_x128", &S::fee_growth_global_x128)
                                 .field("protocol_fees", &S::protocol_fees)
                                 .field("positions", &S::positions)
                                 .field("ticks", &S::ticks)
                                 .field("tick_bitmap", &S::tick_bitmap)
                                 .field("observations", &S::observations)
                                 .field("slot0", &S::slot0)
                                 .field("metrics_collector", &S::metrics_collector);
  return r;
}
