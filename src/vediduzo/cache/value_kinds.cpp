#include "vediduzo/cache/value_kinds.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/cut_short.hpp"
#include "serial/common_codecs.hpp"

namespace dva::vediduzo {

namespace {

// Multiplies little-endian 32-bit digits by a small factor in place.
void mul_small(std::vector<std::uint32_t>& digits, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (auto& d : digits) {
    std::uint64_t x = std::uint64_t{d} * factor + carry;
    d = static_cast<std::uint32_t>(x);
    carry = x >> 32;
  }
  if (carry != 0) digits.push_back(static_cast<std::uint32_t>(carry));
}

}  // namespace

std::optional<BigDecimal> decimal_from_f64(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  BigDecimal out;
  if (x == 0) return out;
  out.negative = std::signbit(x);
  int exp = 0;
  const double frac = std::frexp(std::fabs(x), &exp);
  // |x| = mantissa * 2^exp with an integer mantissa of at most 53 bits.
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 53));
  exp -= 53;
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++exp;
  }
  std::vector<std::uint32_t> digits = {static_cast<std::uint32_t>(mantissa),
                                       static_cast<std::uint32_t>(mantissa >> 32)};
  if (exp >= 0) {
    for (int i = 0; i < exp; ++i) mul_small(digits, 2);
  } else {
    // m * 2^-k = m * 5^k / 10^k: an odd m keeps the last digit from being 0.
    for (int i = 0; i < -exp; ++i) mul_small(digits, 5);
    out.scale = -exp;
  }
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  out.magnitude = BigUint::from_digits32(digits);
  return out;
}

Result<BigDecimal, DecimalTextFault> read_decimal_text(std::string_view text) {
  std::size_t e = text.find_first_of("eE");
  auto base = BigDecimal::parse(text.substr(0, e));
  if (!base) return err(DecimalTextFault::Malformed);
  if (e == std::string_view::npos) return std::move(*base);
  std::string_view exp_text = text.substr(e + 1);
  bool neg = false;
  if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
    neg = exp_text[0] == '-';
    exp_text.remove_prefix(1);
  }
  if (exp_text.empty()) return err(DecimalTextFault::Malformed);
  for (char c : exp_text) {
    if (c < '0' || c > '9') return err(DecimalTextFault::Malformed);
  }
  // Leading zeros change nothing; past 18 significant digits no scale fits.
  exp_text.remove_prefix(std::min(exp_text.find_first_not_of('0'), exp_text.size()));
  if (exp_text.size() > 18) return err(DecimalTextFault::ExponentOverflow);
  std::int64_t exp = 0;
  for (char c : exp_text) exp = exp * 10 + (c - '0');
  std::int64_t scale = 0;
  if (__builtin_sub_overflow(base->scale, neg ? -exp : exp, &scale)) return err(DecimalTextFault::ExponentOverflow);
  base->scale = scale;
  return std::move(*base);
}

std::optional<BigDecimal> parse_decimal_text(std::string_view text) {
  auto d = read_decimal_text(text);
  if (!d) return std::nullopt;
  return std::move(d).value();
}

namespace {

void hold_as_json_number(serial::Value& v) {
  switch (v.kind()) {
    case serial::Kind::Float:
      // The JSON reader keeps an integer beyond 64 bits as its digits (and
      // refuses one beyond the float range): the digits' nearest float.
      if (v.flags() & serial::Value::kNumberText) v = serial::Value::floating(v.as_float());
      return;
    case serial::Kind::Array:
    case serial::Kind::Object:
      for (serial::Value& child : v.children()) hold_as_json_number(child);
      return;
    default: return;
  }
}

}  // namespace

void hold_as_json_numbers(JsonValueMap& map) {
  for (auto& [key, value] : map) hold_as_json_number(value);
}

Result<U256, ParseIntError> parse_u256_text(std::string_view text) {
  // An empty text holds no amount: no writer gives one for 0.
  if (text.empty()) return err(ParseIntError::Empty);
  unsigned radix = 10;
  std::string_view digits = text;
  if (text.size() >= 2 && text[0] == '0') {
    const char p = static_cast<char>(text[1] | 0x20);
    radix = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (radix != 10) digits.remove_prefix(2);
  }
  // Underscores may stand anywhere among the digits; a prefix alone is zero.
  auto x = U256::parse(digits, radix, true);
  if (!x && x.error() == ParseIntError::Empty) return U256();
  return x;
}

Result<BigDecimal, std::string> read_decimal(std::string_view text) {
  if (text.empty()) return err(std::string("Failed to parse empty string"));
  auto d = read_decimal_text(text);
  if (d) return std::move(d).value();
  if (d.error() == DecimalTextFault::ExponentOverflow)
    return err("Exponent overflow when parsing '" + cut_short(text) + "'");
  return err(std::string("invalid digit found in string"));
}

}  // namespace dva::vediduzo

namespace dva::serial {

namespace {

// Whether a str (of any width) comes next.
bool text_next(const MsgpackCursor& c) noexcept {
  const std::uint8_t m = c.peek();
  return (m >= 0xa0 && m <= 0xbf) || (m >= 0xd9 && m <= 0xdb);
}

}  // namespace

Status Codec<BigDecimal>::read(const Decoder& d, BigDecimal& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  switch (v.kind()) {
    case Kind::String: {
      std::string_view text;
      DVA_CHECK(d.read_str(text, expect::kCacheDecimal));
      auto x = vediduzo::read_decimal(text);
      if (!x) return err(d.custom(std::move(x).error()));
      out = std::move(x).value();
      return {};
    }
    case Kind::UInt: out = BigDecimal::from_u64(v.as_uint()); return {};
    case Kind::Int: out = BigDecimal::from_i64(v.as_int()); return {};
    case Kind::Float: {
      auto x = vediduzo::decimal_from_f64(v.as_float());
      if (!x) return err(d.invalid_value(expect::kCacheDecimal));
      out = std::move(*x);
      return {};
    }
    default: return err(d.invalid_type(expect::kCacheDecimal));
  }
}

bool Codec<BigDecimal>::read_msgpack(MsgpackCursor& c, BigDecimal& out) {
  if (text_next(c)) {
    std::string_view text;
    if (!c.text(text)) return false;
    auto x = vediduzo::read_decimal(text);
    if (!x) return false;
    out = std::move(x).value();
    return true;
  }
  if (const std::uint8_t m = c.peek(); m == 0xca || m == 0xcb) {
    double f = 0;
    if (!c.f64(f)) return false;
    auto x = vediduzo::decimal_from_f64(f);
    if (!x) return false;
    out = std::move(*x);
    return true;
  }
  bool is_signed = false;
  std::uint64_t raw = 0;
  if (!c.integer(is_signed, raw)) return false;
  out = is_signed ? BigDecimal::from_i64(static_cast<std::int64_t>(raw)) : BigDecimal::from_u64(raw);
  return true;
}

void Codec<BigDecimal>::write(Encoder& e, const BigDecimal& v) { e.string(v.to_string()); }

const TypeInfo& Codec<BigDecimal>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Custom;
    i.name = "Decimal";
    i.description = std::string(expect::kCacheDecimal);
    return i;
  }();
  return t;
}

Status Codec<U256>::read(const Decoder& d, U256& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  // MessagePack's own form is the bin; a file written by hand may take the
  // JSON forms there too, so that both cache formats read the same values.
  if (d.source() == Source::MsgPack && v.kind() == Kind::Bytes) {
    std::array<std::uint8_t, 32> bytes{};
    DVA_CHECK(read_fixed_bytes(d, bytes.data(), bytes.size(), expect::kU256Bytes));
    out = U256::from_be_bytes(bytes);
    return {};
  }
  if (v.kind() == Kind::UInt) {
    out = U256(v.as_uint());
    return {};
  }
  // A writer may choose a signed form for a value that is not negative.
  if (v.kind() == Kind::Int && v.as_int() >= 0) {
    out = U256(static_cast<std::uint64_t>(v.as_int()));
    return {};
  }
  if (v.kind() != Kind::String) {
    return err(d.invalid_type(d.source() == Source::MsgPack ? expect::kU256Bytes : expect::kU256Text));
  }
  std::string_view text;
  DVA_CHECK(d.read_str(text, expect::kU256Text));
  auto x = vediduzo::parse_u256_text(text);
  if (!x) {
    std::string shown = found_string(text);
    return err(d.invalid_value(shown, expect::kU256Text));
  }
  out = x.value();
  return {};
}

bool Codec<U256>::read_msgpack(MsgpackCursor& c, U256& out) {
  if (text_next(c)) {
    std::string_view text;
    if (!c.text(text)) return false;
    auto x = vediduzo::parse_u256_text(text);
    if (!x) return false;
    out = x.value();
    return true;
  }
  // Any integer form; a negative value is left to the tree reader's refusal.
  if (const std::uint8_t m = c.peek(); m <= 0x7f || m >= 0xe0 || (m >= 0xcc && m <= 0xd3)) {
    bool is_signed = false;
    std::uint64_t raw = 0;
    if (!c.integer(is_signed, raw) || (is_signed && static_cast<std::int64_t>(raw) < 0)) return false;
    out = U256(raw);
    return true;
  }
  std::string_view b;
  if (!c.bin(b) || b.size() != 32) return false;
  std::array<std::uint8_t, 32> bytes{};
  std::memcpy(bytes.data(), b.data(), bytes.size());
  out = U256::from_be_bytes(bytes);
  return true;
}

void Codec<U256>::write(Encoder& e, const U256& v) {
  if (e.human_readable()) {
    e.string(v.to_hex());
    return;
  }
  auto bytes = v.to_be_bytes();
  e.bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

const TypeInfo& Codec<U256>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Custom;
    i.name = "U256";
    i.description = std::string(expect::kU256Text);
    return i;
  }();
  return t;
}

Status Codec<vediduzo::StoredBlockNumber>::read(const Decoder& d, vediduzo::StoredBlockNumber& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  if (v.kind() == Kind::UInt) {
    out.value = v.as_uint();
    return {};
  }
  if (v.kind() == Kind::Int) {
    // No block lies before the first: a negative number is a fault of the
    // file, which block 0 would hide.
    if (v.as_int() < 0) return err(d.invalid_value(expect::kBlockNumber));
    out.value = static_cast<std::uint64_t>(v.as_int());
    return {};
  }
  // No integer: the integer reader's own refusal (in MessagePack a text, bin,
  // array, map or extension is a wrong marker, not a wrong type).
  std::int64_t unused = 0;
  return d.read_signed(unused, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                       expect::kBlockNumber);
}

bool Codec<vediduzo::StoredBlockNumber>::read_msgpack(MsgpackCursor& c, vediduzo::StoredBlockNumber& out) {
  bool is_signed = false;
  std::uint64_t raw = 0;
  if (!c.integer(is_signed, raw)) return false;
  // A negative number falls back to the tree road, which refuses it.
  if (is_signed && static_cast<std::int64_t>(raw) < 0) return false;
  out.value = raw;
  return true;
}

const TypeInfo& Codec<vediduzo::StoredBlockNumber>::type() { return Codec<std::uint64_t>::type(); }

namespace {

// The map's members, a refused value named by its key as a step of its
// path. A map cut short below fails before any member is read: its fault
// is said of the member that holds it (keys are still whole then).
Status read_members(const Decoder& d, vediduzo::JsonValueMap& out) {
  auto m = MapView::of(d);
  if (!m) {
    Error e = std::move(m).error();
    if (!e.path.empty() || d.value().kind() != Kind::Object) return err(std::move(e));
    const auto& members = d.value().children();
    for (std::size_t i = 0; i + 1 < members.size(); i += 2) {
      if (members[i].kind() != Kind::String || (members[i].flags() & Value::kBadUtf8) != 0) break;
      if (members[i + 1].first_error() != nullptr) return err(within_field(std::move(e), members[i].text()));
    }
    return err(std::move(e));
  }
  out.clear();
  for (std::size_t i = 0; i < m.value().size(); ++i) {
    DVA_TRY(std::string key, parse_map_key<std::string>(m.value().key(i)));
    // A key written twice would keep one of its values unseen, as a row's
    // field written twice would: refused at the second, as that is.
    if (out.contains(key)) return err(m.value().key(i).custom(msg_duplicate_field(cut_short(key))));
    auto value = parse_value<Value>(m.value().value(i));
    if (!value) return err(within_field(m.value().placed(i, std::move(value).error()), key));
    out.emplace(std::move(key), std::move(value).value());
  }
  return {};
}

}  // namespace

Status Codec<vediduzo::JsonValueMap>::read(const Decoder& d, vediduzo::JsonValueMap& out) {
  if (d.source() == Source::MsgPack) {
    if (d.value().kind() == Kind::Null) {
      out.clear();
      return {};
    }
    // MessagePack numbers are 64-bit already.
    return read_members(d, out);
  }
  DVA_CHECK(read_members(d, out));
  vediduzo::hold_as_json_numbers(out);
  return {};
}

bool Codec<vediduzo::JsonValueMap>::read_msgpack(MsgpackCursor& c, vediduzo::JsonValueMap& out) {
  out.clear();
  if (c.nil()) return true;
  std::size_t n = 0;
  if (!c.enter_map(n)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view key;
    if (!c.text(key)) return false;
    Value v;
    if (!Codec<Value>::read_msgpack(c, v)) return false;
    // Written in key order: each key goes at the end, where the hint points.
    // A key written twice falls back to the tree road, which refuses it.
    const std::size_t before = out.size();
    out.emplace_hint(out.end(), std::string(key), std::move(v));
    if (out.size() == before) return false;
  }
  c.leave();
  return true;
}

Status Codec<vediduzo::Float64>::read(const Decoder& d, vediduzo::Float64& out) {
  if (d.is_null()) {
    out.value = std::nan("");
    return {};
  }
  return d.read_f64(out.value);
}

const TypeInfo& Codec<vediduzo::Float64>::type() { return Codec<double>::type(); }

Status Codec<BigInt>::read(const Decoder& d, BigInt& out) {
  DVA_CHECK(d.pending());
  int sign = 0;
  std::vector<std::uint32_t> digits;
  DVA_CHECK(read_signed_digits(d, sign, digits));
  // A zero sign or zero digits make zero, whatever the other part says.
  out.magnitude = sign == 0 ? BigUint() : BigUint::from_digits32(digits);
  out.negative = sign < 0 && !out.magnitude.is_zero();
  return {};
}

void Codec<BigInt>::write(Encoder& e, const BigInt& v) {
  const std::vector<std::uint32_t> digits = v.magnitude.digits32();
  write_signed_digits(e, v.sign(), digits.data(), digits.size());
}

const TypeInfo& Codec<BigInt>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Custom;
    i.name = "BigInt";
    i.description = std::string(expect::kU32Digits);
    return i;
  }();
  return t;
}

}  // namespace dva::serial
