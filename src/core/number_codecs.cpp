/*
 * Reads numbers from decoded documents into wide integers, amounts and timestamps, and describes
 * these types for the schema. Most readers resolve a YAML plain scalar first, then branch on the
 * kind of the value and hand numbers or digits to a parser; the two wide integer readers work from
 * text, or from bytes for unsigned values in MessagePack. A result is assigned only after the
 * value has been accepted, so a failed read leaves the caller's object as it was. Type
 * descriptions live in function statics and are handed out by reference.
 */
#include "core/number_codecs.hpp"

#include <array>
#include <cmath>
#include <map>
#include <mutex>

#include "base/cut_short.hpp"
#include "serial/common_codecs.hpp"
#include "serial/schema/generator.hpp"

namespace dva::serial {
namespace {

// The value as the reader classed it, YAML plain scalars resolved.
struct Seen {
  Value resolved;
  const Value* v;
};

Seen look(const Decoder& d) {
  Seen s{Value(), &d.value()};
  if (s.v->flags() & Value::kPlain) {
    s.resolved = d.resolved();
    s.v = &s.resolved;
  }
  return s;
}

// The number alternative: any JSON number (a finite float included).
std::optional<JsonNumber> as_number(const Value& v) {
  switch (v.kind()) {
    case Kind::UInt: return JsonNumber{JsonNumber::Kind::Unsigned, v.as_uint(), 0, 0};
    case Kind::Int:
      // A non-negative signed value is passed on as Unsigned, so 5 gives the same JsonNumber
      // whichever integer kind the reader chose. Only values such as -3 reach the Signed form.
      if (v.as_int() >= 0) return JsonNumber{JsonNumber::Kind::Unsigned, static_cast<std::uint64_t>(v.as_int()), 0, 0};
      return JsonNumber{JsonNumber::Kind::Signed, 0, v.as_int(), 0};
    case Kind::Float:
      // JSON has no infinity or NaN. With nothing returned here, read_sim_number goes on to the
      // text alternative, which refuses a Float too, and so ends in the untagged message.
      if (!std::isfinite(v.as_float())) return std::nullopt;
      return JsonNumber{JsonNumber::Kind::Float, 0, 0, v.as_float()};
    default: return std::nullopt;
  }
}

// The text alternative: a string, or a byte string holding UTF-8.
bool as_text(const Decoder& d, const Value& v, std::string_view& out) {
  if (v.kind() != Kind::String && v.kind() != Kind::Bytes) return false;
  // A value that is not the decoder's own is the resolved copy, which read_str would not see, so
  // its text is taken directly. The view then lasts only as long as that copy.
  if (&v != &d.value()) {
    out = v.text();
    return true;
  }
  return d.read_str(out).ok();
}

// The reading shared by the unsigned and the signed forms.
template <class T, class FromNumber, class FromInteger, class FromText>
Status read_sim_number(const Decoder& d, T& out, const char* parser, FromNumber from_number,
                       FromInteger from_integer, FromText from_text) {
  DVA_CHECK(d.pending());
  Seen s = look(d);
  if (s.v->kind() == Kind::Float && (s.v->flags() & Value::kNumberText)) {
    // An integer beyond 64 bits, read exactly from its digits: as a float it
    // would be rounded.
    auto r = from_text(s.v->text());
    if (!r) return err(d.custom(r.error().message));
    out = r.value();
    return {};
  }
  // The alternatives are tried in a fixed order: number, integer text, then general text. Once the
  // value counts as a number, a failure in from_number is final and no text form is tried.
  if (auto n = as_number(*s.v)) {
    auto r = from_number(*n);
    if (!r) return err(d.custom(r.error().message));
    out = r.value();
    return {};
  }
  std::string_view text;
  if (!as_text(d, *s.v, text)) return err(d.custom(msg_untagged(parser)));
  // The integer form reads texts only; a byte string goes to the text form.
  if (s.v->kind() == Kind::String) {
    // A failure here is dropped on purpose: the same text gets a second chance in from_text, and
    // only that parser's error is reported.
    if (auto p = from_integer(text)) {
      out = p.value();
      return {};
    }
  }
  auto r = from_text(text);
  if (!r) return err(d.custom(r.error().message));
  out = r.value();
  return {};
}

}  // namespace

template <unsigned N>
Status read_sim_uint(const Decoder& d, UInt<N>& out) {
  return read_sim_number(d, out, "UintParser", sim_uint_from_number<N>, parse_uint_text<N>, sim_uint_from_text<N>);
}

template <unsigned N>
Status read_sim_int(const Decoder& d, SInt<N>& out) {
  return read_sim_number(d, out, "IntParser", sim_int_from_number<N>, parse_int_text<N>, sim_int_from_text<N>);
}

// The template bodies are visible only in this source file, so each width used elsewhere needs its
// instantiation here; a new width without one fails at link time.
template Status read_sim_uint<128>(const Decoder&, UInt<128>&);
template Status read_sim_uint<160>(const Decoder&, UInt<160>&);
template Status read_sim_int<24>(const Decoder&, SInt<24>&);
template Status read_sim_int<256>(const Decoder&, SInt<256>&);

TypeInfo named_custom_type(std::string name, std::string id, SchemaBodyFn schema) {
  TypeInfo t;
  t.kind = TypeKind::Custom;
  // This must come before name is moved from below, since an empty id falls back to a copy of the
  // name. UIntAmount, for example, has "UIntAmount" as both name and id.
  t.schema_id = id.empty() ? name : std::move(id);
  t.name = std::move(name);
  t.schema = schema;
  return t;
}

namespace {
Value typed(const char* type) {
  Value o = Value::object();
  o.insert("type", Value::string(type));
  return o;
}
Value text_with_pattern(const char* pattern) {
  Value o = typed("string");
  o.insert("pattern", Value::string(pattern));
  return o;
}
Value uint_amount_schema(SchemaGenerator&) {
  Value number = typed("integer");
  number.insert("format", Value::string("uint64"));
  number.insert("minimum", Value::floating(0.0));
  Value o = Value::object();
  o.insert("minimum", Value::floating(0.0));
  // The pattern takes "1_000" and "1e18" but refuses "_1", "1.5" and hexadecimal, because both the
  // figure and the exponent must start with a digit.
  o.insert("oneOf", Value::array({std::move(number), text_with_pattern("^[0-9][0-9_]*((e|E)[0-9][0-9_]*)?$")}));
  return o;
}
// Amounts are decimals in the document: their definition refers to the decimal's.
Value amount_schema(SchemaGenerator& g) { return g.subschema<Decimal>(); }
Value timestamp_schema(SchemaGenerator&) {
  Value o = typed("integer");
  o.insert("format", Value::string("int64"));
  return o;
}
}  // namespace

Value sim_uint_schema(SchemaGenerator&) {
  Value number = typed("number");
  number.insert("minimum", Value::floating(0.0));
  Value o = Value::object();
  o.insert("minimum", Value::floating(0.0));
  // Unlike the pattern for unsigned amounts, this one also takes hexadecimal such as "0xff_ff". At
  // least one character must follow the prefix, so a bare "0x" does not match.
  o.insert("oneOf", Value::array({std::move(number),
                                  text_with_pattern("^(0x[0-9a-fA-F_]+|[0-9][0-9_]*((e|E)[0-9][0-9_]*)?)$")}));
  return o;
}

Value sim_int_schema(SchemaGenerator&) {
  Value o = Value::object();
  // A leading minus is allowed on the figure but not on the exponent: "-2e3" matches, "2e-3" does
  // not. There is no hexadecimal form here.
  o.insert("oneOf", Value::array({typed("integer"), text_with_pattern("^-?[0-9][0-9_]*((e|E)[0-9][0-9_]*)?$")}));
  return o;
}

// Errors are of two sorts: a number or string that does not convert is an invalid value and is
// quoted in the message, while any other kind, byte strings and null included, is an invalid type.
// The caller supplies the expectation text for both.
Status read_uint_amount(const Decoder& d, UIntAmount& out, std::string_view expected) {
  DVA_CHECK(d.pending());
  Seen s = look(d);
  const Value& v = *s.v;
  switch (v.kind()) {
    case Kind::UInt:
      out.value = v.as_uint();
      return {};
    case Kind::Int:
      // Negative values must be refused before the cast below, which would turn -1 into the
      // largest 64-bit number.
      if (v.as_int() < 0) return err(d.invalid_value(found_signed(v.as_int()), expected));
      out.value = static_cast<std::uint64_t>(v.as_int());
      return {};
    case Kind::Float:
      if (auto x = uint_amount_from_float(v.as_float())) {
        out.value = *x;
        return {};
      }
      return err(d.invalid_value(found(v), expected));
    case Kind::String:
      if (auto x = uint_amount_from_text(v.text())) {
        out.value = *x;
        return {};
      }
      return err(d.invalid_value(found_string(v.text()), expected));
    default:
      return err(d.invalid_type(expected));
  }
}
const TypeInfo& Codec<UIntAmount>::type() {
  static const TypeInfo t = named_custom_type("UIntAmount", {}, &uint_amount_schema);
  return t;
}

const TypeInfo& Codec<Amount>::type() {
  static const TypeInfo t = named_custom_type("Amount", "simulator::config::primitives::amount::Amount", &amount_schema);
  return t;
}
namespace {

constexpr std::string_view kProcessRule = ": a price process takes the numbers a decimal holds";

// Whether a number's text has a digit other than 0 before its exponent.
bool names_more_than_zero(std::string_view text) {
  // Looks at the figure only, not the exponent: "1e-40" gives true, "0.00e5" gives false although
  // its exponent has a 5. Empty text gives false, which lets a zero without a known source text
  // pass.
  for (char c : text) {
    if (c == 'e' || c == 'E') return false;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

// The number as written in the source, where the reader keeps it: a YAML
// plain scalar's text, a JSON number's span while the text is at hand (a
// member held back by a flattened record is read without it); empty
// elsewhere.
std::string_view source_text(const Decoder& d) {
  const Value& v = d.value();
  if (v.flags() & Value::kPlain) return v.text();
  const std::string_view text = d.context().text;
  // The span is used only for JSON text and only when it is non-empty and lies within the text at
  // hand; otherwise substr could throw or give unrelated characters. The returned view borrows
  // from the document or the value, so it must not outlive them.
  if (d.source() != Source::JsonText || v.end() <= v.begin() || v.end() > text.size()) return {};
  return text.substr(v.begin(), v.end() - v.begin());
}

}  // namespace

// Accepts what a decimal can hold and refuses infinity, NaN, null and any non-zero figure that
// would silently become 0. The text in "written" is kept beside the value because the final zero
// check needs the original digits: "1e-40" and "0" both end as a zero value, and only the text
// tells them apart.
Status Codec<ProcessAmount>::read(const Decoder& d, ProcessAmount& out) {
  DVA_CHECK(d.pending());
  Value resolved;
  const Value& r = d.plain_resolved(resolved);
  const auto refused = [&](std::string_view written, std::string_view why) {
    return err(d.custom("written as " + cut_short(written) + std::string(why) + std::string(kProcessRule)));
  };
  const auto beyond = [&](std::string_view written) {
    return refused(written, ", beyond the 28 digits a decimal holds");
  };
  // What is read, as written: digits are cut toward zero past the 28th
  // place, as a document's amounts are (Decimal::parse_cut); a float is read
  // through its fewest digits that read back as it, cut alike.
  std::string written;
  Decimal value;
  // Number text flagged on a Float counts as digits, so it is cut from its exact characters rather
  // than from the rounded double.
  const bool digits = r.kind() == Kind::String || (r.kind() == Kind::Float && (r.flags() & Value::kNumberText));
  if (r.kind() == Kind::Null) return err(d.custom("null is no number" + std::string(kProcessRule)));
  if (digits) {
    written = r.text();
    auto cut = Decimal::parse_cut(written);
    // Overflow is split from other parse errors because the text is then a proper number that is
    // merely too large, and gets the message about the 28 digits.
    if (!cut && cut.error().kind == DecimalParseError::Kind::Overflow) return beyond(written);
    // Text that is no number is refused as the decimal's reader refuses it.
    if (!cut) return Codec<Decimal>::read(d, value);
    value = cut.value();
  } else if (r.kind() == Kind::Float) {
    const double f = r.as_float();
    // An infinity may stand for a finite figure too large for a double, such as 1e400, so the
    // message quotes the source when it can be found and falls back to "inf" or "-inf".
    if (std::isinf(f)) {
      const std::string_view source = source_text(d);
      return beyond(!source.empty() ? source : std::string_view(f < 0 ? "-inf" : "inf"));
    }
    if (!std::isnan(f)) {
      written = json_float_text(f);
      auto cut = Decimal::parse_cut(written);
      if (!cut) return beyond(written);
      value = cut.value();
      // A number too small for a double reads as 0 before it reaches here.
      if (f == 0.0) {
        // The text made from the double says only zero, so it is replaced by the source. For
        // 1e-400 the double is 0, but the source still has its 1 and the check below refuses it.
        // Where no source is left, the kBelowFloat flag is the remaining sign of such a number.
        written = source_text(d);
        if (written.empty() && (r.flags() & Value::kBelowFloat))
          return err(d.custom("written below the least number a float holds, which reads as 0 at the 28 places a "
                              "decimal holds" + std::string(kProcessRule)));
      }
    } else {
      value = Decimal::nan();
    }
  } else {
    // The remaining kinds, integers among them, go through the decimal's own reader. "written"
    // stays empty here, so an integer 0 passes the zero check.
    DVA_CHECK(Codec<Decimal>::read(d, value));
  }
  // One check covers both ways NaN can arrive, the text "nan" and a float NaN.
  if (value.is_nan()) return err(d.custom("NaN is no number" + std::string(kProcessRule)));
  if (value.is_zero()) {
    if (names_more_than_zero(written)) return refused(written, ", which reads as 0 at the 28 places a decimal holds");
    // A zero written with a minus sign is 0.
    value = Decimal::zero();
  }
  out.value = value;
  return {};
}

const TypeInfo& Codec<AmountRatio>::type() {
  // The schema body is shared with Amount, while the separate id keeps the two types distinct.
  static const TypeInfo t =
      named_custom_type("AmountRatio", "simulator::config::primitives::amount_ratio::AmountRatio", &amount_schema);
  return t;
}

Status Codec<Timestamp>::read(const Decoder& d, Timestamp& out) {
  DVA_CHECK(d.pending());
  Seen s = look(d);
  const Value& v = *s.v;
  std::int64_t secs;
  if (v.kind() == Kind::UInt) {
    // Checked before the cast, since a larger unsigned value would wrap to a negative number of
    // seconds and could pass as a date before 1970.
    if (v.as_uint() > static_cast<std::uint64_t>(INT64_MAX))
      return err(d.custom("value is not a legal timestamp: " + std::to_string(v.as_uint())));
    secs = static_cast<std::int64_t>(v.as_uint());
  } else if (v.kind() == Kind::Int) {
    secs = v.as_int();
  } else {
    return err(d.invalid_type(expect::kUnixTimestamp));
  }
  // Fitting in 64 bits is not enough: UtcTime decides which seconds are a legal time, and its
  // result is used here only as a test.
  if (!UtcTime::from_unix(secs).ok())
    return err(d.custom("value is not a legal timestamp: " + std::to_string(secs)));
  out.seconds = secs;
  return {};
}
const TypeInfo& Codec<Timestamp>::type() {
  static const TypeInfo t = named_custom_type("Timestamp", "simulator::config::timestamp::Timestamp", &timestamp_schema);
  return t;
}

// ---- wide integers ----------------------------------------------------------

std::string wide_int_expectation(unsigned bits, bool is_signed) {
  return is_signed ? "a signed " + std::to_string(bits) + "-bit integer as decimal text"
                   : "an unsigned " + std::to_string(bits) + "-bit integer as \"0x\" and hexadecimal digits";
}

const TypeInfo& wide_int_type(unsigned bits, bool is_signed) {
  static std::mutex lock;
  static std::map<std::pair<unsigned, bool>, TypeInfo> types;
  std::lock_guard<std::mutex> guard(lock);
  // Signedness is part of the key, so I256 and U256 are separate entries. References into a
  // std::map survive later insertions, which is why the returned one stays valid after the lock is
  // released; entries must not be erased or changed once filled.
  auto [it, inserted] = types.try_emplace({bits, is_signed});
  if (inserted) {
    it->second.kind = TypeKind::String;
    it->second.name.assign(1, is_signed ? 'I' : 'U');
    it->second.name += std::to_string(bits);
    it->second.bits = bits;
    it->second.description = wide_int_expectation(bits, is_signed);
  }
  return it->second;
}

template <unsigned N>
Status read_wide_uint(const Decoder& d, UInt<N>& out) {
  DVA_CHECK(d.pending());
  const std::string expected = wide_int_expectation(N, false);
  const Value& v = d.value();
  // Only MessagePack carries the raw form: exactly N / 8 bytes, most significant first, so 20
  // bytes for a 160-bit value. Other sources, and MessagePack text, use the digits below.
  if (d.source() == Source::MsgPack && v.kind() == Kind::Bytes) {
    std::array<std::uint8_t, N / 8> bytes{};
    DVA_CHECK(read_fixed_bytes(d, bytes.data(), bytes.size(), expected));
    out = UInt<N>::from_be_bytes(bytes);
    return {};
  }
  std::string_view text;
  DVA_CHECK(d.read_str(text, expected));
  // Written as "0x" hexadecimal; plain decimal digits are read too.
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // "0xff" is parsed as "ff" in base 16 and gives 255, as does "255" in base 10. Without a prefix,
  // "ff" is refused because its letters are not decimal digits.
  auto r = hex ? UInt<N>::parse(text.substr(2), 16) : UInt<N>::parse(text, 10);
  // A bare "0x" leaves no digits to parse, so it is refused here whatever the parser makes of
  // empty text.
  if (!r.ok() || (hex && text.size() == 2)) return err(d.invalid_value(found_string(text), expected));
  out = r.value();
  return {};
}

template <unsigned N>
Status read_wide_int(const Decoder& d, SInt<N>& out) {
  DVA_CHECK(d.pending());
  const std::string expected = wide_int_expectation(N, true);
  std::string_view text;
  DVA_CHECK(d.read_str(text, expected));
  auto r = SInt<N>::parse(text, 10);
  // Empty text and a leading plus are refused here independently of the parser, so "5" and "-5"
  // are read but "+5" is not.
  if (!r.ok() || text.empty() || text[0] == '+') return err(d.invalid_value(found_string(text), expected));
  out = r.value();
  return {};
}

// As above, a width that is not listed here cannot be linked from other sources. The unsigned
// widths must be multiples of 8, because the byte form is sized as N / 8.
template Status read_wide_uint<8>(const Decoder&, UInt<8>&);
template Status read_wide_uint<16>(const Decoder&, UInt<16>&);
template Status read_wide_uint<24>(const Decoder&, UInt<24>&);
template Status read_wide_uint<32>(const Decoder&, UInt<32>&);
template Status read_wide_uint<128>(const Decoder&, UInt<128>&);
template Status read_wide_uint<160>(const Decoder&, UInt<160>&);
template Status read_wide_uint<256>(const Decoder&, UInt<256>&);
template Status read_wide_int<24>(const Decoder&, SInt<24>&);
template Status read_wide_int<56>(const Decoder&, SInt<56>&);
template Status read_wide_int<128>(const Decoder&, SInt<128>&);
template Status read_wide_int<256>(const Decoder&, SInt<256>&);

}  // namespace dva::serial
