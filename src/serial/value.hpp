// The value tree every document is read into before records are taken out of
// it: JSON text, YAML text and MessagePack bytes all become a Value, and the
// record readers (decode.hpp) walk it.
//
// Numbers are classed as the readers class them: an unsigned integer (UInt),
// an integer given in signed form (Int: a negative JSON integer, or any
// MessagePack int 8..64 value), or a 64-bit float. An object keeps its members
// in document order, duplicates included, so that a record reader can report
// "duplicate field"; its keys are values of their own (MessagePack keys need
// not be text) and carry their own positions.
//
// A document that fails to parse still yields a tree: everything read before
// the fault, with an Error node where reading stopped and every container on
// the way to it marked truncated. Record readers walk the tree in document
// order and report the first problem they meet, which is what a streaming
// reader would have met first.
//
// Every reader bounds how deep the trees it builds nest (JSON, YAML and TOML
// text 128 levels, the copy a YAML alias makes included; MessagePack its
// depth budget of 1,024; Python values 512). The walks a tree read from a
// file meets on any thread (reading JSON text or MessagePack, converting a
// MessagePack tree to the JSON value form or either to Python, canonical
// order, destroying it) keep their open containers on the heap, so that a
// tree as deep as its reader allows takes no machine stack per level; the
// other walks (writers, comparison, copying) may recurse once per level.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dva::serial {

enum class Kind : std::uint8_t {
  Null,
  Bool,
  UInt,    // unsigned 64-bit
  Int,     // signed 64-bit
  Float,   // 64-bit float
  String,  // text (UTF-8, except MessagePack str bodies that are not)
  Bytes,   // MessagePack bin
  Array,
  Object,
  Ext,     // MessagePack extension (type byte in marker, body in text)
  Error,   // where parsing stopped; text() holds the full message
};

class Value {
 public:
  // Flags.
  static constexpr std::uint8_t kTruncated = 1;   // container holds an Error as its last child
  static constexpr std::uint8_t kPlain = 2;       // YAML plain scalar (type resolved on demand)
  static constexpr std::uint8_t kNumberText = 4;  // Float kept as its source digits (integer beyond 64 bits)
  static constexpr std::uint8_t kBadUtf8 = 8;     // MessagePack str whose body is not UTF-8
  static constexpr std::uint8_t kNullTag = 16;    // YAML scalar tagged as null
  static constexpr std::uint8_t kBelowFloat = 32; // JSON number not 0 read as 0, below the least float

  Value() noexcept { u_.u = 0; }
  Value(const Value& o) : head_(o.head_) { construct_from(o); }
  Value(Value&& o) noexcept : head_(o.head_) { construct_from(std::move(o)); }
  Value& operator=(const Value& o) {
    if (this != &o) {
      Value tmp(o);
      *this = std::move(tmp);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      destroy();
      head_ = o.head_;
      construct_from(std::move(o));
    }
    return *this;
  }
  ~Value() { destroy(); }

  static Value null() { return Value(); }
  static Value boolean(bool b) {
    Value v(Kind::Bool);
    v.u_.b = b;
    return v;
  }
  static Value uinteger(std::uint64_t u) {
    Value v(Kind::UInt);
    v.u_.u = u;
    return v;
  }
  static Value integer(std::int64_t i) {
    Value v(Kind::Int);
    v.u_.i = i;
    return v;
  }
  // A signed value as a JSON reader classes it: non-negative ones are UInt.
  static Value json_integer(std::int64_t i) {
    return i >= 0 ? uinteger(static_cast<std::uint64_t>(i)) : integer(i);
  }
  static Value floating(double f) {
    Value v(Kind::Float);
    v.u_.f = f;
    return v;
  }
  // A float kept as the digits it was written with (an integer literal
  // beyond 64 bits): as_float() reads them, writers write them back.
  static Value number_text(std::string digits) {
    Value v(Kind::Float);
    v.head_.flags = kNumberText;
    new (&v.u_.s) std::string(std::move(digits));
    return v;
  }
  static Value string(std::string s) { return with_text(Kind::String, std::move(s)); }
  static Value bytes(std::string b) { return with_text(Kind::Bytes, std::move(b)); }
  // A MessagePack extension: the type byte, then the data.
  static Value ext(std::string type_and_data) { return with_text(Kind::Ext, std::move(type_and_data)); }
  static Value array(std::vector<Value> items = {}) {
    Value v(Kind::Array);
    new (&v.u_.c) std::vector<Value>(std::move(items));
    return v;
  }
  static Value object() {
    Value v(Kind::Object);
    new (&v.u_.c) std::vector<Value>();
    return v;
  }
  static Value error(std::string message) { return with_text(Kind::Error, std::move(message)); }

  Kind kind() const { return head_.kind; }
  bool is_null() const { return head_.kind == Kind::Null; }
  bool is_error() const { return head_.kind == Kind::Error; }
  bool truncated() const { return (head_.flags & kTruncated) != 0; }
  std::uint8_t flags() const { return head_.flags; }
  // Flags that say how the value is stored (kNumberText) are kept.
  void set_flags(std::uint8_t f) { head_.flags = static_cast<std::uint8_t>((f & ~kNumberText) | (head_.flags & kNumberText)); }
  void add_flags(std::uint8_t f) { head_.flags |= static_cast<std::uint8_t>(f & ~kNumberText); }
  // The MessagePack marker byte the value was read from (0 for other sources;
  // 0 is also positive fixint 0, which is never named in messages).
  std::uint8_t marker() const { return head_.marker; }
  void set_marker(std::uint8_t m) { head_.marker = m; }

  bool as_bool() const { return u_.b; }
  std::uint64_t as_uint() const { return u_.u; }
  std::int64_t as_int() const { return u_.i; }
  double as_float() const { return (head_.flags & kNumberText) ? digits_value() : u_.f; }
  // String, Bytes, Ext body, Error message, digits of a number_text float;
  // empty for other kinds.
  const std::string& text() const { return holds_text() ? u_.s : empty_text(); }
  // For filling the text of a text kind in place.
  std::string& text() {
    if (!holds_text()) become_text();
    return u_.s;
  }

  // Arrays: the items. Objects: keys and values alternate (key 0, value 0,
  // key 1, ...); a truncated object may end in a lone Error key. Empty for
  // other kinds.
  const std::vector<Value>& children() const { return holds_items() ? u_.c : empty_items(); }
  std::vector<Value>& children() {
    if (!holds_items()) become_items();
    return u_.c;
  }
  std::size_t size() const {
    if (!holds_items()) return 0;
    return head_.kind == Kind::Object ? u_.c.size() / 2 : u_.c.size();
  }
  const Value& operator[](std::size_t i) const { return u_.c[i]; }
  const Value& key(std::size_t i) const { return u_.c[2 * i]; }
  const Value& member(std::size_t i) const { return u_.c[2 * i + 1]; }
  void push(Value v) { children().push_back(std::move(v)); }
  void insert(Value key, Value value) {
    auto& c = children();
    c.push_back(std::move(key));
    c.push_back(std::move(value));
  }
  void insert(std::string key, Value value) { insert(Value::string(std::move(key)), std::move(value)); }
  // The value of the last member whose key is this text, or null.
  const Value* find(std::string_view key) const;

  // Source span: byte offsets of the first byte and one past the last byte
  // (JSON text, MessagePack bytes), or 0 where the source has no offsets.
  std::uint32_t begin() const { return head_.begin; }
  std::uint32_t end() const { return head_.end; }
  void set_span(std::size_t b, std::size_t e) {
    head_.begin = clamp(b);
    head_.end = clamp(e);
  }

  // The first Error node in document order below a truncated value (or the
  // value itself), else nullptr.
  const Value* first_error() const;

  // Structural equality of content (positions, markers and flags ignored,
  // except that numbers compare by kind and value).
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  explicit Value(Kind k) noexcept {
    head_.kind = k;
    u_.u = 0;
  }
  static Value with_text(Kind k, std::string s) {
    Value v(k);
    new (&v.u_.s) std::string(std::move(s));
    return v;
  }
  static std::uint32_t clamp(std::size_t x) {
    return x > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(x);
  }
  bool holds_text() const {
    switch (head_.kind) {
      case Kind::String:
      case Kind::Bytes:
      case Kind::Ext:
      case Kind::Error:
        return true;
      case Kind::Float:
        return (head_.flags & kNumberText) != 0;
      default:
        return false;
    }
  }
  bool holds_items() const { return head_.kind == Kind::Array || head_.kind == Kind::Object; }
  void destroy() noexcept {
    if (holds_text()) {
      u_.s.~basic_string();
    } else if (holds_items()) {
      if (!u_.c.empty()) drop_nested(u_.c, 0);
      u_.c.~vector();
    }
  }
  // Empties the containers among `items` (items itself stays as it is), so
  // that destroying items goes one level down, not one per level of the
  // tree: the first levels by recursion, those below on the heap.
  static void drop_nested(std::vector<Value>& items, unsigned depth) noexcept;
  static void drop_on_heap(std::vector<Value>& items) noexcept;
  bool holds_nested() const { return holds_items() && !u_.c.empty(); }
  template <class V>
  void construct_from(V&& o) {
    if (o.holds_text())
      new (&u_.s) std::string(std::forward<V>(o).u_.s);
    else if (o.holds_items())
      new (&u_.c) std::vector<Value>(std::forward<V>(o).u_.c);
    else
      u_.u = o.u_.u;
  }
  void become_text();
  void become_items();
  double digits_value() const;
  static const std::string& empty_text();
  static const std::vector<Value>& empty_items();

  struct Head {
    Kind kind = Kind::Null;
    std::uint8_t flags = 0;
    std::uint8_t marker = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  } head_;
  union U {
    U() noexcept {}
    ~U() {}
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
    std::string s;
    std::vector<Value> c;
  } u_;
};

// Sorts an object's members by the bytes of their keys, keeping only the last
// of members that share a key (the free JSON value form). Goes through
// nested arrays and objects too when deep is set.
void canonicalize_object(Value& v, bool deep);

}  // namespace dva::serial
