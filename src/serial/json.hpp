// JSON text to value tree and back.
//
// The reader accepts one value surrounded by blanks (space, tab, line feed,
// carriage return), nests arrays and objects at most 127 deep (opening the
// 128th level is "recursion limit exceeded"), and reports syntax errors as
//   "<reason> at line <l> column <c>"
// where the column counts bytes since the last line feed. Integers that fit
// are UInt (non-negative) or Int (negative); other numbers are floats, an
// integer literal beyond 64 bits keeping its digits for writing back; "-0" is
// the float -0.0. Numbers are converted with correct rounding. The reader
// (the tree's, the cursor's and the excerpt's) keeps the containers it has
// open on the heap, so that it takes the same machine stack at any depth.
//
// The writer has two layouts: compact (no blanks at all) and pretty (two
// spaces per level, one member or element per line, ": " after keys, "[]"
// and "{}" when empty, no final line feed). Floats are written by
// append_float_json; NaN and the infinities as null. A key that is not a
// text (MessagePack, YAML) is written as a string holding json_key_text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// One JSON text read a step at a time, with the tree reader's rules, limits
// and texts: a document fails at the same byte with the same message as
// parse_json gives (trailing characters once finish() is asked). After the
// first fault every step fails and failure() holds the message.
//
//   JsonCursor c(text);
//   if (c.peek() == JsonCursor::Token::Object && c.enter()) {
//     std::string key;
//     while (c.next_member(key)) c.skip();   // or read the member's value
//   }
//   if (!c.finish()) report(c.failure());
class JsonCursor {
 public:
  // What the next value starts as (the bytes after it are read only when it
  // is); Fault: no value can start here.
  enum class Token : std::uint8_t { Null, Bool, Number, String, Array, Object, Fault };
  // A place to come back to: the byte offset and the open containers.
  struct Mark {
    std::size_t offset = 0;
    int depth = 0;
    std::size_t open = 0;
  };

  explicit JsonCursor(std::string_view text);
  ~JsonCursor();
  JsonCursor(JsonCursor&&) noexcept;
  JsonCursor& operator=(JsonCursor&&) noexcept;

  Token peek();
  // The next value whole, as the tree reader builds it.
  bool value(Value& out);
  // The next value, checked and dropped without building it.
  bool skip();
  // Into the array or object that starts next.
  bool enter();
  // Inside an array: true when an element follows (the cursor stands at
  // it), false once the array has closed.
  bool next_element();
  // Inside an object: true when a member follows (its key read, the cursor
  // at its value), false once the object has closed.
  bool next_member(std::string& key);
  // The elements of the array that starts next, counted without moving (as
  // far as they are well-formed).
  std::size_t count_elements();
  // Only blanks follow the value read.
  bool finish();

  bool failed() const;
  const std::string& failure() const;
  std::string_view text() const;
  Mark mark() const;
  // Back (or on) to a mark taken on this text; a fault met since is forgotten.
  void rewind(const Mark& m);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class Layout : unsigned char { Compact, Pretty };

// The canonical form of a well-formed JSON text (object members in the
// byte order of their names, the last of a repeated name kept, all the way
// down: canonicalize_object) as write_json writes it, taken straight from
// the text without building its tree: the first `keep` bytes of that text
// (all of it when shorter) and its whole length, in one pass over the text
// whatever its nesting. Memory: the names of the objects open at one time,
// with the written length of each one's value, and the first bytes of the
// values of the first few names.
struct JsonExcerpt {
  std::string head;
  std::size_t size = 0;
};
JsonExcerpt canonical_json_excerpt(std::string_view text, Layout layout, std::size_t keep);

void write_json(std::string& out, const Value& v, Layout layout = Layout::Compact);
// The text a map key stands for when written as a JSON key: a text as it is,
// anything else as its compact JSON form, in which keys that are not texts
// appear unquoted in this same form (so its size never compounds with the
// nesting of keys inside keys).
std::string json_key_text(const Value& key);
std::string to_json(const Value& v, Layout layout = Layout::Compact);
// A value's compact JSON text as a message quotes it: each text, key and
// number of many digits cut short (base/cut_short), and, when the text
// still runs past kShownJsonLimit bytes (a value of many members), its ends
// alone. A value written from outside is shown bounded whatever its size.
inline constexpr std::size_t kShownJsonLimit = 1000;
std::string shown_json(const Value& v);
// A JSON string literal: '"' and '\' escaped, \b \f \n \r \t, other control
// characters as \u00xx, everything else unchanged.
void append_json_string(std::string& out, std::string_view s);

}  // namespace dva::serial
