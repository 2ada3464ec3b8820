// Stored forms of the cached rows' value kinds: decimals (texts, exact
// floats against Python's decimal module), 256-bit integers, floats whose
// null reads as NaN, and a row of them in both formats.
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/codecs.hpp"
#include "msgpack_road_support.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/value_kinds.hpp"

namespace dva::vediduzo {

// Takes the value kinds of cached rows through the JSON and MessagePack readers and writers, first
// one kind at a time and then as fields of whole records. Refused inputs are mostly compared by
// their full error text, so a change of wording or of the reported column fails here. The two row
// structs serve the record tests: the serializer works from the field lists that their describe()
// functions build. Three tests take their expected values from fixture files under DVA_SOURCE_DIR.
// The last test reads the same bytes by two MessagePack roads and checks which road took them and
// what came out.
struct KindsRow {
  BigDecimal amount;
  std::optional<BigDecimal> kink;
  std::optional<U256> value;
  Float64 rate;
  friend bool operator==(const KindsRow&, const KindsRow&) = default;
};

// The shape of a row in the exchange rate fixture. The defaulted equality compares the three
// members, which lets the fixture test compare the vectors read from the two formats directly.
struct RateRow {
  UtcTime timestamp;
  std::uint64_t block_number = 0;
  Float64 exchange_rate;
  friend bool operator==(const RateRow&, const RateRow&) = default;
};

}  // namespace dva::vediduzo

// Must come before describe() is defined: that definition has no template<> in front, which C++
// accepts only for a member of an explicit specialization already declared. It also has to stand
// at global scope, because dva::vediduzo does not enclose dva::serial.
DVA_SERIAL_RECORD(dva::vediduzo::RateRow);

// Builds the description on the first call and returns the same object afterwards. The static
// local lives until the program ends, so the returned reference stays valid.
const dva::serial::Record<dva::vediduzo::RateRow>& dva::serial::Codec<dva::vediduzo::RateRow>::describe() {
  using R = dva::vediduzo::RateRow;
  // These names are the keys of the stored rows, and their order is the order of writing. Both
  // must match the fixture, since the test compares the complete text and bytes written from these
  // rows with it.
  static const Record<R> r = Record<R>("UniswapV3PoolExchangeRateRowData")
                                 .field("timestamp", &R::timestamp)
                                 .field("block_number", &R::block_number)
                                 .field("exchange_rate", &R::exchange_rate);
  return r;
}

DVA_SERIAL_RECORD(dva::vediduzo::KindsRow);

const dva::serial::Record<dva::vediduzo::KindsRow>& dva::serial::Codec<dva::vediduzo::KindsRow>::describe() {
  using R = dva::vediduzo::KindsRow;
  // The order amount, kink, value, rate is repeated in the compact JSON text that the round trip
  // test expects, so moving a field here breaks that comparison.
  static const Record<R> r = Record<R>("KindsRow")
                                 .field("amount", &R::amount)
                                 .field("kink", &R::kink)
                                 .field("value", &R::value)
                                 .field("rate", &R::rate);
  return r;
}

namespace dva::vediduzo {
namespace cache_value_kinds_test {

using test_support::unhex;

// Builds unscaled * 10^-scale: dec(true, 15, 1) is -1.5, and dec(false, 25, -20) is 25 followed by
// twenty zeros. The sign is dropped when unscaled is 0, so this helper makes no negative zero.
BigDecimal dec(bool negative, std::uint64_t unscaled, std::int64_t scale) {
  BigDecimal d = BigDecimal::from_u64(unscaled);
  d.negative = negative && unscaled != 0;
  d.scale = scale;
  return d;
}

// Each value is written and its text read back, so the table fixes both directions at once.
TEST(CacheDecimal, WritesAndReadsItsTexts) {
  struct Case {
    BigDecimal value;
    const char* text;
  };
  // The cases lie on both sides of the change to scientific notation: 1 with scale 6 is still
  // written plainly as 0.000001, while scale 7 gives 1E-7. For 12 with scale 8 the point goes
  // after the first digit, so the exponent is 1 - 8 = -7. Trailing zeros within the scale are
  // kept, as in 0.500000000.
  const Case cases[] = {
      {dec(false, 1, 7), "1E-7"},           {dec(false, 12, 8), "1.2E-7"},
      {dec(false, 1, 6), "0.000001"},       {dec(false, 25, -20), "25e20"},
      {dec(false, 500000000, 9), "0.500000000"}, {dec(true, 15, 1), "-1.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serial::to_json_text(c.value), std::string("\"") + c.text + "\"");
    auto back = serial::from_json<BigDecimal>(std::string("\"") + c.text + "\"");
    ASSERT_TRUE(back) << c.text << ": " << back.error().text();
    EXPECT_EQ(back.value(), c.value) << c.text;
  }
  // A zero is written without its scale. It stands outside the round trip because the text "0"
  // holds no trace of the scale 9 it was made with.
  EXPECT_EQ(serial::to_json_text(dec(false, 0, 9)), "\"0\"");
}

// A JSON number with a fraction becomes the nearest double and then that double's complete decimal
// expansion, hence the 55 decimals for 0.1; 0.5 is a power of two and stays short. The integer
// 18446744073709551615 is 2^64-1. A double would round it up to ...616, so the expected text shows
// that integers do not pass through one.
TEST(CacheDecimal, ReadsNumbersExactly) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"0.1", "0.1000000000000000055511151231257827021181583404541015625"},
      {"0.5", "0.5"},
      {"7", "7"},
      {"-3", "-3"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto d = serial::from_json<BigDecimal>(c.json);
    ASSERT_TRUE(d) << c.json;
    EXPECT_EQ(d.value().to_string(), c.text) << c.json;
  }
  // CB marks a 64-bit float, and the eight bytes after it are the double nearest to 0.1, so the
  // digits equal those of the JSON case.
  EXPECT_EQ(serial::from_msgpack<BigDecimal>(unhex("CB 3F B9 99 99 99 99 99 9A")).value().to_string(),
            "0.1000000000000000055511151231257827021181583404541015625");
  auto bad = serial::from_json<BigDecimal>("true");
  ASSERT_FALSE(bad);
  // Column 4 is the last character of the word true: the position reported is where the refused
  // value ends.
  EXPECT_EQ(bad.error().text(), "invalid type: boolean `true`, expected a number or formatted decimal string at line 1 column 4");
}

// A text the decimal reader refuses fails with that reader's own message,
// in either stored form, as the data service's answers do.
TEST(CacheDecimal, RefusesATextWithTheDecimalReadersOwnMessage) {
  // The error is held without a position. MessagePack and read_decimal must give exactly these
  // words, and JSON adds the line and column to them.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "Failed to parse empty string"},
      {"0.3%", "invalid digit found in string"},
      {"1e99999999999999999999", "Exponent overflow when parsing '1e99999999999999999999'"},
  };
  for (const auto& c : cases) {
    // Puts a one-byte string header in front of the text: 0xa0 plus the length, so "0.3%" gets a4
    // and the empty text a0. This form holds at most 31 bytes, so a longer case would need another
    // header.
    auto packed = serial::from_msgpack<BigDecimal>(std::string(1, static_cast<char>(0xa0 + c.text.size())) + c.text);
    ASSERT_FALSE(packed) << c.text;
    EXPECT_EQ(packed.error().text(), c.error) << c.text;
    auto json = serial::from_json<BigDecimal>("\"" + c.text + "\"");
    ASSERT_FALSE(json) << c.text;
    // The column is that of the closing quote, the text's length plus its two quotes: 6 for
    // "0.3%", 2 for the empty text.
    EXPECT_EQ(json.error().text(), c.error + " at line 1 column " + std::to_string(c.text.size() + 2)) << c.text;
    // The same text handed to the plain reader, with no stored form around it, has to fail with
    // the same words.
    auto answer = read_decimal(c.text);
    ASSERT_FALSE(answer) << c.text;
    EXPECT_EQ(answer.error(), c.error) << c.text;
  }
}

// Texts of 100,000 digits read back to the same text in both stored forms;
// a refused one is named cut short.
TEST(CacheDecimal, ReadsLongTextsAndNamesARefusedOneCutShort) {
  // More digits than a 16-bit length can count (65535), so the MessagePack form needs the 32-bit
  // string header built below.
  const std::string zeros(100000, '0');
  // Writes the marker db and the length as four bytes, highest first, as MessagePack orders them.
  // A text of 100001 bytes gets 00 01 86 A1.
  auto str32 = [](const std::string& text) {
    const auto n = static_cast<std::uint32_t>(text.size());
    return std::string{'\xdb', static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           text;
  };
  // In the fourth case the exponent cancels the zeros, but they stay as decimals: 10^100000 *
  // 10^-100000 is written as 1 with 100000 zeros after the point. The last text is 100001 + 1 + 20
  // = 100022 characters long, and its message keeps the first and last twenty around an ellipsis.
  // That literal is split after \xA6 because a hex escape would otherwise swallow the nines that
  // follow.
  struct Case {
    std::string text;
    std::string read;  // the value's text, or the error
  } cases[] = {
      {"1" + zeros, "1" + zeros},
      {"150000." + zeros, "150000." + zeros},
      {"-0.5" + zeros + "1", "-0.5" + zeros + "1"},
      {"1" + zeros + "E-100000", "1." + zeros},
      {std::string(100000, '7') + "x", "invalid digit found in string"},
      {"1" + zeros + "e99999999999999999999",
       "Exponent overflow when parsing '10000000000000000000\xE2\x80\xA6" "99999999999999999999 (100022 characters)'"},
  };
  for (const auto& c : cases) {
    auto json = serial::from_json<BigDecimal>("\"" + c.text + "\"");
    auto packed = serial::from_msgpack<BigDecimal>(str32(c.text));
    // A JSON error ends with its line and column, so just its beginning is compared; the
    // MessagePack error has no position and must match completely. A failure names the text by its
    // length.
    EXPECT_EQ(json ? json.value().to_string() : json.error().text().substr(0, c.read.size()), c.read) << c.text.size();
    EXPECT_EQ(packed ? packed.value().to_string() : packed.error().text(), c.read) << c.text.size();
  }
}

// Generated texts, long ones and spoilt ones among them, read as Python's
// decimal module reads them or refused as the grammar written out in the
// generator refuses them; an accepted value's text reads back to itself.
TEST(CacheDecimal, ReadsTextsAsPythonsDecimalDoes) {
  // A line holds the text in hexadecimal and an outcome, followed for accepted texts by the digits
  // and the exponent.
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/decimal_texts.txt");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string hex, outcome, digits;
    std::int64_t exponent = 0;
    fields >> hex >> outcome;
    // The fields are split at white space, so an empty text could not stand as a field of its own;
    // a dash takes its place.
    const std::string text = hex == "-" ? std::string() : unhex(hex);
    auto d = read_decimal_text(text);
    ++n;
    if (outcome == "refused" || outcome == "overflow") {
      ASSERT_FALSE(d) << hex;
      // The two refusals are kept apart: bad grammar is Malformed, while a well-formed text whose
      // exponent is too large is ExponentOverflow.
      EXPECT_EQ(d.error(), outcome == "refused" ? DecimalTextFault::Malformed : DecimalTextFault::ExponentOverflow)
          << hex;
      // There is no value to compare after a refusal, and d.value() below needs a success.
      continue;
    }
    fields >> digits >> exponent;
    ASSERT_TRUE(d) << hex;
    const BigDecimal& v = d.value();
    // For an accepted text the outcome field is the sign, with 1 for negative.
    EXPECT_EQ(v.negative, outcome == "1") << hex;
    EXPECT_EQ(v.magnitude.to_string(), digits) << hex;
    // The scale is Python's exponent with the sign turned: 1.5 has the digits 15 and the exponent
    // -1, so its scale is 1.
    EXPECT_EQ(v.scale, -exponent) << hex;
    // The written text reads back as a value written the same (a small
    // negative scale is written as appended zeros, so the scale may change).
    for (auto large : {BigDecimal::LargeExponent::Bare, BigDecimal::LargeExponent::Signed}) {
      const std::string written = v.to_string(large);
      auto again = parse_decimal_text(written);
      ASSERT_TRUE(again) << hex;
      EXPECT_EQ(again->to_string(large), written) << hex;
    }
  }
  // If the file cannot be opened, the loop body does not run and no check above fails. The count
  // turns that, or a fixture cut short, into a failure.
  EXPECT_GT(n, 700);
}

// A fixture line gives a float, its sign, its digits and its exponent. For 0.5 that means sign 0,
// digits 5 and exponent -1, which must come back as magnitude 5 with scale 1.
TEST(CacheDecimal, ConvertsFloatsExactlyAsPythonsDecimalDoes) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/float_decimals.txt");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string hex, digits;
    int sign = 0;
    std::int64_t exponent = 0;
    fields >> hex >> sign >> digits >> exponent;
    auto d = decimal_from_f64(std::strtod(hex.c_str(), nullptr));
    ASSERT_TRUE(d) << hex;
    EXPECT_EQ(d->negative, sign == 1) << hex;
    EXPECT_EQ(d->magnitude.to_string(), digits) << hex;
    EXPECT_EQ(d->scale, -exponent) << hex;
    ++n;
  }
  // Guards against a missing or shortened fixture, as in the test of the texts.
  EXPECT_GT(n, 80);
  // NaN and the infinities have no decimal value; the conversion reports this by an empty result,
  // which callers have to check before use.
  EXPECT_FALSE(decimal_from_f64(std::nan("")));
  EXPECT_FALSE(decimal_from_f64(INFINITY));
}

TEST(CacheU256, WritesHexInJsonAndThirtyTwoBytesInMessagePack) {
  EXPECT_EQ(serial::to_json_text(U256(1u)), "\"0x1\"");
  EXPECT_EQ(serial::to_json_text(U256(0u)), "\"0x0\"");
  // c4 20 announces 32 bytes of binary data, and the 64 hexadecimal digits after it are the number
  // with its highest byte first. Small values are padded to the full width, and zero takes 32
  // bytes too, whereas JSON drops leading zeros.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(U256(1u), true)), "c420" + std::string(62, '0') + "01");
  EXPECT_EQ(test_support::hex(serial::to_msgpack(U256(0u), true)), "c420" + std::string(64, '0'));
  struct Case {
    const char* json;
    std::uint64_t value;
  };
  // Prefixes and hexadecimal digits are read in either case, octal and binary prefixes are
  // accepted, and a bare JSON number works like its text.
  const Case cases[] = {{"\"0x1F\"", 31}, {"\"0X1f\"", 31}, {"\"0o17\"", 15}, {"\"0b101\"", 5}, {"\"255\"", 255}, {"42", 42}};
  for (const auto& c : cases) {
    auto v = serial::from_json<U256>(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(v.value(), U256(c.value)) << c.json;
  }
  auto bad = serial::from_json<U256>("\"0xg\"");
  ASSERT_FALSE(bad);
  // Column 5 is the closing quote: an opening quote, three characters, and then the quote itself.
  EXPECT_EQ(bad.error().text(), "invalid value: string \"0xg\", expected an integer of 0 to 2^256-1, as decimal or 0x "
                                "hexadecimal text at line 1 column 5");
  // Far beyond 256 bits. The message quotes twenty digits from either end and gives the length, so
  // the error stays short however long the input is.
  auto long_bad = serial::from_json<U256>("\"" + std::string(100000, '9') + "\"");
  ASSERT_FALSE(long_bad);
  EXPECT_EQ(long_bad.error().text(), "invalid value: string \"99999999999999999999\xE2\x80\xA6" "99999999999999999999 "
                                     "(100000 digits)\", expected an integer of 0 to 2^256-1, as decimal or 0x "
                                     "hexadecimal text at line 1 column 100002");
  // c4 14 announces 20 bytes. A value of another width is refused rather than padded to 32.
  auto short_bin = serial::from_msgpack<U256>(unhex("C4 14") + std::string(20, '\0'));
  ASSERT_FALSE(short_bin);
  EXPECT_EQ(short_bin.error().text(), "invalid length 20, expected 256 bits of binary data in big endian order");
}

TEST(CacheBlockNumber, ReadsAnyIntegerOf0OrMoreAndRefusesANegativeOne) {
  struct Case {
    std::string bytes;
    std::uint64_t value;
  };
  // These are the shortest MessagePack forms of their values: one byte up to 127, a marker and one
  // byte for 128, and a marker and eight bytes for 2^64-1.
  const Case cases[] = {{unhex("7F"), 127}, {unhex("CC 80"), 128}, {unhex("00"), 0},
                        {unhex("CF FF FF FF FF FF FF FF FF"), 18446744073709551615ull}};
  for (const auto& c : cases) {
    auto b = serial::from_msgpack<StoredBlockNumber>(c.bytes);
    ASSERT_TRUE(b) << test_support::hex(c.bytes);
    EXPECT_EQ(b.value().value, c.value);
    if (c.value != 0 || c.bytes == unhex("00")) {
      // Writing picks the shortest form, so bytes that were already shortest come back unchanged.
      EXPECT_EQ(serial::to_msgpack(b.value(), true), c.bytes);
    }
  }
  // No block lies before the first: a negative one is the file's fault, in
  // every form (a fixint, an int 64 of the least value, JSON).
  const std::pair<std::string, std::string> negatives[] = {
      {unhex("FF"), "invalid value: integer `-1`, expected a block number of 0 or more"},
      {unhex("D3 80 00 00 00 00 00 00 00"),
       "invalid value: integer `-9223372036854775808`, expected a block number of 0 or more"}};
  for (const auto& [bytes, why] : negatives) {
    auto b = serial::from_msgpack<StoredBlockNumber>(bytes);
    ASSERT_FALSE(b) << test_support::hex(bytes);
    EXPECT_EQ(b.error().text(), why);
  }
  auto negative = serial::from_json<StoredBlockNumber>("-5");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().text(), "invalid value: integer `-5`, expected a block number of 0 or more at line 1 column 2");
  EXPECT_EQ(serial::to_json_text(StoredBlockNumber(7)), "7");
  // The debug text says BlockNumber, which is not the name of the C++ type.
  EXPECT_EQ(StoredBlockNumber(6).debug(), "BlockNumber(6)");
  // A number in quotes is refused here, while U256 accepts "255" as text.
  auto bad = serial::from_json<StoredBlockNumber>("\"1\"");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "invalid type: string \"1\", expected a block number of 0 or more at line 1 column 3");
}

TEST(CacheJsonValueMap, HoldsKeysInOrderAndRefusesAKeyGivenTwice) {
  // The keys arrive as b, a, c and are written as a, b, c, so the text does not depend on the
  // order of the input. Floats and integers keep their kinds.
  auto m = serial::from_json<JsonValueMap>(R"({"b":1.5,"a":-2,"c":"x"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(serial::to_json_text(m.value()), R"({"a":-2,"b":1.5,"c":"x"})");
  // Either value kept would be replayed unseen: the second key is refused
  // where it stands, in JSON as in MessagePack (a map of 3 with "b" twice).
  auto twice = serial::from_json<JsonValueMap>(R"({"b":1.5,"a":-2,"c":"x","b":[null,true]})");
  ASSERT_FALSE(twice);
  // Column 27 is the closing quote of the second "b", so the refusal comes before its array value
  // is read.
  EXPECT_EQ(twice.error().text(), "duplicate field `b` at line 1 column 27");
  auto packed_twice = serial::from_msgpack<JsonValueMap>(unhex("83 a162 01 a161 ff a162 c3"));
  ASSERT_FALSE(packed_twice);
  EXPECT_EQ(packed_twice.error().text(), "duplicate field `b`");
  EXPECT_EQ(test_support::hex(serial::to_msgpack(JsonValueMap{}, true)), "80");
  // An empty map stays on one line even in the indented layout.
  EXPECT_EQ(serial::to_json_text(JsonValueMap{}, serial::Layout::Pretty), "{}");
  auto f = serial::from_json<JsonValueMap>(R"({"f":1.5,"i":-2})");
  ASSERT_TRUE(f);
  // 82 opens a map of two. The value of "f" is cb and the eight bytes of the double 1.5; the value
  // of "i" is the single byte fe, which is -2.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(f.value(), true)), "82a166cb3ff8000000000000a169fe");
  auto back = serial::from_msgpack<JsonValueMap>(serial::to_msgpack(f.value(), true));
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value(), f.value());
}

TEST(CacheRowKinds, MatchesPythonsMsgpackAndJsonOnExchangeRateRows) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/exchange_rate_rows.txt");
  std::string hex_line;
  // The first line is the MessagePack form in hexadecimal, and what remains of the file is the
  // JSON form of the same rows. The line must be taken off before the rest of the stream is
  // copied.
  std::getline(in, hex_line);
  std::stringstream rest;
  rest << in.rdbuf();
  const std::string packed = unhex(hex_line);
  const std::string json = rest.str();
  auto from_packed = serial::from_msgpack<std::vector<RateRow>>(packed);
  ASSERT_TRUE(from_packed) << from_packed.error().text();
  auto from_json = serial::from_json<std::vector<RateRow>>(json);
  ASSERT_TRUE(from_json) << from_json.error().text();
  EXPECT_EQ(from_packed.value().size(), 40u);
  EXPECT_EQ(from_packed.value(), from_json.value());
  // Both sides go through hex(), so a difference can be read in the failure message.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(from_packed.value(), true)), test_support::hex(packed));
  // Python's indented layout is the cache files' own, floats included, but
  // for the "+" Python writes in positive exponents.
  std::string python_text = json;
  // Removes the plus sign after an e, turning 1e+16 into 1e16. Each pass takes away one "e+", so
  // the search ends; it looks at the whole text and not at numbers alone.
  for (std::size_t at; (at = python_text.find("e+")) != std::string::npos;) python_text.erase(at + 1, 1);
  // The writer ends without a line break, while the fixture's text has one at its end.
  EXPECT_EQ(serial::to_json_text(from_json.value(), serial::Layout::Pretty) + "\n", python_text);
}

TEST(CacheRowKinds, RoundTripsInBothFormatsWithNaNAndAbsentValues) {
  // Between them the two rows show both optional fields present and absent, and a rate that is NaN
  // and one that is not.
  const KindsRow rows[] = {
      {dec(false, 5, 1), std::nullopt, U256(1u), Float64(std::nan(""))},
      {dec(true, 1, 7), dec(false, 8, 1), std::nullopt, Float64(1.5)},
  };
  for (const auto& row : rows) {
    auto j = serial::from_json<KindsRow>(serial::to_json_text(row, serial::Layout::Pretty), serial::NullText::Null);
    ASSERT_TRUE(j) << j.error().text();
    // A plain double NaN is unequal to itself, so for the first row this needs an equality of
    // Float64 that takes two NaNs as equal.
    EXPECT_EQ(j.value(), row);
    auto m = serial::from_msgpack<KindsRow>(serial::to_msgpack(row, true));
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m.value(), row);
  }
  // kink and rate are both written as null. The field's type tells them apart on reading: an
  // optional becomes absent, a Float64 becomes NaN.
  EXPECT_EQ(serial::to_json_text(rows[0]), "{\"amount\":\"0.5\",\"kink\":null,\"value\":\"0x1\",\"rate\":null}");
  // An absent optional field of a map reads as absent.
  auto partial = serial::from_json<KindsRow>("{\"amount\":\"1\",\"rate\":2}");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial.value().kink);
}

// The direct MessagePack road (serial::from_msgpack) takes the forms the
// cache writer makes and leaves every other one to the value tree.
TEST(CacheRowKinds, ReadStraightFromMessagePackAsThroughTheTree) {
  using test_support::compare_msgpack_roads;
  using test_support::hex;
  // The names count bytes, not digits: 64 digits make 32 bytes of aa, and 40 digits make 20 bytes
  // of bb. substr(2) below drops one byte.
  const std::string a32(64, 'a');
  const std::string a20(40, 'b');
  // A successful outcome is "ok" and the value's MessagePack bytes: the integer d0 fb is -5, and
  // as a decimal it comes out as a2 2d 35, the text "-5". A false direct does not mean a refusal,
  // since a map with a bin key and an address given as text still read well through the tree.
  const struct {
    const char* name;
    test_support::MsgpackRoads got;
    bool direct;
    std::string outcome;  // "" where only the agreement of the roads matters
  } cases[] = {
      {"decimal text", compare_msgpack_roads<BigDecimal>(unhex("a3 312e35")), true, "ok a3312e35"},
      {"decimal in scientific notation", compare_msgpack_roads<BigDecimal>(unhex("a4 31452d37")), true, ""},
      {"decimal text refused", compare_msgpack_roads<BigDecimal>(unhex("a3 616263")), false,
       "invalid digit found in string"},
      {"decimal of an empty text", compare_msgpack_roads<BigDecimal>(unhex("a0")), false,
       "Failed to parse empty string"},
      {"decimal of an integer", compare_msgpack_roads<BigDecimal>(unhex("d0 fb")), true, "ok a22d35"},
      {"decimal of a float", compare_msgpack_roads<BigDecimal>(unhex("cb 3fb999999999999a")), true, ""},
      {"decimal of NaN", compare_msgpack_roads<BigDecimal>(unhex("cb 7ff8000000000000")), false, ""},
      {"decimal of a bin", compare_msgpack_roads<BigDecimal>(unhex("c4 01 31")), false, ""},
      {"U256 of 32 bytes", compare_msgpack_roads<U256>(unhex("c4 20" + a32)), true, "ok c420" + a32},
      {"U256 of 31 bytes", compare_msgpack_roads<U256>(unhex("c4 1f" + a32.substr(2))), false, ""},
      // The JSON forms are read in MessagePack too, so a file written by hand
      // reads alike in both formats.
      {"U256 as hexadecimal text", compare_msgpack_roads<U256>(unhex("a3 307831")), true,
       "ok c420" + std::string(62, '0') + "01"},
      {"U256 as decimal text", compare_msgpack_roads<U256>(unhex("a3 323535")), true,
       "ok c420" + std::string(62, '0') + "ff"},
      // An empty text holds no amount, as in recorded pool calls; a prefix
      // alone is still zero.
      {"U256 as empty text", compare_msgpack_roads<U256>(unhex("a0")), false,
       "invalid value: string \"\", expected an integer of 0 to 2^256-1, as decimal or 0x hexadecimal text"},
      {"U256 as a prefix alone", compare_msgpack_roads<U256>(unhex("a2 3078")), true, "ok c420" + std::string(64, '0')},
      {"U256 as an integer", compare_msgpack_roads<U256>(unhex("cf ffffffffffffffff")), true,
       "ok c420" + std::string(48, '0') + std::string(16, 'f')},
      {"U256 text beyond 256 bits", compare_msgpack_roads<U256>(serial::to_msgpack("0x1" + std::string(64, '0'))),
       false,
       "invalid value: string \"0x1" + std::string(64, '0') +
           "\", expected an integer of 0 to 2^256-1, as decimal or 0x hexadecimal text"},
      // A signed form of a value not below zero reads as the value, as an
      // integer of any other kind does.
      {"U256 of a signed form of 5", compare_msgpack_roads<U256>(unhex("d0 05")), true,
       "ok c420" + std::string(62, '0') + "05"},
      {"U256 of the widest signed form", compare_msgpack_roads<U256>(unhex("d3 7fffffffffffffff")), true,
       "ok c420" + std::string(48, '0') + "7" + std::string(15, 'f')},
      {"U256 of a negative integer", compare_msgpack_roads<U256>(unhex("d0 fb")), false,
       "invalid type: integer `-5`, expected 256 bits of binary data in big endian order"},
      {"U256 of a negative fixint", compare_msgpack_roads<U256>(unhex("ff")), false,
       "invalid type: integer `-1`, expected 256 bits of binary data in big endian order"},
      {"U256 of the lowest integer", compare_msgpack_roads<U256>(unhex("d3 8000000000000000")), false,
       "invalid type: integer `-9223372036854775808`, expected 256 bits of binary data in big endian order"},
      // A long text is quoted by its ends and its length.
      {"U256 of a long junk text", compare_msgpack_roads<U256>(serial::to_msgpack("0x" + std::string(99, 'g'))),
       false,
       "invalid value: string \"0xgggggggggggggggggg\xE2\x80\xA6" "gggggggggggggggggggg (101 characters)\", "
       "expected an integer of 0 to 2^256-1, as decimal or 0x hexadecimal text"},
      {"U256 of a bin of 33 bytes", compare_msgpack_roads<U256>(unhex("c4 21 01" + a32)), false,
       "invalid length 33, expected 256 bits of binary data in big endian order"},
      {"U256 of a float", compare_msgpack_roads<U256>(unhex("cb 3ff0000000000000")), false, ""},
      {"block number below zero", compare_msgpack_roads<StoredBlockNumber>(unhex("ff")), false,
       "invalid value: integer `-1`, expected a block number of 0 or more"},
      {"block number as text", compare_msgpack_roads<StoredBlockNumber>(unhex("a1 31")), false,
       "text of 1 byte where an integer is read"},
      {"float of nil", compare_msgpack_roads<Float64>(unhex("c0")), true, ""},
      {"float of an integer", compare_msgpack_roads<Float64>(unhex("05")), true, "ok cb4014000000000000"},
      {"float of a text", compare_msgpack_roads<Float64>(unhex("a0")), false, ""},
      {"arguments of nil", compare_msgpack_roads<JsonValueMap>(unhex("c0")), true, "ok 80"},
      {"arguments with a key twice", compare_msgpack_roads<JsonValueMap>(unhex("83 a162 01 a161 ff a162 c3")), false,
       "duplicate field `b`"},
      {"arguments with a bin key", compare_msgpack_roads<JsonValueMap>(unhex("81 c401 61 01")), false,
       "ok 81a16101"},
      {"arguments of an array", compare_msgpack_roads<JsonValueMap>(unhex("90")), false, ""},
      {"address of 20 bytes", compare_msgpack_roads<Address>(unhex("c4 14" + a20)), true, "ok c414" + a20},
      {"address of 19 bytes", compare_msgpack_roads<Address>(unhex("c4 13" + a20.substr(2))), false, ""},
      {"address as text", compare_msgpack_roads<Address>(serial::to_msgpack("0x" + a20)), false,
       "ok c414" + a20},
  };
  for (const auto& c : cases) {
    // Checked for each case, so a form that moves from one road to the other fails here even if
    // its value stays the same.
    EXPECT_EQ(c.got.direct, c.direct) << c.name;
    if (!c.outcome.empty()) {
      EXPECT_EQ(c.got.outcome, c.outcome) << c.name;
    }
  }
}

}  // namespace cache_value_kinds_test
}  // namespace dva::vediduzo
