#include "serial/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "base/cut_short.hpp"
#include "base/float_text.hpp"
#include "serial/utf8.hpp"
#include "serial/walk_stack.hpp"

namespace dva::serial {

std::string json_position(std::string_view text, std::size_t index) {
  if (index > text.size()) index = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* base = text.data();
  const char* p = base;
  const char* end = base + index;
  while (true) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - base);
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

// Named, not anonymous: the cursor's Impl (a member of a public class)
// derives from the parser.
namespace json_parsing {

// The entries of the containers open while a tree is read, in blocks of at
// most a fixed size: it grows without copying what it holds, and a closing
// container takes its entries block by block, each block freed once
// emptied, so that a large container is held once while it closes, not
// twice.
class EntryStack {
 public:
  std::size_t size() const { return size_; }
  Value& back() { return blocks_.back().back(); }
  void push_back(Value&& v) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) blocks_.emplace_back();
    blocks_.back().push_back(std::move(v));
    ++size_;
  }
  void pop_back() {
    blocks_.back().pop_back();
    if (blocks_.back().empty()) blocks_.pop_back();
    --size_;
  }
  // Moves the entries from `mark` on to the end of `out`.
  void take_from(std::size_t mark, std::vector<Value>& out) {
    out.reserve(out.size() + size_ - mark);
    const std::size_t first = mark / kBlock;
    const std::size_t keep = mark % kBlock;  // entries of the first block that stay
    for (std::size_t b = first; b < blocks_.size(); ++b) {
      std::vector<Value>& block = blocks_[b];
      const auto from = block.begin() + static_cast<std::ptrdiff_t>(b == first ? keep : 0);
      out.insert(out.end(), std::make_move_iterator(from), std::make_move_iterator(block.end()));
      if (b != first || keep == 0) std::vector<Value>().swap(block);
    }
    blocks_.resize(keep == 0 ? first : first + 1);
    if (keep != 0) blocks_[first].resize(keep);
    size_ = mark;
  }

 private:
  // A block grows as a vector does, so that a small document takes little.
  // A full one (48 MiB) is beyond every size from which the C library maps
  // a block of its own (at most 32 MiB), so it goes back to the system when
  // freed; freed blocks that stay with the C library could not hold the
  // container they were moved into.
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::vector<Value>> blocks_;
  std::size_t size_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text)
      : text_(text), base_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  JsonDocument run() {
    JsonDocument doc;
    skip_ws();
    if (p_ == end_) {
      doc.root = peek_error("EOF while parsing a value");
      return doc;
    }
    if (!parse_value(doc.root)) return doc;
    skip_ws();
    if (p_ != end_) doc.trailing_error = "trailing characters" + json_position(text_, idx() + 1);
    return doc;
  }

 protected:
  std::size_t idx() const { return static_cast<std::size_t>(p_ - base_); }
  // The reader's two positions: after what was consumed, or including the
  // byte looked at.
  // Error nodes span the byte looked at, so that a reader that meets one
  // where it wanted the end of an array can point at it.
  Value error_here(const char* reason) const {
    Value v = Value::error(reason + json_position(text_, idx()));
    v.set_span(idx(), idx());
    return v;
  }
  // A surrogate escape without its other half, the reason followed by what
  // is missing in words: "(\uD800 is the first half of a character, whose
  // second half, an escape of DC00 to DFFF, does not follow)".
  Value surrogate_error(const char* reason, std::uint16_t unit) const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(unit >> shift) & 0xF];
    std::string text = reason + json_position(text_, idx());
    text += unit >= 0xDC00 ? " (" + shown + " is the second half of a character, whose first half, an escape of D800 "
                                            "to DBFF, does not come before it)"
                           : " (" + shown + " is the first half of a character, whose second half, an escape of DC00 "
                                            "to DFFF, does not follow)";
    Value v = Value::error(text);
    v.set_span(idx(), idx());
    return v;
  }
  Value peek_error(const char* reason) const {
    std::size_t i = idx() + 1;
    if (i > text_.size()) i = text_.size();
    Value v = Value::error(reason + json_position(text_, i));
    v.set_span(idx(), idx());
    return v;
  }

  void skip_ws() {
    while (p_ < end_) {
      char c = *p_;
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
        ++p_;
      else
        break;
    }
  }

  // One value whole into out; false when out holds an Error or is cut
  // short at one. The containers open meanwhile are kept on open_ and their
  // entries on stack_, each container built when it closes, so that the
  // machine stack is the same at any depth.
  bool parse_value(Value& out) {
    if (*p_ != '[' && *p_ != '{') return parse_scalar(out);
    while (true) {
      // At the opening bracket of a container.
      if (Value err; !enter(err)) return fault(out, std::move(err));
      open_.push_back(Open{p_, stack_.size(), *p_ == '{', true});
      ++p_;
      // On to the first byte of the next entry's value, closing each
      // container that ends first.
      while (true) {
        Open& top = open_.back();
        const char* reason = nullptr;
        const Step s = top.object ? step('}', top.first, "EOF while parsing an object", "expected `,` or `}`", reason)
                                  : step(']', top.first, "EOF while parsing a list", "expected `,` or `]`", reason);
        if (s == Step::Fault) return fault(out, peek_error(reason));
        if (s == Step::Entry) {
          top.first = false;
          if (top.object && !parse_key()) return cut_open(out);
          if (*p_ == '[' || *p_ == '{') break;
          // Scalars are read in their place: nothing grows the stack meanwhile.
          stack_.push_back(Value());
          if (!parse_scalar(stack_.back())) return cut_open(out);
          continue;
        }
        ++p_;
        ++depth_;
        Value done = top.object ? Value::object() : Value::array();
        collect(done, top.mark);
        done.set_span(static_cast<std::size_t>(top.start - base_), idx());
        open_.pop_back();
        if (open_.empty()) {
          out = std::move(done);
          return true;
        }
        stack_.push_back(std::move(done));
      }
    }
  }

  bool parse_scalar(Value& out) {
    const char* start = p_;
    switch (*p_) {
      case 'n':
        ++p_;
        if (!ident("ull", out)) return false;
        out = Value::null();
        break;
      case 't':
        ++p_;
        if (!ident("rue", out)) return false;
        out = Value::boolean(true);
        break;
      case 'f':
        ++p_;
        if (!ident("alse", out)) return false;
        out = Value::boolean(false);
        break;
      case '"':
        ++p_;
        out = Value::string({});
        if (!parse_string(out.text(), out)) return false;
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!parse_number(out)) return false;
        break;
      default:
        out = peek_error("expected value");
        return false;
    }
    out.set_span(static_cast<std::size_t>(start - base_), idx());
    return true;
  }

  bool ident(const char* rest, Value& out) {
    for (const char* r = rest; *r; ++r) {
      if (p_ == end_) {
        out = error_here("EOF while parsing a value");
        return false;
      }
      char c = *p_++;
      if (c != *r) {
        out = error_here("expected ident");
        return false;
      }
    }
    return true;
  }

  bool parse_number(Value& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) {
      out = error_here("EOF while parsing a value");
      return false;
    }
    char c = *p_++;
    if (c < '0' || c > '9') {
      out = error_here("invalid number");
      return false;
    }
    std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
    bool overflow = false;
    if (c == '0') {
      if (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        out = peek_error("invalid number");
        return false;
      }
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        std::uint64_t d = static_cast<std::uint64_t>(*p_ - '0');
        if (!overflow) {
          if (sig > (UINT64_MAX - d) / 10)
            overflow = true;
          else
            sig = sig * 10 + d;
        }
        ++p_;
      }
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      const char* digits = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) {
        out = p_ < end_ ? peek_error("invalid number") : peek_error("EOF while parsing a value");
        return false;
      }
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) {
        out = error_here("EOF while parsing a value");
        return false;
      }
      char e = *p_++;
      if (e < '0' || e > '9') {
        out = error_here("invalid number");
        return false;
      }
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (!is_float && !overflow) {
      if (!negative) {
        out = Value::uinteger(sig);
        return true;
      }
      if (sig != 0 && sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out = Value::integer(static_cast<std::int64_t>(0 - sig));
        return true;
      }
    }
    double f = 0;
    bool below_float = false;
    auto r = std::from_chars(start, p_, f, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      if (too_large(start, p_)) {
        out = error_here("number out of range");
        return false;
      }
      f = negative ? -0.0 : 0.0;
      // Said, so that a reader that refuses a number reading as 0 can: a
      // digit other than 0 before the exponent.
      for (const char* c = start; c < p_ && *c != 'e' && *c != 'E'; ++c)
        below_float = below_float || (*c >= '1' && *c <= '9');
    } else if (r.ec != std::errc() || r.ptr != p_) {
      out = error_here("invalid number");
      return false;
    }
    if (!is_float && (overflow || (negative && sig != 0)))
      out = Value::number_text(std::string(start, p_));
    else
      out = Value::floating(f);
    if (below_float) out.add_flags(Value::kBelowFloat);
    return true;
  }

  // Whether an out-of-range decimal text overflows (rather than underflows).
  static bool too_large(const char* s, const char* e) {
    if (*s == '-') ++s;
    long exp10 = 0;
    bool seen_nonzero = false;
    bool after_point = false;
    const char* p = s;
    for (; p < e && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        after_point = true;
        continue;
      }
      if (!seen_nonzero) {
        if (*p != '0') {
          seen_nonzero = true;
          if (!after_point) ++exp10;
        } else if (after_point) {
          --exp10;
        }
      } else if (!after_point) {
        ++exp10;
      }
    }
    if (p < e) {
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = *p++ == '-';
      long x = 0;
      for (; p < e; ++p) {
        if (x < 100000000) x = x * 10 + (*p - '0');
      }
      exp10 += neg ? -x : x;
    }
    return exp10 > 0;
  }

  bool hex4(std::uint16_t& v, Value& err) {
    if (end_ - p_ < 4) {
      p_ = end_;
      err = error_here("EOF while parsing a string");
      return false;
    }
    v = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      char c = p_[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else {
        ok = false;
        d = 0;
      }
      v = static_cast<std::uint16_t>(v * 16 + d);
    }
    p_ += 4;
    if (!ok) err = error_here("invalid escape");
    return ok;
  }

  static void put_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // After the opening quote. Fills s; on error sets err.
  bool parse_string(std::string& s, Value& err) {
    bool checked_ascii = true;  // no byte >= 0x80 copied so far
    while (true) {
      const char* run = p_;
      // Eight bytes at a time while none is a quote, a backslash, a control
      // character or part of a multi-byte character.
      while (true) {
        while (end_ - p_ >= 8) {
          std::uint64_t x;
          std::memcpy(&x, p_, 8);
          constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
          std::uint64_t q = x ^ (ones * '"'), b = x ^ (ones * '\\');
          std::uint64_t special = ((q - ones) & ~q) | ((b - ones) & ~b) | ((x - ones * 0x20) & ~x) | x;
          if (special & high) break;
          p_ += 8;
        }
        if (p_ == end_) break;
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) checked_ascii = false;
        ++p_;
      }
      s.append(run, p_);
      if (p_ == end_) {
        err = error_here("EOF while parsing a string");
        return false;
      }
      char c = *p_;
      if (c == '"') {
        ++p_;
        if (!checked_ascii && !utf8_valid(s)) {
          err = error_here("invalid unicode code point");
          return false;
        }
        return true;
      }
      if (c != '\\') {
        ++p_;
        err = error_here("control character (\\u0000-\\u001F) found while parsing a string");
        return false;
      }
      ++p_;
      if (p_ == end_) {
        err = error_here("EOF while parsing a string");
        return false;
      }
      char e = *p_++;
      switch (e) {
        case '"': s.push_back('"'); break;
        case '\\': s.push_back('\\'); break;
        case '/': s.push_back('/'); break;
        case 'b': s.push_back('\b'); break;
        case 'f': s.push_back('\f'); break;
        case 'n': s.push_back('\n'); break;
        case 'r': s.push_back('\r'); break;
        case 't': s.push_back('\t'); break;
        case 'u': {
          std::uint16_t n;
          if (!hex4(n, err)) return false;
          if (n >= 0xDC00 && n <= 0xDFFF) {
            err = surrogate_error("lone leading surrogate in hex escape", n);
            return false;
          }
          if (n < 0xD800 || n > 0xDBFF) {
            put_utf8(s, n);
            break;
          }
          // A leading surrogate must be followed by an escaped trailing one.
          if (p_ == end_) {
            err = error_here("EOF while parsing a string");
            return false;
          }
          if (*p_ != '\\') {
            ++p_;
            err = surrogate_error("unexpected end of hex escape", n);
            return false;
          }
          ++p_;
          if (p_ == end_) {
            err = error_here("EOF while parsing a string");
            return false;
          }
          if (*p_ != 'u') {
            ++p_;
            err = surrogate_error("unexpected end of hex escape", n);
            return false;
          }
          ++p_;
          std::uint16_t n2;
          if (!hex4(n2, err)) return false;
          if (n2 < 0xDC00 || n2 > 0xDFFF) {
            err = surrogate_error("lone leading surrogate in hex escape", n);
            return false;
          }
          put_utf8(s, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
          break;
        }
        default:
          err = error_here("invalid escape");
          return false;
      }
    }
  }

  bool enter(Value& out) {
    if (--depth_ == 0) {
      out = peek_error("recursion limit exceeded");
      return false;
    }
    return true;
  }

  // Children are gathered on one stack shared by all levels and moved into
  // a vector of the exact size when their container closes.
  void collect(Value& out, std::size_t mark) { stack_.take_from(mark, out.children()); }

  // A fault where a value or an entry was due: out, or the last entry of the
  // innermost open container.
  bool fault(Value& out, Value err) {
    if (open_.empty()) {
      out = std::move(err);
      return false;
    }
    stack_.push_back(std::move(err));
    return cut_open(out);
  }

  // After a fault that ends the innermost open container's entries: each
  // open container, innermost first, holds what was read of it, is marked
  // truncated and spans from its opening to the fault (so that a reader
  // refusing it names where it begins), and ends its parent's entries in
  // turn; the outermost goes to out.
  bool cut_open(Value& out) {
    while (true) {
      const Open top = open_.back();
      open_.pop_back();
      Value cut = top.object ? Value::object() : Value::array();
      collect(cut, top.mark);
      cut.add_flags(Value::kTruncated);
      cut.set_span(static_cast<std::size_t>(top.start - base_), idx());
      if (open_.empty()) {
        out = std::move(cut);
        return false;
      }
      stack_.push_back(std::move(cut));
    }
  }

  enum class Step : std::uint8_t { Entry, Close, Fault };

  // Before an entry of a container closed by `close`: the blanks, then its
  // end (left unread), or the entry's first byte after a comma (none before
  // the first entry). A fault's reason is for peek_error() where it stops.
  Step step(char close, bool first, const char* eof_text, const char* separator_text, const char*& reason) {
    skip_ws();
    if (p_ == end_) {
      reason = eof_text;
      return Step::Fault;
    }
    if (*p_ == close) return Step::Close;
    if (!first) {
      if (*p_ != ',') {
        reason = separator_text;
        return Step::Fault;
      }
      ++p_;
      skip_ws();
      if (p_ == end_) {
        reason = "EOF while parsing a value";
        return Step::Fault;
      }
      if (*p_ == close) {
        reason = "trailing comma";
        return Step::Fault;
      }
    }
    return Step::Entry;
  }

  // After a member's key: the colon between blanks, up to its value.
  bool after_key(Value& err) {
    skip_ws();
    if (p_ == end_) {
      err = peek_error("EOF while parsing an object");
      return false;
    }
    if (*p_ != ':') {
      err = peek_error("expected `:`");
      return false;
    }
    ++p_;
    skip_ws();
    if (p_ == end_) {
      err = peek_error("EOF while parsing a value");
      return false;
    }
    return true;
  }

  // A member's key onto the stack, up to its value; on a fault the fault
  // ends the entries instead (a key read whole stays before it).
  bool parse_key() {
    if (*p_ != '"') {
      stack_.push_back(peek_error("key must be a string"));
      return false;
    }
    const char* kstart = p_;
    ++p_;
    stack_.push_back(Value::string({}));
    Value err;
    if (!parse_string(stack_.back().text(), err)) {
      stack_.back() = std::move(err);
      return false;
    }
    stack_.back().set_span(static_cast<std::size_t>(kstart - base_), idx());
    if (!after_key(err)) {
      stack_.push_back(std::move(err));
      return false;
    }
    return true;
  }

  // A container being read: where it opens, where its entries start on
  // stack_, its kind, and whether its first entry is still to come.
  struct Open {
    const char* start;
    std::size_t mark;
    bool object;
    bool first;
  };

  std::string_view text_;
  const char* base_;
  const char* p_;
  const char* end_;
  int depth_ = kJsonDepthLimit;
  EntryStack stack_;
  WalkStack<Open> open_;
};

// `in_key`: writing the text of a key that is not a string (below).
// `shown`: as a message quotes it, each text, key and number kept as its
// digits cut short (shown_json).
void write_value(std::string& out, const Value& v, Layout layout, int level, bool in_key = false, bool shown = false);

void newline(std::string& out, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_value(std::string& out, const Value& v, Layout layout, int level, bool in_key, bool shown) {
  char buf[32];
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Error:
      out.append("null");
      break;
    case Kind::Bool:
      out.append(v.as_bool() ? "true" : "false");
      break;
    case Kind::UInt: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out.append(buf, r.ptr);
      break;
    }
    case Kind::Int: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      break;
    }
    case Kind::Float:
      if (v.flags() & Value::kNumberText)
        out.append(shown ? cut_short(v.text()) : v.text());
      else if (!append_float_json(out, v.as_float()))
        out.append("null");
      break;
    case Kind::String:
      append_json_string(out, shown ? cut_short_unescaped(v.text()) : v.text());
      break;
    case Kind::Bytes:
    case Kind::Ext: {
      // Bytes have no JSON form of their own: an array of the byte values.
      out.push_back('[');
      bool first = true;
      for (unsigned char c : v.text()) {
        if (!first) out.push_back(',');
        if (layout == Layout::Pretty) newline(out, level + 1);
        first = false;
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c));
        out.append(buf, r.ptr);
      }
      if (layout == Layout::Pretty && !first) newline(out, level);
      out.push_back(']');
      break;
    }
    case Kind::Array: {
      out.push_back('[');
      const auto& c = v.children();
      for (std::size_t i = 0; i < c.size(); ++i) {
        if (i) out.push_back(',');
        if (layout == Layout::Pretty) newline(out, level + 1);
        write_value(out, c[i], layout, level + 1, in_key, shown);
      }
      if (layout == Layout::Pretty && !c.empty()) newline(out, level);
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      out.push_back('{');
      const auto& c = v.children();
      for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
        if (i) out.push_back(',');
        if (layout == Layout::Pretty) newline(out, level + 1);
        if (c[i].kind() == Kind::String) {
          append_json_string(out, shown ? cut_short_unescaped(c[i].text()) : c[i].text());
        } else if (in_key) {
          write_value(out, c[i], Layout::Compact, 0, true, shown);
        } else {
          append_json_string(out, shown ? cut_short_unescaped(json_key_text(c[i])) : json_key_text(c[i]));
        }
        out.append(layout == Layout::Pretty ? ": " : ":");
        write_value(out, c[i + 1], layout, level + 1, in_key, shown);
      }
      if (layout == Layout::Pretty && c.size() >= 2) newline(out, level);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace json_parsing

JsonDocument parse_json_document(std::string_view text) { return json_parsing::Parser(text).run(); }

Result<Value, Error> parse_json(std::string_view text) {
  JsonDocument doc = parse_json_document(text);
  if (const Value* e = doc.root.first_error()) return fail(e->text());
  if (!doc.trailing_error.empty()) return fail(std::move(doc.trailing_error));
  return std::move(doc.root);
}

// The cursor is the tree reader itself read one step at a time: every step
// is the tree reader's own code, so a document fails at the same byte with
// the same text either way.
struct JsonCursor::Impl : json_parsing::Parser {
  using Token = JsonCursor::Token;
  using Mark = JsonCursor::Mark;
  explicit Impl(std::string_view text) : Parser(text) {}

  bool fail(const Value& err) {
    if (fault.empty()) fault = err.text();
    return false;
  }

  Token peek() {
    if (!fault.empty()) return Token::Fault;
    skip_ws();
    if (p_ == end_) {
      fail(peek_error("EOF while parsing a value"));
      return Token::Fault;
    }
    switch (*p_) {
      case 'n': return Token::Null;
      case 't':
      case 'f': return Token::Bool;
      case '"': return Token::String;
      case '[': return Token::Array;
      case '{': return Token::Object;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return Token::Number;
      default:
        fail(peek_error("expected value"));
        return Token::Fault;
    }
  }

  bool value(Value& out) {
    if (peek() == Token::Fault) return false;
    if (parse_value(out)) return true;
    const Value* e = out.first_error();
    return fail(e != nullptr ? *e : out);
  }

  bool enter() {
    const Token t = peek();
    if (t != Token::Array && t != Token::Object) return false;
    Value err;
    if (!Parser::enter(err)) return fail(err);
    ++p_;
    firsts.push_back(t == Token::Object ? kFirst | kObject : kFirst);
    return true;
  }

  // Before the next entry of the innermost container: true at an entry,
  // false once the container is closed (or on a fault).
  bool next(char close, const char* eof_text, const char* separator_text) {
    if (!fault.empty()) return false;
    const char* reason = nullptr;
    const Step s = step(close, (firsts.back() & kFirst) != 0, eof_text, separator_text, reason);
    if (s == Step::Fault) return fail(peek_error(reason));
    if (s == Step::Close) {
      ++p_;
      ++depth_;
      firsts.pop_back();
      return false;
    }
    firsts.back() &= ~kFirst;
    return true;
  }

  bool next_member(std::string& key) {
    if (!next('}', "EOF while parsing an object", "expected `,` or `}`")) return false;
    if (*p_ != '"') return fail(peek_error("key must be a string"));
    ++p_;
    key.clear();
    Value err;
    if (!parse_string(key, err) || !after_key(err)) return fail(err);
    return true;
  }

  // The containers it opens are those of the cursor, so that skipping
  // takes the same machine stack at any depth.
  bool skip() {
    const std::size_t outside = firsts.size();
    do {
      switch (peek()) {
        case Token::Fault:
          return false;
        case Token::Array:
        case Token::Object:
          if (!enter()) return false;
          break;
        default:
          if (!value(scratch)) return false;
      }
      // On to the next entry of the innermost container opened here,
      // closing each that ends first.
      while (firsts.size() > outside) {
        const bool entry = (firsts.back() & kObject) != 0 ? next_member(scratch_key) : next_element();
        if (entry) break;
        if (!fault.empty()) return false;
      }
    } while (firsts.size() > outside);
    return true;
  }

  bool next_element() { return next(']', "EOF while parsing a list", "expected `,` or `]`"); }

  bool finish() {
    if (!fault.empty()) return false;
    skip_ws();
    if (p_ == end_) return true;
    fault = "trailing characters" + json_position(text_, idx() + 1);
    return false;
  }

  Mark mark() const { return Mark{idx(), depth_, firsts.size()}; }

  void rewind(const Mark& m) {
    p_ = base_ + m.offset;
    depth_ = m.depth;
    firsts.resize(m.open, 0);
    fault.clear();
  }

  std::string_view text() const { return text_; }

  std::string fault;
  // Per open container: whether its first entry is still to come, and
  // whether it is an object.
  static constexpr unsigned char kFirst = 1, kObject = 2;
  std::vector<unsigned char> firsts;
  std::string scratch_key;
  Value scratch;
};

JsonCursor::JsonCursor(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
JsonCursor::~JsonCursor() = default;
JsonCursor::JsonCursor(JsonCursor&&) noexcept = default;
JsonCursor& JsonCursor::operator=(JsonCursor&&) noexcept = default;

JsonCursor::Token JsonCursor::peek() { return impl_->peek(); }
bool JsonCursor::value(Value& out) { return impl_->value(out); }
bool JsonCursor::skip() { return impl_->skip(); }
bool JsonCursor::enter() { return impl_->enter(); }
bool JsonCursor::next_element() { return impl_->next_element(); }
bool JsonCursor::next_member(std::string& key) { return impl_->next_member(key); }

std::size_t JsonCursor::count_elements() {
  const Mark start = mark();
  std::size_t n = 0;
  if (impl_->peek() == Token::Array && impl_->enter()) {
    while (next_element() && impl_->skip()) ++n;
  }
  rewind(start);
  return n;
}

bool JsonCursor::finish() { return impl_->finish(); }

bool JsonCursor::failed() const { return !impl_->fault.empty(); }
const std::string& JsonCursor::failure() const { return impl_->fault; }
std::string_view JsonCursor::text() const { return impl_->text(); }
JsonCursor::Mark JsonCursor::mark() const { return impl_->mark(); }
void JsonCursor::rewind(const Mark& m) { impl_->rewind(m); }

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++p;
    }
    out.append(run, p);
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.push_back('"');
}

std::string json_key_text(const Value& key) {
  if (key.kind() == Kind::String) return key.text();
  // Keys inside this text that are not texts either stay unquoted: quoting
  // them would escape each level once more and double the text per level of
  // nesting, whereas this way every byte is escaped once, when the text is
  // written as a key, and the output stays proportional to the tree.
  std::string s;
  json_parsing::write_value(s, key, Layout::Compact, 0, true);
  return s;
}

void write_json(std::string& out, const Value& v, Layout layout) { json_parsing::write_value(out, v, layout, 0); }

std::string to_json(const Value& v, Layout layout) {
  std::string s;
  write_json(s, v, layout);
  return s;
}

std::string shown_json(const Value& v) {
  std::string out;
  json_parsing::write_value(out, v, Layout::Compact, 0, false, true);
  // Too many members to show: its ends, and how long the text it was cut
  // from is.
  if (out.size() > kShownJsonLimit) return cut_short(out);
  // JSON escapes the C0 controls alone: DEL, C1 and format characters are
  // escaped as every message escapes them.
  return printable_text(out);
}

}  // namespace dva::serial
