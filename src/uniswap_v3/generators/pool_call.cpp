/*
 * Turns recorded pool calls (mint, burn, swap, collect) into raw pool actions, and defines how
 * each argument is read from and written to serialized values. A row can take two roads, and both
 * end in pool_call_to_raw_action. The plain road is tried first: it takes well-formed arguments
 * without building an error, and answers nothing for whatever it does not take. The row is then
 * wrapped as a tagged object and read through the codecs, which either read it or word the
 * refusal. The two roads must accept the same values with the same meaning, so a change to a
 * codec's read belongs in its plain counterpart too. They also share the records: the plain road
 * finds arguments by the position of their field in describe().
 */
#include "uniswap_v3/generators/pool_call.hpp"

#include <array>
#include <type_traits>

#include "base/fault.hpp"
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
constexpr std::string_view kPriceLimitBeyond = "a 20 byte hex string: the value is beyond 160 bits";
// parse_uint_text's failure for digits past its width.
constexpr std::string_view kTooLargeForWidth = "the value is too large to fit the target type";
// Said of an integer from 2 to 255. One outside 0 to 255, or a value of another kind, gets the
// untagged message instead: 2 is refused by this text, 300 by the next.
constexpr std::string_view kZeroForOneRange = "Invalid value for zero_for_one: must be 0 or 1";
constexpr std::string_view kZeroForOneUntagged = "data did not match any variant of untagged enum ZeroForOneHelper";

template <unsigned N>
std::string hex_string_expect() {
  // The width is told in bytes: 128 bits give "a 16 byte hex string", 256 bits "a 32 byte hex
  // string".
  return "a " + std::to_string(N / 8) + " byte hex string";
}

// The same said of a text whose value the width cannot hold, which the
// amount's expected form alone would leave to be guessed.
template <unsigned N>
std::string beyond_width_expect() {
  return hex_string_expect<N>() + ": the value is beyond " + std::to_string(N) + " bits";
}

// A value of the wrong type. An integer written beyond 64 bits (a JSON
// number kept as its digits) is named by its digits, with how such an
// integer is written where the argument would take it as text (`as_text`):
// a reader that took the number would hold the float it rounds to, not the
// amount recorded.
Error refused_type(const Decoder& d, std::string_view expected, bool as_text) {
  const Value& v = d.value();
  if (as_text && v.kind() == Kind::Float && (v.flags() & Value::kNumberText) != 0)
    return d.invalid_type(std::string(expected) + "; one beyond 64 bits is written as a string");
  return d.invalid_type(expected);
}

template <unsigned N>
Status read_unsigned_amount(const Decoder& d, UInt<N>& out) {
  // The integer cases below widen a 64-bit machine word without a range check, which holds only
  // while the target has at least 64 bits.
  static_assert(N >= 64);
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  switch (v.kind()) {
    case Kind::UInt:
      out = UInt<N>(v.as_uint());
      return {};
    case Kind::Int:
      // A negative integer leaves the switch and meets the same refusal as a value of the wrong
      // kind.
      if (v.as_int() < 0) break;
      out = UInt<N>(static_cast<std::uint64_t>(v.as_int()));
      return {};
    case Kind::String: {
      // An empty text holds no amount: no writer gives one for 0.
      if (v.text().empty()) return err(d.invalid_value(found_string(v.text()), hex_string_expect<N>()));
      auto parsed = parse_uint_text<N>(v.text());
      // Malformed text and text too large for the width are told apart by comparing the parser's
      // message, so kTooLargeForWidth must match that wording exactly. If it did not, a number
      // that is too large would be reported merely as not being a hex string.
      if (!parsed)
        return err(d.invalid_value(found_string(v.text()), parsed.error() == kTooLargeForWidth
                                                               ? beyond_width_expect<N>()
                                                               : hex_string_expect<N>()));
      out = parsed.value();
      return {};
    }
    default:
      break;
  }
  // A negative amount is refused as text too.
  return err(refused_type(d, hex_string_expect<N>(), !v.text().starts_with('-')));
}

// `amount`: a 256-bit amount, which text beyond 64 bits gives; a tick is
// refused beyond 24 bits whatever its form.
Status read_signed_256(const Decoder& d, I256& out, bool amount) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  switch (v.kind()) {
    case Kind::UInt:
      // The wrapping cast cannot change the sign here: a 64-bit word is far below 2^255, where the
      // signed range ends.
      out = wrapping_cast<I256>(U256(v.as_uint()));
      return {};
    case Kind::Int:
      out = I256(v.as_int());
      return {};
    case Kind::String: {
      if (v.text().empty()) return err(d.invalid_value(found_string(v.text()), kSignedExpect));
      auto parsed = parse_int_text<256>(v.text());
      // Unlike the unsigned reader, this passes on the parser's own message, so malformed text and
      // an overflow are worded there.
      if (!parsed) return err(d.custom(std::move(parsed).error()));
      out = parsed.value();
      return {};
    }
    default:
      return err(refused_type(d, kSignedExpect, amount));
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
  // Written as decimal text whatever form was read: an amount read as the integer 5 comes out as
  // the string "5", which the reader takes back to the same value.
  e.string(v.value.to_dec());
}
template <unsigned N>
const TypeInfo& Codec<RecordedUint<N>>::type() {
  static const TypeInfo t = value_type(N == 128 ? "RecordedU128" : "RecordedU256");
  return t;
}
// The member templates are defined in this source file, so the widths used elsewhere are
// instantiated here; a further width would need its own line, and a name of its own in type(),
// which calls every width but 128 "RecordedU256".
template struct Codec<RecordedUint<128>>;
template struct Codec<RecordedUint<256>>;

Status Codec<RecordedInt256>::read(const Decoder& d, RecordedInt256& out) {
  return read_signed_256(d, out.value, true);
}
void Codec<RecordedInt256>::write(Encoder& e, const RecordedInt256& v) { e.string(v.value.to_dec()); }
const TypeInfo& Codec<RecordedInt256>::type() {
  static const TypeInfo t = value_type("RecordedI256");
  return t;
}

Status Codec<RecordedTick>::read(const Decoder& d, RecordedTick& out) {
  // Read at 256 bits first and narrowed after, so an integer that parses but is no 24-bit tick
  // gets the narrowing's error: 8388607 is taken, 8388608 is refused. The output is set only once
  // both steps succeed.
  I256 wide;
  DVA_CHECK(read_signed_256(d, wide, false));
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
  // Stays empty unless the value is an integer from 0 to 255. That separates a number that is
  // merely not a flag from a value of the wrong shape; text such as "1" counts as the latter.
  std::optional<std::uint64_t> small;
  if (v.kind() == Kind::Bool) {
    out.value = v.as_bool();
    return {};
  }
  if (v.kind() == Kind::UInt && v.as_uint() <= 255) small = v.as_uint();
  if (v.kind() == Kind::Int && v.as_int() >= 0 && v.as_int() <= 255) small = static_cast<std::uint64_t>(v.as_int());
  if (!small)
    return err(d.custom(std::string(kZeroForOneUntagged) + ": found " + found(v, NullText::Null) +
                        ", where true, false, 0 or 1 is read"));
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
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  // A text past 256 bits is as far beyond the argument's width as one past
  // 160: both are refused as such.
  if (v.kind() == Kind::String) {
    if (auto parsed = parse_uint_text<256>(v.text()); !parsed && parsed.error() == kTooLargeForWidth)
      return err(d.invalid_value(found_string(v.text()), kPriceLimitBeyond));
  }
  // Text past 256 bits was refused above because this read would report it against 256 bits rather
  // than the argument's 160. What passes here is then narrowed: 2^160 - 1 is the largest limit
  // taken, and 2^160 is refused with the 160-bit message, whether it came as text or not.
  U256 wide;
  DVA_CHECK(read_unsigned_amount<256>(d, wide));
  auto narrowed = checked_cast<U160>(wide);
  if (!narrowed) {
    return err(d.invalid_value(v.kind() == Kind::String ? found_string(v.text()) : found(v), kPriceLimitBeyond));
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
  // The order of the fields is relied on: plain_position_call reads recipient, amount, tickLower
  // and tickUpper as slots 0 to 3. Swapping the two ticks here without changing it would silently
  // exchange the bounds on the plain road, since both have the same type.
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
  // plain_swap takes these fields by position: recipient 0, amountSpecified 1, zeroForOne 2,
  // sqrtPriceLimitX96 3. Reorder them only together with it.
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
  // plain_collect takes these by position, 0 to 4. Five fields is also the most slots_of can hold
  // (kMostFields), so one more here needs that constant raised, or the first plain collect stops
  // the program.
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
  // The shape is {"name": "Swap", "data": {...}}, the object decode_pool_call_row builds from a
  // row. The names and their lower-case aliases are the ones plain_call_action compares with, so a
  // new spelling has to be added in both places.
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

// Stands for the recipient of a burn that names none. The address is derived from a fixed text
// once, on the first call, so every such burn carries the same one.
Address unknown_recipient() {
  static const Address a(address_bytes_from_name("--unknown--"));
  return a;
}

namespace {

// The bounds keep the order they were recorded in; nothing here compares the lower with the upper.
PrefixTick ticks_of(const RecordedTick& lower, const RecordedTick& upper) {
  return PrefixTick{SimInt<24>{lower.value}, SimInt<24>{upper.value}};
}

// 2^128 - 1 for a value that does not fit 128 bits.
SimUint<128> saturated(const U256& v) {
  // A collect asks in 256 bits while the action holds 128, so a larger request is capped rather
  // than refused: 2^128 and 2^256 - 1 both become 2^128 - 1, and 1000 stays 1000.
  auto narrowed = checked_cast<U128>(v);
  return SimUint<128>{narrowed ? narrowed.value() : U128::max()};
}

}  // namespace

RawUniswapV3Action pool_call_to_raw_action(const UniswapV3PoolCall& call) {
  return std::visit(
      [](const auto& c) -> RawUniswapV3Action {
        using C = std::decay_t<decltype(c)>;
        // Only a burn can keep this default, because its recipient is optional; the other kinds
        // overwrite it just below. The choice is made at compile time, since the recipient is
        // dereferenced for a burn and assigned directly for the others.
        std::optional<Address> from = unknown_recipient();
        if constexpr (std::is_same_v<C, BurnCall>) {
          if (c.recipient) from = *c.recipient;
        } else {
          from = c.recipient;
        }
        if constexpr (std::is_same_v<C, MintCall>) {
          return RawMint{from, ticks_of(c.tick_lower, c.tick_upper), SimUint<128>{c.amount.value}, std::nullopt};
        } else if constexpr (std::is_same_v<C, BurnCall>) {
          return RawBurn{from, ticks_of(c.tick_lower, c.tick_upper), SimUint<128>{c.amount.value}, false};
        } else if constexpr (std::is_same_v<C, SwapCall>) {
          return RawSwap{from, c.zero_for_one.value, SimInt<256>{c.amount_specified.value},
                         SimUint<160>{c.sqrt_price_limit_x96.value}};
        } else {
          // The last branch takes whatever kind is not named above, which today is the collect
          // alone. A new call kind needs its own branch before this one.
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

// The plain road keeps the reader's rules for each value it takes (the
// Codec reads above), and leaves every value it does not take to them.
using Plain = PlainArgument;

// An empty result has two meanings, told apart by `ok`: null leaves `ok` as it was, while a value
// that is no address sets it to false. It is never set to true here, so the caller must start it
// at true.
std::optional<Address> plain_address(const Plain& a, bool& ok) {
  if (a.kind == Plain::Kind::Null) return std::nullopt;
  if (a.kind == Plain::Kind::Text) {
    auto parsed = Address::parse_hex(a.text);
    if (parsed) return parsed.value();
  }
  ok = false;
  return std::nullopt;
}

// A recipient the call must name: false (the reader's to refuse) when it is
// absent, null or no address.
bool plain_recipient(const Plain* a, Address& out) {
  if (a == nullptr) return false;
  // `ok` is not looked at afterwards: for a required recipient, null and a bad address are refused
  // alike, and both come back empty.
  bool ok = true;
  const std::optional<Address> parsed = plain_address(*a, ok);
  if (!parsed) return false;
  out = *parsed;
  return true;
}

// A text of one to nineteen decimal digits, the form the writers give most
// amounts in, holds a value below 2^64: had in a machine word, as the
// integer parser has it. Any other text: nothing (the parser reads it).
std::optional<std::uint64_t> short_decimal(std::string_view text) {
  // Nineteen digits are the most that always fit a word: 9999999999999999999 is below 2^64 (about
  // 1.8 · 10^19), while a twenty-digit number may not be. That is why the loop needs no overflow
  // check.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    // The subtraction ends in an unsigned type, so a character below '0' wraps to a huge number
    // and one above '9' gives more than 9. The single comparison below catches both: '/' becomes
    // 4294967295, ':' becomes 10.
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (digit > 9) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// A longer text of decimal digits alone, of at most `most` digits so that
// its value fits the width whatever they are (the price limits and large
// amounts come so): had nineteen digits a step in machine words, as the
// integer parser has it. Nothing for any other text (the parser reads it).
template <unsigned N>
std::optional<UInt<N>> long_decimal(std::string_view text, std::size_t most) {
  // The caller's digit limit is what keeps the multiplications below from overflowing, as none of
  // them is checked. It must not exceed the digits that fit N bits.
  if (text.empty() || text.size() > most) return std::nullopt;
  constexpr std::size_t kStepDigits = 19;
  constexpr std::uint64_t kStep = 10'000'000'000'000'000'000ull;
  // The odd digits go first, so that every later step has exactly nineteen and the same factor
  // 10^19 serves them all. Forty digits split into 2, 19 and 19; thirty-eight leave no remainder
  // and split into 19 and 19.
  const std::size_t first = text.size() % kStepDigits == 0 ? kStepDigits : text.size() % kStepDigits;
  const std::optional<std::uint64_t> head = short_decimal(text.substr(0, first));
  if (!head) return std::nullopt;
  UInt<N> v(*head);
  for (std::size_t at = first; at < text.size(); at += kStepDigits) {
    const std::optional<std::uint64_t> part = short_decimal(text.substr(at, kStepDigits));
    if (!part) return std::nullopt;
    // For "12345678901234567890" the head is 1 and the part 2345678901234567890, so v becomes 1 ·
    // 10^19 + 2345678901234567890, the number itself.
    v = v * UInt<N>(kStep) + UInt<N>(*part);
  }
  return v;
}

// The most decimal digits of which every number fits N bits (10^38 < 2^128,
// 10^77 < 2^256) or, signed, 255 bits of magnitude (10^76 < 2^255).
template <unsigned N>
constexpr std::size_t kMostFittingDigits = N == 128 ? 38 : 77;
// One digit less than the unsigned 256-bit limit, because 2^255 is about 5.8 · 10^76 and a
// 77-digit number may pass it.
constexpr std::size_t kMostFittingSignedDigits = 76;

// An empty result here and in the helpers below means "not taken", not "wrong": the caller falls
// back to the codec, which decides and words any error.
template <unsigned N>
std::optional<UInt<N>> plain_unsigned(const Plain& a) {
  static_assert(N == 128 || N == 256);
  switch (a.kind) {
    case Plain::Kind::UInt:
      return UInt<N>(a.uint);
    case Plain::Kind::Int:
      if (a.sint < 0) return std::nullopt;
      return UInt<N>(static_cast<std::uint64_t>(a.sint));
    case Plain::Kind::Text: {
      // The cheapest form is tried first. Text neither digit reader takes, such as 2^128 - 1 with
      // its 39 digits at 128 bits, still goes to the full parser, so the shortcuts save work
      // without narrowing what is accepted.
      if (const std::optional<std::uint64_t> small = short_decimal(a.text)) return UInt<N>(*small);
      if (const std::optional<UInt<N>> large = long_decimal<N>(a.text, kMostFittingDigits<N>)) return *large;
      // Both digit readers give nothing for empty text too, so it has to be turned away before the
      // parser, as the codec does.
      if (a.text.empty()) return std::nullopt;
      auto parsed = parse_uint_text<N>(a.text);
      if (!parsed) return std::nullopt;
      return parsed.value();
    }
    default:
      return std::nullopt;
  }
}

std::optional<I256> plain_signed(const Plain& a) {
  switch (a.kind) {
    case Plain::Kind::UInt:
      return wrapping_cast<I256>(U256(a.uint));
    case Plain::Kind::Int:
      return I256(a.sint);
    case Plain::Kind::Text: {
      // One sign, then the magnitude, as the integer parser reads it.
      const bool signed_text = !a.text.empty() && (a.text[0] == '-' || a.text[0] == '+');
      // Only one leading character is removed. For "-5" the digits are "5" and the result is -5;
      // for "--5" the rest is "-5", which the digit readers refuse, and the parser then judges the
      // whole text.
      const std::string_view digits = a.text.substr(signed_text ? 1 : 0);
      if (const std::optional<std::uint64_t> small = short_decimal(digits)) {
        const I256 magnitude = wrapping_cast<I256>(U256(*small));
        // The first character can be read here because accepted digits mean the text is not empty.
        return a.text[0] == '-' ? -magnitude : magnitude;
      }
      if (const std::optional<U256> large = long_decimal<256>(digits, kMostFittingSignedDigits)) {
        const I256 magnitude = wrapping_cast<I256>(*large);
        return a.text[0] == '-' ? -magnitude : magnitude;
      }
      if (a.text.empty()) return std::nullopt;
      auto parsed = parse_int_text<256>(a.text);
      if (!parsed) return std::nullopt;
      return parsed.value();
    }
    default:
      return std::nullopt;
  }
}

std::optional<RecordedTick> plain_tick(const Plain& a) {
  const std::optional<I256> wide = plain_signed(a);
  if (!wide) return std::nullopt;
  auto narrowed = narrow_to_i24(*wide);
  if (!narrowed) return std::nullopt;
  return RecordedTick{narrowed.value()};
}

std::optional<RecordedZeroForOne> plain_zero_for_one(const Plain& a) {
  if (a.kind == Plain::Kind::Bool) return RecordedZeroForOne{a.flag};
  // Integers other than 0 and 1 are left out, so that the codec can choose between its two
  // messages for them.
  if (a.kind == Plain::Kind::UInt && a.uint <= 1) return RecordedZeroForOne{a.uint == 1};
  if (a.kind == Plain::Kind::Int && a.sint >= 0 && a.sint <= 1) return RecordedZeroForOne{a.sint == 1};
  return std::nullopt;
}

std::optional<RecordedPriceLimit> plain_price_limit(const Plain& a) {
  const std::optional<U256> wide = plain_unsigned<256>(a);
  if (!wide) return std::nullopt;
  // A limit beyond 160 bits yields nothing here, as does one beyond 256; telling them from
  // malformed text matters only to the codec's message.
  auto narrowed = checked_cast<U160>(*wide);
  if (!narrowed) return std::nullopt;
  return RecordedPriceLimit{narrowed.value()};
}

// The arguments in the order of the kind's fields as described (its record
// names them, once): none where a key is not a field's or comes twice.
constexpr std::size_t kMostFields = 5;
using Slots = std::array<const Plain*, kMostFields>;

// Sorts arguments given in any order into field order, so callers can index them. A missing field
// leaves a null slot, which the caller must test before using it. The slots point into
// `arguments`, which has to outlive them.
template <class C>
std::optional<Slots> slots_of(std::span<const Plain> arguments) {
  struct Names {
    std::array<std::string_view, kMostFields> name;
    std::size_t n = 0;
  };
  // Built once per call kind. The views stay valid because describe() returns a record that lives
  // as long as the program.
  static const Names names = [] {
    const serial::RecordInfo& record = serial::Codec<C>::describe();
    // Without this stop, a record of more than five fields would write past the end of the name
    // array below.
    if (record.fields.size() > kMostFields) dva::stop("a recorded call has more arguments than the plain road holds");
    Names out;
    for (const serial::FieldInfo& f : record.fields) out.name[out.n++] = f.name;
    return out;
  }();
  Slots slots{};
  for (const Plain& a : arguments) {
    std::size_t i = 0;
    while (i < names.n && names.name[i] != a.key) ++i;
    // An unknown key or a repeated one gives up the whole call instead of picking a value, leaving
    // the codec to rule on it.
    if (i == names.n || slots[i] != nullptr) return std::nullopt;
    slots[i] = &a;
  }
  return slots;
}

// Fields in the order their records declare them: recipient first, then
// the kind's own.
template <class C>
std::optional<C> plain_position_call(std::span<const Plain> arguments) {
  const std::optional<Slots> s = slots_of<C>(arguments);
  // Slot 0, the recipient, is not tested here because a burn may lack it; the branch below deals
  // with it for each kind.
  if (!s || !(*s)[1] || !(*s)[2] || !(*s)[3]) return std::nullopt;
  bool ok = true;
  C c;
  if constexpr (std::is_same_v<C, BurnCall>) {
    // A null recipient and an absent one both leave the burn's recipient empty, which
    // pool_call_to_raw_action later fills with the unknown one. A malformed address clears `ok`
    // and fails the call further down.
    if ((*s)[0]) c.recipient = plain_address(*(*s)[0], ok);
  } else if (!plain_recipient(s->front(), c.recipient)) {
    return std::nullopt;
  }
  const auto amount = plain_unsigned<128>(*(*s)[1]);
  const auto lower = plain_tick(*(*s)[2]);
  const auto upper = plain_tick(*(*s)[3]);
  if (!ok || !amount || !lower || !upper) return std::nullopt;
  c.amount = RecordedUint<128>{*amount};
  c.tick_lower = *lower;
  c.tick_upper = *upper;
  return c;
}

std::optional<SwapCall> plain_swap(std::span<const Plain> arguments) {
  const std::optional<Slots> s = slots_of<SwapCall>(arguments);
  if (!s || !(*s)[1] || !(*s)[2] || !(*s)[3]) return std::nullopt;
  SwapCall c;
  if (!plain_recipient(s->front(), c.recipient)) return std::nullopt;
  const auto amount = plain_signed(*(*s)[1]);
  const auto zero_for_one = plain_zero_for_one(*(*s)[2]);
  const auto limit = plain_price_limit(*(*s)[3]);
  if (!amount || !zero_for_one || !limit) return std::nullopt;
  c.amount_specified = RecordedInt256{*amount};
  c.zero_for_one = *zero_for_one;
  c.sqrt_price_limit_x96 = *limit;
  return c;
}

std::optional<CollectCall> plain_collect(std::span<const Plain> arguments) {
  const std::optional<Slots> s = slots_of<CollectCall>(arguments);
  if (!s || !(*s)[1] || !(*s)[2] || !(*s)[3] || !(*s)[4]) return std::nullopt;
  CollectCall c;
  if (!plain_recipient(s->front(), c.recipient)) return std::nullopt;
  // Read at 256 bits, not 128, so that an oversized request reaches the cap in
  // pool_call_to_raw_action, as it does on the codec's road.
  const auto amount0 = plain_unsigned<256>(*(*s)[1]);
  const auto amount1 = plain_unsigned<256>(*(*s)[2]);
  const auto lower = plain_tick(*(*s)[3]);
  const auto upper = plain_tick(*(*s)[4]);
  if (!amount0 || !amount1 || !lower || !upper) return std::nullopt;
  c.amount0_requested = RecordedUint<256>{*amount0};
  c.amount1_requested = RecordedUint<256>{*amount1};
  c.tick_lower = *lower;
  c.tick_upper = *upper;
  return c;
}

template <class C>
std::optional<RawUniswapV3Action> action_of(std::optional<C> call) {
  if (!call) return std::nullopt;
  return pool_call_to_raw_action(UniswapV3PoolCall{std::move(*call)});
}

}  // namespace

// The name must match one of the two spellings exactly; "SWAP" gives nothing and is left to the
// reader.
std::optional<RawUniswapV3Action> plain_call_action(std::string_view call_name,
                                                    std::span<const PlainArgument> arguments) {
  if (call_name == "Swap" || call_name == "swap") return action_of(plain_swap(arguments));
  if (call_name == "Mint" || call_name == "mint") return action_of(plain_position_call<MintCall>(arguments));
  if (call_name == "Burn" || call_name == "burn") return action_of(plain_position_call<BurnCall>(arguments));
  if (call_name == "Collect" || call_name == "collect") return action_of(plain_collect(arguments));
  return std::nullopt;
}

std::optional<RawUniswapV3Action> plain_call_action(std::string_view call_name, const serial::Value& data) {
  using serial::Kind;
  constexpr std::size_t kMost = 8;
  const auto& members = data.children();
  // The children alternate key and value, so three arguments make six. The upper bound keeps the
  // loop within the fixed array of eight; no call has more than five fields, so nothing the plain
  // road could take is lost.
  if (data.kind() != Kind::Object || members.size() % 2 != 0 || members.size() > 2 * kMost) return std::nullopt;
  std::array<PlainArgument, kMost> arguments;
  std::size_t n = 0;
  for (std::size_t i = 0; i < members.size(); i += 2, ++n) {
    const serial::Value& key = members[i];
    const serial::Value& v = members[i + 1];
    // A key with any flag set is left to the reader, as is a flagged text value below: only
    // unflagged text is taken by its characters alone.
    if (key.kind() != Kind::String || key.flags() != 0) return std::nullopt;
    PlainArgument& a = arguments[n];
    // The key and the text are views into `data`, not copies, so `data` must stay unchanged until
    // the action has been built.
    a.key = key.text();
    switch (v.kind()) {
      case Kind::Null:
        a.kind = PlainArgument::Kind::Null;
        break;
      case Kind::Bool:
        a.kind = PlainArgument::Kind::Bool;
        a.flag = v.as_bool();
        break;
      case Kind::UInt:
        a.kind = PlainArgument::Kind::UInt;
        a.uint = v.as_uint();
        break;
      case Kind::Int:
        a.kind = PlainArgument::Kind::Int;
        a.sint = v.as_int();
        break;
      case Kind::String:
        if (v.flags() != 0) return std::nullopt;
        a.kind = PlainArgument::Kind::Text;
        a.text = v.text();
        break;
      // Floats, including an integer beyond 64 bits kept as its digits, and nested values end the
      // plain road here; the reader words their refusal.
      default:
        return std::nullopt;
    }
  }
  // Only the first n entries were filled, so the span stops there and the unused ones are not
  // taken for arguments.
  return plain_call_action(call_name, std::span<const PlainArgument>(arguments.data(), n));
}

Result<RawUniswapV3Action, serial::Error> decode_pool_call_row(std::string_view call_name, serial::Value data) {
  // A row of plain, good arguments is read straight; any other goes through
  // the call's own reader, which alone words the error (and reads a good
  // row to the same call).
  if (std::optional<RawUniswapV3Action> action = plain_call_action(call_name, data)) return std::move(*action);
  // Reached only when the plain road gave nothing. `data` is moved into the wrapper below, which
  // is sound only because the plain road has finished with its views into it.
  serial::Value call = serial::Value::object();
  call.insert("name", serial::Value::string(std::string(call_name)));
  call.insert("data", std::move(data));
  DVA_TRY(UniswapV3PoolCall typed, read_pool_call(call));
  return pool_call_to_raw_action(typed);
}

Result<RawUniswapV3Action, serial::Error> decode_pool_call_row(PoolCallRow row) {
  // An action already made for the row is handed over as it is, and the row's name and data are
  // then not looked at. Otherwise the row is decoded from those two.
  if (row.action) return std::move(*row.action);
  return decode_pool_call_row(row.call_name, std::move(row.data));
}

}  // namespace dva::uv3
