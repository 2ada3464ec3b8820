// The stored form of the wide integers: "0x" hexadecimal text for unsigned
// ones (bytes of the full width in MessagePack), decimal text for signed ones,
// and the values that do not fit refused as invalid values.
#include <gtest/gtest.h>

#include <string>

#include "core/number_codecs.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

namespace wide_int_codec_test {

using namespace dva;

// Reads a value and writes it again, or returns the error message. Both outcomes are plain text,
// so one table can hold accepted and refused inputs alike.
template <class T>
std::string read_text(const std::string& json) {
  auto r = serial::from_json<T>(json);
  if (!r.ok()) return r.error().message;
  return serial::to_json_text(r.value());
}

// The limits are tried from both sides: a signed 24-bit integer runs from -8388608 to 8388607, so
// 8388608 is the first one refused, and 0x100 is 256, one above the largest 8-bit value. The
// column in a message counts the quotes: "8388608" with its two quotes ends at column 9. Accepted
// input is rewritten in the stored form, so "255" comes back as "0xff".
TEST(WideIntCodec, TextFormsReadBackAndOutOfRangeTextsAreRefused) {
  struct Case {
    const char* name;
    std::string got;
    const char* expected;
  } cases[] = {
      {"fee 3000", serial::to_json_text(U24(3000u)), R"("0xbb8")"},
      {"zero unsigned", serial::to_json_text(U256{}), R"("0x0")"},
      {"zero signed", serial::to_json_text(I128{}), R"("0")"},
      {"tick -60", serial::to_json_text(I24(-60)), R"("-60")"},
      {"largest 160-bit", serial::to_json_text(U160::max()), R"("0xffffffffffffffffffffffffffffffffffffffff")"},
      {"hex read back", read_text<U16>(R"("0x1")"), R"("0x1")"},
      {"upper-case prefix and digits", read_text<U32>(R"("0XABC")"), R"("0xabc")"},
      {"decimal digits for unsigned", read_text<U128>(R"("255")"), R"("0xff")"},
      {"smallest 24-bit", read_text<I24>(R"("-8388608")"), R"("-8388608")"},
      {"beyond 24 bits",
       read_text<I24>(R"("8388608")"),
       R"(invalid value: string "8388608", expected a signed 24-bit integer as decimal text at line 1 column 9)"},
      {"beyond 8 bits", read_text<U8>(R"("0x100")"),
       R"(invalid value: string "0x100", expected an unsigned 8-bit integer as "0x" and hexadecimal digits at line 1 column 7)"},
      {"prefix alone", read_text<U8>(R"("0x")"),
       R"(invalid value: string "0x", expected an unsigned 8-bit integer as "0x" and hexadecimal digits at line 1 column 4)"},
      {"a number", read_text<U8>("5"),
       R"(invalid type: integer `5`, expected an unsigned 8-bit integer as "0x" and hexadecimal digits at line 1 column 1)"},
      {"plus sign", read_text<I56>(R"("+5")"),
       R"(invalid value: string "+5", expected a signed 56-bit integer as decimal text at line 1 column 4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(WideIntCodec, MessagePackHoldsUnsignedValuesAsBigEndianBytesOfTheirWidth) {
  const std::string packed = serial::to_msgpack(U24(3000u));
  // c4 opens a byte string, 03 is its length and 000bb8 is 3000 padded to three bytes. The leading
  // zero byte shows that the width comes from the type and not from the value.
  EXPECT_EQ(test_support::hex(packed), "c403000bb8");
  auto back = serial::from_msgpack<U24>(packed);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), U24(3000u));
  // Signed values stay text here as well: a2 marks a string of two bytes, 2d is the minus sign and
  // 31 the digit 1.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(I24(-1))), "a22d31");
}

}  // namespace wide_int_codec_test
