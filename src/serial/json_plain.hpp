// A scanner for the plainest JSON a writer of ours produces: blanks,
// punctuation, ASCII strings without escapes, unsigned integers without
// sign, fraction or exponent, and the two booleans. It never reports a
// fault: each step says only whether the text is of that plain form, and a
// reader built on it hands anything else to the general reader, which alone
// words the messages. A codec may offer such a reader for the elements of a
// long array (PlainJsonElement below); the array reader tries it first at
// each element and takes the general road where it declines.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dva::serial {

struct PlainJson {
  std::string_view text;
  std::size_t at = 0;

  // The eight bytes at `i` as one word, the first byte lowest.
  std::uint64_t word(std::size_t i) const noexcept {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }

  // How many bytes of a word come before its first byte that is not zero
  // (`w` is not 0).
  static std::size_t before_first(std::uint64_t w) noexcept {
    return static_cast<std::size_t>(std::countr_zero(w)) / 8;
  }

  void blanks() noexcept {
    while (at < text.size()) {
      const char c = text[at];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++at;
    }
  }

  // The next byte past blanks is `c`; taken.
  bool punct(char c) noexcept {
    blanks();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }

  // The next byte past blanks is `c`; left in place.
  bool before(char c) noexcept {
    blanks();
    return at < text.size() && text[at] == c;
  }

  // A string of printable ASCII without escapes: what it holds is its text.
  bool string(std::string_view& out) noexcept {
    if (!punct('"')) return false;
    const std::size_t begin = at;
    // Eight bytes at a time while none is a quote, a backslash or outside
    // printable ASCII; in the word that holds one, the lowest byte flagged
    // is the first such (a borrow or a carry between bytes only ever flags
    // a byte above one that is flagged rightly), and is looked at below.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (at + 8 <= text.size()) {
      const std::uint64_t w = word(at);
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t backslash = w ^ (ones * '\\');
      // A byte below 0x20 or above 0x7e (a set high bit included), or a zero
      // byte where it equalled the quote or the backslash.
      const std::uint64_t low = (w - ones * 0x20) & ~w;
      const std::uint64_t high = (w + ones * (0x7f - 0x7e)) | w;
      const std::uint64_t equal = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
      const std::uint64_t flags = (low | high | equal) & highs;
      if (flags != 0) {
        at += before_first(flags);
        break;
      }
      at += 8;
    }
    while (at < text.size()) {
      const auto c = static_cast<unsigned char>(text[at]);
      if (c == '"') {
        out = text.substr(begin, at - begin);
        ++at;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x7f) return false;
      ++at;
    }
    return false;
  }

  // A member's key and its colon.
  bool key(std::string_view& out) noexcept { return string(out) && punct(':'); }

  // A member whose key is `name` (a plain key: printable ASCII without a
  // quote or a backslash), and its colon; nothing taken where another key
  // or anything else comes. The writer's own keys are met this way without
  // scanning them as strings.
  bool known_key(std::string_view name) noexcept {
    blanks();
    const std::size_t begin = at;
    const std::size_t n = name.size();
    if (n + 2 > text.size() - at || text[at] != '"' || text[at + 1 + n] != '"') return false;
    // Byte by byte: keys are short, and a call to memcmp costs more here.
    for (std::size_t i = 0; i < n; ++i) {
      if (text[at + 1 + i] != name[i]) return false;
    }
    at += n + 2;
    if (punct(':')) return true;
    at = begin;
    return false;
  }

  // Decimal digits, no leading zero but for 0 itself, within 64 bits, and
  // not followed by a fraction or an exponent (those make another number).
  bool unsigned_integer(std::uint64_t& out) noexcept {
    blanks();
    const std::size_t begin = at;
    std::uint64_t v = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, unsigned(text[at] - '0'), &v)) return false;
      ++at;
    }
    const std::size_t n = at - begin;
    if (n == 0 || (n > 1 && text[begin] == '0')) return false;
    if (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E')) return false;
    out = v;
    return true;
  }

  // `true` or `false`, which a delimiter must follow (the caller's next
  // punctuation checks it).
  bool boolean(bool& out) noexcept {
    blanks();
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("true")) {
      at += 4;
      out = true;
      return true;
    }
    if (rest.starts_with("false")) {
      at += 5;
      out = false;
      return true;
    }
    return false;
  }
};

// A codec's reader of one element of the plainest form from `text` at
// `at`: true with the element read and `at` past it, where the general
// reader would read the same value without a fault; false (anything may be
// left in `out`) to leave the element to the general reader.
template <class E, class Codec>
concept PlainJsonElement = requires(std::string_view text, std::size_t& at, E& out) {
  { Codec::read_json_plain(text, at, out) } -> std::same_as<bool>;
};

}  // namespace dva::serial
