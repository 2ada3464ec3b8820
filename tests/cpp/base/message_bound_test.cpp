// The last bound on a raised message: whole up to 32 KiB, past it cut
// between whole characters and marked with its whole length.
#include <gtest/gtest.h>

#include <string>

#include "base/message_bound.hpp"

namespace dva {
namespace {

// The marker for a message of 5-digit length: 3 bytes of "…" and 45 of
// " (message cut short; it was NNNNN bytes long)", counted by hand.
constexpr std::size_t kFiveDigitMarker = 48;

TEST(MessageBound, KeepsAMessageUpToTheBoundWhole) {
  const std::string at_bound(32768, 'a');
  EXPECT_EQ(bounded_message(at_bound), at_bound);
  EXPECT_EQ(bounded_message(""), "");
}

TEST(MessageBound, CutsALongerMessageToTheBoundWithItsLength) {
  const std::string out = bounded_message(std::string(40000, 'a'));
  EXPECT_EQ(out, std::string(32768 - kFiveDigitMarker, 'a') + "\xE2\x80\xA6 (message cut short; it was 40000 bytes long)");
  EXPECT_EQ(out.size(), 32768u);
}

TEST(MessageBound, NeverSplitsACharacter) {
  // 32719 ASCII bytes, then two-byte characters: the 32720 bytes the bound
  // leaves would end inside the first of them, so it goes whole.
  std::string message(32719, 'a');
  for (int i = 0; i < 5000; ++i) message += "\xC3\xA9";
  const std::string out = bounded_message(message);
  EXPECT_EQ(out, std::string(32719, 'a') + "\xE2\x80\xA6 (message cut short; it was 42719 bytes long)");
  EXPECT_EQ(out.size(), 32767u);
}

}  // namespace
}  // namespace dva
