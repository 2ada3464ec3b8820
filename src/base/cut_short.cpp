#include "base/cut_short.hpp"

#include <algorithm>

namespace dva {

namespace {

bool continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string joined(std::string_view head, std::string_view tail, std::uint64_t length, bool all_digits) {
  std::string out;
  out.reserve(head.size() + tail.size() + 40);
  out.append(head);
  out += "\xE2\x80\xA6";  // …
  out.append(tail);
  out += " (" + std::to_string(length) + (all_digits ? " digits)" : " characters)");
  return out;
}

}  // namespace

std::string cut_short(std::string_view text) { return cut_short(text, kCutShortLimit, kCutShortEnd); }

std::string cut_short(std::string_view text, std::size_t limit, std::size_t end) {
  if (text.size() <= limit) return std::string(text);
  // `end` characters from each end, a multi-byte character whole.
  std::size_t head = 0;
  for (std::size_t n = 0; n < end && head < text.size(); ++n) {
    ++head;
    while (head < text.size() && continuation(text[head])) ++head;
  }
  std::size_t tail = text.size();
  for (std::size_t n = 0; n < end && tail > head; ++n) {
    --tail;
    while (tail > head && continuation(text[tail])) --tail;
  }
  const auto characters =
      static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continuation(c); }));
  const bool all_digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return joined(text.substr(0, head), text.substr(tail), characters, all_digits);
}

std::string cut_short_from_ends(std::string_view head, std::string_view tail, std::uint64_t length, bool all_digits) {
  return joined(head.substr(0, kCutShortEnd), tail.substr(tail.size() - std::min(tail.size(), kCutShortEnd)), length,
                all_digits);
}

}  // namespace dva
