#include "serial/codec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "serial/json.hpp"
#include "serial/record.hpp"
#include "serial/utf8.hpp"

namespace dva::serial {

const char* integer_type_name(bool is_signed, unsigned bits) {
  switch (bits) {
    case 8: return is_signed ? "i8" : "u8";
    case 16: return is_signed ? "i16" : "u16";
    case 32: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

const TypeInfo& integer_type_info(bool is_signed, unsigned bits) {
  static const auto make = [](bool s, unsigned b) {
    TypeInfo t;
    t.kind = s ? TypeKind::Signed : TypeKind::Unsigned;
    t.name = integer_type_name(s, b);
    t.bits = b;
    return t;
  };
  static const TypeInfo table[8] = {make(false, 8), make(false, 16), make(false, 32), make(false, 64),
                                    make(true, 8),  make(true, 16),  make(true, 32),  make(true, 64)};
  unsigned k = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3;
  return table[(is_signed ? 4 : 0) + k];
}

namespace {
TypeInfo simple(TypeKind k, const char* name, unsigned bits = 0) {
  TypeInfo t;
  t.kind = k;
  t.name = name;
  t.bits = bits;
  return t;
}
}  // namespace

const TypeInfo& Codec<bool>::type() {
  static const TypeInfo t = simple(TypeKind::Bool, "bool");
  return t;
}
const TypeInfo& Codec<double>::type() {
  static const TypeInfo t = simple(TypeKind::Float, "f64", 64);
  return t;
}
const TypeInfo& Codec<std::string>::type() {
  static const TypeInfo t = simple(TypeKind::String, "String");
  return t;
}
const TypeInfo& Codec<Value>::type() {
  static const TypeInfo t = simple(TypeKind::Any, "Value");
  return t;
}

const TypeInfo& tuple_type_info(std::string name, std::vector<TypeRef> elements) {
  // Each tuple type asks once (from its own function-local static), so the
  // leak is bounded by the number of tuple types in the program.
  auto* t = new TypeInfo;
  t->kind = TypeKind::Tuple;
  t->name = std::move(name);
  t->elements = std::move(elements);
  return *t;
}

Status read_integer_key(const Decoder& d, bool is_signed, std::int64_t min, std::uint64_t max, std::string_view type,
                        std::uint64_t& out) {
  const Value& v = d.value();
  if (v.kind() == Kind::String && !(v.flags() & Value::kPlain)) {
    // Text keys hold the integer's digits.
    const std::string& t = v.text();
    const char* b = t.data();
    const char* e = b + t.size();
    if (is_signed) {
      std::int64_t x = 0;
      auto r = std::from_chars(b, e, x);
      if (r.ec != std::errc() || r.ptr != e || x < min || x > static_cast<std::int64_t>(max))
        return err(d.invalid_type(type));
      out = static_cast<std::uint64_t>(x);
    } else {
      std::uint64_t x = 0;
      auto r = std::from_chars(b, e, x);
      if (r.ec != std::errc() || r.ptr != e || x > max) return err(d.invalid_type(type));
      out = x;
    }
    return {};
  }
  if (is_signed) {
    std::int64_t x = 0;
    DVA_CHECK(d.read_signed(x, min, static_cast<std::int64_t>(max), type));
    out = static_cast<std::uint64_t>(x);
    return {};
  }
  return d.read_unsigned(out, max, type);
}

bool is_composite_key(const TypeInfo& t) {
  switch (t.kind) {
    case TypeKind::Tuple:
    case TypeKind::Sequence:
    case TypeKind::Map:
      return true;
    case TypeKind::Record:
      return t.record != nullptr && t.record->shape != RecordShape::Newtype;
    default:
      return false;
  }
}

Status read_composite_key_text(const Decoder& kd, std::string_view expected, Value& tree) {
  auto parsed = parse_json(kd.value().text());
  if (!parsed) return err(kd.invalid_value(found(kd.value()), expected));
  tree = std::move(parsed).value();
  return {};
}

namespace {
const ReadContext kTreeContext{Source::Tree, {}, NullText::UnitValue};
}  // namespace

Decoder tree_decoder(const Value& v) { return Decoder(v, kTreeContext); }

Result<MapView, Error> MapView::of(const Decoder& d) {
  // A map cut short anywhere below fails with the fault before any entry.
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  MapView m;
  m.d_ = &d;
  if (v.kind() == Kind::String && (v.flags() & Value::kPlain) && v.text().empty()) return m;
  if (v.kind() != Kind::Object) return err(d.invalid_type(expect::kMap));
  const auto& c = v.children();
  m.items_ = c.data();
  m.n_ = c.size() / 2;
  return m;
}

Result<SeqView, Error> SeqView::of(const Decoder& d, std::string_view expected) {
  const Value& v = d.value();
  if (v.is_error()) return fault(v);
  SeqView s;
  s.d_ = &d;
  if (v.kind() == Kind::Array) {
    s.items_ = v.children().data();
    s.n_ = v.children().size();
    return s;
  }
  if (v.kind() == Kind::Bytes && d.source() == Source::MsgPack) {
    s.bytes_ = &v.text();
    s.n_ = v.text().size();
    return s;
  }
  if (d.source() == Source::Yaml && v.kind() == Kind::String && (v.flags() & Value::kPlain) && v.text().empty())
    return s;
  return err(d.invalid_type(expected));
}

Decoder SeqView::at(std::size_t i) {
  if (bytes_) {
    scratch_ = Value::uinteger(static_cast<unsigned char>((*bytes_)[i]));
    scratch_.set_marker(0xcc);
    return d_->at(scratch_);
  }
  return d_->at(items_[i]);
}

Status extra_elements(const Decoder& d, std::size_t read, std::size_t total, std::string_view) {
  if (total <= read) return {};
  switch (d.source()) {
    case Source::JsonText: {
      const Value& v = d.value();
      std::size_t at = v.end();
      if (v.kind() == Kind::Array && read < v.children().size()) {
        const Value& next = v.children()[read];
        // A comma right before the closing bracket, or the text ending where
        // the bracket was due, is reported as such, not as more elements.
        if (next.is_error() && (next.text().rfind("trailing comma", 0) == 0 ||
                                next.text().rfind("EOF while parsing a list", 0) == 0))
          return fault(next);
        at = next.begin() + 1;
      }
      return fail_positioned("trailing characters" + json_position(d.context().text, at));
    }
    case Source::MsgPack:
      return fail("array had incorrect length, expected " + std::to_string(read));
    case Source::Tree:
    case Source::Toml:
      return err(d.invalid_length(total, expect::kFewerInArray));
    case Source::Yaml:
      return err(d.invalid_length(
          total, "sequence of " + std::to_string(read) + (read == 1 ? " element" : " elements")));
    case Source::Buffered:
      return err(d.invalid_length(total, expect::elements_in_sequence(read)));
  }
  return {};
}

namespace {

Status msgpack_to_json(const Decoder& d, Value& out) {
  const Value& v = d.value();
  switch (v.kind()) {
    case Kind::Error: return fault(v);
    case Kind::Null:
    case Kind::Bool:
    case Kind::UInt:
      out = v;
      return {};
    case Kind::Int:
      out = Value::json_integer(v.as_int());
      return {};
    case Kind::Float:
      out = std::isfinite(v.as_float()) ? Value::floating(v.as_float()) : Value::null();
      return {};
    case Kind::String: {
      if (v.flags() & Value::kBadUtf8)
        return fail("string found to be invalid utf8: " + utf8_error_text(utf8_check(v.text())));
      std::string s;
      DVA_CHECK(d.take_string(s));
      out = Value::string(std::move(s));
      return {};
    }
    case Kind::Bytes:
      return err(d.invalid_type(kFoundByteArray, expect::kAnyJson));
    case Kind::Ext:
      return err(d.invalid_type("newtype struct", expect::kAnyJson));
    case Kind::Array: {
      out = Value::array();
      out.children().reserve(v.children().size());
      for (const auto& x : v.children()) {
        Value y;
        DVA_CHECK(msgpack_to_json(d.at(x), y));
        out.push(std::move(y));
      }
      return {};
    }
    case Kind::Object: {
      out = Value::object();
      const auto& c = v.children();
      out.children().reserve(c.size());
      for (std::size_t i = 0; i < c.size(); i += 2) {
        const Value& k = c[i];
        Decoder kd = d.at(k);
        if (k.is_error()) return fault(k);
        std::string key;
        if (i == 0 && k.kind() != Kind::String) return err(kd.invalid_type("a string key"));
        DVA_CHECK(kd.take_string(key));
        Value y;
        DVA_CHECK(msgpack_to_json(d.at(c[i + 1]), y));
        out.insert(std::move(key), std::move(y));
      }
      canonicalize_object(out, false);
      return {};
    }
  }
  return {};
}

// The same conversion done in place, for a tree the reader owns: nothing is
// copied or reallocated unless a key or a number changes form.
Status msgpack_fix_in_place(const Decoder& d, Value& v) {
  switch (v.kind()) {
    case Kind::Error: return fault(v);
    case Kind::Int:
      v = Value::json_integer(v.as_int());
      return {};
    case Kind::Float:
      if (!std::isfinite(v.as_float())) v = Value::null();
      v.set_marker(0);
      return {};
    case Kind::String:
      if (v.flags() & Value::kBadUtf8)
        return fail("string found to be invalid utf8: " + utf8_error_text(utf8_check(v.text())));
      v.set_marker(0);
      return {};
    case Kind::Bytes:
      return err(d.at(v).invalid_type(kFoundByteArray, expect::kAnyJson));
    case Kind::Ext:
      return err(d.at(v).invalid_type("newtype struct", expect::kAnyJson));
    case Kind::Array:
      for (auto& x : v.children()) DVA_CHECK(msgpack_fix_in_place(d, x));
      v.set_marker(0);
      return {};
    case Kind::Object: {
      auto& c = v.children();
      for (std::size_t i = 0; i < c.size(); i += 2) {
        Value& k = c[i];
        if (k.is_error()) return fault(k);
        Decoder kd = d.at(k);
        if (i == 0 && k.kind() != Kind::String) return err(kd.invalid_type("a string key"));
        if (k.kind() != Kind::String || (k.flags() & Value::kBadUtf8)) {
          std::string key;
          DVA_CHECK(kd.read_string(key));
          k = Value::string(std::move(key));
        }
        k.set_marker(0);
        DVA_CHECK(msgpack_fix_in_place(d, c[i + 1]));
      }
      v.set_marker(0);
      canonicalize_object(v, false);
      return {};
    }
    default:
      v.set_marker(0);
      return {};
  }
}

// Recursive: the YAML reader bounds the depth of its trees, aliases copied
// in included.
Status yaml_to_json(const Decoder& d, Value& out) {
  const Value& v = d.value();
  switch (v.kind()) {
    case Kind::Error: return fault(v);
    case Kind::Array: {
      out = Value::array();
      out.children().reserve(v.children().size());
      for (const auto& x : v.children()) {
        Value y;
        DVA_CHECK(yaml_to_json(d.at(x), y));
        out.push(std::move(y));
      }
      return {};
    }
    case Kind::Object: {
      out = Value::object();
      const auto& c = v.children();
      out.children().reserve(c.size());
      for (std::size_t i = 0; i < c.size(); i += 2) {
        std::string key;
        DVA_CHECK(d.at(c[i]).read_string(key));
        Value y;
        DVA_CHECK(yaml_to_json(d.at(c[i + 1]), y));
        out.insert(std::move(key), std::move(y));
      }
      canonicalize_object(out, false);
      return {};
    }
    default:
      out = d.resolved();
      out.set_flags(0);
      return {};
  }
}

// The same conversion done in place, for a tree the reader owns: the nodes
// stay where they are, scalars resolved and keys made plain text.
Status yaml_fix_in_place(const Decoder& d, Value& v) {
  switch (v.kind()) {
    case Kind::Error: return fault(v);
    case Kind::Array:
      for (auto& x : v.children()) DVA_CHECK(yaml_fix_in_place(d, x));
      v.set_flags(0);
      return {};
    case Kind::Object: {
      auto& c = v.children();
      for (std::size_t i = 0; i < c.size(); i += 2) {
        std::string key;
        DVA_CHECK(d.at(c[i]).take_string(key));
        c[i] = Value::string(std::move(key));
        DVA_CHECK(yaml_fix_in_place(d, c[i + 1]));
      }
      v.set_flags(0);
      canonicalize_object(v, false);
      return {};
    }
    default:
      if (v.flags() & (Value::kPlain | Value::kNullTag)) v = d.at(v).resolved();
      v.set_flags(0);
      return {};
  }
}

// Converts a value of a tree the reader owns in place and moves it out.
Status take_fixed(const Decoder& d, Value& out, Status (*fix)(const Decoder&, Value&)) {
  Value& v = const_cast<Value&>(d.value());
  DVA_CHECK(fix(d, v));
  out = std::move(v);
  return {};
}

bool holds_yaml_scalars(const Value& v) {
  if (v.flags() & (Value::kPlain | Value::kNullTag)) return true;
  for (const auto& c : v.children())
    if (holds_yaml_scalars(c)) return true;
  return false;
}

// What converting a YAML value checks, without building it: every key must
// be text.
Status yaml_check(const Decoder& d) {
  const Value& v = d.value();
  switch (v.kind()) {
    case Kind::Error: return fault(v);
    case Kind::Array:
      for (const auto& x : v.children()) DVA_CHECK(yaml_check(d.at(x)));
      return {};
    case Kind::Object: {
      const auto& c = v.children();
      for (std::size_t i = 0; i < c.size(); i += 2) {
        std::string_view key;
        DVA_CHECK(d.at(c[i]).read_str(key));
        DVA_CHECK(yaml_check(d.at(c[i + 1])));
      }
      return {};
    }
    default:
      return {};
  }
}

// What reading a free-form value checks, for a trial that keeps nothing.
Status check_value(const Decoder& d) {
  switch (d.source()) {
    case Source::MsgPack: {
      Value scratch;
      return msgpack_to_json(d, scratch);
    }
    case Source::Yaml: return yaml_check(d);
    case Source::Buffered:
      if (holds_yaml_scalars(d.value())) return yaml_check(d);
      [[fallthrough]];
    default:
      return d.pending();
  }
}

}  // namespace

// The free JSON value form as msgpack_to_json makes it: integers in the JSON
// classes, non-finite floats as null, objects with text keys in key order
// (the later of equal keys kept), no markers. Bins, extensions and keys that
// are not str take the tree road.
bool Codec<Value>::read_msgpack(MsgpackCursor& c, Value& out) {
  const std::uint8_t m = c.peek();
  if (m == 0xc0) {
    c.nil();
    out = Value::null();
    return true;
  }
  if (m == 0xc2 || m == 0xc3) {
    bool b = false;
    c.boolean(b);
    out = Value::boolean(b);
    return true;
  }
  if (m == 0xca || m == 0xcb) {
    double f = 0;
    if (!c.f64(f)) return false;
    out = std::isfinite(f) ? Value::floating(f) : Value::null();
    return true;
  }
  if ((m >= 0xa0 && m <= 0xbf) || (m >= 0xd9 && m <= 0xdb)) {
    std::string_view s;
    if (!c.text(s)) return false;
    out = Value::string(std::string(s));
    return true;
  }
  if ((m & 0xf0) == 0x90 || m == 0xdc || m == 0xdd) {
    std::size_t n = 0;
    if (!c.enter_array(n)) return false;
    out = Value::array();
    auto& items = out.children();
    items.reserve(std::min<std::size_t>(n, c.left()));
    for (std::size_t i = 0; i < n; ++i)
      if (!read_msgpack(c, items.emplace_back())) return false;
    c.leave();
    return true;
  }
  if ((m & 0xf0) == 0x80 || m == 0xde || m == 0xdf) {
    std::size_t n = 0;
    if (!c.enter_map(n)) return false;
    out = Value::object();
    auto& items = out.children();
    items.reserve(std::min<std::size_t>(n, c.left() / 2) * 2);
    for (std::size_t i = 0; i < n; ++i) {
      std::string_view key;
      if (!c.text(key)) return false;
      items.push_back(Value::string(std::string(key)));
      if (!read_msgpack(c, items.emplace_back())) return false;
    }
    c.leave();
    canonicalize_object(out, false);
    return true;
  }
  bool is_signed = false;
  std::uint64_t raw = 0;
  if (!c.integer(is_signed, raw)) return false;
  out = is_signed ? Value::json_integer(static_cast<std::int64_t>(raw)) : Value::uinteger(raw);
  return true;
}

Status Codec<Value>::read(const Decoder& d, Value& out) {
  if (d.context().trial) return check_value(d);
  switch (d.source()) {
    case Source::MsgPack:
      if (d.context().consumable) return take_fixed(d, out, msgpack_fix_in_place);
      return msgpack_to_json(d, out);
    case Source::Yaml:
      if (d.context().consumable) return take_fixed(d, out, yaml_fix_in_place);
      return yaml_to_json(d, out);
    case Source::Buffered:
      // A value held back from a YAML document keeps its plain scalars
      // unresolved; they become numbers, booleans and nulls as in YAML.
      if (holds_yaml_scalars(d.value()))
        return d.context().consumable ? take_fixed(d, out, yaml_fix_in_place) : yaml_to_json(d, out);
      [[fallthrough]];
    default:
      DVA_CHECK(d.pending());
      if (d.context().consumable)
        out = std::move(const_cast<Value&>(d.value()));
      else
        out = d.value();
      canonicalize_object(out, true);
      return {};
  }
}

}  // namespace dva::serial
