// UTF-8 validation with the position and length of the first bad sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dva::serial {

struct Utf8Check {
  bool ok = true;
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;  // 0: the text ends inside a sequence
};

Utf8Check utf8_check(std::string_view s);
inline bool utf8_valid(std::string_view s) { return utf8_check(s).ok; }
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 3".
std::string utf8_error_text(const Utf8Check& c);
// The text with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// A text checked as it arrives, a part at a time (each part while its bytes
// are still in the cache): the verdict on the whole is utf8_check's, the
// same index and length, wherever the parts were cut, a sequence cut
// across two of them included (it is judged again once the next arrives).
class Utf8Stream {
 public:
  // `text` is everything that has arrived so far; bytes given before are
  // unchanged in it.
  void arrived(std::string_view text) noexcept;
  // The verdict on `text`, the whole.
  Utf8Check finish(std::string_view text) noexcept;

 private:
  std::size_t unjudged_ = 0;  // past the last whole sequence judged
  Utf8Check verdict_;
};

}  // namespace dva::serial
