// Stored forms of the core value types. Names, symbols, addresses and shared
// strings are plain strings; a decimal is its text; the 20-byte address is
// "0x" and 40 lower-case digits (raw bytes in binary formats); a typed amount
// travels as {"type": "Unscaled", "value": "12.5"}.
//
// Types that have no empty value offer parse(d) beside read(d, out).
#pragma once

#include <cstring>

#include "core/arc_str.hpp"
#include "core/decimal.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "core/raw_identifier.hpp"
#include "core/token_symbol.hpp"
#include "serial/codec.hpp"
#include "serial/record.hpp"

namespace dva::serial {
namespace expect {
inline constexpr std::string_view kDecimal = "a Decimal type representing a fixed-point number";
inline constexpr std::string_view kAddress = "20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes";
}  // namespace expect
}  // namespace dva::serial

template <>
struct dva::serial::Codec<dva::ArcStr> {
  static Status read(const Decoder& d, dva::ArcStr& out);
  static void write(Encoder& e, const dva::ArcStr& v) { e.string(v.as_str()); }
  static const TypeInfo& type();
};

#define DVA_CORE_TEXT_CODEC(T)                                        \
  template <>                                                         \
  struct dva::serial::Codec<T> {                                      \
    static Result<T, Error> parse(const Decoder& d);                  \
    static Status read(const Decoder& d, T& out) {                    \
      auto r = parse(d);                                              \
      if (!r.ok()) return err(std::move(r).error());                  \
      out = std::move(r).value();                                     \
      return {};                                                      \
    }                                                                 \
    static void write(Encoder& e, const T& v);                        \
    static const TypeInfo& type();                                    \
  }

DVA_CORE_TEXT_CODEC(dva::Identifier);
DVA_CORE_TEXT_CODEC(dva::IdentifierOrAddress);
DVA_CORE_TEXT_CODEC(dva::WrittenAddress);
DVA_CORE_TEXT_CODEC(dva::TokenSymbol);
DVA_CORE_TEXT_CODEC(dva::TokenSymbolPair);
#undef DVA_CORE_TEXT_CODEC

// An address reads from 40 hex digits (after an optional "0x"), 20 byte
// values, a 20-byte bin, or a MessagePack str of 20 bytes that are not UTF-8
// (taken as the raw bytes).
template <>
struct dva::serial::Codec<dva::Address> {
  static Status read(const Decoder& d, dva::Address& out);
  // The direct MessagePack road takes the 20-byte bin the cache writes.
  static bool read_msgpack(MsgpackCursor& c, dva::Address& out) {
    std::string_view b;
    if (!c.bin(b) || b.size() != 20) return false;
    dva::Address20 bytes{};
    std::memcpy(bytes.data(), b.data(), bytes.size());
    out = dva::Address(bytes);
    return true;
  }
  static void write(Encoder& e, const dva::Address& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::Decimal> {
  static Status read(const Decoder& d, dva::Decimal& out);
  static void write(Encoder& e, const dva::Decimal& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::SerializedDecimal> {
  static Status read(const Decoder& d, dva::SerializedDecimal& out);
  static void write(Encoder& e, const dva::SerializedDecimal& v);
  static const TypeInfo& type();
};

// An unscaled amount is stored as the "Unscaled" form of SerializedDecimal; a
// stored "Scaled" value is refused, never converted.
template <>
struct dva::serial::Codec<dva::TypedDecimal<dva::Unscaled>> {
  static Status read(const Decoder& d, dva::TypedDecimal<dva::Unscaled>& out);
  static void write(Encoder& e, const dva::TypedDecimal<dva::Unscaled>& v) {
    Codec<dva::SerializedDecimal>::write(e, dva::SerializedDecimal{dva::SerializedDecimal::Unit::Unscaled, v.inner});
  }
  static const TypeInfo& type() { return Codec<dva::SerializedDecimal>::type(); }
};

template <>
struct dva::serial::Codec<dva::OptionName> {
  static Status read(const Decoder& d, dva::OptionName& out);
  static void write(Encoder& e, const dva::OptionName& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::OptionValue> {
  static Status read(const Decoder& d, dva::OptionValue& out);
  static void write(Encoder& e, const dva::OptionValue& v);
  static const TypeInfo& type();
};

DVA_SERIAL_RECORD(dva::RawIdentifier);
