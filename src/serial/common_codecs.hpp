// Codecs for base types that many records hold, and the building blocks of
// the stored forms of big integers (their owners plug these in):
//
// - UtcTime: the RFC 3339 text in UTC ("2020-01-01T00:00:00Z", a fraction of
//   3, 6 or 9 digits only when not zero); read from text with any offset. Not
//   text: "invalid type: <found>, expected an RFC 3339 formatted date and
//   time string"; text that does not parse: the time reader's message.
// - Digit sequences: a magnitude as unsigned 32-bit digits, least
//   significant first, no zero digit at the top (zero is the empty sequence);
//   "a sequence of unsigned 32-bit numbers" when the value is no sequence.
// - Signed digit pairs: [sign, digits] with the sign -1, 0 or 1 ("a tuple of
//   size 2"; "invalid value: integer `2`, expected a sign of -1, 0, or 1").
// - Fixed-size byte strings (MessagePack bin of exactly N bytes, e.g. 32 for
//   a 256-bit integer in compact form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "serial/codec.hpp"

namespace dva::serial {

namespace expect {
inline constexpr std::string_view kRfc3339 = "an RFC 3339 formatted date and time string";
inline constexpr std::string_view kU32Digits = "a sequence of unsigned 32-bit numbers";
inline constexpr std::string_view kSign = "a sign of -1, 0, or 1";
inline constexpr std::string_view kU256Bytes = "256 bits of binary data in big endian order";
}  // namespace expect

template <>
struct Codec<UtcTime> {
  // A time is a text: no array or object is ever looked into.
  static constexpr bool kReadsScalarsOnly = true;
  static Status read(const Decoder& d, UtcTime& out);
  static bool read_msgpack(MsgpackCursor& c, UtcTime& out);
  static void write(Encoder& e, const UtcTime& v);
  static const TypeInfo& type();
};

void write_u32_digits(Encoder& e, const std::uint32_t* digits, std::size_t n);
Status read_u32_digits(const Decoder& d, std::vector<std::uint32_t>& out);
void write_signed_digits(Encoder& e, int sign, const std::uint32_t* digits, std::size_t n);
Status read_signed_digits(const Decoder& d, int& sign, std::vector<std::uint32_t>& out);

// Exactly n bytes from a MessagePack bin (no other form): a bin of another
// length is "invalid length <len>, expected <expected>", anything else an
// invalid type with the same expectation.
Status read_fixed_bytes(const Decoder& d, std::uint8_t* out, std::size_t n, std::string_view expected);

}  // namespace dva::serial
