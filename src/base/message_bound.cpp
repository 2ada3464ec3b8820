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

// The line that begins at `at`, with its line break (the last one without,
// when the message does not end with one).
std::string_view line_from(std::string_view message, std::size_t at) {
  const std::size_t end = message.find('\n', at);
  return message.substr(at, end == std::string_view::npos ? std::string_view::npos : end + 1 - at);
}

// The line that ends at `end` (past its line break, or at the message's end).
std::string_view line_before(std::string_view message, std::size_t end) {
  const std::size_t before = end >= 2 ? message.rfind('\n', end - 2) : std::string_view::npos;
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  return message.substr(start, end - start);
}

// Where a line cut to `kept` bytes ends its beginning and starts its end:
// kept/2 bytes each, neither splitting a character.
struct CutPoints {
  std::size_t head, tail;
};

CutPoints cut_points(std::string_view line, std::size_t kept) {
  std::size_t head = kept / 2;
  while (head > 0 && continuation(line[head])) --head;
  std::size_t tail = line.size() - (kept - kept / 2);
  while (tail < line.size() && continuation(line[tail])) ++tail;
  return {head, tail};
}

bool is_cut(std::string_view line, std::size_t kept) { return line.size() > kept + kLongestMarker; }

// The bytes of the line as cut_line writes it.
std::size_t cut_size(std::string_view line, std::size_t kept) {
  if (!is_cut(line, kept)) return line.size();
  const CutPoints at = cut_points(line, kept);
  return at.head + line_marker(at.tail - at.head).size() + (line.size() - at.tail);
}

// Appends the line whole, or its beginning and end around the marker.
void cut_line(std::string& out, std::string_view line, std::size_t kept) {
  if (!is_cut(line, kept)) {
    out += line;
    return;
  }
  const CutPoints at = cut_points(line, kept);
  out += line.substr(0, at.head);
  out += line_marker(at.tail - at.head);
  out += line.substr(at.tail);
}

// Appends every line of `lines` (whole lines of a message) as cut_line does.
void cut_lines(std::string& out, std::string_view lines, std::size_t kept) {
  for (std::size_t at = 0; at < lines.size();) {
    const std::string_view line = line_from(lines, at);
    cut_line(out, line, kept);
    at += line.size();
  }
}

}  // namespace

// Two passes over the message's lines at most, and memory for its long lines
// alone (one per kLeastKeptOfALine bytes at most): a message of a hundred
// megabytes, or of millions of short lines, costs no more than reading it.
std::string bounded_message(std::string_view message) {
  if (message.size() <= kMessageBound) return std::string(message);
  // A line no cut can shorten counts whole, whatever the length kept.
  std::vector<std::string_view> long_lines;
  std::size_t short_total = 0, longest = 0;
  for (std::size_t at = 0; at < message.size();) {
    const std::string_view line = line_from(message, at);
    if (is_cut(line, kLeastKeptOfALine)) {
      long_lines.push_back(line);
    } else {
      short_total += line.size();
    }
    longest = std::max(longest, line.size());
    at += line.size();
  }
  // The greatest length the long lines can keep with the whole in the bound
  // (each marker counted at its longest).
  auto fits = [&](std::size_t kept) {
    std::size_t total = short_total;
    for (std::string_view line : long_lines) total += std::min(line.size(), kept + kLongestMarker);
    return total <= kMessageBound;
  };
  std::size_t kept = kLeastKeptOfALine, high = longest;
  while (kept < high) {
    const std::size_t mid = kept + (high - kept + 1) / 2;
    if (fits(mid)) {
      kept = mid;
    } else {
      high = mid - 1;
    }
  }
  std::size_t total = short_total;
  for (std::string_view line : long_lines) total += cut_size(line, kept);
  std::string out;
  out.reserve(std::min(total, kMessageBound));
  if (total <= kMessageBound) {
    cut_lines(out, message, kept);
    return out;
  }
  // Too many lines even so: those at both ends, about half the bound each.
  const std::size_t room = kMessageBound - kLongestMarker;
  std::size_t head_end = 0, head_size = 0;
  while (head_end < message.size()) {
    const std::string_view line = line_from(message, head_end);
    const std::size_t size = cut_size(line, kept);
    if (head_size + size > room / 2) break;
    head_size += size;
    head_end += line.size();
  }
  std::size_t tail_start = message.size(), tail_size = 0;
  while (tail_start > head_end) {
    const std::string_view line = line_before(message, tail_start);
    const std::size_t size = cut_size(line, kept);
    if (head_size + tail_size + size > room) break;
    tail_size += size;
    tail_start -= line.size();
  }
  // Every line kept at the beginning ends with its line break, and the last
  // line, which may not, is always among those kept at the end (the head
  // holds half the room, a cut line far less than the other half): the
  // lines left out are the line breaks between.
  const std::size_t left_out = static_cast<std::size_t>(
      std::count(message.begin() + static_cast<std::ptrdiff_t>(head_end),
                 message.begin() + static_cast<std::ptrdiff_t>(tail_start), '\n'));
  cut_lines(out, message.substr(0, head_end), kept);
  out += lines_marker(left_out);
  cut_lines(out, message.substr(tail_start), kept);
  return out;
}

}  // namespace dva
