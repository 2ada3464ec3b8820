// Encoder: where codecs write. One interface, three formats: JSON text
// (compact or pretty), MessagePack bytes (msgpack.hpp) and a value tree.
//
// Containers announce their length up front (MessagePack headers need it);
// a map's entries are written as key() followed by one value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serial/json.hpp"
#include "serial/value.hpp"

namespace dva::serial {

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void uinteger(std::uint64_t u) = 0;
  virtual void integer(std::int64_t i) = 0;  // shortest form: non-negative as unsigned
  virtual void f64(double f) = 0;            // JSON: NaN and infinities as null
  // A number kept as the digits it was read with (an integer literal beyond
  // 64 bits): text formats write the digits, others the float.
  virtual void number_text(std::string_view digits, double f) {
    (void)digits;
    f64(f);
  }
  virtual void string(std::string_view s) = 0;
  virtual void bytes(std::string_view b) = 0;
  virtual void begin_array(std::size_t n) = 0;
  virtual void end_array() = 0;
  virtual void begin_map(std::size_t n) = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_map() = 0;
  // Whether records are written as arrays of their field values (the
  // MessagePack cache form) instead of maps keyed by field name.
  virtual bool records_as_arrays() const { return false; }
  // Text formats write addresses and wide integers as text; compact binary
  // formats as bytes.
  virtual bool human_readable() const { return true; }
};

// Writes any value tree through an encoder.
void encode_value(Encoder& e, const Value& v);

class JsonEncoder final : public Encoder {
 public:
  explicit JsonEncoder(std::string& out, Layout layout = Layout::Compact) : out_(out), pretty_(layout == Layout::Pretty) {}
  void null() override;
  void boolean(bool b) override;
  void uinteger(std::uint64_t u) override;
  void integer(std::int64_t i) override;
  void f64(double f) override;
  void number_text(std::string_view digits, double f) override;
  void string(std::string_view s) override;
  void bytes(std::string_view b) override;
  void begin_array(std::size_t n) override;
  void end_array() override;
  void begin_map(std::size_t n) override;
  void key(std::string_view k) override;
  void end_map() override;

  // The deepest nesting of arrays and objects written so far; the JSON reader
  // refuses documents at kJsonDepthLimit levels or more.
  std::size_t max_depth() const noexcept { return max_depth_; }

 private:
  void before_value();
  void open(char c);
  void close(char c);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<std::uint32_t> counts_;  // items written in each open container
  std::size_t max_depth_ = 0;
};

class TreeEncoder final : public Encoder {
 public:
  void null() override { put(Value::null()); }
  void boolean(bool b) override { put(Value::boolean(b)); }
  void uinteger(std::uint64_t u) override { put(Value::uinteger(u)); }
  void integer(std::int64_t i) override { put(Value::json_integer(i)); }
  void f64(double f) override { put(Value::floating(f)); }
  void number_text(std::string_view digits, double) override { put(Value::number_text(std::string(digits))); }
  void string(std::string_view s) override { put(Value::string(std::string(s))); }
  void bytes(std::string_view b) override { put(Value::bytes(std::string(b))); }
  void begin_array(std::size_t n) override;
  void end_array() override { close(); }
  void begin_map(std::size_t n) override;
  void key(std::string_view k) override { stack_.back().push(Value::string(std::string(k))); }
  void end_map() override { close(); }

  Value take() { return std::move(root_); }

 private:
  void put(Value v);
  void close();
  std::vector<Value> stack_;
  Value root_;
};

}  // namespace dva::serial
