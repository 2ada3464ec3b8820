// Reader errors and the one table of their texts. Every reader (JSON text,
// value trees, YAML, MessagePack) builds its messages here, so that one value
// is described the same way wherever it is refused:
//
//   invalid type: integer `5`, expected a string
//   invalid value: integer `-1`, expected u64
//   invalid length 2, expected struct RawIdentifier with 3 elements
//   unknown field `x`, expected `a` or `b`
//   unknown variant `x`, expected one of `a`, `b`, `c`
//   missing field `name`            duplicate field `name`
//   wanted exactly 1 element, found 0 elements
//
// The found part names the value: "boolean `true`", "integer `5`" (one
// beyond 64 bits as its digits, cut short when long),
// "floating point `1.5`", "string \"x\"", "byte array", "unit value" (or
// "null" where a reader's owner asks for it), "sequence", "map", "unit variant",
// "MessagePack timestamp" (type -1), "MessagePack extension of type 1".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace dva::serial {

class Value;

struct Error {
  std::string message;
  // Whether the message already says where in the text it arose (JSON text
  // only). A message without one, coming out of a record or a sequence read
  // from JSON text, gets the place where that container stopped reading.
  bool positioned = false;
  // Where in the value read it arose, outermost first: "[2].lp_amount" for
  // the field `lp_amount` of a sequence's third element ("" where no record
  // field or sequence element was on the way). Not part of the message.
  std::string path = {};
  // The offset, in the bytes read, of the first byte of the value it arose
  // at, for readers whose messages do not say where (MessagePack); the
  // owner of the bytes words it, as only it knows what they are. Not part of
  // the message.
  std::optional<std::size_t> byte = {};

  const std::string& text() const { return message; }
  friend bool operator==(const Error& a, const Error& b) { return a.message == b.message; }
};

using Status = Result<void, Error>;

inline Err<Error> fail(std::string message) { return Err<Error>{Error{std::move(message), false, {}}}; }
inline Err<Error> fail_positioned(std::string message) { return Err<Error>{Error{std::move(message), true, {}}}; }

// The error as met inside the record field `name`, or inside element `index`
// of a sequence: the step goes in front of its path.
Error within_field(Error e, std::string_view name);
Error within_element(Error e, std::size_t index);
// The error as met under the map key `key`: ".WETH" for a key of letters,
// digits and "_", else the key quoted in brackets ("[\"WETH/USDC\"]").
Error within_key(Error e, std::string_view key);

// The place an error's path names, as a message gives it after its text:
// " (in agents[0].wallet.WETH)", or on a line of its own after a message
// that ends with a line break; nothing for an error met at the root.
std::string place_text(const Error& e);

// How a null is named in the found part of messages.
enum class NullText : std::uint8_t { UnitValue, Null };

// Found parts.
std::string found(const Value& v, NullText null_text = NullText::UnitValue);
std::string found_unsigned(std::uint64_t u);  // integer `u`
std::string found_signed(std::int64_t i);     // integer `i`
std::string found_float(double f);            // floating point `f`
std::string found_string(std::string_view s); // string "s" (escaped; a long one cut short)
inline constexpr std::string_view kFoundUnitVariant = "unit variant";
inline constexpr std::string_view kFoundByteArray = "byte array";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

// Text as a quoted, escaped literal ("a\"b"): the debug form of a text.
// Backslash, double quote, tab, carriage return, line feed and NUL escaped;
// other control and format characters as \u{hex}; a byte that is not UTF-8
// as \xhh; printable characters (non-ASCII included) as they are.
std::string quoted(std::string_view s);
void append_quoted(std::string& out, std::string_view s);

// Expectation texts.
namespace expect {
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kFieldIdentifier = "field identifier";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
inline constexpr std::string_view kAnyJson = "any valid JSON value";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";
inline constexpr std::string_view kNewtypeVariant = "newtype variant";
inline constexpr std::string_view kTupleVariant = "tuple variant";
inline constexpr std::string_view kStructVariant = "struct variant";
inline constexpr std::string_view kFewerInArray = "fewer elements in array";
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU16 = "u16";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kI8 = "i8";
inline constexpr std::string_view kI16 = "i16";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF64 = "f64";

std::string struct_(std::string_view name);                          // struct X
std::string struct_with(std::string_view name, std::size_t fields);  // struct X with 3 elements
std::string tuple_struct(std::string_view name);                     // tuple struct X
std::string tuple_struct_with(std::string_view name, std::size_t n); // tuple struct X with 1 element
std::string tuple_of(std::size_t n);                                 // a tuple of size 2
std::string tuple_variant(std::string_view e, std::string_view v);   // tuple variant E::V
std::string tuple_variant_with(std::string_view e, std::string_view v, std::size_t n);
std::string struct_variant(std::string_view e, std::string_view v);  // struct variant E::V
std::string struct_variant_with(std::string_view e, std::string_view v, std::size_t n);
std::string internally_tagged(std::string_view name);  // internally tagged enum X
std::string adjacently_tagged(std::string_view name);  // adjacently tagged enum X
std::string elements_in_sequence(std::size_t n);       // 3 elements in sequence
}  // namespace expect

// Message frames (without position).
std::string msg_invalid_type(std::string_view found, std::string_view expected);
std::string msg_invalid_value(std::string_view found, std::string_view expected);
std::string msg_invalid_length(std::size_t n, std::string_view expected);
std::string msg_missing_field(std::string_view name);
std::string msg_duplicate_field(std::string_view name);
// "unknown field `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`" /
// "there are no fields". The name read, of any length, is cut short when
// long.
std::string msg_unknown_field(std::string_view name, const std::vector<std::string_view>& expected);
// "unknown field `x`" alone, where the keys known are not listed.
std::string msg_unknown_field(std::string_view name);
std::string msg_unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);
// A TOML table standing for an externally tagged enumeration holds `keys`
// keys instead of one: "wanted exactly 1 element, found 0 elements" /
// "wanted exactly 1 element, more than 1 element".
std::string msg_wanted_one_element(std::size_t keys);
// data did not match any variant of untagged enum X (the reader adds the
// closest variant's failure after it, record.hpp)
std::string msg_untagged(std::string_view enum_name);
std::string msg_flattened(std::string_view enum_name);  // no variant of enum X found in flattened data

}  // namespace dva::serial
