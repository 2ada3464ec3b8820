/*
 * Checks SipHash-1-3 through its two ways in: siphash13 over a whole buffer and SipHasher13, which
 * takes the message in pieces. Known digests fix the one-shot result, and the same vectors then
 * run through the streaming hasher cut into three parts. The remaining tests tie the typed writes
 * to the bytes they stand for, show that text boundaries count, and show that finish can be called
 * in the middle of a message.
 */
#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace siphash_test {

// The counter is an unsigned char, so lengths above 256 would wrap back to 00; the lengths used
// here stay at 64 or less.
std::vector<unsigned char> counting_bytes(std::size_t n) {
  std::vector<unsigned char> b(n);
  std::iota(b.begin(), b.end(), static_cast<unsigned char>(0));
  return b;
}

// Each key word is eight key bytes read lowest first, which puts byte 00 in the lowest place of
// kK0.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Message bytes 00, 01, ..., n-1 under key bytes 00..0f; values from an
// independent SipHash-1-3 implementation. Lengths straddle the 8-byte blocks.
struct Vector {
  std::size_t len;
  std::uint64_t digest;
};
constexpr Vector kKeyedVectors[] = {
    {0, 0xabac0158050fc4dcULL},  {1, 0xc9f49bf37d57ca93ULL},  {7, 0xd3927d989bb11140ULL},
    {8, 0x369095118d299a8eULL},  {9, 0x25a48eb36c063de4ULL},  {15, 0xd320d86d2a519956ULL},
    {16, 0xcc4fdd1a7d908b66ULL}, {17, 0x9cf2689063dbd80cULL}, {63, 0x9d199062b7bbb3a8ULL},
    {64, 0xf17997ec4b4a6065ULL},
};

TEST(SipHash13, KeyedVectorsOneShot) {
  for (const auto& v : kKeyedVectors) {
    const auto msg = counting_bytes(v.len);
    EXPECT_EQ(dva::siphash13(kK0, kK1, msg.data(), msg.size()), v.digest) << "length " << v.len;
  }
}

TEST(SipHash13, StreamingMatchesOneShotForEverySplit) {
  for (const auto& v : kKeyedVectors) {
    const auto msg = counting_bytes(v.len);
    // The cuts may coincide or sit at the ends, so empty writes are covered too. A 64-byte message
    // gives 65 * 66 / 2 = 2145 splits.
    for (std::size_t cut1 = 0; cut1 <= v.len; ++cut1) {
      for (std::size_t cut2 = cut1; cut2 <= v.len; ++cut2) {
        dva::SipHasher13 h(kK0, kK1);
        h.write(msg.data(), cut1);
        h.write(msg.data() + cut1, cut2 - cut1);
        h.write(msg.data() + cut2, v.len - cut2);
        ASSERT_EQ(h.finish(), v.digest) << "length " << v.len << " cuts " << cut1 << "," << cut2;
      }
    }
  }
}

TEST(SipHash13, ZeroKeyTextsWithTerminator) {
  struct Case {
    std::string text;
    bool terminated;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"abc", false, 0xc03bc3a0042630f2ULL},
      {"abc", true, 0xef09e0f4895a251dULL},
      // Cache keys of data-library calls (argument texts).
      {"blockchain = Ethereum, descriptor = WETH", true, 0x31bf97ed37f189f2ULL},
      {"blockchain = Ethereum", true, 0x27a5f8116e9cd878ULL},
  };
  for (const auto& c : cases) {
    dva::SipHasher13 h;
    if (c.terminated) {
      h.write_str(c.text);
    } else {
      h.write(c.text.data(), c.text.size());
      // The one-shot call sees just the bytes it is given, so it is compared for the rows without
      // a terminator.
      EXPECT_EQ(dva::siphash13(c.text.data(), c.text.size()), c.digest) << c.text;
    }
    EXPECT_EQ(h.finish(), c.digest) << c.text;
  }
}

// The writes share one digest, so a change in the width, byte order or sequence of a field shows
// up here.
TEST(SipHash13, IntegersAreWrittenLittleEndian) {
  dva::SipHasher13 h;
  h.write_u64(1);
  h.write_str("Ethereum");
  h.write_u32(0xdeadbeefU);
  h.write_usize(20);
  const auto addr = counting_bytes(20);
  h.write(addr.data(), addr.size());
  EXPECT_EQ(h.finish(), 0x9e1feb35bbdda9f9ULL);
}

TEST(SipHash13, IntegerWritesEqualTheirBytesAtEveryAlignment) {
  // Prefixes of 0 to 8 bytes start the integers at each position within an 8-byte block and once
  // just after a full block.
  for (std::size_t prefix = 0; prefix < 9; ++prefix) {
    std::vector<unsigned char> bytes = counting_bytes(prefix);
    dva::SipHasher13 h(kK0, kK1);
    h.write(bytes.data(), bytes.size());
    h.write_u16(0x0201);
    h.write_u32(0x06050403U);
    h.write_u64(0x0e0d0c0b0a090807ULL);
    h.write_u8(0x0f);
    h.write_i32(-2);
    h.write_i64(-3);
    // The unsigned writes come out as 01 to 0f in a row: 0x0201 gives 01 02, the next word 03 to
    // 06, and so on. The two lines below are -2 in four bytes and -3 in eight, two's complement,
    // lowest byte first.
    for (unsigned char b = 1; b <= 0x0f; ++b) bytes.push_back(b);
    for (unsigned char b : {0xfe, 0xff, 0xff, 0xff}) bytes.push_back(b);
    for (unsigned char b : {0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) bytes.push_back(b);
    EXPECT_EQ(h.finish(), dva::siphash13(kK0, kK1, bytes.data(), bytes.size())) << "prefix " << prefix;
  }
}

TEST(SipHash13, FinishLeavesTheStateUsable) {
  dva::SipHasher13 h;
  h.write("ab", 2);
  const auto first = h.finish();
  EXPECT_EQ(first, h.finish());
  // Adding "c" after two calls of finish must give the digest of "abc" from the table above, so
  // finish may not pad or mix the live state.
  h.write("c", 1);
  EXPECT_EQ(h.finish(), 0xc03bc3a0042630f2ULL);
}

// Without a terminator both hashers would receive the same bytes, "abc", and agree.
TEST(SipHash13, TerminatorSeparatesTextBoundaries) {
  dva::SipHasher13 a, b;
  a.write_str("ab");
  a.write_str("c");
  b.write_str("a");
  b.write_str("bc");
  EXPECT_NE(a.finish(), b.finish());
}

}  // namespace siphash_test
