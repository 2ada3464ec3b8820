#include "base/message_bound.hpp"

namespace dva {

std::string bounded_message(std::string_view message) {
  if (message.size() <= kMessageBound) return std::string(message);
  const std::string marker =
      "\xE2\x80\xA6 (message cut short; it was " + std::to_string(message.size()) + " bytes long)";
  std::size_t keep = kMessageBound - marker.size();
  // Back to the first byte of the character that would be split.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  std::string out;
  out.reserve(keep + marker.size());
  out.append(message.substr(0, keep));
  out += marker;
  return out;
}

}  // namespace dva
