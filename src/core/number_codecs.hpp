// Stored forms of the configuration's number primitives. Each is written as
// its inner value alone: SimUint as "0x" and lower-case hex digits, SimInt as
// its decimal text, UIntAmount, BlockNumber and Timestamp as integers, Amount
// and AmountRatio as decimal texts.
#pragma once

#include "core/codecs.hpp"
#include "core/number_forms.hpp"

namespace dva::serial {
namespace expect {
inline constexpr std::string_view kUnixTimestamp = "a unix timestamp in seconds";
// A count: what a fixed-point amount would read is no count.
inline constexpr std::string_view kWholeNumber = "a whole number, 0 or more";
}

// The untagged choice number / integer form / text, converted to N bits.
template <unsigned N>
Status read_sim_uint(const Decoder& d, UInt<N>& out);
template <unsigned N>
Status read_sim_int(const Decoder& d, SInt<N>& out);

// A custom type named `name` with the schema identifier `id` (the name when
// empty) and the definition body built by `schema`.
TypeInfo named_custom_type(std::string name, std::string id = {}, SchemaBodyFn schema = nullptr);

// Stored forms of the wide integers themselves (pool and metrics records):
// an unsigned one as "0x" and lower-case hexadecimal digits ("0x0" for zero)
// in text formats, its width / 8 bytes most significant first in binary
// ones; a signed one as decimal text with "-" before a negative value. Text
// that does not hold a value of the width is "invalid value: <found>,
// expected <expectation>"; another kind of value is an invalid type.
template <unsigned N>
Status read_wide_uint(const Decoder& d, UInt<N>& out);
template <unsigned N>
Status read_wide_int(const Decoder& d, SInt<N>& out);
std::string wide_int_expectation(unsigned bits, bool is_signed);
const TypeInfo& wide_int_type(unsigned bits, bool is_signed);

// A UIntAmount read as Codec<UIntAmount> reads it, a refused value saying
// it expected `expected` (a kind of count may say what it counts).
Status read_uint_amount(const Decoder& d, dva::UIntAmount& out, std::string_view expected);

// Definition bodies of the fixed-width integers: a number or one of the
// documented integer texts (hexadecimal only for the unsigned ones).
Value sim_uint_schema(SchemaGenerator& g);
Value sim_int_schema(SchemaGenerator& g);

}  // namespace dva::serial

template <unsigned N>
struct dva::serial::Codec<dva::SimUint<N>> {
  static Status read(const Decoder& d, dva::SimUint<N>& out) { return read_sim_uint<N>(d, out.value); }
  static void write(Encoder& e, const dva::SimUint<N>& v) { e.string(v.value.to_hex()); }
  static const TypeInfo& type() {
    static const TypeInfo t = named_custom_type("SimUint" + std::to_string(N), {}, &sim_uint_schema);
    return t;
  }
};

template <unsigned N>
struct dva::serial::Codec<dva::SimInt<N>> {
  static Status read(const Decoder& d, dva::SimInt<N>& out) { return read_sim_int<N>(d, out.value); }
  static void write(Encoder& e, const dva::SimInt<N>& v) { e.string(v.value.to_dec()); }
  static const TypeInfo& type() {
    static const TypeInfo t = named_custom_type("SimInt" + std::to_string(N), {}, &sim_int_schema);
    return t;
  }
};

template <>
struct dva::serial::Codec<dva::UIntAmount> {
  static Status read(const Decoder& d, dva::UIntAmount& out) { return read_uint_amount(d, out, expect::kWholeNumber); }
  static void write(Encoder& e, const dva::UIntAmount& v) { e.uinteger(v.value); }
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::BlockNumber> {
  static Status read(const Decoder& d, dva::BlockNumber& out) { return Codec<std::uint64_t>::read(d, out.value); }
  static void write(Encoder& e, const dva::BlockNumber& v) { e.uinteger(v.value); }
  static const TypeInfo& type() { return Codec<std::uint64_t>::type(); }
};

template <>
struct dva::serial::Codec<dva::Amount> {
  static Status read(const Decoder& d, dva::Amount& out) { return Codec<dva::Decimal>::read(d, out.value); }
  static void write(Encoder& e, const dva::Amount& v) { Codec<dva::Decimal>::write(e, v.value); }
  static const TypeInfo& type();
};

// Read from digits (a text, an integer beyond 64 bits) or from a float's
// fewest digits that read back as it, cut toward zero past the 28th place
// (Decimal::parse_cut, the reader of a document's amounts); a zero written
// with a minus sign is 0. Refused, the reader adding where: "written as 1e30,
// beyond the 28 digits a decimal holds: a price process takes the numbers a
// decimal holds" (a float shown as a pool's fee_tier is, digits and an
// infinity as written, cut short); "written as 1e-29, which reads as 0 at the
// 28 places a decimal holds: ..."; "NaN is no number: ..."; "null is no
// number: ...".
template <>
struct dva::serial::Codec<dva::ProcessAmount> {
  static Status read(const Decoder& d, dva::ProcessAmount& out);
  static void write(Encoder& e, const dva::ProcessAmount& v) { Codec<dva::Amount>::write(e, v); }
  static const TypeInfo& type() { return Codec<dva::Amount>::type(); }
};

template <>
struct dva::serial::Codec<dva::AmountRatio> {
  static Status read(const Decoder& d, dva::AmountRatio& out) { return Codec<dva::Decimal>::read(d, out.value); }
  static void write(Encoder& e, const dva::AmountRatio& v) { Codec<dva::Decimal>::write(e, v.value); }
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::Timestamp> {
  static Status read(const Decoder& d, dva::Timestamp& out);
  static void write(Encoder& e, const dva::Timestamp& v) { e.integer(v.seconds); }
  static const TypeInfo& type();
};

template <unsigned N, bool Signed>
struct dva::serial::Codec<dva::WideInt<N, Signed>> {
  static Status read(const Decoder& d, dva::WideInt<N, Signed>& out) {
    if constexpr (Signed)
      return read_wide_int<N>(d, out);
    else
      return read_wide_uint<N>(d, out);
  }
  static void write(Encoder& e, const dva::WideInt<N, Signed>& v) {
    if constexpr (Signed) {
      e.string(v.to_dec());
    } else if (e.human_readable()) {
      e.string(v.to_hex());
    } else {
      const auto bytes = v.to_be_bytes();
      e.bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
  static const TypeInfo& type() { return wide_int_type(N, Signed); }
};
