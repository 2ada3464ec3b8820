// MsgpackCursor: MessagePack bytes read value by value straight into C++
// values, without a value tree. It is the direct road of from_msgpack
// (serial.hpp): a type whose codec offers
//
//   static bool read_msgpack(MsgpackCursor& c, T& out);
//
// is first read through it, and only when that answers false is the same
// document read again through the value tree (msgpack.hpp, decode.hpp). The
// cursor takes plain, well-made forms only: a value cut short, a form a
// reader does not take, a number out of its target's range, a container over
// the depth budget, a str that is not UTF-8 all answer false. So it never
// words an error: the tree readers alone do, and both roads accept, refuse
// and read the same documents alike. A reader answering false may leave its
// output half filled; the caller throws it away.
//
// Numbers are classed as the tree reader classes them: positive fixint and
// uint 8..64 are unsigned, negative fixint and int 8..64 signed (whatever
// their value). Containers take one level of the depth budget each, as
// there: entering one with the budget at 1 answers false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "serial/utf8.hpp"

namespace dva::serial {

class MsgpackCursor {
 public:
  MsgpackCursor(std::string_view bytes, std::size_t depth_budget) noexcept
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()), budget_(depth_budget) {}

  // Bytes not read yet: every value takes at least one, so a container may
  // reserve at most this many elements.
  std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - p_); }

  // Takes a nil if one comes next.
  bool nil() noexcept {
    if (p_ == end_ || *p_ != 0xc0) return false;
    ++p_;
    return true;
  }

  bool boolean(bool& out) noexcept {
    if (p_ == end_ || (*p_ != 0xc2 && *p_ != 0xc3)) return false;
    out = *p_++ == 0xc3;
    return true;
  }

  // Any integer form: its class (signed form or not) and its 64 bits.
  bool integer(bool& is_signed, std::uint64_t& raw) noexcept {
    if (p_ == end_) return false;
    const std::uint8_t m = *p_;
    if (m <= 0x7f) {
      ++p_;
      is_signed = false;
      raw = m;
      return true;
    }
    if (m >= 0xe0) {
      ++p_;
      is_signed = true;
      raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(m)));
      return true;
    }
    if (m >= 0xcc && m <= 0xcf) {
      const unsigned w = 1u << (m - 0xcc);
      if (left() < 1 + w) return false;
      raw = be(p_ + 1, w);
      p_ += 1 + w;
      is_signed = false;
      return true;
    }
    if (m >= 0xd0 && m <= 0xd3) {
      const unsigned w = 1u << (m - 0xd0);
      if (left() < 1 + w) return false;
      const std::uint64_t u = be(p_ + 1, w);
      p_ += 1 + w;
      std::int64_t i;
      if (w == 1)
        i = static_cast<std::int8_t>(u);
      else if (w == 2)
        i = static_cast<std::int16_t>(u);
      else if (w == 4)
        i = static_cast<std::int32_t>(u);
      else
        i = static_cast<std::int64_t>(u);
      raw = static_cast<std::uint64_t>(i);
      is_signed = true;
      return true;
    }
    return false;
  }

  // An integer in [0, max].
  bool unsigned_upto(std::uint64_t max, std::uint64_t& out) noexcept {
    const unsigned char* at = p_;
    bool is_signed = false;
    if (!integer(is_signed, out)) return false;
    if ((is_signed && static_cast<std::int64_t>(out) < 0) || out > max) return back(at);
    return true;
  }

  // An integer in [min, max].
  bool signed_within(std::int64_t min, std::int64_t max, std::int64_t& out) noexcept {
    const unsigned char* at = p_;
    bool is_signed = false;
    std::uint64_t raw = 0;
    if (!integer(is_signed, raw)) return false;
    if (!is_signed && raw > static_cast<std::uint64_t>(INT64_MAX)) return back(at);
    out = static_cast<std::int64_t>(raw);
    if (out < min || out > max) return back(at);
    return true;
  }

  // A float 32 or 64, or an integer converted as the tree reader converts it.
  bool f64(double& out) noexcept {
    if (p_ == end_) return false;
    const std::uint8_t m = *p_;
    if (m == 0xcb) {
      if (left() < 9) return false;
      const std::uint64_t u = be(p_ + 1, 8);
      std::memcpy(&out, &u, 8);
      p_ += 9;
      return true;
    }
    if (m == 0xca) {
      if (left() < 5) return false;
      const auto u = static_cast<std::uint32_t>(be(p_ + 1, 4));
      float f;
      std::memcpy(&f, &u, 4);
      out = static_cast<double>(f);
      p_ += 5;
      return true;
    }
    bool is_signed = false;
    std::uint64_t raw = 0;
    if (!integer(is_signed, raw)) return false;
    out = is_signed ? static_cast<double>(static_cast<std::int64_t>(raw)) : static_cast<double>(raw);
    return true;
  }

  // A str's body, whatever its bytes.
  bool str(std::string_view& out) noexcept {
    if (p_ == end_) return false;
    const std::uint8_t m = *p_;
    std::size_t head = 1;
    std::uint64_t n = 0;
    if (m >= 0xa0 && m <= 0xbf) {
      n = m & 0x1f;
    } else if (m >= 0xd9 && m <= 0xdb) {
      const unsigned w = 1u << (m - 0xd9);
      if (left() < 1 + w) return false;
      n = be(p_ + 1, w);
      head += w;
    } else {
      return false;
    }
    return body(head, n, out);
  }

  // A str that is UTF-8 text.
  bool text(std::string_view& out) noexcept {
    const unsigned char* at = p_;
    if (!str(out)) return false;
    if (!utf8_valid(out)) return back(at);
    return true;
  }

  // A bin's bytes.
  bool bin(std::string_view& out) noexcept {
    if (p_ == end_) return false;
    const std::uint8_t m = *p_;
    if (m < 0xc4 || m > 0xc6) return false;
    const unsigned w = m == 0xc4 ? 1 : m == 0xc5 ? 2 : 4;
    if (left() < 1 + w) return false;
    return body(1 + w, be(p_ + 1, w), out);
  }

  // An array's or a map's header, taking one level of the depth budget;
  // leave() gives it back once the elements are read.
  bool enter_array(std::size_t& n) noexcept { return header(0x90, 0xdc, n); }
  bool enter_map(std::size_t& n) noexcept { return header(0x80, 0xde, n); }
  void leave() noexcept { ++budget_; }

  // The marker byte that comes next (0xc1, the reserved one, at the end).
  std::uint8_t peek() const noexcept { return p_ == end_ ? 0xc1 : *p_; }

 private:
  static std::uint64_t be(const unsigned char* p, unsigned width) noexcept {
    std::uint64_t n = 0;
    for (unsigned i = 0; i < width; ++i) n = (n << 8) | p[i];
    return n;
  }

  bool back(const unsigned char* at) noexcept {
    p_ = at;
    return false;
  }

  bool body(std::size_t head, std::uint64_t n, std::string_view& out) noexcept {
    if (left() - head < n) return false;
    out = std::string_view(reinterpret_cast<const char*>(p_ + head), static_cast<std::size_t>(n));
    p_ += head + n;
    return true;
  }

  // fix: the fix form's marker (0x90 / 0x80), wide: the 16-bit form's (the
  // 32-bit form follows it).
  bool header(std::uint8_t fix, std::uint8_t wide, std::size_t& n) noexcept {
    if (p_ == end_ || budget_ <= 1) return false;
    const std::uint8_t m = *p_;
    if ((m & 0xf0) == fix) {
      n = m & 0x0f;
      ++p_;
    } else if (m == wide || m == wide + 1) {
      const unsigned w = m == wide ? 2 : 4;
      if (left() < 1 + w) return false;
      n = static_cast<std::size_t>(be(p_ + 1, w));
      p_ += 1 + w;
    } else {
      return false;
    }
    --budget_;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  std::size_t budget_;
};

}  // namespace dva::serial
