// JSON text to value tree and back.
//
// The reader accepts one value surrounded by blanks (space, tab, line feed,
// carriage return), nests arrays and objects at most 127 deep (opening the
// 128th level is "recursion limit exceeded"), and reports syntax errors as
//   "<reason> at line <l> column <c>"
// where the column counts bytes since the last line feed. Integers that fit
// are UInt (non-negative) or Int (negative); other numbers are floats, an
// integer literal beyond 64 bits keeping its digits for writing back; "-0" is
// the float -0.0. Numbers are converted with correct rounding.
//
// The writer has two layouts: compact (no blanks at all) and pretty (two
// spaces per level, one member or element per line, ": " after keys, "[]"
// and "{}" when empty, no final line feed). Floats are written by
// append_float_json; NaN and the infinities as null. A key that is not a
// text (MessagePack, YAML) is written as a string holding json_key_text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "serial/error.hpp"
#include "serial/value.hpp"

namespace dva::serial {

inline constexpr int kJsonDepthLimit = 128;

struct JsonDocument {
  // Everything read; on a syntax error the tree is truncated at an Error node.
  Value root;
  // Set when the value was complete but something other than blanks follows
  // it ("trailing characters at line 1 column 6"). Record readers report it
  // only once the value itself has been read without error.
  std::string trailing_error;
};

JsonDocument parse_json_document(std::string_view text);

// The value, or the first syntax error (trailing characters included).
Result<Value, Error> parse_json(std::string_view text);

// " at line L column C" for the byte offset `index` of `text` (the position
// after index bytes have been read).
std::string json_position(std::string_view text, std::size_t index);

enum class Layout : unsigned char { Compact, Pretty };

void write_json(std::string& out, const Value& v, Layout layout = Layout::Compact);
// The text a map key stands for when written as a JSON key: a text as it is,
// anything else as its compact JSON form, in which keys that are not texts
// appear unquoted in this same form (so its size never compounds with the
// nesting of keys inside keys).
std::string json_key_text(const Value& key);
std::string to_json(const Value& v, Layout layout = Layout::Compact);
// A JSON string literal: '"' and '\' escaped, \b \f \n \r \t, other control
// characters as \u00xx, everything else unchanged.
void append_json_string(std::string& out, std::string_view s);

}  // namespace dva::serial
