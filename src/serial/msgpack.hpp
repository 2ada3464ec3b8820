// MessagePack bytes to value tree and back.
//
// Reading takes one value from the first byte (bytes after it are not looked
// at). Every node keeps its marker byte, so that readers can keep the signed
// and unsigned integer forms apart, and its span: the offsets of its first
// byte and of the byte after its last, counted from the first byte given (an
// Error node starts where the value it cut short starts), so that a refusal
// can say where the value stands. Containers (arrays, maps, extensions) take one level of the
// nesting budget each: entering one with the budget at 1 is "depth limit
// exceeded". Truncated input is reported as
//   "IO error while reading marker: failed to fill whole buffer"  (marker due)
//   "IO error while reading data: failed to fill whole buffer"    (inside a length or number)
//   "IO error while reading data: unexpected end of file"          (str, bin or ext body)
// and the byte 0xc1 as "wrong msgpack marker Reserved". As with JSON, a fault
// leaves a truncated tree so that readers report faults in document order. A
// container's announced count is never trusted for memory.
//
// Writing uses the shortest forms: positive fixint, uint 8..64 for
// non-negative integers, negative fixint and int 8..64 for negative ones,
// float 64 always, fixstr/str 8..32, bin 8..32, fixarray/array 16/32,
// fixmap/map 16/32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "serial/encode.hpp"
#include "serial/error.hpp"
#include "serial/value.hpp"

namespace dva::serial {

inline constexpr std::size_t kMsgpackDepthBudget = 1024;

// The value (possibly truncated at an Error node) and the number of bytes it
// took.
struct MsgpackDocument {
  Value root;
  std::size_t consumed = 0;
};

MsgpackDocument parse_msgpack_document(std::string_view bytes, std::size_t depth_budget = kMsgpackDepthBudget);
// The value or the first fault.
Result<Value, Error> parse_msgpack(std::string_view bytes, std::size_t depth_budget = kMsgpackDepthBudget);

class MsgpackEncoder final : public Encoder {
 public:
  // records_as_arrays: records are written as arrays of their field values
  // (the compact cache form) instead of maps keyed by field name.
  explicit MsgpackEncoder(std::string& out, bool records_as_arrays = false)
      : out_(out), arrays_(records_as_arrays) {}
  void null() override;
  void boolean(bool b) override;
  void uinteger(std::uint64_t u) override;
  void integer(std::int64_t i) override;
  void f64(double f) override;
  void string(std::string_view s) override;
  void bytes(std::string_view b) override;
  void begin_array(std::size_t n) override;
  void end_array() override {}
  void begin_map(std::size_t n) override;
  void key(std::string_view k) override { string(k); }
  void end_map() override {}
  bool records_as_arrays() const override { return arrays_; }
  bool human_readable() const override { return false; }

 private:
  std::string& out_;
  bool arrays_;
};

// The tree written back: integers in the form they were read in (the
// marker decides, so a round trip of any encoder's output is byte for byte),
// or the shortest form for trees built otherwise.
std::string to_msgpack_bytes(const Value& v);

}  // namespace dva::serial
