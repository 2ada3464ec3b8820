/*
 * Matches white space directly on UTF-8 bytes without decoding code points, and trims by applying
 * that one test going forward, returning a view into the caller's bytes.
 */
#include "base/white_space.hpp"

namespace dva {

std::size_t white_space_length(const char* p, const char* end) noexcept {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  // The bytes left are counted before any continuation byte is read, so a sequence cut off by the
  // end gives 0.
  const auto left = static_cast<std::size_t>(end - p);
  if (b0 == 0xC2 && left >= 2) {
    const auto b1 = static_cast<unsigned char>(p[1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  }
  if (left < 3 || (b0 != 0xE1 && b0 != 0xE2 && b0 != 0xE3)) return 0;
  const auto b1 = static_cast<unsigned char>(p[1]);
  const auto b2 = static_cast<unsigned char>(p[2]);
  const bool space = (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) ||                         // U+1680
                     (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 ||
                                                   b2 == 0xAF)) ||                        // U+2000..200A, 2028, 2029, 202F
                     (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) ||                         // U+205F
                     (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80);                           // U+3000
  return space ? 3 : 0;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const std::size_t n = white_space_length(p, end);
    if (n == 0) break;
    p += n;
  }
  // Forward again, so that a multi-byte character is never cut: keep the end
  // of the last character that is not white space.
  const char* last = p;
  // Inner white space is skipped without moving `last`: " a b " yields "a b". For all-blank text p
  // is already at the end, so the result is empty.
  for (const char* q = p; q < end;) {
    const std::size_t n = white_space_length(q, end);
    if (n != 0) {
      q += n;
    } else {
      // One byte at a time suffices: continuation bytes (0x80..0xBF) never match as a first byte,
      // so `last` passes the whole character.
      ++q;
      last = q;
    }
  }
  return std::string_view(p, static_cast<std::size_t>(last - p));
}

}  // namespace dva
