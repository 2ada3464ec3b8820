/*
 * Turns MessagePack bytes into a Value tree, and writes trees or single values back as
 * MessagePack. The reader moves one cursor forward and keeps its open containers on a stack
 * instead of recursing. A fault becomes an Error value where it arose and the containers around it
 * are flagged truncated, so the part read before it is kept. A value read whole remembers its
 * marker, from which the tree writer repeats the width of numbers, strings, byte strings and
 * container headers. The streaming encoder has no marker to follow and takes the shortest integer
 * and length forms.
 */
#include "serial/msgpack.hpp"

#include <cstring>

#include "serial/utf8.hpp"
#include "serial/walk_stack.hpp"

namespace dva::serial {

namespace {

// The three ends of input differ by what was cut short: a marker, a fixed-width field (a number, a
// length or an extension's type byte), or the body of a string, byte string or extension.
constexpr const char* kEofMarker = "IO error while reading marker: failed to fill whole buffer";
constexpr const char* kEofData = "IO error while reading data: failed to fill whole buffer";
constexpr const char* kEofBody = "IO error while reading data: unexpected end of file";

// Reads from borrowed bytes, which must outlive it. The cursor p_ stays between begin_ and end_;
// each length is compared with end_ - p_ before the cursor moves.
class Reader {
 public:
  Reader(std::string_view b, std::size_t budget)
      : p_(reinterpret_cast<const unsigned char*>(b.data())), end_(p_ + b.size()), begin_(p_), budget_(budget) {}

  std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }

  // Reads one value into out; false when out holds (or ends in) an Error.
  // Each value is read into its place in its container, the open containers
  // kept on a WalkStack; a fault marks each of them truncated, innermost
  // first.
  bool value(Value& out) {
    // The slot being filled: first the root, then the newest child of the innermost open
    // container.
    Value* place = &out;
    while (true) {
      const std::size_t at = consumed();
      const bool read = start(*place);
      // A container's end is set when it closes; a fault stands at the
      // first byte of the value it cut short.
      place->set_span(at, consumed());
      if (!read) return cut();
      // Closes each container that is now full, then opens the next slot in the first that is not.
      // In [[1]] the 1 fills the inner array, whose closing fills the outer one, so both close in
      // one run of this loop; an empty container closes as soon as it is opened.
      while (true) {
        if (open_.empty()) return true;
        Open& top = open_.back();
        if (top.read == top.total) {
          // Gives back the level that enter() took, so the budget limits nesting and not the
          // number of containers.
          ++budget_;
          top.container->set_span(top.container->begin(), consumed());
          open_.pop_back();
          continue;
        }
        // Counted before the entry is read, so during a fault the entry at hand has index read -
        // 1, which is what cut() relies on.
        ++top.read;
        place = &top.container->children().emplace_back();
        break;
      }
    }
  }

 private:
  // The container pointer stays good while its entry is on the stack: the parent's child list
  // grows only after this container has closed, so its slot is not moved.
  struct Open {
    Value* container;
    std::uint64_t total;  // entries: elements, or keys and values
    std::uint64_t read;
  };

  // After a fault in the last entry of every open container.
  bool cut() {
    while (!open_.empty()) {
      const Open top = open_.back();
      open_.pop_back();
      // There is a last child here: a container still open at a fault had a slot added for the
      // entry that failed.
      Value& item = top.container->children().back();
      // A truncated object ends in a lone Error key: a key that is itself a
      // truncated container gives way to the error inside it, so readers
      // never look for a value after it.
      if (top.container->kind() == Kind::Object && (top.read - 1) % 2 == 0 && !item.is_error()) {
        // Keys have even indexes: with read at 3, the failed entry is index 2, the second key. The
        // error lies inside item, so it is copied to a value of its own before item is
        // overwritten.
        if (const Value* e = item.first_error()) item = Value(*e);
      }
      top.container->add_flags(Value::kTruncated);
    }
    return false;
  }

  // A scalar into out, or an array or map opened there; false when out
  // holds an Error.
  bool start(Value& out) {
    if (p_ == end_) {
      out = Value::error(kEofMarker);
      return false;
    }
    std::uint8_t m = *p_++;
    // The order of these tests matters: once both small-integer ranges are gone, each upper bound
    // needs no lower one, and only 0xc0 to 0xdf reach the switch. The low bits carry the size, so
    // 0x93 is an array of 3 and 0xa5 a string of 5 bytes.
    if (m <= 0x7f) return set(out, Value::uinteger(m), m);
    if (m >= 0xe0) return set(out, Value::integer(static_cast<std::int8_t>(m)), m);
    if (m <= 0x8f) return map(out, m, m & 0x0f);
    if (m <= 0x9f) return array(out, m, m & 0x0f);
    if (m <= 0xbf) return str(out, m, m & 0x1f);
    std::uint64_t n = 0;
    switch (m) {
      case 0xc0: return set(out, Value::null(), m);
      case 0xc1: out = Value::error("wrong msgpack marker Reserved"); return false;
      case 0xc2: return set(out, Value::boolean(false), m);
      case 0xc3: return set(out, Value::boolean(true), m);
      case 0xc4: case 0xc5: case 0xc6:
        // The length is 1, 2 or 4 bytes wide; a body follows it directly.
        if (!be(n, m == 0xc4 ? 1 : m == 0xc5 ? 2 : 4, out)) return false;
        return body(out, Value::bytes({}), m, n);
      case 0xc7: case 0xc8: case 0xc9:
        if (!be(n, m == 0xc7 ? 1 : m == 0xc8 ? 2 : 4, out)) return false;
        return ext(out, m, n);
      case 0xca: {
        if (!be(n, 4, out)) return false;
        float f;
        std::uint32_t u = static_cast<std::uint32_t>(n);
        std::memcpy(&f, &u, 4);
        // Widened to double; the marker 0xca tells write_node to narrow it again.
        return set(out, Value::floating(static_cast<double>(f)), m);
      }
      case 0xcb: {
        if (!be(n, 8, out)) return false;
        double f;
        std::memcpy(&f, &n, 8);
        return set(out, Value::floating(f), m);
      }
      case 0xcc: case 0xcd: case 0xce: case 0xcf:
        // The low two bits of the marker choose the width: 0xce gives 1 << 2 = 4 bytes.
        if (!be(n, 1u << (m - 0xcc), out)) return false;
        return set(out, Value::uinteger(n), m);
      case 0xd0: case 0xd1: case 0xd2: case 0xd3: {
        unsigned w = 1u << (m - 0xd0);
        if (!be(n, w, out)) return false;
        std::int64_t i;
        // be() fills n without sign, so it is cut to the width read and then sign-extended: the
        // bytes ff fe after 0xd1 give 0xfffe, which is -2.
        if (w == 1) i = static_cast<std::int8_t>(n);
        else if (w == 2) i = static_cast<std::int16_t>(n);
        else if (w == 4) i = static_cast<std::int32_t>(n);
        else i = static_cast<std::int64_t>(n);
        return set(out, Value::integer(i), m);
      }
      case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8:
        // The marker itself fixes the data size at 1, 2, 4, 8 or 16 bytes, so no length field is
        // read: 0xd6 means 4.
        return ext(out, m, 1u << (m - 0xd4));
      case 0xd9: case 0xda: case 0xdb:
        if (!be(n, 1u << (m - 0xd9), out)) return false;
        return str(out, m, n);
      case 0xdc: case 0xdd:
        if (!be(n, m == 0xdc ? 2 : 4, out)) return false;
        return array(out, m, n);
      case 0xde: case 0xdf:
        if (!be(n, m == 0xde ? 2 : 4, out)) return false;
        return map(out, m, n);
      default:
        out = Value::error("wrong msgpack marker Reserved");
        return false;
    }
  }

  // The marker goes on after the assignment, which replaces the whole value.
  static bool set(Value& out, Value v, std::uint8_t m) {
    out = std::move(v);
    out.set_marker(m);
    return true;
  }

  // Reads a big-endian field: 01 2c becomes 1 * 256 + 44 = 300. When too few bytes remain, the
  // cursor goes to the end, so consumed() then covers the whole input.
  bool be(std::uint64_t& n, unsigned width, Value& out) {
    if (static_cast<std::size_t>(end_ - p_) < width) {
      p_ = end_;
      out = Value::error(kEofData);
      return false;
    }
    n = 0;
    for (unsigned i = 0; i < width; ++i) n = (n << 8) | *p_++;
    return true;
  }

  bool body(Value& out, Value v, std::uint8_t m, std::uint64_t n) {
    // Compares sizes rather than forming p_ + n, since a declared length may reach far beyond the
    // buffer.
    if (static_cast<std::uint64_t>(end_ - p_) < n) {
      p_ = end_;
      out = Value::error(kEofBody);
      return false;
    }
    v.text().assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    return set(out, std::move(v), m);
  }

  bool str(Value& out, std::uint8_t m, std::uint64_t n) {
    if (!body(out, Value::string({}), m, n)) return false;
    // Invalid UTF-8 is no fault here: the bytes are kept as they came, the string is flagged and
    // reading goes on.
    if (!utf8_valid(out.text())) out.add_flags(Value::kBadUtf8);
    return true;
  }

  // Takes one level of nesting. A budget of 1 admits scalars only, and a budget of n admits n - 1
  // containers inside one another; testing for 1 or less also keeps a budget of 0 from wrapping.
  bool enter(Value& out) {
    if (budget_ <= 1) {
      out = Value::error("depth limit exceeded");
      return false;
    }
    --budget_;
    return true;
  }

  // An extension value: its body keeps the type byte first.
  bool ext(Value& out, std::uint8_t m, std::uint64_t n) {
    // An extension takes a level while it is read, though it holds no children, so it too meets
    // the depth limit; the level is returned below.
    if (!enter(out)) return false;
    // The type byte stands between the length and the data and is not counted in n.
    std::uint64_t type;
    if (!be(type, 1, out)) return false;
    if (static_cast<std::uint64_t>(end_ - p_) < n) {
      p_ = end_;
      out = Value::error(kEofBody);
      return false;
    }
    std::string body;
    body.push_back(static_cast<char>(type));
    body.append(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    out = Value::ext(std::move(body));
    out.set_marker(m);
    ++budget_;
    return true;
  }

  bool array(Value& out, std::uint8_t m, std::uint64_t n) {
    if (!enter(out)) return false;
    out = Value::array();
    out.set_marker(m);
    // An entry takes at least one byte, so the bytes left bound the reservation: a header that
    // declares four billion elements with ten bytes after it reserves ten.
    out.children().reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(end_ - p_))));
    open_.push_back(Open{&out, n, 0});
    return true;
  }

  bool map(Value& out, std::uint8_t m, std::uint64_t n) {
    if (!enter(out)) return false;
    out = Value::object();
    out.set_marker(m);
    out.children().reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(2 * n, static_cast<std::uint64_t>(end_ - p_))));
    // Keys and values are counted singly. The count comes from at most 32 bits, so doubling it
    // cannot overflow 64.
    open_.push_back(Open{&out, 2 * n, 0});
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  const unsigned char* begin_;
  std::size_t budget_;
  WalkStack<Open> open_;
};

// Writes the low width bytes of v, highest first, and drops the rest; width is at most 8. 300 in
// two bytes is 01 2c.
void put_be(std::string& out, std::uint64_t v, unsigned width) {
  char buf[8];
  for (unsigned i = 0; i < width; ++i) buf[i] = static_cast<char>(v >> (8 * (width - 1 - i)));
  out.append(buf, width);
}

// Takes the shortest form that holds the number: 127 is the single byte 7f, 200 becomes cc c8 and
// 300 becomes cd 01 2c.
void put_uint(std::string& out, std::uint64_t u) {
  if (u <= 0x7f) {
    out.push_back(static_cast<char>(u));
  } else if (u <= 0xff) {
    out.push_back(static_cast<char>(0xcc));
    put_be(out, u, 1);
  } else if (u <= 0xffff) {
    out.push_back(static_cast<char>(0xcd));
    put_be(out, u, 2);
  } else if (u <= 0xffffffffu) {
    out.push_back(static_cast<char>(0xce));
    put_be(out, u, 4);
  } else {
    out.push_back(static_cast<char>(0xcf));
    put_be(out, u, 8);
  }
}

// Numbers from zero up take the unsigned forms, so 200 needs two bytes and not the three of a
// signed one.
void put_int(std::string& out, std::int64_t i) {
  if (i >= 0) return put_uint(out, static_cast<std::uint64_t>(i));
  std::uint64_t u = static_cast<std::uint64_t>(i);
  if (i >= -32) {
    // The low byte of -32 to -1 runs from e0 to ff and is marker and value at once; -33 no longer
    // fits and becomes d0 df.
    out.push_back(static_cast<char>(u));
  } else if (i >= -128) {
    out.push_back(static_cast<char>(0xd0));
    put_be(out, u, 1);
  } else if (i >= -32768) {
    out.push_back(static_cast<char>(0xd1));
    put_be(out, u, 2);
  } else if (i >= INT32_MIN) {
    out.push_back(static_cast<char>(0xd2));
    put_be(out, u, 4);
  } else {
    out.push_back(static_cast<char>(0xd3));
    put_be(out, u, 8);
  }
}

void put_f64(std::string& out, double f) {
  std::uint64_t u;
  // Copies the bits unchanged, so the sign of a zero survives.
  std::memcpy(&u, &f, 8);
  out.push_back(static_cast<char>(0xcb));
  put_be(out, u, 8);
}

void put_str(std::string& out, std::string_view s) {
  std::size_t n = s.size();
  if (n < 32) {
    // Below 32 the length fits in the five low bits of the marker: 5 bytes give a5.
    out.push_back(static_cast<char>(0xa0 | n));
  } else if (n <= 0xff) {
    out.push_back(static_cast<char>(0xd9));
    put_be(out, n, 1);
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(0xda));
    put_be(out, n, 2);
  } else {
    out.push_back(static_cast<char>(0xdb));
    put_be(out, n, 4);
  }
  out.append(s);
}

void put_bin(std::string& out, std::string_view s) {
  std::size_t n = s.size();
  if (n <= 0xff) {
    out.push_back(static_cast<char>(0xc4));
    put_be(out, n, 1);
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(0xc5));
    put_be(out, n, 2);
  } else {
    out.push_back(static_cast<char>(0xc6));
    put_be(out, n, 4);
  }
  out.append(s);
}

// Shared by arrays and maps, which differ only in their markers; n counts elements for an array
// but pairs for a map. Below 16 it sits in the low four bits of fix, so an array of 3 is 93.
void put_header(std::string& out, std::size_t n, unsigned char fix, unsigned char b16, unsigned char b32) {
  if (n < 16) {
    out.push_back(static_cast<char>(fix | n));
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(b16));
    put_be(out, n, 2);
  } else {
    out.push_back(static_cast<char>(b32));
    put_be(out, n, 4);
  }
}

void put_ext(std::string& out, std::string_view body) {
  std::size_t n = body.size();
  if (!body.empty()) {
    // First byte of the stored body is the extension type.
    std::size_t data = n - 1;
    // Chosen by data size alone, not by the marker the value was read with: 4 data bytes read
    // after 0xc7 go out under 0xd6.
    switch (data) {
      case 1: out.push_back(static_cast<char>(0xd4)); break;
      case 2: out.push_back(static_cast<char>(0xd5)); break;
      case 4: out.push_back(static_cast<char>(0xd6)); break;
      case 8: out.push_back(static_cast<char>(0xd7)); break;
      case 16: out.push_back(static_cast<char>(0xd8)); break;
      default:
        if (data <= 0xff) {
          out.push_back(static_cast<char>(0xc7));
          put_be(out, data, 1);
        } else if (data <= 0xffff) {
          out.push_back(static_cast<char>(0xc8));
          put_be(out, data, 2);
        } else {
          out.push_back(static_cast<char>(0xc9));
          put_be(out, data, 4);
        }
    }
    // The stored body starts with the type byte, so one append puts type and data in the order the
    // format wants.
    out.append(body);
  }
}

// The width of a length field for a header marker the value was read with,
// if that marker can hold n; else 0 (use the shortest).
unsigned kept_width(std::uint8_t m, std::size_t n, std::uint8_t w1, std::uint8_t w2, std::uint8_t w4) {
  // Arrays and maps have no one-byte count and pass 0 for w1; without the first test a marker of 0
  // would match it.
  if (w1 && m == w1 && n <= 0xff) return 1;
  if (m == w2 && n <= 0xffff) return 2;
  if (m == w4 && n <= 0xffffffffu) return 4;
  return 0;
}

void write_node(std::string& out, const Value& v);

void put_kept(std::string& out, std::uint8_t m, unsigned width, std::size_t n) {
  out.push_back(static_cast<char>(m));
  put_be(out, n, width);
}

void write_node(std::string& out, const Value& v) {
  std::uint8_t m = v.marker();
  switch (v.kind()) {
    case Kind::Null:
    // An Error is written as nil, which keeps its place among the elements already counted in the
    // header.
    case Kind::Error: out.push_back(static_cast<char>(0xc0)); break;
    case Kind::Bool: out.push_back(static_cast<char>(v.as_bool() ? 0xc3 : 0xc2)); break;
    case Kind::UInt:
      if (m >= 0xd0 && m <= 0xd3) {
        // Read in a signed form: keep it.
        out.push_back(static_cast<char>(m));
        put_be(out, v.as_uint(), 1u << (m - 0xd0));
      } else if (m >= 0xcc && m <= 0xcf) {
        out.push_back(static_cast<char>(m));
        put_be(out, v.as_uint(), 1u << (m - 0xcc));
      } else {
        put_uint(out, v.as_uint());
      }
      break;
    case Kind::Int:
      if (m >= 0xd0 && m <= 0xd3) {
        out.push_back(static_cast<char>(m));
        // A negative number is cut to its low bytes, which still hold it in two's complement: -2
        // under 0xd1 is ff fe again.
        put_be(out, static_cast<std::uint64_t>(v.as_int()), 1u << (m - 0xd0));
      } else if (m >= 0xcc && m <= 0xcf && v.as_int() >= 0) {
        out.push_back(static_cast<char>(m));
        put_be(out, static_cast<std::uint64_t>(v.as_int()), 1u << (m - 0xcc));
      } else {
        put_int(out, v.as_int());
      }
      break;
    case Kind::Float:
      if (m == 0xca) {
        // A number widened from 32 bits on reading narrows back to the same value.
        float f = static_cast<float>(v.as_float());
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        out.push_back(static_cast<char>(0xca));
        put_be(out, u, 4);
      } else {
        put_f64(out, v.as_float());
      }
      break;
    case Kind::String:
      // A longer form than needed is repeated: 5 bytes read under 0xd9 are written as d9 05, not
      // a5. Once the text outgrows that form, put_str chooses anew.
      if (unsigned w = kept_width(m, v.text().size(), 0xd9, 0xda, 0xdb)) {
        put_kept(out, m, w, v.text().size());
        out.append(v.text());
      } else {
        put_str(out, v.text());
      }
      break;
    case Kind::Bytes:
      if (unsigned w = kept_width(m, v.text().size(), 0xc4, 0xc5, 0xc6)) {
        put_kept(out, m, w, v.text().size());
        out.append(v.text());
      } else {
        put_bin(out, v.text());
      }
      break;
    case Kind::Ext: put_ext(out, v.text()); break;
    case Kind::Array:
      // The count is that of the children present, not the one the input declared, so a truncated
      // array gets a header that matches what follows.
      if (unsigned w = kept_width(m, v.children().size(), 0, 0xdc, 0xdd))
        put_kept(out, m, w, v.children().size());
      else
        put_header(out, v.children().size(), 0x90, 0xdc, 0xdd);
      for (const auto& x : v.children()) write_node(out, x);
      break;
    case Kind::Object:
      if (unsigned w = kept_width(m, v.size(), 0, 0xde, 0xdf))
        put_kept(out, m, w, v.size());
      else
        put_header(out, v.size(), 0x80, 0xde, 0xdf);
      // Children alternate key and value. A last key without a value, as a truncated object has,
      // is not written.
      for (std::size_t i = 0; i + 1 < v.children().size(); i += 2) {
        write_node(out, v.children()[i]);
        write_node(out, v.children()[i + 1]);
      }
      break;
  }
}

}  // namespace

MsgpackDocument parse_msgpack_document(std::string_view bytes, std::size_t depth_budget) {
  Reader r(bytes, depth_budget);
  MsgpackDocument doc;
  // The result is not needed: a fault is left in the tree as an Error value for the caller to
  // find.
  r.value(doc.root);
  // Where the first value ends, so a caller can go on from there; after a cut-short field or body
  // it is the size of the input.
  doc.consumed = r.consumed();
  return doc;
}

Result<Value, Error> parse_msgpack(std::string_view bytes, std::size_t depth_budget) {
  MsgpackDocument doc = parse_msgpack_document(bytes, depth_budget);
  // Any Error in the tree fails the whole parse with its message, so the partial tree is given up
  // here; parse_msgpack_document keeps it.
  if (const Value* e = doc.root.first_error()) return fail(e->text());
  return std::move(doc.root);
}

void MsgpackEncoder::null() { out_.push_back(static_cast<char>(0xc0)); }
void MsgpackEncoder::boolean(bool b) { out_.push_back(static_cast<char>(b ? 0xc3 : 0xc2)); }
void MsgpackEncoder::uinteger(std::uint64_t u) { put_uint(out_, u); }
void MsgpackEncoder::integer(std::int64_t i) { put_int(out_, i); }
void MsgpackEncoder::f64(double f) { put_f64(out_, f); }
void MsgpackEncoder::string(std::string_view s) { put_str(out_, s); }
void MsgpackEncoder::bytes(std::string_view b) { put_bin(out_, b); }
// These two write only the header: the caller must follow with exactly n elements, or for a map
// with n keys, each followed by its value.
void MsgpackEncoder::begin_array(std::size_t n) { put_header(out_, n, 0x90, 0xdc, 0xdd); }
void MsgpackEncoder::begin_map(std::size_t n) { put_header(out_, n, 0x80, 0xde, 0xdf); }


std::string to_msgpack_bytes(const Value& v) {
  std::string s;
  write_node(s, v);
  return s;
}

}  // namespace dva::serial
