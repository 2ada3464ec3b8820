// Integer and amount forms of configuration values and action arguments.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/number_codecs.hpp"
#include "serial/serial.hpp"

namespace dva {
namespace number_forms_test {

// Gives the value in decimal, or ERR for any refusal, the form in which the fixture's answers are
// compared; the error's wording is left to OwnTextFormMessages.
template <unsigned N>
std::string own_form(const std::string& t) {
  auto r = parse_uint_text<N>(t);
  return r ? r->to_dec() : "ERR";
}
template <unsigned N>
std::string signed_form(const std::string& t) {
  auto r = parse_int_text<N>(t);
  return r ? r->to_dec() : "ERR";
}
// The integer form has the first say and the exponent form is tried only when it refuses. So
// "0x1e5" is hexadecimal 485 and never reaches the second step, while "1e3" is refused by the
// first and becomes 1000 in the second.
template <unsigned N>
std::string sim_uint(const std::string& t) {
  auto p = parse_uint_text<N>(t);
  if (p) return p->to_dec();
  auto r = sim_uint_from_text<N>(t);
  return r ? r->to_dec() : "ERR";
}
// The same order for signed texts: "-0x1e" is taken as hexadecimal, -30, before an exponent is
// looked for.
template <unsigned N>
std::string sim_int(const std::string& t) {
  auto p = parse_int_text<N>(t);
  if (p) return p->to_dec();
  auto r = sim_int_from_text<N>(t);
  return r ? r->to_dec() : "ERR";
}

TEST(NumberForms, AgreeWithPythonIntOnGeneratedTexts) {
  // DVA_SOURCE_DIR has to be defined as a string literal by the build, so that the fixture is
  // found from any working directory.
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/core/integer_cases.txt");
  ASSERT_TRUE(in);
  std::string kind, text, want;
  unsigned bits;
  int n = 0, bad = 0;
  // Each row is four fields split at white space, so a text in the fixture can be neither empty
  // nor hold a space. The loop stops at the first row that does not read, for example one whose
  // width is no number.
  while (in >> kind >> bits >> text >> want) {
    std::string got;
    if (kind == "uint") {
      // A width not named in these choices falls to the last branch, so a new width in the fixture
      // needs a branch here.
      got = bits == 24 ? own_form<24>(text) : bits == 128 ? own_form<128>(text)
                                            : bits == 160 ? own_form<160>(text) : own_form<256>(text);
    } else if (kind == "int") {
      got = bits == 24 ? signed_form<24>(text) : signed_form<256>(text);
    } else if (kind == "sim_uint") {
      got = bits == 128 ? sim_uint<128>(text) : sim_uint<160>(text);
    } else {
      got = bits == 24 ? sim_int<24>(text) : sim_int<256>(text);
    }
    ++n;
    // bad goes up only on a mismatch, because && skips the increment otherwise. The first 19
    // mismatches are printed and the rest only counted.
    if (got != want && ++bad < 20) ADD_FAILURE() << kind << " " << bits << " " << text << " want " << want << " got " << got;
  }
  EXPECT_EQ(bad, 0);
  // Guards against a fixture that is cut short or stops reading halfway, which would otherwise
  // pass with no mismatches.
  EXPECT_EQ(n, 4000);
}

// Texts of decimal digits alone are read a group of digits at a time; an
// underscore (skipped wherever it stands) sends the same digits through the
// general reading, and both answer alike: the value, or the same message.
template <unsigned N>
void expect_digit_roads_agree(const std::string& digits) {
  // Puts value and failure into one string, so that one comparison covers both; the prefix keeps
  // an error from looking like a number.
  const auto text = [](const Result<UInt<N>, std::string>& r) { return r ? r->to_dec() : "error: " + r.error(); };
  // The underscore stands once at the end and once at the front, so the general reading is entered
  // both after and before the digits.
  EXPECT_EQ(text(parse_uint_text<N>(digits)), text(parse_uint_text<N>(digits + "_"))) << N << " " << digits;
  EXPECT_EQ(text(parse_uint_text<N>(digits)), text(parse_uint_text<N>("_" + digits))) << N << " " << digits;
}

TEST(NumberForms, DecimalDigitTextsReadAsByTheGeneralReading) {
  const std::string cases[] = {
      "0",
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
      "16777215",  // 2^24 - 1
      "16777216",  // 2^24
      "9999999999999999999",   // nineteen digits: one group
      "18446744073709551615",  // 2^64 - 1
      "18446744073709551616",  // 2^64
      "340282366920938463463374607431768211455",  // 2^128 - 1
      "340282366920938463463374607431768211456",  // 2^128
      "1461501637330902918203684832716283019655932542975",  // 2^160 - 1
      "1461501637330902918203684832716283019655932542976",  // 2^160
      "115792089237316195423570985008687907853269984665640564039457584007913129639935",  // 2^256 - 1
      "115792089237316195423570985008687907853269984665640564039457584007913129639936",  // 2^256
      "999999999999999999999999999999999999999999999999999999999999999999999999999999999999",
  };
  // Every text runs at every width, so a border value is tested where it just fits, where it just
  // fails and where it is far inside: 16777216 is too large for 24 bits only.
  for (const auto& c : cases) {
    expect_digit_roads_agree<24>(c);
    expect_digit_roads_agree<128>(c);
    expect_digit_roads_agree<160>(c);
    expect_digit_roads_agree<256>(c);
  }
  // A fixed starting state gives the same texts on each run, so a failure can be repeated.
  std::uint64_t state = 43;
  const auto next = [&state](std::uint64_t bound) {
    // Unsigned arithmetic wraps at 2^64, which serves as the generator's modulus.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // With a power of two as modulus the low bits repeat after short periods, so the top 31 bits
    // are used.
    return (state >> 33) % bound;
  };
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 1 to 90 digits. 2^256 has 78, so the longer texts are mostly too large for
    // every width, and leading zeros can occur.
    std::string digits(1 + next(90), '0');
    for (char& c : digits) c = static_cast<char>('0' + next(10));
    expect_digit_roads_agree<24>(digits);
    expect_digit_roads_agree<128>(digits);
    expect_digit_roads_agree<160>(digits);
    expect_digit_roads_agree<256>(digits);
  }
}

// Prefixes choose the base, underscores are skipped, and a text with no digits left reads as 0.
// Letters count as digits from 10 up before the base is checked, so the e in "1e3" is digit 14,
// out of range for base 10, while a character that is no digit, such as the point, is named
// itself. In the last row the value still fits when the g is reached, so the g is what gets
// reported.
TEST(NumberForms, OwnTextFormMessages) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"0x3e8", "1000"}, {"0X3E8", "1000"}, {"0o1750", "1000"}, {"0b1111101000", "1000"}, {"1_000", "1000"},
      {"", "0"}, {"0x", "0"}, {"_", "0"},
      {"1e3", "digit 14 is out of range for base 10"},
      {"-5", "invalid digit: -"},
      {"1.5", "invalid digit: ."},
      {"1é", "invalid digit: é"},
      {"0x1g", "digit 16 is out of range for base 16"},
      {"0x10000000000000000000000000000000000000000", "the value is too large to fit the target type"},
      // A value already too large is reported before a later bad character.
      {"0x10000000000000000000000000000000000000000g", "the value is too large to fit the target type"},
      {"0x10000000000000000000000000000000000000000-", "the value is too large to fit the target type"},
      {"0x1000000000000000000000000000000000000000g", "digit 16 is out of range for base 16"},
  };
  for (const auto& c : cases) {
    auto r = parse_uint_text<160>(c.text);
    EXPECT_EQ(r ? r->to_dec() : r.error(), c.result) << c.text;
  }
  EXPECT_EQ(parse_uint_text<160>("0x" + std::string(40, 'f'))->to_hex(), "0x" + std::string(40, 'f'));
  EXPECT_EQ(parse_int_text<24>("8388607")->to_dec(), "8388607");
  // The signed range is lopsided: 24 bits reach down to -2^23 = -8388608 but up only to 8388607.
  EXPECT_EQ(parse_int_text<24>("-8388608")->to_dec(), "-8388608");
  // 2^23 fits 24 bits as a magnitude but not as a signed value, so this message differs from the
  // one for 16777216 = 2^24, which is already too large as a magnitude.
  EXPECT_EQ(parse_int_text<24>("8388608").error(), "number does not fit in the integer size");
  EXPECT_EQ(parse_int_text<24>("-8388609").error(), "number does not fit in the integer size");
  EXPECT_EQ(parse_int_text<24>("16777216").error(), "the value is too large to fit the target type");
  // The sign comes before the base prefix and only one is taken; in "--1" the second minus is met
  // as a bad digit.
  EXPECT_EQ(parse_int_text<24>("-0x10")->to_dec(), "-16");
  EXPECT_EQ(parse_int_text<24>("+0b11")->to_dec(), "3");
  EXPECT_EQ(parse_int_text<24>("--1").error(), "invalid digit: -");
}

template <class T>
std::string read_json(const std::string& json) {
  // The parsed document is a temporary that lives until this statement ends, so its root stays
  // valid throughout from_value.
  auto r = serial::from_value<T>(serial::parse_json_document(json).root);
  if (!r) return "error: " + r.error().message;
  return r->value.to_dec();
}

// Quoted texts try the integer form and then the exponent form, so "0x1e5" is 1*256 + 14*16 + 5 =
// 485 and "15e17" is exact. Bare numbers are stricter: 1e18 passes, but 3.0 and 1.5e18 are
// refused. The width's limit is 2^128 - 1, about 3.4e38, which is why 3e38 fits and 1e39 does not.
// Values that are neither number nor text get the message about variants.
TEST(NumberForms, SimUintReader) {
  using U128 = SimUint<128>;
  struct Case {
    std::string json, want;
  } cases[] = {
      {"\"1e38\"", "100000000000000000000000000000000000000"},
      {"\"1e39\"", "error: Invalid number: 1e39"},
      {"\"3e38\"", "300000000000000000000000000000000000000"},
      {"\"0xff\"", "255"},
      {"\"0x1e5\"", "485"},
      {"\"1_000\"", "1000"},
      {"\"15e17\"", "1500000000000000000"},
      {"3", "3"},
      {"3.0", "error: Invalid number: 3.0"},
      {"-1", "error: Invalid number: -1"},
      {"\"-1\"", "error: Invalid number: -1"},
      {"1e18", "1000000000000000000"},
      {"1.5e18", "error: Invalid number: 1.5e18"},
      // Integers beyond 64 bits are read from their digits, never through a
      // float; beyond the width they fail with the digits.
      {"1000000000000000000000", "1000000000000000000000"},
      {"15000000000000000000000", "15000000000000000000000"},
      {"100000000000000000001", "100000000000000000001"},
      {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", "error: Invalid number: 340282366920938463463374607431768211456"},
      {"-18446744073709551617", "error: Invalid number: -18446744073709551617"},
      {"\"340282366920938463463374607431768211455\"", "340282366920938463463374607431768211455"},
      {"true", "error: data did not match any variant of untagged enum UintParser"},
      {"null", "error: data did not match any variant of untagged enum UintParser"},
      {"{}", "error: data did not match any variant of untagged enum UintParser"},
      {"\"0x0\"", "0"},
      // A long number refused shows cut short, quoted or not.
      {std::string(300, '7'), "error: Invalid number: " + std::string(20, '7') + "…" + std::string(20, '7') +
                                  " (300 digits)"},
      {"\"" + std::string(300, '7') + "\"",
       "error: Invalid number: " + std::string(20, '7') + "…" + std::string(20, '7') + " (300 digits)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_json<U128>(c.json), c.want) << c.json;
  // Values are written as quoted hexadecimal, zero as "0x0", and the reader takes that form back:
  // 1000 goes out as "0x3e8" and returns as 1000. debug() shows decimal instead.
  EXPECT_EQ(serial::to_json_text(U128{UInt<128>(std::uint64_t{0})}), "\"0x0\"");
  EXPECT_EQ(serial::to_json_text(U128{UInt<128>(std::uint64_t{1000})}), "\"0x3e8\"");
  EXPECT_EQ(read_json<U128>(serial::to_json_text(U128{UInt<128>(std::uint64_t{1000})})), "1000");
  EXPECT_EQ(U128{UInt<128>(std::uint64_t{5})}.debug(), "SimUint(5)");
}

// The signed reader takes the same forms plus a leading sign, and the 24-bit limits hold for
// quoted texts: -8388608 passes and 8388608 does not.
TEST(NumberForms, SimIntReader) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {"-887272", "-887272"},        {"\"-887272\"", "-887272"}, {"\"-8388608\"", "-8388608"},
      {"\"8388607\"", "8388607"},    {"\"8388608\"", "error: Invalid number: 8388608"},
      {"\"-8388609\"", "error: Invalid number: -8388609"},
      {"\"+60\"", "60"},              {"\"1e3\"", "1000"},       {"\"-1e3\"", "-1000"},
      {"\"1_000\"", "1000"},          {"60.0", "error: Invalid number: 60.0"},
      {"true", "error: data did not match any variant of untagged enum IntParser"},
      {"[1]", "error: data did not match any variant of untagged enum IntParser"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_json<SimInt<24>>(c.json), c.want) << c.json;
  EXPECT_EQ(read_json<SimInt<256>>("\"-1e18\""), "-1000000000000000000");
  EXPECT_EQ(read_json<SimInt<256>>("-1000"), "-1000");
  // One beyond 2^64 below zero: the digits are read exactly, where a double would have rounded the
  // last one away.
  EXPECT_EQ(read_json<SimInt<256>>("-18446744073709551617"), "-18446744073709551617");
  EXPECT_EQ(read_json<SimInt<256>>("100000000000000000001"), "100000000000000000001");
  // Signed values are written as quoted decimal, unlike the hexadecimal of SimUint.
  EXPECT_EQ(serial::to_json_text(SimInt<24>{SInt<24>(-5)}), "\"-5\"");
}

// The integer form reads texts only: a MessagePack byte string is read as a
// text, exponent first, so "0x1e5" there is 1 * 10^5, not hexadecimal 485.
TEST(NumberForms, ByteStringsSkipTheIntegerForm) {
  // The byte a5 opens a MessagePack string of 5 bytes, and c4 05 a binary of 5 bytes, so the
  // totals are 6 and 7. The literals are split because a hex escape takes in every hex digit that
  // follows, and the 0 of "0x1e5" would become part of it.
  const std::string as_str("\xa5" "0x1e5", 6), as_bin("\xc4\x05" "0x1e5", 7);
  EXPECT_EQ(serial::from_msgpack<SimUint<128>>(as_str)->value.to_dec(), "485");
  EXPECT_EQ(serial::from_msgpack<SimUint<128>>(as_bin)->value.to_dec(), "100000");
  const std::string neg_str("\xa5" "-0x1e", 6), neg_bin("\xc4\x05" "-0x1e", 7);
  EXPECT_EQ(serial::from_msgpack<SimInt<24>>(neg_str)->value.to_dec(), "-30");
  // Read exponent first, "-0x1e" splits at the e into -0x1 and an empty exponent, which counts as
  // 0, giving -1.
  EXPECT_EQ(serial::from_msgpack<SimInt<24>>(neg_bin)->value.to_dec(), "-1");
}

// This amount is 64 bits wide and has rules of its own: a whole float such as 1000.0 is accepted,
// which SimUint refuses, while hexadecimal text is not. 1e20 is whole but lies above 2^64 - 1 =
// 18446744073709551615, so it gets the same message as a malformed text.
TEST(NumberForms, UIntAmountReader) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {"\"1_000_000\"", "1000000"}, {"\"1e6\"", "1000000"}, {"1e6", "1000000"}, {"1000.0", "1000"},
      {"7", "7"},
      {"\"1e20\"", "error: invalid value: string \"1e20\", expected a whole number, 0 or more"},
      {"\"0x10\"", "error: invalid value: string \"0x10\", expected a whole number, 0 or more"},
      {"-1", "error: invalid value: integer `-1`, expected a whole number, 0 or more"},
      {"1.5", "error: invalid value: floating point `1.5`, expected a whole number, 0 or more"},
      {"true", "error: invalid type: boolean `true`, expected a whole number, 0 or more"},
      {"\"18446744073709551615\"", "18446744073709551615"},
      {"\"18446744073709551616\"", "error: invalid value: string \"18446744073709551616\", expected a whole number, 0 or more"},
  };
  for (const auto& c : cases) {
    auto r = serial::from_value<UIntAmount>(serial::parse_json_document(c.json).root);
    // Both branches must give a std::string; the value is a plain integer here, so std::to_string
    // stands in for to_dec().
    EXPECT_EQ(r ? std::to_string(r->value) : "error: " + r.error().message, c.want) << c.json;
  }
}

TEST(NumberForms, TimestampAndAmounts) {
  auto t = serial::from_json<Timestamp>("0");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->time()->unix_seconds(), 0);
  // Times before 1970 are legal: -86400 is one day before the epoch, as the debug text below
  // shows.
  EXPECT_EQ(serial::from_json<Timestamp>("-86400")->seconds, -86400);
  EXPECT_EQ(Timestamp{0}.debug(), "Timestamp(1970-01-01T00:00:00Z)");
  EXPECT_EQ(Timestamp{-86400}.debug(), "Timestamp(1969-12-31T00:00:00Z)");
  EXPECT_EQ(serial::from_value<Timestamp>(serial::parse_json_document("18446744073709551615").root).error().message,
            "value is not a legal timestamp: 18446744073709551615");
  // This value fits a signed 64-bit integer but is far beyond any date the type accepts, so
  // fitting the integer is not enough; the row above fails with the same wording.
  EXPECT_EQ(serial::from_value<Timestamp>(serial::parse_json_document("9223372036854775807").root).error().message,
            "value is not a legal timestamp: 9223372036854775807");
  EXPECT_EQ(serial::from_value<Timestamp>(serial::parse_json_document("1.5").root).error().message,
            "invalid type: floating point `1.5`, expected a unix timestamp in seconds");
  // The decimal keeps its written scale, so the final zero of 2.50 survives, and it is written as
  // a quoted text rather than a JSON number.
  EXPECT_EQ(serial::to_json_text(Amount{Decimal::parse("2.50").value()}), "\"2.50\"");
  EXPECT_EQ(serial::from_json<Amount>("\"1_000\"")->value.to_string(), "1000");
  // A default Amount holds zero.
  EXPECT_EQ(Amount{}.value.to_string(), "0");
  EXPECT_EQ(AmountRatio{Decimal::parse("0.5").value()}.debug(), "AmountRatio(Normal(0.5))");
  // After the width, the first flag stands for not a number and the second for a negative value;
  // with neither set, the value is reported as too large.
  EXPECT_EQ(uint_conversion_error_text(160, false, false), "Value is too large for Uint<160>");
  EXPECT_EQ(uint_conversion_error_text(128, false, true), "Negative values cannot be represented as Uint<128>");
  EXPECT_EQ(uint_conversion_error_text(128, true, false), "'Not a number' (NaN) cannot be represented as Uint<128>");
}

}  // namespace number_forms_test
}  // namespace dva
