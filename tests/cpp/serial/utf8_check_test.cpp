// Long ASCII runs are checked several bytes at a time: a sequence that is
// not ASCII is still found, and judged, wherever it falls in them. A text
// checked a part at a time as it arrives is judged as the whole would be,
// wherever the parts are cut.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "serial/utf8.hpp"

namespace utf8_check_test {

using dva::serial::utf8_check;
using dva::serial::Utf8Check;
using dva::serial::Utf8Stream;

// The encoding's table of well-formed sequences: for each range of first
// bytes, the ranges the following bytes must fall in.
struct Form {
  unsigned char lead_low, lead_high;
  std::vector<std::array<unsigned char, 2>> next;
};
const std::vector<Form>& forms() {
  static const std::vector<Form> f = {
      {0x00, 0x7f, {}},
      {0xc2, 0xdf, {{0x80, 0xbf}}},
      {0xe0, 0xe0, {{0xa0, 0xbf}, {0x80, 0xbf}}},
      {0xe1, 0xec, {{0x80, 0xbf}, {0x80, 0xbf}}},
      {0xed, 0xed, {{0x80, 0x9f}, {0x80, 0xbf}}},
      {0xee, 0xef, {{0x80, 0xbf}, {0x80, 0xbf}}},
      {0xf0, 0xf0, {{0x90, 0xbf}, {0x80, 0xbf}, {0x80, 0xbf}}},
      {0xf1, 0xf3, {{0x80, 0xbf}, {0x80, 0xbf}, {0x80, 0xbf}}},
      {0xf4, 0xf4, {{0x80, 0x8f}, {0x80, 0xbf}, {0x80, 0xbf}}},
  };
  return f;
}

// The first fault by the table: at its first byte, the longest start of a
// well-formed sequence found there is refused whole (one byte at least), or
// the text ends inside it.
Utf8Check by_table(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const Form* form = nullptr;
    for (const Form& f : forms())
      if (lead >= f.lead_low && lead <= f.lead_high) form = &f;
    std::size_t good = 1;
    bool ended = false;
    if (form != nullptr) {
      for (const auto& range : form->next) {
        if (i + good == text.size()) {
          ended = true;
          break;
        }
        const auto b = static_cast<unsigned char>(text[i + good]);
        if (b < range[0] || b > range[1]) break;
        ++good;
      }
      if (!ended && good == 1 + form->next.size()) {
        i += good;
        continue;
      }
    }
    return Utf8Check{false, i, ended ? 0 : good};
  }
  return Utf8Check{};
}

// Seeded random texts of ASCII runs around well-formed, overlong, surrogate,
// out-of-range, cut and stray sequences, checked in blocks of exactly their
// own size against the table.
TEST(Utf8Check, RandomTextsAreJudgedAsTheEncodingsTableJudgesThem) {
  const std::vector<std::string> pieces = {
      "\xc3\xa4",         "\xdf\xbf",         "\xe0\xa0\x80",     "\xe2\x82\xac",     "\xed\x9f\xbf",
      "\xee\x80\x80",     "\xef\xbf\xbf",     "\xf0\x90\x80\x80", "\xf3\xbf\xbf\xbf", "\xf4\x8f\xbf\xbf",
      "\xc0\xaf",         "\xc1\xbf",         "\xe0\x80\xaf",     "\xe0\x9f\xbf",     "\xf0\x80\x80\xaf",
      "\xf0\x8f\xbf\xbf", "\xed\xa0\x80",     "\xed\xbf\xbf",     "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
      "\x80",             "\xbf",             "\xfe",               "\xff",               "\xc3",
      "\xe2\x82",         "\xf0\x9f\x98",     "\xe2",               "\xf0\x9f",           "\xc3\x28",
  };
  std::mt19937_64 random(20261215);
  std::size_t faults = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int parts = static_cast<int>(random() % 4);
    for (int k = 0; k <= parts; ++k) {
      text.append(random() % 70, static_cast<char>('!' + random() % 94));
      if (random() % 4 == 0) {
        text.push_back(static_cast<char>(random() % 256));
      } else {
        text += pieces[random() % pieces.size()];
      }
    }
    if (random() % 2 == 0) text.append(random() % 40, 'z');
    const auto block = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), block.get());
    const std::string_view held(block.get(), text.size());
    const Utf8Check expected = by_table(held);
    const Utf8Check got = utf8_check(held);
    ASSERT_EQ(got.ok, expected.ok) << round;
    if (!expected.ok) {
      ++faults;
      ASSERT_EQ(got.valid_up_to, expected.valid_up_to) << round;
      ASSERT_EQ(got.error_len, expected.error_len) << round;
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(faults, 2000u);
  EXPECT_LT(faults, 18000u);
}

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

// Every text here cut into parts at every one and every two places (a
// sequence cut across two or three parts included), each part given as it
// arrives: the verdict is the table's on the whole text.
TEST(Utf8Check, ATextCheckedAPartAtATimeIsJudgedAsTheWholeByTheTable) {
  const std::vector<std::string> texts = {
      "",
      "plain ascii",
      "a\xc3\xa4" "b\xe2\x82\xac\xf0\x9f\x98\x80z",  // well-formed sequences of 2, 3 and 4 bytes
      "ab\xe2\x82\x28" "cd",                        // a third byte that does not continue
      "ab\xf0\x9f\x98\x28",                        // a fourth byte that does not continue
      "ab\xf0\x9f\x98",                            // the text ends inside a sequence
      "\xf0\x9f\x98\x80\xff",                        // a stray byte right after a whole sequence
      "x\xe0\x80\x80y",                            // overlong: its second byte is refused
      "x\xed\xa0\x80y",                            // a surrogate
      "x\xf4\x90\x80\x80y",                        // past U+10FFFF
      "x\x80y",                                    // a continuation byte alone
      "\xc3",                                      // only a lead byte
      "\xc3\xa4\xc3",                              // a whole sequence, then one cut off by the end
      "abc\xe2\x82\xac" "def\xc3\x28",               // a fault after a sequence that spans a cut
      "x\xc0\x80y",                                // overlong in two bytes: its lead byte is refused
      "x\xc1\xbfy",
      "x\xe0\x9f\xbfy",                            // overlong in three bytes
      "x\xf0\x8f\xbf\xbfy",                        // overlong in four bytes
      "x\xed\xbf\xbfy",                            // the last surrogate
      "x\xed\x9f\xbf\xf4\x8f\xbf\xbfy",            // the code points just below the surrogates and at the top
      "x\xf5\x80\x80\x80y",                        // a lead byte past U+10FFFF
      "x\xfe\xffy",
      std::string("a\0\xc3\xa4\0b", 6),              // NUL bytes are well-formed
      "ab\xe2\x82",                                // the text ends inside a three-byte sequence
      "ab\xf4\x8f\xbf",                            // or inside the highest four-byte one
  };
  for (const std::string& text : texts) {
    const Utf8Check expected = by_table(text);
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); ++second) {
        Utf8Stream stream;
        stream.arrived(std::string_view(text).substr(0, first));
        stream.arrived(std::string_view(text).substr(0, second));
        const Utf8Check got = stream.finish(text);
        ASSERT_EQ(got.ok, expected.ok) << text << " cut at " << first << " and " << second;
        if (!expected.ok) {
          ASSERT_EQ(got.valid_up_to, expected.valid_up_to) << text << " cut at " << first << " and " << second;
          ASSERT_EQ(got.error_len, expected.error_len) << text << " cut at " << first << " and " << second;
        }
      }
    }
  }
}

}  // namespace utf8_check_test
