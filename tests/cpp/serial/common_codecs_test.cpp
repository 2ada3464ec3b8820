/*
 * Checks how timestamps, signed big integers and fixed-size byte strings are written, and which
 * message each malformed input gives. Two small local types carry the values: Block gets its codec
 * from a list of fields, while Big hands its sign and digits to the shared digit functions. The
 * tests compare exact bytes or text on the way out, then read documents back. Messages from JSON
 * end with a line and column; those from MessagePack don't.
 */
#include <gtest/gtest.h>

#include <string>

#include "serial/serial.hpp"
#include "test_support.hpp"

using namespace dva::serial;

namespace {

using dva::test_support::hex;

struct Block {
  std::uint64_t number = 0;
  dva::UtcTime timestamp;
};

// The digits are base 2^32 with the least significant first, so {0, 1} stands for 2^32.
struct Big {
  int sign = 0;
  std::vector<std::uint32_t> digits;
};

}  // namespace

DVA_SERIAL_RECORD(Block);
// The description is built once, on the first call. The order of the fields matters: MessagePack
// writes a Block as an array, with number first and timestamp second.
const Record<Block>& Codec<Block>::describe() {
  static const Record<Block> r =
      Record<Block>("BlockInfo").field("number", &Block::number).field("timestamp", &Block::timestamp);
  return r;
}

template <>
struct dva::serial::Codec<Big> {
  static Status read(const Decoder& d, Big& out) { return read_signed_digits(d, out.sign, out.digits); }
  static void write(Encoder& e, const Big& v) { write_signed_digits(e, v.sign, v.digits.data(), v.digits.size()); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};

namespace {

// Only for valid date texts, as the result is taken without a check.
dva::UtcTime at(std::string_view s) { return dva::parse_rfc3339(s).value(); }

TEST(TimeCodec, BlockInfoForms) {
  Block b{1000, at("2020-01-01T00:00:00Z")};
  // 91 is a list of one block and 92 its two fields. cd03e8 is 1000 as a 16-bit number, and b4
  // starts a string of 20 characters, the length of the date text.
  EXPECT_EQ(hex(to_msgpack(std::vector<Block>{b}, true)), "9192cd03e8b4" + hex("2020-01-01T00:00:00Z"));
  EXPECT_EQ(to_json_text(b), R"({"number":1000,"timestamp":"2020-01-01T00:00:00Z"})");
  // The fields may come in either order, and 02:00 at offset +02:00 is the same instant as
  // midnight UTC, so the timestamps compare equal.
  auto back = from_json<Block>(R"({"timestamp":"2020-01-01T02:00:00+02:00","number":1000})");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().timestamp, b.timestamp);
  // A fraction is written with three digits here: .25 becomes .250.
  EXPECT_EQ(to_json_text(Block{1, at("2020-01-01T00:00:00.25Z")}), R"({"number":1,"timestamp":"2020-01-01T00:00:00.250Z"})");

  auto msg = [](std::string_view json) {
    auto r = from_json<Block>(json);
    return r ? "ok" : r.error().message;
  };
  EXPECT_EQ(msg(R"({"number":1,"timestamp":"2020-01-01T00:00:00Zx"})"), "trailing input at line 1 column 47");
  EXPECT_EQ(msg(R"({"number":1,"timestamp":5})"),
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 25");
  // An array of two holding 1 and a one-byte binary (c4 01 41). A binary is refused as a timestamp
  // even though its byte is a readable letter.
  auto bin = from_msgpack<Block>(std::string("\x92\x01\xc4\x01\x41", 5));
  EXPECT_EQ(bin.error().message, "invalid type: byte array, expected an RFC 3339 formatted date and time string");
}

TEST(DigitForms, BigIntegersAndFixedBytes) {
  EXPECT_EQ(hex(to_msgpack(Big{1, {0, 1}})), "9201920001");
  EXPECT_EQ(hex(to_msgpack(Big{1, {5}})), "92019105");
  EXPECT_EQ(hex(to_msgpack(Big{-1, {1}})), "92ff9101");
  EXPECT_EQ(hex(to_msgpack(Big{0, {}})), "920090");
  // Zeros at the high end are dropped, so {7, 0, 0} is written as the single digit 7. The zeros
  // below the top digit in the next case are part of the number and stay.
  EXPECT_EQ(hex(to_msgpack(Big{1, {7, 0, 0}})), "92019107");
  EXPECT_EQ(to_json_text(Big{1, {0, 0, 0, 1}}), "[1,[0,0,0,1]]");
  auto b = from_json<Big>("[1,[3,0]]");
  ASSERT_TRUE(b.ok());
  // Reading trims too: the high zero of [3,0] is gone and one digit remains.
  EXPECT_EQ(b.value().digits.size(), 1u);
  EXPECT_EQ(from_json<Big>("[2,[1]]").error().message,
            "invalid value: integer `2`, expected a sign of -1, 0, or 1 at line 1 column 2");
  EXPECT_EQ(from_json<Big>("[1]").error().message, "invalid length 1, expected a tuple of size 2 at line 1 column 3");
  EXPECT_EQ(from_json<Big>("[1,5]").error().message,
            "invalid type: integer `5`, expected a sequence of unsigned 32-bit numbers at line 1 column 4");
  // 4294967296 is 2^32, one more than a digit can hold.
  EXPECT_EQ(from_json<Big>("[1,[4294967296]]").error().message,
            "invalid value: integer `4294967296`, expected u32 at line 1 column 14");

  std::uint8_t out[32];
  // A binary shorter than the target is refused, not padded to 32 bytes.
  Value v20 = Value::bytes(std::string(20, '\0'));
  ReadContext mp{Source::MsgPack, {}, NullText::UnitValue};
  EXPECT_EQ(read_fixed_bytes(Decoder(v20, mp), out, 32, expect::kU256Bytes).error().message,
            "invalid length 20, expected 256 bits of binary data in big endian order");
  Value s = Value::string("x");
  EXPECT_EQ(read_fixed_bytes(Decoder(s, mp), out, 32, expect::kU256Bytes).error().message,
            "invalid type: string \"x\", expected 256 bits of binary data in big endian order");
  Value v32 = Value::bytes(std::string(31, '\0') + "\x01");
  ASSERT_TRUE(read_fixed_bytes(Decoder(v32, mp), out, 32, expect::kU256Bytes).ok());
  // The bytes keep their order, so in big endian form the last one is the least significant and
  // the number read is 1.
  EXPECT_EQ(out[31], 1);
}

}  // namespace
