// Values shown in messages: whole up to the limit, beyond it their two ends
// around "…" and their length, never a multi-byte character split.
#include <gtest/gtest.h>

#include <string>

#include "base/cut_short.hpp"

namespace dva {
namespace cut_short_test {

TEST(CutShort, KeepsShortTextsAndCutsLongOnesToTheirEnds) {
  const std::string hundred(100, '7');
  const std::string e = "\xC3\xA9";  // é, two bytes
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += e;
  std::string accented_ends;
  for (int i = 0; i < 20; ++i) accented_ends += e;
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"at the limit", hundred, hundred},
      {"one digit past the limit", "1" + hundred,
       "17777777777777777777\xE2\x80\xA6" "77777777777777777777 (101 digits)"},
      {"a decimal text", "150000." + std::string(200, '0'),
       "150000.0000000000000\xE2\x80\xA6" "00000000000000000000 (207 characters)"},
      {"a sign is no digit", "-" + hundred, "-7777777777777777777\xE2\x80\xA6" "77777777777777777777 (101 characters)"},
      // 120 bytes: cut between characters, counted in characters.
      {"two-byte characters", accents, accented_ends + "\xE2\x80\xA6" + accented_ends + " (60 characters)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_short(c.text), c.expected) << c.name;
}

TEST(CutShort, TakesBoundsOfItsOwn) {
  const std::string call = "f(x = " + std::string(1000, 'y') + ")";  // 1007 bytes
  EXPECT_EQ(cut_short(call, 1007, 5), call);
  EXPECT_EQ(cut_short(call, 1006, 5), "f(x =\xE2\x80\xA6yyyy) (1007 characters)");
}

// Control and format characters never reach a message raw: escaped as a
// quoted text escapes them, whole or at the cut's ends; the length counts the
// text as given.
TEST(CutShort, EscapesWhatIsNotPrintableAsAQuotedTextDoes) {
  const std::string esc = "\x1b[31mRED\x1b[0m";
  std::string long_controls;
  for (int i = 0; i < 30; ++i) long_controls += "\x01\xC3\xA9";  // 30 × (U+0001, é): 90 bytes
  long_controls += std::string(20, 'z');
  struct Case {
    const char* name;
    std::string text;
    std::string printable;
    std::string quoted;
  } cases[] = {
      {"a terminal escape", esc, "\\u{1b}[31mRED\\u{1b}[0m", "\"\\u{1b}[31mRED\\u{1b}[0m\""},
      {"a NUL, tab, return and line feed", std::string("a\0b\tc\rd\ne", 9), "a\\0b\\tc\\rd\\ne",
       "\"a\\0b\\tc\\rd\\ne\""},
      {"DEL and a C1 control (CSI)", "\x7f\xC2\x9b", "\\u{7f}\\u{9b}", "\"\\u{7f}\\u{9b}\""},
      {"a direction override and a BOM", "\xE2\x80\xAE" "ab\xEF\xBB\xBF", "\\u{202e}ab\\u{feff}",
       "\"\\u{202e}ab\\u{feff}\""},
      {"direction isolates and the Arabic letter mark", "\xE2\x81\xA7" "ab\xE2\x81\xA9\xD8\x9C",
       "\\u{2067}ab\\u{2069}\\u{61c}", "\"\\u{2067}ab\\u{2069}\\u{61c}\""},
      {"a byte that is not UTF-8", "a\xFF" "b", "a\\xffb", "\"a\\xffb\""},
      // Backslash and double quote are escaped by the quoted form alone.
      {"a backslash and a double quote", "C:\\x \"y\"", "C:\\x \"y\"", "\"C:\\\\x \\\"y\\\"\""},
      {"printable non-ASCII", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
      // CJK, an emoji, a combining accent: shown as they are.
      {"CJK, an emoji, a combining accent", "\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80" "e\xCC\x81",
       "\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80" "e\xCC\x81", "\"\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80" "e\xCC\x81\""},
      // 110 bytes, 80 characters: cut, the ends escaped.
      {"cut, escaped at its ends", long_controls,
       [] {
         std::string head;
         for (int i = 0; i < 10; ++i) head += "\\u{1}\xC3\xA9";
         return head + "\xE2\x80\xA6" + std::string(20, 'z') + " (80 characters)";
       }(),
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_short(c.text), c.printable) << c.name;
    if (c.quoted.empty()) continue;  // cut: no whole form to compare
    EXPECT_EQ(printable_text(c.text), c.printable) << c.name;
    EXPECT_EQ(cut_short_quoted(c.text), c.quoted) << c.name;
    std::string whole;
    append_quoted_text(whole, c.text);
    EXPECT_EQ(whole, c.quoted) << c.name;
  }
  // Unescaped, for a writer with escapes of its own: cut alone.
  EXPECT_EQ(cut_short_unescaped(esc), esc);
  EXPECT_EQ(cut_short_unescaped(long_controls).substr(0, 4), "\x01\xC3\xA9\x01");
}

TEST(CutShort, FromTheEndsAloneGivesTheFormOfTheWholeText) {
  const std::string whole = "9" + std::string(150, '0') + "1";
  EXPECT_EQ(cut_short_from_ends(whole.substr(0, 25), whole.substr(whole.size() - 25), whole.size(), true),
            cut_short(whole));
}

}  // namespace cut_short_test
}  // namespace dva
