// Decoder: a cursor on a value tree, with the reading rules of the source the
// tree came from. Codecs (codec.hpp) and record descriptions (record.hpp) read
// through it and never look at the source format themselves.
//
// Sources differ only where their readers differ:
//   JsonText  - errors end with " at line L column C" (see position rules
//               below); a record array with extra elements is
//               "trailing characters".
//   Tree      - a parsed JSON value read again (no positions); extra elements:
//               "invalid length N, expected fewer elements in array".
//   Buffered  - a value held back for a tagged, untagged or flattened choice
//               (no positions); extra elements: "invalid length N, expected K
//               elements in sequence".
//   Yaml      - plain scalars resolved on demand (YAML 1.2 core schema), an
//               empty plain scalar reads as an empty list or map; records only
//               from mappings; no positions.
//   MsgPack   - integers keep their signed or unsigned form, map keys may be
//               field numbers, a bin can stand for a sequence of bytes, a
//               number or a boolean asked of a str/bin/array/map/extension is
//               refused in words ("text of 7 bytes where an integer is
//               read"), extra record elements are "array had incorrect
//               length, expected N"; no positions.
//   Toml      - a TOML document's tree: each value's begin() holds its line
//               and end() its column (1-based), and errors end with
//               " at line L column C"; an externally tagged enumeration is a
//               table of exactly one key ("wanted exactly 1 element, ...").
//
// JsonText positions: an invalid-type error on an array or object points
// before it, every other error on a value points just after it; errors about a
// member key point after the key; a missing field points after the closing
// brace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "serial/error.hpp"
#include "serial/value.hpp"

namespace dva::serial {

enum class Source : std::uint8_t { JsonText, Tree, Buffered, Yaml, MsgPack, Toml };

struct ReadContext {
  Source source = Source::Tree;
  std::string_view text;                    // the JSON text, for positions
  NullText null_text = NullText::UnitValue; // how null is named in messages
  // The tree is the reader's own and is read once: texts and whole values
  // may be moved out of it instead of copied. A choice tried on several
  // variants reads its value without it, as each variant reads it again.
  bool consumable = false;
  // A variant tried only to learn whether it reads, its object thrown away
  // after: free-form values are checked as reading them would, not built.
  bool trial = false;
};

class Decoder {
 public:
  Decoder(const Value& v, const ReadContext& ctx) : v_(&v), ctx_(&ctx) {}

  const Value& value() const { return *v_; }
  const ReadContext& context() const { return *ctx_; }
  Source source() const { return ctx_->source; }
  Decoder at(const Value& child) const { return Decoder(child, *ctx_); }

  // --- errors -------------------------------------------------------------
  // A message positioned after this value (JsonText) or as it is.
  Error custom(std::string message) const;
  Error invalid_type(std::string_view expected) const;
  Error invalid_type(std::string_view found, std::string_view expected) const;
  Error invalid_value(std::string_view expected) const;
  Error invalid_value(std::string_view found, std::string_view expected) const;
  Error invalid_length(std::size_t n, std::string_view expected) const;
  // A MessagePack str whose body is not UTF-8: "string found to be invalid
  // utf8: <where the sequence fails>".
  Error invalid_utf8() const;
  // The found part for this value (YAML plain scalars resolved).
  std::string found() const;
  // The syntax error at or below this value, if the document was cut short
  // there. Every read checks it first.
  Status pending() const;

  // --- scalars --------------------------------------------------------------
  // Null, or a YAML null scalar ("~", "null", "Null", "NULL", empty, !!null).
  bool is_null() const;
  Status read_unit() const;  // a null, else invalid type "unit"
  Status read_bool(bool& out) const;
  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type) const;
  Status read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view type) const;
  Status read_f64(double& out) const;
  // Text: a string (or a MessagePack bin holding UTF-8; any YAML scalar).
  Status read_string(std::string& out, std::string_view expected = expect::kString) const;
  // The text in place (valid while the tree lives).
  Status read_str(std::string_view& out, std::string_view expected = expect::kString) const;
  // Moves the text out of a consumable tree (else copies). Call only where
  // nothing is read from this value afterwards.
  Status take_string(std::string& out, std::string_view expected = expect::kString) const;

  // For MessagePack: the name of the marker of this value ("FixStr(3)").
  std::string marker_name() const;
  // A YAML plain scalar resolved to its core-schema value (null, bool, int,
  // float or string); any other value is returned as it is.
  Value resolved() const;
  // The value, or for a YAML plain scalar its resolved() value, kept in
  // `storage` (so a value that needs no resolving is not copied).
  const Value& plain_resolved(Value& storage) const;

 private:
  // An integer in [min, max] (min <= 0 <= max), its bits in raw: the one
  // routine behind read_unsigned and read_signed.
  Status read_integer(std::int64_t min, std::uint64_t max, std::string_view type, std::uint64_t& raw) const;
  Error positioned(std::string message, bool before) const;
  // The error as met at this value: in MessagePack, with the value's offset
  // (errors of JSON text say their place in their message).
  Error here(Error e) const;
  // A MessagePack value of a kind the reader does not take, said in words:
  // "text of 7 bytes where an integer is read" (`expected` "an integer").
  Error wrong_marker(std::string_view expected) const;
  // The value a number is read from: this one, or the YAML plain scalar it
  // holds resolved into spare.
  const Value& number_source(Value& spare) const;

  const Value* v_;
  const ReadContext* ctx_;
};

// The fault an Error node of a parsed tree stands for (its text says where,
// or its offset does).
inline Err<Error> fault(const Value& error_node) {
  Err<Error> e = fail_positioned(error_node.text());
  if (error_node.end() != 0) e.error.byte = error_node.begin();
  return e;
}

// An error of a document read from `root` that is the syntax fault its tree
// stops at, given the place of that fault (the member or element being
// written when the text went wrong); any other error as it is.
Error with_fault_place(const Value& root, Error e);

// An error of a JSON text read from `root` that says no line and column
// (one met in a value read again from the tree, as a choice reads it) given
// those of the value its path leads to: before a container refused for its
// kind, after any other value. An error whose path leads nowhere in the tree
// is left as it is.
Error with_json_position(const Value& root, std::string_view text, Error e);

// An error of MessagePack bytes read from `root` that has no offset given
// that of the value its path leads to; one whose path leads nowhere in the
// tree is left as it is.
Error with_msgpack_offset(const Value& root, Error e);

// In MessagePack bytes, gives an error without an offset that of `child`.
// In JSON text, gives an error without a place the place where the container
// holding `child` stops reading after it: past the blanks that follow the
// child, and past the container's closing character if that comes next.
Error place_after(const Decoder& container, const Value& child, char close, Error e);

// Reads a MessagePack marker byte's name as the codec's messages give it.
std::string msgpack_marker_name(std::uint8_t marker);

// YAML core-schema resolution of a plain scalar's text.
Value resolve_yaml_plain(std::string_view text);

}  // namespace dva::serial
