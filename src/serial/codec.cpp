#include "serial/codec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "serial/json.hpp"
#include "serial/record.hpp"
#include "serial/utf8.hpp"
#include "serial/walk_stack.hpp"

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

// The key at c[i] of a MessagePack object as a text (the first must be a
// str; a later one may be a bin or a non-UTF-8 str spelling it).
Status msgpack_key(const Decoder& d, const std::vector<Value>& c, std::size_t i, std::string& key, bool take) {
  const Value& k = c[i];
  if (k.is_error()) return fault(k);
  Decoder kd = d.at(k);
  if (i == 0 && k.kind() != Kind::String) return err(kd.invalid_type("a string key"));
  return take ? kd.take_string(key) : kd.read_string(key);
}

// A MessagePack scalar in the free JSON value form, or its fault; a
// container is left to the caller.
Status msgpack_scalar_to_json(const Decoder& d, Value& out) {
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
      if (v.flags() & Value::kBadUtf8) return err(d.invalid_utf8());
      std::string s;
      DVA_CHECK(d.take_string(s));
      out = Value::string(std::move(s));
      return {};
    }
    case Kind::Bytes:
      return err(d.invalid_type(kFoundByteArray, expect::kAnyJson));
    case Kind::Ext:
      return err(d.invalid_type(expect::kAnyJson));
    case Kind::Array:
    case Kind::Object:
      break;
  }
  return {};
}

// The tree in the free JSON value form, built beside it in document order,
// the open containers of both kept on a WalkStack; the first fault met.
Status msgpack_to_json(const Decoder& d, Value& out) {
  struct Open {
    const Value* from;
    Value* to;
    std::size_t next;  // index into from's children
  };
  WalkStack<Open> open;
  const Value* from = &d.value();
  Value* to = &out;
  while (true) {
    if (from->kind() == Kind::Array || from->kind() == Kind::Object) {
      *to = from->kind() == Kind::Array ? Value::array() : Value::object();
      to->children().reserve(from->children().size());
      open.push_back(Open{from, to, 0});
    } else {
      DVA_CHECK(msgpack_scalar_to_json(d.at(*from), *to));
    }
    while (true) {
      if (open.empty()) return {};
      Open& top = open.back();
      const auto& c = top.from->children();
      if (top.next >= c.size()) {
        canonicalize_object(*top.to, false);
        open.pop_back();
        continue;
      }
      if (top.from->kind() == Kind::Array) {
        from = &c[top.next++];
        top.to->push(Value());
      } else {
        std::string key;
        DVA_CHECK(msgpack_key(d, c, top.next, key, true));
        top.to->insert(std::move(key), Value());
        from = &c[top.next + 1];
        top.next += 2;
      }
      to = &top.to->children().back();
      break;
    }
  }
}

// The same conversion done in place, for a tree the reader owns: nothing is
// copied or reallocated unless a key or a number changes form.
Status msgpack_fix_in_place(const Decoder& d, Value& root) {
  struct Open {
    Value* v;
    std::size_t next;  // index into its children
  };
  WalkStack<Open> open;
  Value* v = &root;
  while (true) {
    switch (v->kind()) {
      case Kind::Error: return fault(*v);
      case Kind::Int:
        *v = Value::json_integer(v->as_int());
        break;
      case Kind::Float:
        if (!std::isfinite(v->as_float())) *v = Value::null();
        v->set_marker(0);
        break;
      case Kind::String:
        if (v->flags() & Value::kBadUtf8) return err(d.at(*v).invalid_utf8());
        v->set_marker(0);
        break;
      case Kind::Bytes:
        return err(d.at(*v).invalid_type(kFoundByteArray, expect::kAnyJson));
      case Kind::Ext:
        return err(d.at(*v).invalid_type(expect::kAnyJson));
      case Kind::Array:
      case Kind::Object:
        open.push_back(Open{v, 0});
        break;
      default:
        v->set_marker(0);
        break;
    }
    while (true) {
      if (open.empty()) return {};
      Open& top = open.back();
      auto& c = top.v->children();
      if (top.next >= c.size()) {
        top.v->set_marker(0);
        canonicalize_object(*top.v, false);
        open.pop_back();
        continue;
      }
      if (top.v->kind() == Kind::Array) {
        v = &c[top.next++];
      } else {
        Value& k = c[top.next];
        if (k.is_error() || k.kind() != Kind::String || (k.flags() & Value::kBadUtf8)) {
          std::string key;
          DVA_CHECK(msgpack_key(d, c, top.next, key, false));
          k = Value::string(std::move(key));
        }
        k.set_marker(0);
        v = &c[top.next + 1];
        top.next += 2;
      }
      break;
    }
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

namespace {

// A value of the free JSON value form that is no array or map.
bool read_msgpack_scalar(MsgpackCursor& c, std::uint8_t m, Value& out) {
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
  bool is_signed = false;
  std::uint64_t raw = 0;
  if (!c.integer(is_signed, raw)) return false;
  out = is_signed ? Value::json_integer(static_cast<std::int64_t>(raw)) : Value::uinteger(raw);
  return true;
}

}  // namespace

// The free JSON value form as msgpack_to_json makes it: integers in the JSON
// classes, non-finite floats as null, objects with text keys in key order
// (the later of equal keys kept), no markers. Bins, extensions and keys that
// are not str take the tree road. Each value is read into its place in its
// container, the open containers kept on a WalkStack.
bool Codec<Value>::read_msgpack(MsgpackCursor& c, Value& out) {
  struct Open {
    Value* container;
    std::size_t left;  // elements or members still to read
  };
  WalkStack<Open> open;
  Value* place = &out;
  while (true) {
    const std::uint8_t m = c.peek();
    const bool array = (m & 0xf0) == 0x90 || m == 0xdc || m == 0xdd;
    if (array || (m & 0xf0) == 0x80 || m == 0xde || m == 0xdf) {
      std::size_t n = 0;
      if (!(array ? c.enter_array(n) : c.enter_map(n))) return false;
      *place = array ? Value::array() : Value::object();
      // Every element takes a byte at least, every member two.
      place->children().reserve(array ? std::min(n, c.left()) : std::min(n, c.left() / 2) * 2);
      open.push_back(Open{place, n});
    } else if (!read_msgpack_scalar(c, m, *place)) {
      return false;
    }
    // On to the next place: the first unread one of the innermost open
    // container, closing each that is full.
    while (true) {
      if (open.empty()) return true;
      Open& top = open.back();
      if (top.left == 0) {
        c.leave();
        canonicalize_object(*top.container, false);
        open.pop_back();
        continue;
      }
      --top.left;
      auto& items = top.container->children();
      if (top.container->kind() == Kind::Object) {
        std::string_view key;
        if (!c.text(key)) return false;
        items.push_back(Value::string(std::string(key)));
      }
      place = &items.emplace_back();
      break;
    }
  }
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
