#include "serial/error.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/cut_short.hpp"
#include "base/float_text.hpp"
#include "serial/utf8.hpp"
#include "serial/value.hpp"

namespace dva::serial {

// The one quoting of texts, which the cutter of messages shares (base/cut_short).
void append_quoted(std::string& out, std::string_view text) { append_quoted_text(out, text); }

std::string quoted(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

std::string found_unsigned(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
std::string found_signed(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }
std::string found_float(double f) {
  std::string s = "floating point `";
  append_float_message(s, f);
  s.push_back('`');
  return s;
}
// A string read from outside can be of any length: the message shows a long
// one cut short, so that it stays bounded.
std::string found_string(std::string_view s) { return "string " + cut_short_quoted(s); }

namespace {

// A MessagePack extension named by its type: -1 is the format's own
// timestamp, which a reader of times may well meet where it reads text.
std::string found_extension(const Value& v) {
  const std::string& body = v.text();
  const int type = body.empty() ? 0 : static_cast<int>(static_cast<signed char>(body[0]));
  if (type == -1) return "MessagePack timestamp";
  return "MessagePack extension of type " + std::to_string(type);
}

}  // namespace

std::string found(const Value& v, NullText null_text) {
  switch (v.kind()) {
    case Kind::Null: return null_text == NullText::Null ? "null" : "unit value";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return found_unsigned(v.as_uint());
    case Kind::Int: return found_signed(v.as_int());
    case Kind::Float:
      // An integer too wide for 64 bits is named as the integer written, not
      // as the float it would round to.
      if (v.flags() & Value::kNumberText) return "integer `" + cut_short(v.text()) + "`";
      return found_float(v.as_float());
    case Kind::String: return found_string(v.text());
    case Kind::Bytes: return std::string(kFoundByteArray);
    case Kind::Array: return std::string(kFoundSequence);
    case Kind::Object: return std::string(kFoundMap);
    case Kind::Ext: return found_extension(v);
    case Kind::Error: return v.text();
  }
  return {};
}

namespace expect {
namespace {
std::string with(std::string head, std::size_t n) {
  head += " with ";
  head += std::to_string(n);
  head += n == 1 ? " element" : " elements";
  return head;
}
}  // namespace
std::string struct_(std::string_view name) { return "struct " + std::string(name); }
std::string struct_with(std::string_view name, std::size_t n) { return with(struct_(name), n); }
std::string tuple_struct(std::string_view name) { return "tuple struct " + std::string(name); }
std::string tuple_struct_with(std::string_view name, std::size_t n) { return with(tuple_struct(name), n); }
std::string tuple_of(std::size_t n) { return "a tuple of size " + std::to_string(n); }
std::string tuple_variant(std::string_view e, std::string_view v) {
  return "tuple variant " + std::string(e) + "::" + std::string(v);
}
std::string tuple_variant_with(std::string_view e, std::string_view v, std::size_t n) {
  return with(tuple_variant(e, v), n);
}
std::string struct_variant(std::string_view e, std::string_view v) {
  return "struct variant " + std::string(e) + "::" + std::string(v);
}
std::string struct_variant_with(std::string_view e, std::string_view v, std::size_t n) {
  return with(struct_variant(e, v), n);
}
std::string internally_tagged(std::string_view name) { return "internally tagged enum " + std::string(name); }
std::string adjacently_tagged(std::string_view name) { return "adjacently tagged enum " + std::string(name); }
std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}
}  // namespace expect

std::string msg_invalid_type(std::string_view f, std::string_view e) {
  std::string s = "invalid type: ";
  s += f;
  s += ", expected ";
  s += e;
  return s;
}
std::string msg_invalid_value(std::string_view f, std::string_view e) {
  std::string s = "invalid value: ";
  s += f;
  s += ", expected ";
  s += e;
  return s;
}
std::string msg_invalid_length(std::size_t n, std::string_view e) {
  std::string s = "invalid length ";
  s += std::to_string(n);
  s += ", expected ";
  s += e;
  return s;
}
std::string msg_missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string msg_duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

namespace {
void one_of(std::string& s, const std::vector<std::string_view>& names) {
  if (names.size() == 1) {
    s += "`";
    s += names[0];
    s += "`";
  } else if (names.size() == 2) {
    s += "`";
    s += names[0];
    s += "` or `";
    s += names[1];
    s += "`";
  } else {
    s += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) s += ", ";
      s += "`";
      s += names[i];
      s += "`";
    }
  }
}
}  // namespace

// A name that came as bytes (a MessagePack bin, or a str that is not UTF-8)
// is shown with its invalid sequences replaced; a name read from outside can
// be of any length, and is cut short when long.
static std::string shown_name(std::string_view name) {
  return cut_short(utf8_valid(name) ? std::string(name) : utf8_lossy(name));
}

std::string msg_unknown_field(std::string_view name) { return "unknown field `" + shown_name(name) + "`"; }

std::string msg_unknown_field(std::string_view name, const std::vector<std::string_view>& expected) {
  std::string s = msg_unknown_field(name) + ", ";
  if (expected.empty()) {
    s += "there are no fields";
  } else {
    s += "expected ";
    one_of(s, expected);
  }
  return s;
}

std::string msg_unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
  std::string s = "unknown variant `" + shown_name(name) + "`, ";
  if (expected.empty()) {
    s += "there are no variants";
  } else {
    s += "expected ";
    one_of(s, expected);
  }
  return s;
}

std::string msg_wanted_one_element(std::size_t keys) {
  return keys == 0 ? "wanted exactly 1 element, found 0 elements" : "wanted exactly 1 element, more than 1 element";
}

std::string msg_untagged(std::string_view n) {
  return "data did not match any variant of untagged enum " + std::string(n);
}
std::string msg_flattened(std::string_view n) {
  return "no variant of enum " + std::string(n) + " found in flattened data";
}

namespace {

Error with_step(Error e, std::string step) {
  if (!e.path.empty() && e.path.front() != '[') step += '.';
  e.path = std::move(step) + e.path;
  return e;
}

}  // namespace

Error within_field(Error e, std::string_view name) { return with_step(std::move(e), std::string(name)); }

Error within_key(Error e, std::string_view key) {
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (plain) return with_step(std::move(e), cut_short(key));
  std::string step = "[";
  step += cut_short_quoted(key);
  step += ']';
  // A bracketed step joins the one before it without a dot.
  e = with_step(std::move(e), std::move(step));
  return e;
}

std::string place_text(const Error& e) {
  if (e.path.empty()) return {};
  // Each key on the way is cut short already: the whole path is cut only
  // when it runs past a few hundred characters (a value nested very deep).
  constexpr std::size_t kWholePathLimit = 400;
  const std::string path = e.path.size() <= kWholePathLimit ? e.path : cut_short(e.path);
  return (e.message.ends_with('\n') ? "(in " : " (in ") + path + ")";
}

Error within_element(Error e, std::size_t index) {
  std::string step = "[";
  step += std::to_string(index);
  step += ']';
  return with_step(std::move(e), std::move(step));
}

}  // namespace dva::serial
