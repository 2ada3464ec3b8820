/*
 * Finds the first bad UTF-8 sequence in a text and reports where it starts and how many bytes it
 * spans. The lossy conversion runs the same check again after each bad sequence, while the stream
 * runs it only on bytes not yet settled. An error length of 0 means the text ends inside a
 * sequence still valid so far, which the stream leaves undecided until finish.
 */
#include "serial/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace dva::serial {

Utf8Check utf8_check(std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  std::size_t n = sv.size();
  std::size_t i = 0;
  Utf8Check r;
  // i moves only past whole valid sequences, so it is the start of the bad one here.
  auto bad = [&](std::size_t len) {
    r.ok = false;
    r.valid_up_to = i;
    r.error_len = len;
    return r;
  };
  while (i < n) {
    // ASCII fast path, 32 bytes at a time (a long section of a cache file
    // is all ASCII), then eight.
    while (i + 32 <= n) {
      std::uint64_t w[4];
      std::memcpy(w, s + i, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto cont = [&](std::size_t k) { return i + k < n; };
    auto is_cont = [&](std::size_t k) { return (s[i + k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return bad(0);
      if (!is_cont(1)) return bad(1);
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1)) return bad(0);
      unsigned char d = s[i + 1];
      // After E0 a lower second byte would be an overlong form, after ED a higher one a surrogate.
      // ED A0 80 thus fails with length 1, and utf8_lossy writes three replacements for it.
      bool ok2 = (c == 0xE0) ? (d >= 0xA0 && d <= 0xBF) : (c == 0xED) ? (d >= 0x80 && d <= 0x9F) : (d >= 0x80 && d <= 0xBF);
      if (!ok2) return bad(1);
      if (!cont(2)) return bad(0);
      if (!is_cont(2)) return bad(2);
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1)) return bad(0);
      unsigned char d = s[i + 1];
      // F0 excludes overlong forms, F4 anything above U+10FFFF.
      bool ok2 = (c == 0xF0) ? (d >= 0x90 && d <= 0xBF) : (c == 0xF4) ? (d >= 0x80 && d <= 0x8F) : (d >= 0x80 && d <= 0xBF);
      if (!ok2) return bad(1);
      if (!cont(2)) return bad(0);
      if (!is_cont(2)) return bad(2);
      if (!cont(3)) return bad(0);
      if (!is_cont(3)) return bad(3);
      i += 4;
    } else {
      return bad(1);
    }
  }
  return r;
}

std::string utf8_error_text(const Utf8Check& c) {
  if (c.error_len)
    return "invalid utf-8 sequence of " + std::to_string(c.error_len) + " bytes from index " +
           std::to_string(c.valid_up_to);
  return "incomplete utf-8 byte sequence from index " + std::to_string(c.valid_up_to);
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  while (true) {
    Utf8Check c = utf8_check(s);
    if (c.ok) {
      out.append(s);
      return out;
    }
    out.append(s.substr(0, c.valid_up_to));
    out.append("\xEF\xBF\xBD");
    // A cut-off tail gets one replacement; going on would remove none of it and loop forever.
    if (c.error_len == 0) return out;
    s.remove_prefix(c.valid_up_to + c.error_len);
  }
}

void Utf8Stream::arrived(std::string_view text) noexcept {
  if (!verdict_.ok) return;
  // text must never be shorter than unjudged_: substr would throw, and noexcept turns that into
  // termination.
  const Utf8Check c = utf8_check(text.substr(unjudged_));
  if (c.ok) {
    unjudged_ = text.size();
  } else if (c.error_len == 0) {
    // The text ends inside a sequence: the bytes still to come decide it.
    unjudged_ += c.valid_up_to;
  } else {
    // The check counted from unjudged_, so its index is shifted back to the whole text: 10 settled
    // plus 3 gives 13.
    verdict_ = Utf8Check{false, unjudged_ + c.valid_up_to, c.error_len};
  }
}

Utf8Check Utf8Stream::finish(std::string_view text) noexcept {
  arrived(text);
  if (verdict_.ok && unjudged_ < text.size()) return Utf8Check{false, unjudged_, 0};
  return verdict_;
}

}  // namespace dva::serial
