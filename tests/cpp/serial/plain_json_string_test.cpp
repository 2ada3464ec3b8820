// The plain reader's strings are scanned eight bytes at a time: a byte that
// ends or refuses the string is found wherever it falls in a word.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "serial/json_plain.hpp"

namespace plain_json_string_test {

using dva::serial::PlainJson;

// The rule byte by byte: printable ASCII up to the first quote; a
// backslash, a control byte, DEL or any byte above it refuses the string.
bool reference(std::string_view text, std::string_view& out) {
  if (text.empty() || text[0] != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      out = text.substr(1, i - 1);
      return true;
    }
    if (c == '\\' || c < 0x20 || c >= 0x7f) return false;
  }
  return false;
}

TEST(PlainJsonString, ABreakingByteIsFoundAtEveryPlaceOfAWord) {
  const std::string bytes[] = {"\"", "\\", std::string(1, '\0'), "\x1f", "\x7f", "\x80", "\xc3", "\xff", " ", "~"};
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string body;
    for (std::size_t i = 0; i < length; ++i) body += static_cast<char>('!' + (i * 7) % 94);
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& b : bytes) {
        // The string as it stands, with a byte put at `at`, closed or left open.
        for (const std::string& close : {std::string("\"  , "), std::string()}) {
          std::string text = "\"";
          text.append(body, 0, at).append(b).append(body, at).append(close);
          std::string_view expected;
          const bool ok = reference(text, expected);
          PlainJson p{text};
          std::string_view got;
          ASSERT_EQ(p.string(got), ok) << text;
          if (ok) {
            EXPECT_EQ(got, expected) << text;
            EXPECT_EQ(p.at, expected.size() + 2) << text;
          }
        }
      }
    }
  }
}

TEST(PlainJsonString, WhatEndsTheStringIsItsFirstQuote) {
  PlainJson p{R"(  "0x4444444444444444444444444444444444444444", "Swap")"};
  std::string_view first;
  std::string_view second;
  ASSERT_TRUE(p.string(first));
  ASSERT_TRUE(p.punct(','));
  ASSERT_TRUE(p.string(second));
  EXPECT_EQ(first, "0x4444444444444444444444444444444444444444");
  EXPECT_EQ(second, "Swap");
  EXPECT_EQ(p.at, p.text.size());
}

// Every byte value at every place of two words, the text held in a block of
// exactly its own size, so that a read past its end is a read past the
// block; the string is closed, or runs to the end of the text.
TEST(PlainJsonString, EveryByteIsJudgedAtEveryPlaceUpToTheEndOfTheText) {
  for (std::size_t length = 0; length <= 17; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        for (const bool closed : {true, false}) {
          const std::size_t size = 1 + length + (closed ? 1 : 0);
          const auto block = std::make_unique<char[]>(size);
          block[0] = '"';
          for (std::size_t i = 0; i < length; ++i) block[1 + i] = static_cast<char>('a' + i);
          block[1 + at] = static_cast<char>(byte);
          if (closed) block[size - 1] = '"';
          const std::string_view text(block.get(), size);
          std::string_view expected;
          const bool ok = reference(text, expected);
          PlainJson p{text};
          std::string_view got;
          ASSERT_EQ(p.string(got), ok) << length << " " << at << " " << byte << " " << closed;
          if (ok) {
            EXPECT_EQ(got, expected) << length << " " << at << " " << byte;
            EXPECT_EQ(p.at, expected.size() + 2) << length << " " << at << " " << byte;
          }
        }
      }
    }
  }
}

}  // namespace plain_json_string_test
