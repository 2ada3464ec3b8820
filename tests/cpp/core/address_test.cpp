// The 20-byte address: checksum text (the EIP's own examples), stored text,
// reader rules and conversions.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/address.hpp"
#include "core/written_address.hpp"

namespace dva {
namespace address_test {

// The text is taken by value, so callers keep their original spelling while this copy is changed.
// The cast to unsigned char matters because std::tolower is undefined for a negative char other
// than EOF.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each example is lowered before it is parsed, so the capitals in checksum_text() can only come
// from the checksum rule and not from remembered input. The last four examples are in a single
// case throughout, which the mixed-case rule must also be able to produce.
TEST(Address, ChecksumTextMatchesTheEipExamples) {
  for (std::string v : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
                        "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
                        "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26"}) {
    auto a = Address::parse_hex(lower(v));
    ASSERT_TRUE(a.ok()) << v;
    EXPECT_EQ(a->checksum_text(), v);
    EXPECT_EQ(a->lower_text(), lower(v));
    EXPECT_EQ(a->debug(), "EthAddr(" + v + ")");
    EXPECT_EQ(a->to_written().as_str(), lower(v));
    // The written form is built here from the mixed-case text, so equality shows that letter case
    // does not reach the address bytes.
    EXPECT_EQ(Address::from_written(WrittenAddress::parse(v).value()), a.value());
  }
}

TEST(Address, TextRules) {
  std::string d = "00112233445566778899aabbccddeeff00112233";
  EXPECT_EQ(Address::parse_hex("0x" + d).value(), Address::parse_hex(d).value());
  // Only a lower-case 0x is dropped as a prefix. With 0X all 42 characters count, and the length
  // is refused before the X is looked at as a digit.
  EXPECT_EQ(Address::parse_hex("0X" + d).error(), "invalid string length");
  // Dropping one digit leaves 39, reported as odd, while dropping two leaves 38, which is even and
  // so gets the length message.
  EXPECT_EQ(Address::parse_hex("0x" + d.substr(1)).error(), "odd number of digits");
  EXPECT_EQ(Address::parse_hex("0x" + d.substr(2)).error(), "invalid string length");
  // The text still has 40 digits (4 + 36), so the length passes and the character is reported. Its
  // position counts from 0 after the prefix.
  EXPECT_EQ(Address::parse_hex("0x001g" + d.substr(4)).error(), "invalid character 'g' at position 3");
  EXPECT_EQ(Address::parse_hex("").error(), "invalid string length");
  // from_text replaces the parser's own reason with one fixed message.
  EXPECT_EQ(Address::from_text("xyz").error(), "field `0` parse failed.");
  EXPECT_TRUE(Address::from_text(d).ok());
  std::uint8_t raw[20] = {1};
  EXPECT_EQ(Address::from_slice(raw)->bytes()[0], 1);
  EXPECT_EQ(Address::from_slice(std::span<const std::uint8_t>(raw, 19)).error(), "could not convert slice to array");
}

// Every byte value at every place of forty digits: a digit of either case is
// read as the C library reads it, and anything else refuses the whole text.
TEST(Address, FortyDigitsDecodeByteByByteAsTheCLibraryReadsThem) {
  const std::string base = "0123456789abcdefABCDEF0123456789aBcDeF01";
  for (std::size_t at = 0; at < 40; ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = base;
      // Byte 0 is tried too: it stays inside the 40 characters, so a reader that stopped at a
      // terminator would fail here.
      text[at] = static_cast<char>(byte);
      Address20 out{};
      const bool digit = std::isxdigit(byte) != 0;
      ASSERT_EQ(decode_hex40(text.data(), out), digit) << "byte " << byte << " at " << at;
      ASSERT_EQ(is_written_address_text("0x" + text), digit) << "byte " << byte << " at " << at;
      if (!digit) continue;
      for (std::size_t i = 0; i < 20; ++i) {
        // Output byte i comes from characters 2i and 2i + 1, high digit first: in the unchanged
        // base, i = 5 covers "ab" and gives 171.
        const auto expected = std::strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16);
        ASSERT_EQ(out[i], expected) << "byte " << byte << " at " << at << ", output byte " << i;
      }
    }
  }
}

// A refused text is named by its first bad character, whichever reader meets
// it, though the decoder refuses the forty digits as a whole; the bytes above
// 127 show how each reader writes a byte that is not ASCII.
TEST(Address, RefusedDigitsAreNamedByTheFirstBadOne) {
  const std::string digits = "00112233445566778899aabbccddeeff00112233";
  // Most of the bad bytes sit right beside a digit range in ASCII, such as '/' before '0', ':'
  // after '9' and '`' before 'a', so a range check that is off by one shows up. The fourth case
  // lists place 30 before place 7, yet 7 must be named.
  struct Case {
    std::vector<std::pair<std::size_t, char>> bad;  // places and bytes put in the digits
    std::string read_message;                       // Address::parse_hex
    std::string hex_message;                        // parse_hex_address
  } cases[] = {
      {{{0, 'g'}, {39, 'G'}}, "invalid character 'g' at position 0", "Invalid byte g at position 0"},
      {{{19, ':'}, {20, '@'}}, "invalid character ':' at position 19", "Invalid byte : at position 19"},
      {{{39, '/'}}, "invalid character '/' at position 39", "Invalid byte / at position 39"},
      {{{30, '`'}, {7, '\x80'}}, "invalid character '\x80' at position 7", "Invalid byte \xc2\x80 at position 7"},
      {{{12, ' '}, {13, '\xff'}}, "invalid character ' ' at position 12", "Invalid byte   at position 12"},
  };
  for (const Case& c : cases) {
    std::string text = digits;
    for (const auto& [at, byte] : c.bad) text[at] = byte;
    Address20 out{};
    EXPECT_FALSE(decode_hex40(text.data(), out)) << c.read_message;
    EXPECT_FALSE(is_written_address_text("0x" + text)) << c.read_message;
    EXPECT_EQ(Address::parse_hex("0x" + text).error(), c.read_message);
    EXPECT_EQ(Address::parse_hex(text).error(), c.read_message);
    // This reader writes byte 0x80 as the two UTF-8 bytes of U+0080, whereas parse_hex puts the
    // raw byte into its message.
    EXPECT_EQ(parse_hex_address("0x" + text).error().message(), c.hex_message);
  }
}

TEST(Address, EqualityHashAndOrder) {
  auto a = Address::parse_hex("0x" + std::string(40, 'a')).value();
  auto b = Address::parse_hex("0x" + std::string(40, 'A')).value();
  // The last byte is 0xab against 0xaa in a, so the order is decided by the final byte alone.
  auto c = Address::parse_hex("0x" + std::string(39, 'a') + "b").value();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_LT(a, c);
  std::unordered_set<Address> set{a, c};
  EXPECT_EQ(set.size(), 2u);
  // The set holds a, not b, so finding b needs equal hashes as well as equality.
  EXPECT_EQ(set.count(b), 1u);
  EXPECT_EQ(Address().lower_text(), "0x" + std::string(40, '0'));
}

}  // namespace address_test
}  // namespace dva
