/*
 * Reads typed values out of a parsed tree by rules that vary with its source, and words the errors
 * when a value does not fit. A read refuses an error node first, then resolves a YAML plain scalar
 * where its meaning matters, and switches on the kind. Refusals go through positioned() or here(),
 * which add a line and column or a byte offset. Free functions then place errors that still lack a
 * place, walking from the root along the error's path or down to the fault. The decoder only
 * borrows tree and context, so both must outlive it.
 */
#include "serial/decode.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "serial/json.hpp"
#include "serial/utf8.hpp"

namespace dva::serial {

// The low bits of the fix ranges hold a value or a length: 0x82 gives "FixMap(2)" and 0xa3 gives
// "FixStr(3)". The first four tests ascend, so each needs only its upper bound.
std::string msgpack_marker_name(std::uint8_t m) {
  auto with = [](const char* n, unsigned k) { return std::string(n) + "(" + std::to_string(k) + ")"; };
  if (m <= 0x7f) return with("FixPos", m);
  if (m <= 0x8f) return with("FixMap", m & 0x0f);
  if (m <= 0x9f) return with("FixArray", m & 0x0f);
  if (m <= 0xbf) return with("FixStr", m & 0x1f);
  // Taking the top range out here leaves 0xc0 to 0xdf, exactly the 32 entries of the table below.
  // The byte is reread as signed, so 0xe0 gives -32 and 0xff gives -1.
  if (m >= 0xe0) return "FixNeg(" + std::to_string(static_cast<int>(static_cast<std::int8_t>(m))) + ")";
  static const char* names[] = {"Null",   "Reserved", "False",    "True",  "Bin8",  "Bin16", "Bin32",
                                "Ext8",   "Ext16",    "Ext32",    "F32",   "F64",   "U8",    "U16",
                                "U32",    "U64",      "I8",       "I16",   "I32",   "I64",   "FixExt1",
                                "FixExt2", "FixExt4", "FixExt8",  "FixExt16", "Str8", "Str16", "Str32",
                                "Array16", "Array32", "Map16",    "Map32"};
  return names[m - 0xc0];
}

namespace {

// True for digits with a needless leading zero, such as "007" or "-01", which stay text in YAML
// here. A lone "0" is a number, and "0x1f" or "0.5" give false because of the character after the
// zero.
bool digits_but_not_number(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.size() <= 1 || s[0] != '0') return false;
  for (char c : s.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// The whole text must be digits of the base: from_chars stops at the first other character, so
// comparing the end pointer refuses "12ab". With an unsigned T it takes no sign, and callers strip
// a sign first.
template <class T>
bool parse_radix(std::string_view s, int base, T& out) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Tries the prefixed bases, then decimal, so "0x1f" gives 31. A negative number is refused and
// left to parse_yaml_signed.
bool parse_yaml_unsigned(std::string_view s, std::uint64_t& out) {
  std::string_view u = s;
  if (!u.empty() && u[0] == '+') {
    u.remove_prefix(1);
    if (!u.empty() && (u[0] == '+' || u[0] == '-')) return false;
  }
  struct P {
    const char* p;
    int base;
  };
  for (P pre : {P{"0x", 16}, P{"0o", 8}, P{"0b", 2}}) {
    if (u.substr(0, 2) == pre.p) {
      std::string_view rest = u.substr(2);
      if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) return false;
      if (parse_radix(rest, pre.base, out)) return true;
    }
  }
  if (!u.empty() && (u[0] == '+' || u[0] == '-')) return false;
  if (digits_but_not_number(s)) return false;
  return parse_radix(u, 10, out);
}

bool parse_yaml_signed(std::string_view s, std::int64_t& out) {
  bool neg = false;
  std::string_view u = s;
  if (!u.empty() && (u[0] == '+' || u[0] == '-')) {
    neg = u[0] == '-';
    u.remove_prefix(1);
    if (!u.empty() && (u[0] == '+' || u[0] == '-')) return false;
  }
  std::uint64_t mag;
  int base = 10;
  std::string_view digits = u;
  if (u.substr(0, 2) == "0x") base = 16, digits = u.substr(2);
  else if (u.substr(0, 2) == "0o") base = 8, digits = u.substr(2);
  else if (u.substr(0, 2) == "0b") base = 2, digits = u.substr(2);
  if (base == 10 && digits_but_not_number(s)) return false;
  if (!parse_radix(digits, base, mag)) return false;
  if (neg) {
    // The negative side reaches one further: 2^63 is allowed, and 0 - mag wraps in unsigned
    // arithmetic to the bits of INT64_MIN, where negating a signed value would overflow.
    if (mag > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    out = static_cast<std::int64_t>(0 - mag);
  } else {
    if (mag > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(mag);
  }
  return true;
}

// The special spellings are compared first, since the character filter below would refuse their
// letters. That filter also keeps out "inf" and "nan", which from_chars would accept.
bool parse_yaml_float(std::string_view s, double& out) {
  std::string_view u = s;
  if (!u.empty() && u[0] == '+') {
    u.remove_prefix(1);
    if (!u.empty() && (u[0] == '+' || u[0] == '-')) return false;
  }
  if (u == ".inf" || u == ".Inf" || u == ".INF") return out = INFINITY, true;
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return out = -INFINITY, true;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return out = NAN, true;
  if (u.empty()) return false;
  // Only decimal digits, a point, an exponent and signs make a float here.
  for (char c : u)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  double f;
  auto r = std::from_chars(u.data(), u.data() + u.size(), f, std::chars_format::general);
  // A number too large for a double, such as "1e400", gives a range error here and so ends up as a
  // string.
  if (r.ec != std::errc() || r.ptr != u.data() + u.size() || !std::isfinite(f)) return false;
  out = f;
  return true;
}

// Decimal digits with an optional sign and no leading zero: an integer of the
// core schema.
bool decimal_integer_text(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool yaml_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

}  // namespace

// The order decides the type: exact 64-bit integers come before digit text, and that before
// floats, so 18446744073709551615 is an unsigned integer while 18446744073709551616 keeps its
// digits. A text that fits none of the forms stays a string.
Value resolve_yaml_plain(std::string_view s) {
  if (yaml_null_text(s)) return Value::null();
  if (s == "true" || s == "True" || s == "TRUE") return Value::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::boolean(false);
  std::uint64_t u;
  if (parse_yaml_unsigned(s, u)) return Value::uinteger(u);
  std::int64_t i;
  if (parse_yaml_signed(s, i)) return Value::json_integer(i);
  if (decimal_integer_text(s)) {
    // An integer beyond 64 bits keeps its digits, as the JSON reader keeps
    // them, so that a reader that wants it exactly can have it.
    return Value::number_text(std::string(s[0] == '+' ? s.substr(1) : s));
  }
  double f;
  if (!digits_but_not_number(s) && parse_yaml_float(s, f)) return Value::floating(f);
  return Value::string(std::string(s));
}

Value Decoder::resolved() const {
  if (v_->kind() == Kind::String && (v_->flags() & Value::kPlain)) {
    Value r = resolve_yaml_plain(v_->text());
    return r;
  }
  if (v_->flags() & Value::kNullTag) return Value::null();
  return *v_;
}

// The result refers either to the tree or to storage, so storage must live as long as the
// reference is used.
const Value& Decoder::plain_resolved(Value& storage) const {
  if (!(v_->flags() & Value::kPlain)) return *v_;
  storage = resolved();
  return storage;
}

std::string Decoder::marker_name() const { return msgpack_marker_name(v_->marker()); }

// An offset already set is kept, so the place nearest the fault wins as an error travels outwards.
// An end() of 0 is taken to mean that the value has no recorded span.
Error Decoder::here(Error e) const {
  if (ctx_->source == Source::MsgPack && !e.byte && v_->end() != 0) e.byte = v_->begin();
  return e;
}

// Each source has its own meaning for begin() and end(): text offsets for JSON, line and column
// for TOML. Marking the error as positioned stops the later passes from adding a second place.
Error Decoder::positioned(std::string message, bool before) const {
  if (ctx_->source == Source::JsonText && !ctx_->text.empty()) {
    message += json_position(ctx_->text, before ? v_->begin() : v_->end());
    return Error{std::move(message), true};
  }
  if (ctx_->source == Source::Toml && v_->begin() != 0) {
    message += " at line " + std::to_string(v_->begin()) + " column " + std::to_string(v_->end());
    return Error{std::move(message), true};
  }
  return here(Error{std::move(message), false});
}

// For the text [1, 2 ] and the child 2, whose end is 5, the blank is skipped to 6 and the bracket
// to 7, so the place is just after the list.
Error place_after(const Decoder& container, const Value& child, char close, Error e) {
  if (container.source() == Source::MsgPack) {
    // The innermost value on the error's way out is the one it arose at.
    if (!e.byte && child.end() != 0) e.byte = child.begin();
    return e;
  }
  if (e.positioned || container.source() != Source::JsonText || container.context().text.empty()) return e;
  std::string_view t = container.context().text;
  std::size_t i = child.end();
  while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
  if (i < t.size() && t[i] == close) ++i;
  e.message += json_position(t, i);
  e.positioned = true;
  return e;
}

Error Decoder::custom(std::string message) const { return positioned(std::move(message), false); }

std::string Decoder::found() const {
  if (v_->kind() == Kind::String && (v_->flags() & (Value::kPlain | Value::kNullTag)))
    return serial::found(resolved(), ctx_->null_text);
  if (v_->flags() & Value::kNullTag) return serial::found(Value::null(), ctx_->null_text);
  return serial::found(*v_, ctx_->null_text);
}

// A MessagePack str is read in full before it can be named in a message; one
// that is not UTF-8 fails there.
static bool bad_text(const Value& v) { return v.kind() == Kind::String && (v.flags() & Value::kBadUtf8); }

Error Decoder::invalid_utf8() const {
  return here(Error{"string found to be invalid utf8: " + utf8_error_text(utf8_check(v_->text()))});
}

Error Decoder::invalid_type(std::string_view expected) const {
  if (bad_text(*v_)) return invalid_utf8();
  bool before = v_->kind() == Kind::Array || v_->kind() == Kind::Object;
  return positioned(msg_invalid_type(found(), expected), before);
}

Error Decoder::invalid_type(std::string_view f, std::string_view expected) const {
  return positioned(msg_invalid_type(f, expected), false);
}

Error Decoder::invalid_value(std::string_view expected) const {
  if (bad_text(*v_)) return invalid_utf8();
  return positioned(msg_invalid_value(found(), expected), false);
}

Error Decoder::invalid_value(std::string_view f, std::string_view expected) const {
  return positioned(msg_invalid_value(f, expected), false);
}

Error Decoder::invalid_length(std::size_t n, std::string_view expected) const {
  return positioned(msg_invalid_length(n, expected), false);
}

Error Decoder::wrong_marker(std::string_view expected) const {
  const auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string found;
  switch (v_->kind()) {
    case Kind::String: found = "text of " + count(v_->text().size(), "byte", "bytes"); break;
    case Kind::Bytes: found = "binary data of " + count(v_->text().size(), "byte", "bytes"); break;
    case Kind::Array: found = "a list of " + count(v_->children().size(), "element", "elements"); break;
    // Keys and values alternate in the children, so two children make one entry.
    case Kind::Object: found = "a map of " + count(v_->children().size() / 2, "entry", "entries"); break;
    case Kind::Ext: found = "a " + serial::found(*v_); break;
    default: found = "the MessagePack value " + marker_name(); break;
  }
  return here(Error{found + " where " + std::string(expected) + " is read"});
}

// The message is compared to tell whether e is the tree's own syntax fault. If so, the path is
// gathered from the root down along last children, then wrapped around the error from the
// innermost step out.
Error with_fault_place(const Value& root, Error e) {
  const Value* fault_node = root.first_error();
  if (fault_node == nullptr || fault_node->text() != e.message) return e;
  // The fault is the last child of each truncated container on the way
  // down; in an object it stands as a value (after its key) or as a key.
  struct Step {
    const Value* key;
    std::size_t index;
  };
  std::vector<Step> steps;
  for (const Value* v = &root; v != fault_node;) {
    const auto& c = v->children();
    if (v->kind() == Kind::Object) {
      // An odd count means the last child is a key still without a value, so the fault lies in the
      // key and the path ends at this object.
      if (c.size() % 2 == 1) break;
      steps.push_back(Step{&c[c.size() - 2], 0});
    } else {
      steps.push_back(Step{nullptr, c.size() - 1});
    }
    v = &c.back();
  }
  // Keeps message, flag and offset but starts the rest empty, so the steps below build the path
  // afresh.
  Error placed{std::move(e.message), e.positioned, {}, e.byte};
  for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
    if (s->key == nullptr) {
      placed = within_element(std::move(placed), s->index);
    } else {
      const Value& k = *s->key;
      placed = within_key(std::move(placed), k.kind() == Kind::String ? std::string_view(k.text()) : to_json(k));
    }
  }
  return placed;
}

namespace {

// The value the path's steps (".key", "[i]", "[\"key\"]") lead to from
// `root`, or null; a key given twice leads to its last entry.
const Value* follow_path(const Value& root, std::string_view path) {
  // A path such as a[2]["x.y"] is followed as member a, element 2, then member x.y; the quoted
  // form lets a key contain a dot or bracket.
  const Value* v = &root;
  std::size_t i = 0;
  const auto member = [&](std::string_view key) -> bool {
    if (v->kind() != Kind::Object) return false;
    const Value* found = v->find(key);
    if (found == nullptr) return false;
    v = found;
    return true;
  };
  while (i < path.size()) {
    if (path[i] == '.') ++i;
    if (i < path.size() && path[i] == '[') {
      if (i + 1 < path.size() && path[i + 1] == '"') {
        // A quoted key: its escapes are those of append_quoted.
        std::string key;
        std::size_t j = i + 2;
        for (; j < path.size() && path[j] != '"'; ++j) {
          // A backslash is dropped and the character after it taken as it is, so an escaped quote
          // does not end the key.
          if (path[j] == '\\' && j + 1 < path.size()) ++j;
          key += path[j];
        }
        if (j + 1 >= path.size() || path[j + 1] != ']' || !member(key)) return nullptr;
        i = j + 2;
        continue;
      }
      const std::size_t close = path.find(']', i);
      if (close == std::string_view::npos || v->kind() != Kind::Array) return nullptr;
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(path.data() + i + 1, path.data() + close, index);
      if (ec != std::errc() || end != path.data() + close || index >= v->size()) return nullptr;
      v = &(*v)[index];
      i = close + 1;
      continue;
    }
    std::size_t j = i;
    while (j < path.size() && path[j] != '.' && path[j] != '[') ++j;
    if (!member(path.substr(i, j - i))) return nullptr;
    i = j;
  }
  return v;
}

}  // namespace

// Needs a path: an error with an empty one is returned unchanged. The tree must come from this
// same text, as its offsets are counted in it.
Error with_json_position(const Value& root, std::string_view text, Error e) {
  if (e.positioned || e.path.empty() || text.empty()) return e;
  const Value* v = follow_path(root, e.path);
  if (v == nullptr || v->end() == 0) return e;
  // The kind of error is known here only from its message, so the prefix must match the wording of
  // msg_invalid_type.
  const bool before = (v->kind() == Kind::Array || v->kind() == Kind::Object) &&
                      e.message.starts_with("invalid type: ");
  e.message += json_position(text, before ? v->begin() : v->end());
  e.positioned = true;
  return e;
}

Error with_msgpack_offset(const Value& root, Error e) {
  if (e.byte) return e;
  const Value* v = follow_path(root, e.path);
  // The root starts at the first byte, even when it is the fault of empty
  // bytes, which spans none.
  if (v != nullptr && (v->end() != 0 || v == &root)) e.byte = v->begin();
  return e;
}

Status Decoder::pending() const {
  if (const Value* e = v_->first_error()) return fault(*e);
  return {};
}

bool Decoder::is_null() const {
  if (v_->kind() == Kind::Null) return true;
  if (v_->flags() & Value::kNullTag) return true;
  return v_->kind() == Kind::String && (v_->flags() & Value::kPlain) && yaml_null_text(v_->text());
}

Status Decoder::read_unit() const {
  if (v_->is_error()) return fault(*v_);
  if (is_null()) return {};
  return err(invalid_type(expect::kUnit));
}

Status Decoder::read_bool(bool& out) const {
  if (v_->is_error()) return fault(*v_);
  if (v_->kind() == Kind::Bool) {
    out = v_->as_bool();
    return {};
  }
  if (v_->flags() & Value::kPlain) {
    Value r = resolved();
    if (r.kind() == Kind::Bool) {
      out = r.as_bool();
      return {};
    }
  }
  // In MessagePack a null or number is refused as an invalid type, while the other kinds get the
  // wording of wrong_marker.
  switch (v_->kind()) {
    case Kind::Null:
    case Kind::UInt:
    case Kind::Int:
    case Kind::Float:
      break;
    default:
      if (ctx_->source == Source::MsgPack) return err(wrong_marker("true or false"));
  }
  return err(invalid_type(expect::kBoolean));
}

const Value& Decoder::number_source(Value& spare) const {
  if (!(v_->flags() & Value::kPlain)) return *v_;
  spare = resolved();
  return spare;
}

// Signed and unsigned results share raw: -5 is stored as 2^64 - 5, and read_signed casts it back
// to -5. With the bounds of an 8-bit signed type, 200 fails against max 127 and -129 against min
// -128.
Status Decoder::read_integer(std::int64_t min, std::uint64_t max, std::string_view type, std::uint64_t& raw) const {
  if (v_->is_error()) return fault(*v_);
  Value spare;
  const Value* v = &number_source(spare);
  switch (v->kind()) {
    case Kind::UInt:
      if (v->as_uint() <= max) {
        raw = v->as_uint();
        return {};
      }
      return err(invalid_value(found_unsigned(v->as_uint()), type));
    case Kind::Int: {
      const std::int64_t i = v->as_int();
      // A negative number is never compared with max, since its cast to unsigned would be huge and
      // fail.
      if (i >= min && (i < 0 || static_cast<std::uint64_t>(i) <= max)) {
        raw = static_cast<std::uint64_t>(i);
        return {};
      }
      return err(invalid_value(found_signed(i), type));
    }
    case Kind::Float:
      // An integer written beyond 64 bits is an integer out of range, as
      // one within 64 bits but beyond the type is.
      if (v->flags() & Value::kNumberText) return err(invalid_value(serial::found(*v), type));
      return err(invalid_type(type));
    case Kind::Null:
    case Kind::Bool:
      return err(invalid_type(type));
    default:
      if (ctx_->source == Source::MsgPack) return err(wrong_marker("an integer"));
      return err(invalid_type(type));
  }
}

Status Decoder::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type) const {
  return read_integer(0, max, type, out);
}

Status Decoder::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view type) const {
  std::uint64_t raw = 0;
  DVA_CHECK(read_integer(min, max < 0 ? 0 : static_cast<std::uint64_t>(max), type, raw));
  out = static_cast<std::int64_t>(raw);
  return {};
}

// Integers are taken too, without a range check; beyond 2^53 a nearest double is stored, so
// 9007199254740993 becomes 9007199254740992.
Status Decoder::read_f64(double& out) const {
  if (v_->is_error()) return fault(*v_);
  Value spare;
  const Value* v = &number_source(spare);
  switch (v->kind()) {
    case Kind::UInt: out = static_cast<double>(v->as_uint()); return {};
    case Kind::Int: out = static_cast<double>(v->as_int()); return {};
    case Kind::Float: out = v->as_float(); return {};
    case Kind::Null:
    case Kind::Bool:
      return err(invalid_type(expect::kF64));
    default:
      if (ctx_->source == Source::MsgPack) return err(wrong_marker("a number"));
      return err(invalid_type(expect::kF64));
  }
}

// Plain scalars are not resolved here, so a YAML 12 asked for as text gives "12". No text is
// copied: out points into the node, and changing or moving its text makes the view invalid.
Status Decoder::read_str(std::string_view& out, std::string_view expected) const {
  if (v_->is_error()) return fault(*v_);
  switch (v_->kind()) {
    case Kind::String:
      if (v_->flags() & Value::kBadUtf8) return err(invalid_utf8());
      out = v_->text();
      return {};
    case Kind::Bytes:
      if (ctx_->source == Source::MsgPack) {
        if (!utf8_valid(v_->text())) return err(invalid_value(kFoundByteArray, expected));
        out = v_->text();
        return {};
      }
      return err(invalid_type(expected));
    default:
      return err(invalid_type(expected));
  }
}

// Only a well-formed string node is moved; bad UTF-8, bytes and other kinds go to read_string,
// which copies or reports. The const_cast relies on the consumable flag meaning that the tree is
// the reader's own and read once.
Status Decoder::take_string(std::string& out, std::string_view expected) const {
  if (ctx_->consumable && v_->kind() == Kind::String && !(v_->flags() & Value::kBadUtf8)) {
    out = std::move(const_cast<Value*>(v_)->text());
    return {};
  }
  return read_string(out, expected);
}

Status Decoder::read_string(std::string& out, std::string_view expected) const {
  std::string_view s;
  DVA_CHECK(read_str(s, expected));
  out.assign(s);
  return {};
}

}  // namespace dva::serial
