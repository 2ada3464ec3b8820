#include "serial/error.hpp"

#include <charconv>

#include "base/float_text.hpp"
#include "serial/utf8.hpp"
#include "serial/value.hpp"

namespace dva::serial {

void append_quoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // C1 control characters (U+0080 to U+009F) are escaped like the others.
    if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80) {
      unsigned char cp = static_cast<unsigned char>(s[++i]);
      out.append("\\u{");
      out.push_back(hex[cp >> 4]);
      out.push_back(hex[cp & 15]);
      out.push_back('}');
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\0': out.append("\\0"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append("\\u{");
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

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
std::string found_string(std::string_view s) { return "string " + quoted(s); }

std::string found(const Value& v, NullText null_text) {
  switch (v.kind()) {
    case Kind::Null: return null_text == NullText::Null ? "null" : "unit value";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return found_unsigned(v.as_uint());
    case Kind::Int: return found_signed(v.as_int());
    case Kind::Float: return found_float(v.as_float());
    case Kind::String: return found_string(v.text());
    case Kind::Bytes: return std::string(kFoundByteArray);
    case Kind::Array: return std::string(kFoundSequence);
    case Kind::Object: return std::string(kFoundMap);
    case Kind::Ext: return "newtype struct";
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
std::string enum_(std::string_view name) { return "enum " + std::string(name); }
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
// is shown with its invalid sequences replaced.
static std::string shown_name(std::string_view name) {
  return utf8_valid(name) ? std::string(name) : utf8_lossy(name);
}

std::string msg_unknown_field(std::string_view name, const std::vector<std::string_view>& expected) {
  std::string s = "unknown field `" + shown_name(name) + "`, ";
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

std::string msg_untagged(std::string_view n) {
  return "data did not match any variant of untagged enum " + std::string(n);
}
std::string msg_flattened(std::string_view n) {
  return "no variant of enum " + std::string(n) + " found in flattened data";
}

}  // namespace dva::serial
