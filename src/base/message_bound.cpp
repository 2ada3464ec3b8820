#include "base/message_bound.hpp"

#include <algorithm>
#include <vector>

namespace dva {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kOpening = " (cut short: ";
constexpr std::string_view kBytesClosing = " bytes left out) ";
constexpr std::string_view kLinesClosing = " lines left out)\n";
// The most digits a count can have.
constexpr std::size_t kCountDigits = 20;

bool continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string line_marker(std::size_t left_out) {
  std::string out(kEllipsis);
  out.append(kOpening).append(std::to_string(left_out)).append(kBytesClosing).append(kEllipsis);
  return out;
}

std::string lines_marker(std::size_t left_out) {
  std::string out(kEllipsis);
  out.append(kOpening).append(std::to_string(left_out)).append(kLinesClosing);
  return out;
}

// The longest either marker can be.
constexpr std::size_t kLongestMarker =
    std::max(2 * kEllipsis.size() + kOpening.size() + kCountDigits + kBytesClosing.size(),
             kEllipsis.size() + kOpening.size() + kCountDigits + kLinesClosing.size());

// The message's lines, each with its line break (the last one without, when
// the message does not end with one).
std::vector<std::string_view> lines_of(std::string_view message) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < message.size()) {
    const std::size_t end = std::min(message.find('\n', at), message.size() - 1) + 1;
    lines.push_back(message.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The bytes the lines come to when every line longer than `kept` and a
// marker is cut to `kept` and a marker (a marker counted at its longest).
std::size_t size_when_cut(const std::vector<std::string_view>& lines, std::size_t kept) {
  std::size_t total = 0;
  for (std::string_view line : lines) total += std::min(line.size(), kept + kLongestMarker);
  return total;
}

// The line whole, or its first and last kept/2 bytes around the marker,
// neither end splitting a character.
std::string cut_line(std::string_view line, std::size_t kept) {
  if (line.size() <= kept + kLongestMarker) return std::string(line);
  std::size_t head = kept / 2;
  while (head > 0 && continuation(line[head])) --head;
  std::size_t tail = line.size() - (kept - kept / 2);
  while (tail < line.size() && continuation(line[tail])) ++tail;
  std::string out(line.substr(0, head));
  out += line_marker(tail - head);
  out += line.substr(tail);
  return out;
}

}  // namespace

std::string bounded_message(std::string_view message) {
  if (message.size() <= kMessageBound) return std::string(message);
  const std::vector<std::string_view> lines = lines_of(message);
  std::size_t longest = 0;
  for (std::string_view line : lines) longest = std::max(longest, line.size());
  // The greatest length the long lines can keep with the whole in the bound.
  std::size_t low = kLeastKeptOfALine, high = longest;
  while (low < high) {
    const std::size_t mid = low + (high - low + 1) / 2;
    if (size_when_cut(lines, mid) <= kMessageBound) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  std::vector<std::string> cut;
  cut.reserve(lines.size());
  std::size_t total = 0;
  for (std::string_view line : lines) {
    cut.push_back(cut_line(line, low));
    total += cut.back().size();
  }
  std::string out;
  out.reserve(std::min(total, kMessageBound));
  if (total <= kMessageBound) {
    for (const std::string& line : cut) out += line;
    return out;
  }
  // Too many lines even so: those at both ends, about half the bound each.
  const std::size_t room = kMessageBound - kLongestMarker;
  std::size_t first = 0, head_size = 0;
  while (first < cut.size() && head_size + cut[first].size() <= room / 2) head_size += cut[first++].size();
  std::size_t last = cut.size(), tail_size = 0;
  while (last > first && head_size + tail_size + cut[last - 1].size() <= room) tail_size += cut[--last].size();
  // Every line kept at the beginning ends with its line break: the last
  // line, which may not, is never among them.
  for (std::size_t i = 0; i < first; ++i) out += cut[i];
  out += lines_marker(last - first);
  for (std::size_t i = last; i < cut.size(); ++i) out += cut[i];
  return out;
}

}  // namespace dva
