#include "uniswap_v3/generators/pool_call.hpp"

#include <type_traits>

#include "base/xoshiro.hpp"
#include "core/codecs.hpp"
#include "core/number_forms.hpp"
#include "serial/serial.hpp"

namespace dva::serial {

namespace {

using uv3::RecordedInt256;
using uv3::RecordedPriceLimit;
using uv3::RecordedTick;
using uv3::RecordedUint;
using uv3::RecordedZeroForOne;

constexpr std::string_view kSignedExpect = "a 256 bit signed integer";
constexpr std::string_view kPriceLimitExpect = "a 20 byte hex string";
constexpr std::string_view kZeroForOneRange = "Invalid value for zero_for_one: must be 0 or 1";
constexpr std::string_view kZeroForOneUntagged = "data did not match any variant of untagged enum ZeroForOneHelper";

template <unsigned N>
std::string hex_string_expect() {
  return "a " + std::to_string(N / 8) + " byte hex string";
}

template <unsigned N>
Status read_unsigned_amount(const Decoder& d, UInt<N>& out) {
  static_assert(N >= 64);
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  switch (v.kind()) {
    case Kind::UInt:
      out = UInt<N>(v.as_uint());
      return {};
    case Kind::Int:
      if (v.as_int() < 0) break;
      out = UInt<N>(static_cast<std::uint64_t>(v.as_int()));
      return {};
    case Kind::String: {
      auto parsed = parse_uint_text<N>(v.text());
      if (!parsed) return err(d.invalid_value(found_string(v.text()), hex_string_expect<N>()));
      out = parsed.value();
      return {};
    }
    default:
      break;
  }
  return err(d.invalid_type(hex_string_expect<N>()));
}

Status read_signed_256(const Decoder& d, I256& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  switch (v.kind()) {
    case Kind::UInt:
      out = wrapping_cast<I256>(U256(v.as_uint()));
      return {};
    case Kind::Int:
      out = I256(v.as_int());
      return {};
    case Kind::String: {
      auto parsed = parse_int_text<256>(v.text());
      if (!parsed) return err(d.custom(std::move(parsed).error()));
      out = parsed.value();
      return {};
    }
    default:
      return err(d.invalid_type(kSignedExpect));
  }
}

TypeInfo value_type(const char* name) {
  TypeInfo i;
  i.name = name;
  return i;
}

}  // namespace

template <unsigned N>
Status Codec<RecordedUint<N>>::read(const Decoder& d, RecordedUint<N>& out) {
  return read_unsigned_amount<N>(d, out.value);
}
template <unsigned N>
void Codec<RecordedUint<N>>::write(Encoder& e, const RecordedUint<N>& v) {
  e.string(v.value.to_dec());
}
template <unsigned N>
const TypeInfo& Codec<RecordedUint<N>>::type() {
  static const TypeInfo t = value_type(N == 128 ? "RecordedU128" : "RecordedU256");
  return t;
}
template struct Codec<RecordedUint<128>>;
template struct Codec<RecordedUint<256>>;

Status Codec<RecordedInt256>::read(const Decoder& d, RecordedInt256& out) { return read_signed_256(d, out.value); }
void Codec<RecordedInt256>::write(Encoder& e, const RecordedInt256& v) { e.string(v.value.to_dec()); }
const TypeInfo& Codec<RecordedInt256>::type() {
  static const TypeInfo t = value_type("RecordedI256");
  return t;
}

Status Codec<RecordedTick>::read(const Decoder& d, RecordedTick& out) {
  I256 wide;
  DVA_CHECK(read_signed_256(d, wide));
  auto narrowed = narrow_to_i24(wide);
  if (!narrowed) return err(d.custom(std::string(to_string(narrowed.error()))));
  out.value = narrowed.value();
  return {};
}
void Codec<RecordedTick>::write(Encoder& e, const RecordedTick& v) { e.string(v.value.to_dec()); }
const TypeInfo& Codec<RecordedTick>::type() {
  static const TypeInfo t = value_type("I24");
  return t;
}

// A bool, or a u8 of which only 0 and 1 are flags.
Status Codec<RecordedZeroForOne>::read(const Decoder& d, RecordedZeroForOne& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  std::optional<std::uint64_t> small;
  if (v.kind() == Kind::Bool) {
    out.value = v.as_bool();
    return {};
  }
  if (v.kind() == Kind::UInt && v.as_uint() <= 255) small = v.as_uint();
  if (v.kind() == Kind::Int && v.as_int() >= 0 && v.as_int() <= 255) small = static_cast<std::uint64_t>(v.as_int());
  if (!small) return err(d.custom(std::string(kZeroForOneUntagged)));
  if (*small > 1) return err(d.custom(std::string(kZeroForOneRange)));
  out.value = *small == 1;
  return {};
}
void Codec<RecordedZeroForOne>::write(Encoder& e, const RecordedZeroForOne& v) { e.boolean(v.value); }
const TypeInfo& Codec<RecordedZeroForOne>::type() {
  static const TypeInfo t = value_type("ZeroForOneHelper");
  return t;
}

Status Codec<RecordedPriceLimit>::read(const Decoder& d, RecordedPriceLimit& out) {
  U256 wide;
  DVA_CHECK(read_unsigned_amount<256>(d, wide));
  auto narrowed = checked_cast<U160>(wide);
  if (!narrowed) {
    const Value& v = d.value();
    return err(d.invalid_value(v.kind() == Kind::String ? found_string(v.text()) : found(v), kPriceLimitExpect));
  }
  out.value = narrowed.value();
  return {};
}
void Codec<RecordedPriceLimit>::write(Encoder& e, const RecordedPriceLimit& v) { e.string(v.value.to_dec()); }
const TypeInfo& Codec<RecordedPriceLimit>::type() {
  static const TypeInfo t = value_type("RecordedU160");
  return t;
}

namespace {

// Mint and Burn take the same arguments.
template <class C>
Record<C> position_call(const char* name) {
  return Record<C>(name)
      .field("recipient", &C::recipient)
      .field("amount", &C::amount)
      .field("tickLower", &C::tick_lower)
      .field("tickUpper", &C::tick_upper)
      .map_only();
}

}  // namespace

const Record<uv3::MintCall>& Codec<uv3::MintCall>::describe() {
  static const Record<uv3::MintCall> r = position_call<uv3::MintCall>("MintCall");
  return r;
}

const Record<uv3::BurnCall>& Codec<uv3::BurnCall>::describe() {
  static const Record<uv3::BurnCall> r = position_call<uv3::BurnCall>("BurnCall");
  return r;
}

const Record<uv3::SwapCall>& Codec<uv3::SwapCall>::describe() {
  using uv3::SwapCall;
  static const Record<SwapCall> r = Record<SwapCall>("SwapCall")
                                        .field("recipient", &SwapCall::recipient)
                                        .field("amountSpecified", &SwapCall::amount_specified)
                                        .field("zeroForOne", &SwapCall::zero_for_one)
                                        .field("sqrtPriceLimitX96", &SwapCall::sqrt_price_limit_x96)
                                        .map_only();
  return r;
}

const Record<uv3::CollectCall>& Codec<uv3::CollectCall>::describe() {
  using uv3::CollectCall;
  static const Record<CollectCall> r = Record<CollectCall>("CollectCall")
                                           .field("recipient", &CollectCall::recipient)
                                           .field("amount0Requested", &CollectCall::amount0_requested)
                                           .field("amount1Requested", &CollectCall::amount1_requested)
                                           .field("tickLower", &CollectCall::tick_lower)
                                           .field("tickUpper", &CollectCall::tick_upper)
                                           .map_only();
  return r;
}

const Enum<uv3::UniswapV3PoolCall>& Codec<uv3::UniswapV3PoolCall>::describe() {
  static const Enum<uv3::UniswapV3PoolCall> e = Enum<uv3::UniswapV3PoolCall>("UniswapV3PoolCall")
                                                    .adjacently_tagged("name", "data")
                                                    .variant("Mint")
                                                    .alias("mint")
                                                    .variant("Burn")
                                                    .alias("burn")
                                                    .variant("Swap")
                                                    .alias("swap")
                                                    .variant("Collect")
                                                    .alias("collect");
  return e;
}

}  // namespace dva::serial

namespace dva::uv3 {

Address unknown_recipient() {
  static const Address a(address_bytes_from_name("--unknown--"));
  return a;
}

namespace {

PrefixTick ticks_of(const RecordedTick& lower, const RecordedTick& upper) {
  return PrefixTick{SimInt<24>{lower.value}, SimInt<24>{upper.value}};
}

// 2^128 - 1 for a value that does not fit 128 bits.
SimUint<128> saturated(const U256& v) {
  auto narrowed = checked_cast<U128>(v);
  return SimUint<128>{narrowed ? narrowed.value() : U128::max()};
}

}  // namespace

RawUniswapV3Action pool_call_to_raw_action(const UniswapV3PoolCall& call) {
  return std::visit(
      [](const auto& c) -> RawUniswapV3Action {
        using C = std::decay_t<decltype(c)>;
        const std::optional<Address> from = c.recipient.value_or(unknown_recipient());
        if constexpr (std::is_same_v<C, MintCall>) {
          return RawMint{from, ticks_of(c.tick_lower, c.tick_upper), SimUint<128>{c.amount.value}, std::nullopt};
        } else if constexpr (std::is_same_v<C, BurnCall>) {
          return RawBurn{from, ticks_of(c.tick_lower, c.tick_upper), SimUint<128>{c.amount.value}, false};
        } else if constexpr (std::is_same_v<C, SwapCall>) {
          return RawSwap{from, c.zero_for_one.value, SimInt<256>{c.amount_specified.value},
                         SimUint<160>{c.sqrt_price_limit_x96.value}};
        } else {
          return RawCollect{from, ticks_of(c.tick_lower, c.tick_upper),
                            AmountRequested{saturated(c.amount0_requested.value),
                                            saturated(c.amount1_requested.value)}};
        }
      },
      call);
}

Result<UniswapV3PoolCall, serial::Error> read_pool_call(const serial::Value& v) {
  return serial::from_value<UniswapV3PoolCall>(v, serial::NullText::Null);
}

namespace {

// The arguments of a call whose kind is known, read straight from the row's
// data; nothing on any failure.
template <class C>
std::optional<RawUniswapV3Action> raw_action_of_data(const serial::Value& data) {
  Result<C, serial::Error> c = serial::from_value<C>(data, serial::NullText::Null);
  if (!c) return std::nullopt;
  return pool_call_to_raw_action(UniswapV3PoolCall{std::move(c).value()});
}

std::optional<RawUniswapV3Action> raw_action_of_named_data(std::string_view call_name, const serial::Value& data) {
  if (call_name == "Swap" || call_name == "swap") return raw_action_of_data<SwapCall>(data);
  if (call_name == "Mint" || call_name == "mint") return raw_action_of_data<MintCall>(data);
  if (call_name == "Burn" || call_name == "burn") return raw_action_of_data<BurnCall>(data);
  if (call_name == "Collect" || call_name == "collect") return raw_action_of_data<CollectCall>(data);
  return std::nullopt;
}

}  // namespace

Result<RawUniswapV3Action, serial::Error> decode_pool_call_row(std::string_view call_name, serial::Value data) {
  // A row names one of the kinds and holds good arguments: read them as that
  // kind's record without assembling and re-reading the whole call. Any
  // other row goes through the call's own reader, which alone words the
  // error (and reads a good row to the same call).
  if (std::optional<RawUniswapV3Action> action = raw_action_of_named_data(call_name, data)) return std::move(*action);
  serial::Value call = serial::Value::object();
  call.insert("name", serial::Value::string(std::string(call_name)));
  call.insert("data", std::move(data));
  DVA_TRY(UniswapV3PoolCall typed, read_pool_call(call));
  return pool_call_to_raw_action(typed);
}

}  // namespace dva::uv3
