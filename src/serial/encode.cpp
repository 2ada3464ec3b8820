/*
 * Walks a value tree and replays it as calls on an encoder, which writes JSON text or builds a new
 * tree. Containers are announced with their size, filled, then ended, and in a map each key call
 * must be followed by its value. The JSON writer keeps one count per open container to place
 * commas and indentation; the tree writer keeps a stack of unfinished containers and hands each to
 * its parent on closing.
 */
#include "serial/encode.hpp"

#include <charconv>

#include "base/float_text.hpp"

namespace dva::serial {

void encode_value(Encoder& e, const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Error: e.null(); break;
    case Kind::Bool: e.boolean(v.as_bool()); break;
    case Kind::UInt: e.uinteger(v.as_uint()); break;
    case Kind::Int: e.integer(v.as_int()); break;
    case Kind::Float:
      // Kept digits go to the encoder along with the double, which may be less exact.
      if (v.flags() & Value::kNumberText)
        e.number_text(v.text(), v.as_float());
      else
        e.f64(v.as_float());
      break;
    case Kind::String: e.string(v.text()); break;
    case Kind::Bytes:
    case Kind::Ext: e.bytes(v.text()); break;
    case Kind::Array:
      e.begin_array(v.size());
      for (const auto& x : v.children()) encode_value(e, x);
      e.end_array();
      break;
    case Kind::Object: {
      std::size_t n = v.size();
      e.begin_map(n);
      for (std::size_t i = 0; i < n; ++i) {
        const Value& k = v.key(i);
        if (k.kind() == Kind::String) {
          e.key(k.text());
        } else {
          e.key(json_key_text(k));
        }
        encode_value(e, v.member(i));
      }
      e.end_map();
      break;
    }
  }
}

// For {"a":1,"b":2} the key a raises the count from 0 to 1 without a comma, its value returns
// early through after_key_, and the key b finds 1 and writes the comma.
void JsonEncoder::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++) out_.push_back(',');
  if (pretty_) {
    out_.push_back('\n');
    out_.append(counts_.size() * 2, ' ');
  }
}

void JsonEncoder::open(char c) {
  before_value();
  out_.push_back(c);
  counts_.push_back(0);
  if (counts_.size() > max_depth_) max_depth_ = counts_.size();
}

void JsonEncoder::close(char c) {
  // Read before the pop: an empty container closes on the same line as [] or {}, and the shorter
  // stack then gives the parent's indentation.
  bool any = counts_.back() != 0;
  counts_.pop_back();
  if (pretty_ && any) {
    out_.push_back('\n');
    out_.append(counts_.size() * 2, ' ');
  }
  out_.push_back(c);
}

void JsonEncoder::null() {
  before_value();
  out_.append("null");
}
void JsonEncoder::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}
void JsonEncoder::uinteger(std::uint64_t u) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}
void JsonEncoder::integer(std::int64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}
void JsonEncoder::f64(double f) {
  before_value();
  if (!append_float_json(out_, f)) out_.append("null");
}
void JsonEncoder::number_text(std::string_view digits, double) {
  before_value();
  out_.append(digits);
}
void JsonEncoder::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}
// JSON has no binary form, so the bytes 01 ff become [1,255].
void JsonEncoder::bytes(std::string_view b) {
  begin_array(b.size());
  for (unsigned char c : b) uinteger(c);
  end_array();
}
void JsonEncoder::begin_array(std::size_t) { open('['); }
void JsonEncoder::end_array() { close(']'); }
void JsonEncoder::begin_map(std::size_t) { open('{'); }
void JsonEncoder::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}
void JsonEncoder::end_map() { close('}'); }

void TreeEncoder::put(Value v) {
  if (stack_.empty())
    root_ = std::move(v);
  else
    stack_.back().push(std::move(v));
}
void TreeEncoder::begin_array(std::size_t n) {
  stack_.push_back(Value::array());
  stack_.back().children().reserve(n);
}
void TreeEncoder::begin_map(std::size_t n) {
  stack_.push_back(Value::object());
  stack_.back().children().reserve(2 * n);
}
void TreeEncoder::close() {
  Value v = std::move(stack_.back());
  // Popping first makes put() add the finished container to the one around it, or set the root
  // when none is left.
  stack_.pop_back();
  put(std::move(v));
}

}  // namespace dva::serial
