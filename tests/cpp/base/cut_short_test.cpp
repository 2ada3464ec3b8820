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

TEST(CutShort, FromTheEndsAloneGivesTheFormOfTheWholeText) {
  const std::string whole = "9" + std::string(150, '0') + "1";
  EXPECT_EQ(cut_short_from_ends(whole.substr(0, 25), whole.substr(whole.size() - 25), whole.size(), true),
            cut_short(whole));
}

}  // namespace cut_short_test
}  // namespace dva
