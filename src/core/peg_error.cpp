/*
 * Turns what a FurthestFailure kept into a PegSyntaxError: the byte position becomes a line and
 * column, the labels a sorted list that message() words through format_expected.
 */
#include "core/peg_error.hpp"

#include <algorithm>

namespace dva {

std::vector<std::string> FurthestFailure::sorted_labels() const {
  std::vector<std::string> out(labels_.begin(), labels_.end());
  std::sort(out.begin(), out.end());
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string format_expected(const std::vector<std::string>& items) {
  if (items.empty()) return "<unreported>";
  if (items.size() == 1) return items[0];
  std::string out = "one of ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

std::string PegSyntaxError::message() const {
  return "error at " + std::to_string(line) + ":" + std::to_string(column) + ": expected " + format_expected(expected);
}

PegSyntaxError make_syntax_error(std::string_view text, const FurthestFailure& f) {
  PegSyntaxError e;
  // Clamped to the text's end, which keeps both loops below within the text.
  e.offset = f.position() <= text.size() ? f.position() : text.size();
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < e.offset; ++i) {
    if (text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  // Characters, not bytes: continuation bytes of UTF-8 do not count.
  std::size_t chars = 0;
  for (std::size_t i = line_start; i < e.offset; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
  e.column = chars + 1;
  e.expected = f.sorted_labels();
  return e;
}

}  // namespace dva
