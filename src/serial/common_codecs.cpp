/*
 * Turns times, big-integer digits and fixed-length byte strings into their stored forms and back.
 * The digit readers and writers mirror each other: both drop zero digits from the top, so a
 * magnitude has one form whichever side made it. The signed form wraps the plain digit form,
 * putting a sign in front as a two-element array.
 */
#include "serial/common_codecs.hpp"

#include <cstring>

#include "serial/utf8.hpp"

namespace dva::serial {

Status Codec<UtcTime>::read(const Decoder& d, UtcTime& out) {
  const Value& v = d.value();
  if (v.is_error()) return fault(v);
  // Refused apart from the other kinds so that the message names a byte array as what was found.
  if (v.kind() == Kind::Bytes) return err(d.invalid_type(kFoundByteArray, expect::kRfc3339));
  if (v.kind() != Kind::String) return err(d.invalid_type(expect::kRfc3339));
  std::string_view s;
  DVA_CHECK(d.read_str(s, expect::kRfc3339));
  auto t = parse_rfc3339(s);
  if (!t) return err(d.custom(std::string(time_error_text(t.error()))));
  out = t.value();
  return {};
}

bool Codec<UtcTime>::read_msgpack(MsgpackCursor& c, UtcTime& out) {
  std::string_view s;
  if (!c.text(s)) return false;
  auto t = parse_rfc3339(s);
  if (!t) return false;
  out = t.value();
  return true;
}

void Codec<UtcTime>::write(Encoder& e, const UtcTime& v) {
  std::string s;
  append_rfc3339(s, v);
  e.string(s);
}

const TypeInfo& Codec<UtcTime>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Custom;
    i.name = "DateTime";
    i.description = std::string(expect::kRfc3339);
    return i;
  }();
  return t;
}

// Only the count shrinks, the caller's digits stay untouched: {5, 0, 0} is written as [5], and all
// zeros as an empty array.
void write_u32_digits(Encoder& e, const std::uint32_t* digits, std::size_t n) {
  while (n > 0 && digits[n - 1] == 0) --n;
  e.begin_array(n);
  for (std::size_t i = 0; i < n; ++i) e.uinteger(digits[i]);
  e.end_array();
}

// A failing element leaves the digits before it in out, untrimmed.
Status read_u32_digits(const Decoder& d, std::vector<std::uint32_t>& out) {
  DVA_TRY(SeqView seq, SeqView::of(d, expect::kU32Digits));
  out.clear();
  for (std::size_t i = 0; i < seq.size(); ++i) {
    std::uint32_t x = 0;
    DVA_CHECK(Codec<std::uint32_t>::read(seq.at(i), x));
    out.push_back(x);
  }
  while (!out.empty() && out.back() == 0) out.pop_back();
  return {};
}

void write_signed_digits(Encoder& e, int sign, const std::uint32_t* digits, std::size_t n) {
  e.begin_array(2);
  e.integer(sign);
  write_u32_digits(e, digits, n);
  e.end_array();
}

Status read_signed_digits(const Decoder& d, int& sign, std::vector<std::uint32_t>& out) {
  std::string tuple = expect::tuple_of(2);
  DVA_TRY(SeqView seq, SeqView::of(d, tuple));
  if (seq.size() < 1) return err(d.invalid_length(0, tuple));
  std::int8_t s = 0;
  Decoder sd = seq.at(0);
  DVA_CHECK(Codec<std::int8_t>::read(sd, s));
  // The int8 read lets -128 to 127 through, so a sign of 2 is refused here.
  if (s < -1 || s > 1) return err(sd.invalid_value(found_signed(s), expect::kSign));
  sign = s;
  // By now sign is already set, so callers may use the outputs only on success.
  if (seq.size() < 2) return err(d.invalid_length(1, tuple));
  DVA_CHECK(read_u32_digits(seq.at(1), out));
  return extra_elements(d, 2, seq.size(), tuple);
}

// out must have room for n bytes; it is written only when the length matches exactly.
Status read_fixed_bytes(const Decoder& d, std::uint8_t* out, std::size_t n, std::string_view expected) {
  const Value& v = d.value();
  if (v.is_error()) return fault(v);
  if (v.kind() != Kind::Bytes) return err(d.invalid_type(expected));
  if (v.text().size() != n) return err(d.invalid_length(v.text().size(), expected));
  std::memcpy(out, v.text().data(), n);
  return {};
}

}  // namespace dva::serial
