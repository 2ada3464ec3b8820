// Long ASCII runs are checked several bytes at a time: a sequence that is
// not ASCII is still found, and judged, wherever it falls in them.
#include <gtest/gtest.h>

#include <string>

#include "serial/utf8.hpp"

namespace {

using dva::serial::utf8_check;

TEST(Utf8Check, ASequenceIsJudgedWhereverItFallsInALongAsciiRun) {
  struct Case {
    std::string bytes;
    bool ok;
    std::size_t error_len;  // when not ok; 0: the text ends inside it
  };
  // Judged by hand against the encoding's table.
  const Case cases[] = {
      {"\xc3\xa4", true, 0},          {"\xe2\x82\xac", true, 0},     {"\xf0\x9f\x98\x80", true, 0},
      {"\x80", false, 1},             {"\xc0\xaf", false, 1},        {"\xff", false, 1},
      {"\xed\xa0\x80", false, 1},     {"\xe2\x28\xa1", false, 1},    {"\xf4\x90\x80\x80", false, 1},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 70; ++before) {
      for (std::size_t after : {std::size_t(0), std::size_t(1), std::size_t(40)}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
        const auto r = utf8_check(text);
        ASSERT_EQ(r.ok, c.ok) << before << " " << after;
        if (!c.ok) {
          EXPECT_EQ(r.valid_up_to, before) << before << " " << after;
          EXPECT_EQ(r.error_len, c.error_len) << before << " " << after;
        }
      }
    }
    // Cut short at the end of a long run: the text ends inside the sequence.
    if (c.ok) {
      const std::string text = std::string(64, 'a') + c.bytes.substr(0, c.bytes.size() - 1);
      const auto r = utf8_check(text);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.valid_up_to, 64u);
      EXPECT_EQ(r.error_len, 0u);
    }
  }
}

}  // namespace
