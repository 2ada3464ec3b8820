// Stored forms of the value kinds that cached rows hold beyond serial's and
// core's own (times, digit sequences, addresses):
//
// - BigDecimal: its decimal text ("0.500000000", "1E-7", "25e20"); read from
//   text in plain or scientific notation, from an integer (scale 0), or from
//   a float converted exactly (0.1 gives
//   0.1000000000000000055511151231257827021181583404541015625); a JSON number
//   beyond the 64-bit integers is read as the nearest float first. Other
//   forms: "expected a number or formatted decimal string".
// - LpAmount: a liquidity position's amount, a BigDecimal stored as its
//   decimal text with the sign of a large exponent written ("5e+16" where
//   other decimals write "5e16"); read as a BigDecimal, so files holding
//   either form stay readable.
// - U256: "0x" and lower-case hex digits ("0x0") in JSON, a bin of exactly 32
//   bytes in MessagePack; read back, in either format, from "0x"/"0o"/"0b"/
//   decimal texts (an underscore skipped wherever it stands, a prefix or
//   underscores alone being zero; the empty text holds no amount and is
//   refused, as in recorded pool calls) or a 64-bit integer not below zero,
//   in any integer form (else "an integer of 0 to 2^256-1, as decimal or 0x
//   hexadecimal text", what a JSON file's value is read from), and in
//   MessagePack from the bin too ("256 bits of binary data in big endian
//   order" for a bin of another length or another kind).
// - StoredBlockNumber: the clock's block number, written as the bare
//   integer and read from any integer of 0 or more: a negative one is
//   "invalid value: integer `-5`, expected a block number of 0 or more", as
//   the databases and the data service refuse it, never block 0 (anything
//   else is "invalid type: string \"1\", expected a block number of 0 or
//   more"; in MessagePack a text, bin, array, map or extension is "text of 1
//   byte where an integer is read" and the like).
// - JsonValueMap: text keys to JSON values, held and written in key order; a
//   key given twice is "duplicate field `k`"; a MessagePack nil reads as the
//   empty map (JSON null does not). Numbers follow the JSON number model
//   every road shares: an integer that fits 64 bits stays an integer, any
//   other number is a 64-bit float (an integer written beyond 64 bits reads
//   as the nearest float), so a call answers alike whether fresh or from
//   either cache format.
// - BigInt: [sign, digits], the sign -1, 0 or 1 ("a sign of -1, 0, or 1"),
//   the digits the magnitude's base-2^32 digits, least significant first
//   (zero is [0, []]); a zero sign or zero digits read as zero.
// - Float64: a float; non-finite values are written as JSON null, and null
//   reads back as NaN, so every file the writer makes reads back.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "clock/data_types.hpp"
#include "core/big_decimal.hpp"
#include "core/big_int.hpp"
#include "serial/codec.hpp"

namespace dva::vediduzo {

using StoredBlockNumber = clock::StoredBlockNumber;

struct JsonValueMap : std::map<std::string, serial::Value> {
  using Base = std::map<std::string, serial::Value>;
  using Base::Base;
  JsonValueMap() = default;
  JsonValueMap(Base m) : Base(std::move(m)) {}  // NOLINT: any map of JSON values
};

// Holds every number of `map`, nested ones included, in the JSON number
// model above: an integer kept as its digits beyond 64 bits becomes a float.
void hold_as_json_numbers(JsonValueMap& map);

struct Float64 {
  double value = 0.0;
  Float64() = default;
  Float64(double v) noexcept : value(v) {}  // NOLINT: a float of a row
  operator double() const noexcept { return value; }  // NOLINT
  // NaN equals NaN here: rows read back compare equal to what was written.
  friend bool operator==(const Float64& a, const Float64& b) noexcept {
    return a.value == b.value || (a.value != a.value && b.value != b.value);
  }
};

struct LpAmount : BigDecimal {
  LpAmount() = default;
  LpAmount(BigDecimal d) : BigDecimal(std::move(d)) {}  // NOLINT: any decimal is an amount
  // The amount's text: "5e+16", "1.000E-15", "1.500".
  std::string to_string() const { return BigDecimal::to_string(LargeExponent::Signed); }
  friend bool operator==(const LpAmount&, const LpAmount&) = default;
};

// The exact decimal value of a finite float (its shortest exact form: no
// trailing zeros); nothing for NaN and the infinities.
std::optional<BigDecimal> decimal_from_f64(double x);
// Why a decimal text was refused: a character out of place, or an exponent
// that puts the scale outside the signed 64-bit range.
enum class DecimalTextFault { Malformed, ExponentOverflow };
// Plain or scientific ("1.2E-7", "25e20") decimal text, or why not.
Result<BigDecimal, DecimalTextFault> read_decimal_text(std::string_view text);
// The same, without the reason.
std::optional<BigDecimal> parse_decimal_text(std::string_view text);
// A U256 text in base 16 ("0x"/"0X"), 8 ("0o"/"0O"), 2 ("0b"/"0B") or 10,
// underscores skipped, a prefix or underscores alone being zero; the empty
// text is ParseIntError::Empty.
Result<U256, ParseIntError> parse_u256_text(std::string_view text);
// The same with the decimal reader's message for a refused text, the one
// every reader of decimal text gives (cache rows and service answers alike):
// "Failed to parse empty string", "Exponent overflow when parsing '<text>'"
// (the text cut short), "invalid digit found in string".
Result<BigDecimal, std::string> read_decimal(std::string_view text);

}  // namespace dva::vediduzo

namespace dva::serial::expect {
inline constexpr std::string_view kCacheDecimal = "a number or formatted decimal string";
inline constexpr std::string_view kU256Text = "an integer of 0 to 2^256-1, as decimal or 0x hexadecimal text";
inline constexpr std::string_view kBlockNumber = "a block number of 0 or more";

}  // namespace dva::serial::expect

template <>
struct dva::serial::Codec<dva::BigDecimal> {
  static Status read(const Decoder& d, dva::BigDecimal& out);
  static bool read_msgpack(MsgpackCursor& c, dva::BigDecimal& out);
  static void write(Encoder& e, const dva::BigDecimal& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::vediduzo::LpAmount> {
  static Status read(const Decoder& d, dva::vediduzo::LpAmount& out) { return Codec<dva::BigDecimal>::read(d, out); }
  static bool read_msgpack(MsgpackCursor& c, dva::vediduzo::LpAmount& out) {
    return Codec<dva::BigDecimal>::read_msgpack(c, out);
  }
  static void write(Encoder& e, const dva::vediduzo::LpAmount& v) { e.string(v.to_string()); }
  static const TypeInfo& type() { return Codec<dva::BigDecimal>::type(); }
};

template <>
struct dva::serial::Codec<dva::U256> {
  static Status read(const Decoder& d, dva::U256& out);
  static bool read_msgpack(MsgpackCursor& c, dva::U256& out);
  static void write(Encoder& e, const dva::U256& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::vediduzo::StoredBlockNumber> {
  static Status read(const Decoder& d, dva::vediduzo::StoredBlockNumber& out);
  static bool read_msgpack(MsgpackCursor& c, dva::vediduzo::StoredBlockNumber& out);
  static void write(Encoder& e, const dva::vediduzo::StoredBlockNumber& v) { e.uinteger(v.value); }
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::BigInt> {
  static Status read(const Decoder& d, dva::BigInt& out);
  static void write(Encoder& e, const dva::BigInt& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::vediduzo::JsonValueMap> {
  static Status read(const Decoder& d, dva::vediduzo::JsonValueMap& out);
  static bool read_msgpack(MsgpackCursor& c, dva::vediduzo::JsonValueMap& out);
  static void write(Encoder& e, const dva::vediduzo::JsonValueMap& v) {
    Codec<dva::vediduzo::JsonValueMap::Base>::write(e, v);
  }
  static const TypeInfo& type() { return Codec<dva::vediduzo::JsonValueMap::Base>::type(); }
};

template <>
struct dva::serial::Codec<dva::vediduzo::Float64> {
  static Status read(const Decoder& d, dva::vediduzo::Float64& out);
  static bool read_msgpack(MsgpackCursor& c, dva::vediduzo::Float64& out) {
    if (c.nil()) {
      out.value = std::nan("");
      return true;
    }
    return c.f64(out.value);
  }
  static void write(Encoder& e, const dva::vediduzo::Float64& v) { e.f64(v.value); }
  static const TypeInfo& type();
};
