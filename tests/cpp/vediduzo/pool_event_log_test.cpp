// The pool's interface table against Keccak-256 from pycryptodomex, and the
// decoding of raw pool logs: field layouts, the type checks of each word and
// every failure text in the order the checks run.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vediduzo/datasets/pool_abi.hpp"
#include "vediduzo/datasets/pool_event_log.hpp"

namespace dva::vediduzo {
namespace pool_event_log_test {

std::string hex(const Keccak256Digest& d) { return test_support::hex(std::span<const std::uint8_t>(d)); }

// The fixture holds pairs of signature and hex digest separated by white space, which works
// because a canonical signature has no spaces. Entries are compared by position, so the file must
// list the events first and then the functions, each in table order.
TEST(PoolAbi, SignaturesAndTheirHashesMatchPycryptodomex) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/pool_signatures.txt");
  std::vector<std::pair<std::string, std::string>> want;
  std::string sig, digest;
  while (in >> sig >> digest) want.emplace_back(sig, digest);
  std::vector<PoolAbiEntry> entries(uniswap_v3_pool_events().begin(), uniswap_v3_pool_events().end());
  entries.insert(entries.end(), uniswap_v3_pool_functions().begin(), uniswap_v3_pool_functions().end());
  // Stops the test before the loop indexes want by the entries' positions. A fixture that could
  // not be opened leaves want empty and fails here.
  ASSERT_EQ(entries.size(), want.size());
  EXPECT_EQ(uniswap_v3_pool_events().size(), 9u);
  EXPECT_EQ(uniswap_v3_pool_functions().size(), 26u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(canonical_signature(entries[i]), want[i].first);
    EXPECT_EQ(hex(signature_hash(entries[i])), want[i].second) << want[i].first;
  }
}

// Topic 0 of a log is the hash of the event's signature, so the tests take it from the table by
// name. A name not in the table gives a word of zeros.
Word32 topic_of(std::string_view event) {
  for (const auto& e : uniswap_v3_pool_events()) {
    if (e.name == event) return signature_hash(e);
  }
  return {};
}
// Takes exactly 64 hex digits, 32 bytes. The copy fills w from the front and does not check the
// length itself.
Word32 word(std::string_view hex64) {
  Word32 w{};
  const std::string b = test_support::unhex(hex64);
  std::copy(b.begin(), b.end(), w.begin());
  return w;
}
// Writes v as a 256-bit big-endian two's complement word. The fill extends the sign over the upper
// 24 bytes: -10 becomes 31 bytes of 0xFF and a last byte 0xF6, while 79 becomes zeros and 0x4F.
Word32 small(std::int64_t v) {
  Word32 w{};
  w.fill(v < 0 ? 0xFF : 0x00);
  // Byte i, counted from the lowest, lands at index 31 - i. The shift is done on the unsigned
  // value so that negative numbers give their plain bit pattern.
  for (int i = 0; i < 8; ++i) w[31 - i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
  return w;
}
// Joins the words into log data and appends extra zero bytes, which lets a test build data that is
// not a multiple of 32 bytes: five words and 6 extra make 166.
std::vector<std::uint8_t> words(std::initializer_list<Word32> ws, std::size_t extra = 0) {
  std::vector<std::uint8_t> out;
  for (const auto& w : ws) out.insert(out.end(), w.begin(), w.end());
  out.resize(out.size() + extra);
  return out;
}
// Prints the fields in the order the container yields them. The expected texts have the names
// sorted, amount0 before tick, and not in the order of the log's words.
std::string fields_text(const DecodedPoolEvent& e) {
  std::string out(e.name);
  for (const auto& [k, v] : e.fields) out += " " + k + "=" + v;
  return out;
}

TEST(PoolEventLog, DecodesEachEventsLayoutWithTextValues) {
  // Twelve zero bytes, then the 20 bytes of an address: the padded form in which an address fills
  // a word.
  const Word32 a = word("000000000000000000000000" "0123456789abcdef0123456789abcdef01234567");
  const Word32 b = word("000000000000000000000000" "00000000000000000000000000000000000000bb");
  // One bit pattern, read by the field's type: tick -1 as an int24, amount0 -1 as the int256 of a
  // swap, and 2^256 - 1 as the unsigned amount0 of a mint.
  const Word32 all_ff = word(std::string(64, 'f'));
  struct Case {
    const char* name;
    std::vector<Word32> topics;
    std::vector<std::uint8_t> data;
    std::string want;
  } cases[] = {
      {"initialize: tick -1 from a word of 0xFF", {topic_of("Initialize")}, words({small(1), all_ff}),
       "Initialize sqrtPriceX96=1 tick=-1"},
      {"swap: int256 -1 and the int24 minimum",
       {topic_of("Swap"), a, b},
       words({all_ff, small(5), small(79), small(7), word(std::string(58, 'f') + "800000")}),
       "Swap amount0=-1 amount1=5 liquidity=7 recipient=0x00000000000000000000000000000000000000bb "
       "sender=0x0123456789abcdef0123456789abcdef01234567 sqrtPriceX96=79 tick=-8388608"},
      {"mint: the sender is a data word", {topic_of("Mint"), a, small(-10), small(10)},
       words({b, small(3), all_ff, small(0)}),
       "Mint amount=3 amount0=115792089237316195423570985008687907853269984665640564039457584007913129639935 "
       "amount1=0 owner=0x0123456789abcdef0123456789abcdef01234567 "
       "sender=0x00000000000000000000000000000000000000bb tickLower=-10 tickUpper=10"},
      {"burn", {topic_of("Burn"), a, small(-10), small(10)}, words({small(3), small(1), small(2)}),
       "Burn amount=3 amount0=1 amount1=2 owner=0x0123456789abcdef0123456789abcdef01234567 tickLower=-10 tickUpper=10"},
      {"collect: the recipient is a data word", {topic_of("Collect"), a, small(-10), small(10)},
       words({b, small(1), small(2)}),
       "Collect amount0=1 amount1=2 owner=0x0123456789abcdef0123456789abcdef01234567 "
       "recipient=0x00000000000000000000000000000000000000bb tickLower=-10 tickUpper=10"},
  };
  for (const auto& c : cases) {
    // The last argument turns the type checks on. These words must pass them, including the int24
    // minimum, whose upper bytes are all 0xFF to match its sign bit.
    auto r = decode_pool_event_log(c.topics, c.data, true);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(fields_text(r.value()), c.want) << c.name;
  }
}

// Each case breaks the log in one place, apart from the one with both a spare topic and a spare
// data word, which shows that the topics are reported first.
TEST(PoolEventLog, RefusesEachMalformedLogWithItsText) {
  // 170 is small and positive, so it is a valid word for the address and number fields alike. A
  // case that uses it fails only for the defect it names.
  const Word32 a = small(0xaa);
  const Word32 unknown = word(std::string(63, '0') + "1");
  // The low three bytes are those of -1, but a proper int24 of -1 has 0xFF in the 29 bytes above
  // as well. Here they are zero, so the word is not sign-extended.
  const Word32 int24_unsigned_high = word(std::string(58, '0') + "ffffff");
  // The 01 is the first byte of the word, within the twelve that must be zero ahead of an address.
  const Word32 dirty_address = word("01" + std::string(62, '0'));
  struct Case {
    const char* name;
    std::vector<Word32> topics;
    std::vector<std::uint8_t> data;
    // Ranges in the texts run from the first unread position to the end. A swap reads five words,
    // 5 * 32 = 160 bytes, so a sixth leaves 160..192 and six stray bytes leave 160..166. For
    // topics the numbers are indexes: three read of four gives 3..4.
    std::string error;
  } cases[] = {
      {"no topics", {}, words({small(1)}), "Missing topic 0"},
      {"an unknown event", {unknown}, {}, "Cannot match event topic0 0x" + std::string(63, '0') + "1"},
      {"a pool event without a layout", {topic_of("Flash"), a, a}, words({a, a, a, a}), "Event Flash not supported"},
      {"a swap with two topics", {topic_of("Swap"), a}, words({a, a, a, a, a}), "Missing topics[2] as recipient"},
      {"an initialize of one word", {topic_of("Initialize")}, words({a}), "Missing word[1] as tick"},
      {"an initialize without data", {topic_of("Initialize")}, {}, "Missing word[0] as sqrtPriceX96"},
      {"a swap with a sixth word", {topic_of("Swap"), a, a}, words({a, a, a, a, a, a}),
       "While decoding event Swap, data[160..192] has not been consumed"},
      {"a swap with six stray bytes", {topic_of("Swap"), a, a}, words({a, a, a, a, a}, 6),
       "While decoding event Swap, data[160..166] has not been consumed"},
      {"topics are checked before data", {topic_of("Swap"), a, a, a}, words({a, a, a, a, a, a}),
       "While decoding event Swap, topics[3..4] has not been consumed"},
      {"an int24 whose high bytes are zero but its sign bit set", {topic_of("Initialize")},
       words({a, int24_unsigned_high}),
       "type check failed for \"int24\" with data: " + std::string(58, '0') + "ffffff"},
      {"an address topic with a byte above the 20", {topic_of("Swap"), dirty_address, a}, words({a, a, a, a, a}),
       "type check failed for \"address\" with data: 01" + std::string(62, '0')},
  };
  for (const auto& c : cases) {
    auto r = decode_pool_event_log(c.topics, c.data, true);
    // If a log is decoded against expectation, the message shows its fields. The condition keeps
    // value() from being called on an error.
    ASSERT_FALSE(r) << c.name << ": " << (r ? fields_text(r.value()) : "");
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Without the type checks the low bytes decide.
  auto lenient = decode_pool_event_log(std::vector<Word32>{topic_of("Initialize")}, words({a, int24_unsigned_high}), false);
  // This is the same data that the int24 case above refuses, so the last argument alone makes the
  // difference.
  ASSERT_TRUE(lenient) << lenient.error();
  // Only the low three bytes, ffffff, are read, and as a signed 24-bit number they are -1.
  EXPECT_EQ(lenient.value().fields.at("tick"), "-1");
}

}  // namespace pool_event_log_test
}  // namespace dva::vediduzo
