/*
 * Checks the Keccak-256 digest of texts and of byte buffers against fixed values, then the
 * mixed-case text of 20-byte addresses. The two belong together because EIP-55 picks the case of
 * each letter from a Keccak-256 hash of the lower-case digits. The address test drops the letter
 * case while parsing, so the expected text can only come back if the checksum is worked out anew.
 */
#include "base/keccak.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/eip55.hpp"
#include "test_support.hpp"

namespace keccak_test {

using dva::test_support::hex;

TEST(Keccak256, TextVectors) {
  struct Case {
    std::string text;
    const char* digest;
  };
  // The texts are function and event signatures as Ethereum hashes them: parameter types alone,
  // with no names or spaces, since one more character would change the whole digest.
  const Case cases[] = {
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"transfer(address,uint256)", "a9059cbb2ab09eb219583f4a59a5d0623ade346d962bcd4e46b11da047c9049b"},
      {"Initialize(uint160,int24)", "98636036cb66a9c19a37435efc1e90142190214e8abeb821bdba3f2990dd4c95"},
      {"Swap(address,address,int256,int256,uint160,uint128,int24)",
       "c42079f94a6350d7e6235f29174924f928cc2ac818eb64fed8004e115fbcca67"},
      {"Mint(address,address,int24,int24,uint128,uint256,uint256)",
       "7a53080ba414158be7ec69b987b5fb7d07dee101fe85488f0853ae16239d0bde"},
      {"Burn(address,int24,int24,uint128,uint256,uint256)",
       "0c396cd989a39f4459b5fa1aed6a9a8dcdbc45908acfd67e028cd568da98982c"},
      {"Collect(address,address,int24,int24,uint128,uint128)",
       "70935338e69775456a85ddef226c395fb668b63fa0115f5f20610b388e6ca9c0"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(dva::keccak256(c.text)), c.digest) << c.text;
}

// Byte i of the message is (7 i + 1) mod 256; lengths straddle the 136-byte
// block of the sponge. Digests from an independent Keccak implementation.
TEST(Keccak256, LengthsAroundTheBlockSize) {
  struct Case {
    std::size_t len;
    const char* digest;
  };
  // With 135 bytes one byte of the block is left for padding; 136 fills it, so the padding needs a
  // block of its own; 137 carries one byte over; 272 is two full blocks. 1000 bytes make seven
  // blocks and 48 bytes.
  const Case cases[] = {
      {1, "5fe7f977e71dba2ea1a68e21057beebb9be2ac30c6410aa38d4f3fbe41dcffd2"},
      {32, "99d1533d5b1f52d46ed078f873d9e797591d47911c8622346cba44a38b23c06b"},
      {135, "34bd7bed52ea092f88bc887256e7f06500ee814afa9a5566e22030af2ef1c5c0"},
      {136, "2b31811a93dfc4bdc41b6aa7790e784b987c25a2c8a0e101cfa694552dc8ae39"},
      {137, "a6103b089a404974c2b460048bfddd45108748fbdd9bad451f54d1fe95f8f284"},
      {272, "415fd325cae3a2f957fea2770d710027317ced7e7266a59905102c14fdb9959a"},
      {1000, "5f6640d51e97fd85a8fab8981a24c2fcdd022cab5e529f6879475f1f048b6254"},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> msg(c.len);
    // As 7 is odd, the values repeat only after 256 positions, so neighbouring 136-byte blocks
    // differ and mixing them up would show.
    for (std::size_t i = 0; i < c.len; ++i) msg[i] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_EQ(hex(dva::keccak256(msg.data(), msg.size())), c.digest) << "length " << c.len;
  }
}

// Expects a two-character prefix followed by 40 hex digits and does not check for them. Capital
// and small letters give the same byte.
std::array<std::uint8_t, 20> parse_hex_address(const std::string& text) {
  std::array<std::uint8_t, 20> out{};
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
  };
  // Byte i comes from characters 2+2i and 3+2i, high half first: for i = 0 the characters '5' and
  // '2' give 0x52, and i = 19 reads the last two, 40 and 41.
  for (std::size_t i = 0; i < 20; ++i)
    out[i] = static_cast<std::uint8_t>(nibble(text[2 + 2 * i]) << 4 | nibble(text[3 + 2 * i]));
  return out;
}

TEST(Eip55, ChecksumTextOfAddresses) {
  const char* addresses[] = {
      // The published examples: all capitals, all lower case, mixed.
      "0x52908400098527886E0F7030069857D2E4169EE7",
      "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
      "0xde709f2102306220921060314715629080e2fb77",
      "0x27b1fdb04752bbc536007a920d24acb045561c26",
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
      "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
      "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
      "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
      // The address derived from the agent name "abc".
      "0xB1B100b143EB343A52d0d74C24762B261479C5Cd",
      "0x0000000000000000000000000000000000000000",
      "0xFFfFfFffFFfffFFfFFfFFFFFffFFFffffFfFFFfF",
  };
  // The copy into a std::string makes the comparisons below go by text and not by pointer.
  for (const std::string expected : addresses) {
    const auto bytes = parse_hex_address(expected);
    EXPECT_EQ(dva::eip55_text(bytes), expected);
    // This form is read by its range, with no closing zero byte needed, and it includes the "0x".
    const auto chars = dva::eip55_chars(bytes);
    EXPECT_EQ(std::string(chars.begin(), chars.end()), expected);
  }
}

}  // namespace keccak_test
