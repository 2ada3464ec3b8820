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
#pragma once

#include <cstdint>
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
  static constexpr std::uint8_t kNumberText = 4;  // Float kept with its source digits (integer beyond 64 bits)
  static constexpr std::uint8_t kBadUtf8 = 8;     // MessagePack str whose body is not UTF-8
  static constexpr std::uint8_t kNullTag = 16;    // YAML scalar tagged as null

  Value() = default;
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
  static Value string(std::string s) {
    Value v(Kind::String);
    v.s_ = std::move(s);
    return v;
  }
  static Value bytes(std::string b) {
    Value v(Kind::Bytes);
    v.s_ = std::move(b);
    return v;
  }
  // A MessagePack extension: the type byte, then the data.
  static Value ext(std::string type_and_data) {
    Value v(Kind::Ext);
    v.s_ = std::move(type_and_data);
    return v;
  }
  static Value array(std::vector<Value> items = {}) {
    Value v(Kind::Array);
    v.c_ = std::move(items);
    return v;
  }
  static Value object() { return Value(Kind::Object); }
  static Value error(std::string message) {
    Value v(Kind::Error);
    v.s_ = std::move(message);
    return v;
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_error() const { return kind_ == Kind::Error; }
  bool truncated() const { return (flags_ & kTruncated) != 0; }
  std::uint8_t flags() const { return flags_; }
  void set_flags(std::uint8_t f) { flags_ = f; }
  void add_flags(std::uint8_t f) { flags_ |= f; }
  // The MessagePack marker byte the value was read from (0 for other sources;
  // 0 is also positive fixint 0, which is never named in messages).
  std::uint8_t marker() const { return marker_; }
  void set_marker(std::uint8_t m) { marker_ = m; }

  bool as_bool() const { return u_.b; }
  std::uint64_t as_uint() const { return u_.u; }
  std::int64_t as_int() const { return u_.i; }
  double as_float() const { return u_.f; }
  // String, Bytes, Ext body, Error message, number text of kNumberText floats.
  const std::string& text() const { return s_; }
  std::string& text() { return s_; }

  // Arrays: the items. Objects: keys and values alternate (key 0, value 0,
  // key 1, ...); a truncated object may end in a lone Error key.
  const std::vector<Value>& children() const { return c_; }
  std::vector<Value>& children() { return c_; }
  std::size_t size() const { return kind_ == Kind::Object ? c_.size() / 2 : c_.size(); }
  const Value& operator[](std::size_t i) const { return c_[i]; }
  const Value& key(std::size_t i) const { return c_[2 * i]; }
  const Value& member(std::size_t i) const { return c_[2 * i + 1]; }
  void push(Value v) { c_.push_back(std::move(v)); }
  void insert(Value key, Value value) {
    c_.push_back(std::move(key));
    c_.push_back(std::move(value));
  }
  void insert(std::string key, Value value) { insert(Value::string(std::move(key)), std::move(value)); }
  // The value of the last member whose key is this text, or null.
  const Value* find(std::string_view key) const;

  // Source span: byte offsets of the first byte and one past the last byte
  // (JSON text), or 0 where the source has no offsets.
  std::uint32_t begin() const { return begin_; }
  std::uint32_t end() const { return end_; }
  void set_span(std::size_t b, std::size_t e) {
    begin_ = clamp(b);
    end_ = clamp(e);
  }

  // The first Error node in document order below a truncated value (or the
  // value itself), else nullptr.
  const Value* first_error() const;

  // Structural equality of content (positions, markers and flags ignored,
  // except that numbers compare by kind and value).
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  explicit Value(Kind k) : kind_(k) {}
  static std::uint32_t clamp(std::size_t x) {
    return x > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(x);
  }

  Kind kind_ = Kind::Null;
  std::uint8_t flags_ = 0;
  std::uint8_t marker_ = 0;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
  } u_{};
  std::string s_;
  std::vector<Value> c_;
};

// Sorts an object's members by the bytes of their keys, keeping only the last
// of members that share a key (the free JSON value form). Recurses into
// nested arrays and objects when deep is set.
void canonicalize_object(Value& v, bool deep);

}  // namespace dva::serial
