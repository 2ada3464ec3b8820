// The last bound on a raised message: whole up to 32 KiB; past it, its long
// lines keep both ends around a marker, and a message of too many lines
// keeps its first and last lines, so that what names a call at the end of a
// line, or after a traceback, stays whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_bound.hpp"

namespace dva {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

std::string line_marker(std::size_t left_out) {
  return kEllipsis + " (cut short: " + std::to_string(left_out) + " bytes left out) " + kEllipsis;
}

TEST(MessageBound, KeepsAMessageUpToTheBoundWhole) {
  const std::string at_bound(32768, 'a');
  EXPECT_EQ(bounded_message(at_bound), at_bound);
  EXPECT_EQ(bounded_message(""), "");
  // Many lines, none long, within the bound: whole too.
  std::string lines;
  while (lines.size() + 4 <= 32768) lines += "abc\n";
  EXPECT_EQ(bounded_message(lines), lines);
}

// The length a cut line keeps is the greatest that lets the whole fit: for
// one line, the bound less the marker, in halves.
TEST(MessageBound, CutsALongLineInItsMiddleKeepingItsEnd) {
  const std::string message = "Error binding: ValueError: " + std::string(40000, 'x') + " (raised by next)";
  const std::string out = bounded_message(message);
  ASSERT_LE(out.size(), 32768u);
  EXPECT_GE(out.size(), 32768u - 64);
  const std::size_t marker_at = out.find(kEllipsis);
  ASSERT_NE(marker_at, std::string::npos);
  const std::string head = out.substr(0, marker_at);
  const std::size_t tail_at = out.rfind(kEllipsis) + kEllipsis.size();
  const std::string tail = out.substr(tail_at);
  EXPECT_EQ(message.substr(0, head.size()), head);
  EXPECT_TRUE(message.ends_with(tail));
  EXPECT_TRUE(tail.ends_with("x (raised by next)"));
  EXPECT_EQ(out.substr(marker_at, tail_at - marker_at), line_marker(message.size() - head.size() - tail.size()));
  EXPECT_LE(head.size() > tail.size() ? head.size() - tail.size() : tail.size() - head.size(), 1u);
}

// A Python exception's line on its first line and again at the end of its
// traceback: both are cut alike, the frames and the note after them whole.
TEST(MessageBound, CutsEveryLongLineToOneLengthAndKeepsTheShortOnes) {
  const std::string text(50000, 'x');
  const std::string first = "Error binding: ValueError: " + text + " (raised by next of the generator gen)\n";
  const std::string frames =
      "Traceback (most recent call last):\n  File \"feeds.py\", line 3, in next\n    raise ValueError(x)\n";
  const std::string last = "ValueError: " + text + "\n";
  const std::string note = "in build_tx_payload of protocol pool, for agent alice\n";
  const std::string out = bounded_message(first + frames + last + note);
  ASSERT_LE(out.size(), 32768u);
  EXPECT_NE(out.find("x (raised by next of the generator gen)\n" + frames + "ValueError: xxx"), std::string::npos);
  EXPECT_TRUE(out.ends_with("xxx\n" + note));
  // The two long lines kept as much of themselves.
  const std::size_t second = out.find(frames) + frames.size();
  const std::string first_out = out.substr(0, out.find(frames));
  const std::string last_out = out.substr(second, out.size() - second - note.size());
  EXPECT_EQ(first_out.size() - line_marker(first.size() - first_out.size()).size(),
            last_out.size() - line_marker(last.size() - last_out.size()).size());
}

TEST(MessageBound, LeavesOutMiddleLinesWhenTooManyToFit) {
  std::vector<std::string> lines;
  std::string message;
  for (int i = 0; i < 4000; ++i) {
    lines.push_back("  File \"deep.py\", line " + std::to_string(i) + ", in f\n");
    message += lines.back();
  }
  message += "in build_tx_payload of protocol pool, for agent alice\n";
  const std::string out = bounded_message(message);
  ASSERT_LE(out.size(), 32768u);
  EXPECT_TRUE(out.starts_with(lines[0] + lines[1]));
  EXPECT_TRUE(out.ends_with(lines.back() + "in build_tx_payload of protocol pool, for agent alice\n"));
  // The marker on a line of its own; the lines kept and those it counts
  // add up to the message's.
  const std::string opening = "\n" + kEllipsis + " (cut short: ";
  const std::size_t at = out.find(opening);
  ASSERT_NE(at, std::string::npos);
  const std::size_t digits = at + opening.size();
  const std::size_t left_out = std::stoul(out.substr(digits, out.find(' ', digits) - digits));
  EXPECT_EQ(out.substr(out.find(' ', digits), 17), " lines left out)\n");
  std::size_t kept = 0;
  for (char c : out) kept += c == '\n' ? 1 : 0;
  EXPECT_EQ(kept - 1 + left_out, lines.size() + 1);
}

TEST(MessageBound, NeverSplitsACharacter) {
  // Characters of two, three and four bytes throughout, after and before a
  // few ASCII bytes that move every cut across a character: each falls
  // between characters, at either end.
  for (const std::string c : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (std::size_t lead = 0; lead < 4; ++lead) {
      const std::size_t trail = 3 - lead;
      std::string message(lead, 'a');
      while (message.size() < 60000) message += c;
      message += std::string(trail, 'b');
      const std::string out = bounded_message(message);
      ASSERT_LE(out.size(), 32768u);
      const std::size_t marker_at = out.find(kEllipsis);
      const std::size_t tail_at = out.rfind(kEllipsis) + kEllipsis.size();
      const std::string head = out.substr(0, marker_at);
      const std::string tail = out.substr(tail_at);
      EXPECT_TRUE(message.starts_with(head));
      EXPECT_TRUE(message.ends_with(tail));
      EXPECT_EQ((head.size() - lead) % c.size(), 0u) << c << " split at the head after " << lead;
      EXPECT_EQ((tail.size() - trail) % c.size(), 0u) << c << " split at the tail before " << trail;
    }
  }
}

// Whatever the shape, the whole stays within the bound.
TEST(MessageBound, HoldsEveryShapeToTheBound) {
  struct Case {
    const char* name;
    std::string message;
  };
  std::string many_long;
  for (int i = 0; i < 40; ++i) many_long += std::string(3000, 'a') + "\n";
  std::string mixed = std::string(100000, 'b') + "\n";
  for (int i = 0; i < 2000; ++i) mixed += "short line " + std::to_string(i) + "\n";
  mixed += std::string(70000, 'c');
  const Case cases[] = {
      {"one line just past the bound", std::string(32769, 'a')},
      {"forty lines of 3000 bytes", many_long},
      {"long lines and many short ones, no final break", mixed},
      {"line breaks alone", std::string(40000, '\n')},
      // Each line is looked at without being kept: a million cost no more
      // than reading them.
      {"a million line breaks", std::string(1000000, '\n')},
  };
  for (const Case& c : cases) {
    const std::string out = bounded_message(c.message);
    EXPECT_LE(out.size(), 32768u) << c.name;
    EXPECT_EQ(out.substr(0, 1), c.message.substr(0, 1)) << c.name;
    EXPECT_EQ(out.back(), c.message.back()) << c.name;
  }
}

}  // namespace
}  // namespace dva
