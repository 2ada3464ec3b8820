// BigUint and BigDecimal at any size: the decimal conversions agree with the
// schoolbook road (repeated division by 10^19, kept here as the oracle),
// refuse every non-digit (GMP's reader would pass over white space), and the
// ends, cut texts and powers of ten of long numbers agree with what the whole
// text gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/cut_short.hpp"
#include "core/big_decimal.hpp"
#include "core/big_uint.hpp"

namespace dva {
namespace big_uint_test {

std::string schoolbook_digits(std::vector<std::uint64_t> work) {
  constexpr std::uint64_t kChunk = 10000000000000000000ull;  // 10^19
  while (!work.empty() && work.back() == 0) work.pop_back();
  if (work.empty()) return "0";
  std::vector<std::uint64_t> chunks;
  while (!work.empty()) {
    unsigned __int128 rem = 0;
    for (std::size_t i = work.size(); i-- > 0;) {
      const unsigned __int128 cur = rem << 64 | work[i];
      work[i] = static_cast<std::uint64_t>(cur / kChunk);
      rem = cur % kChunk;
    }
    chunks.push_back(static_cast<std::uint64_t>(rem));
    while (!work.empty() && work.back() == 0) work.pop_back();
  }
  std::string out = std::to_string(chunks.back());
  for (std::size_t c = chunks.size() - 1; c-- > 0;) {
    const std::string part = std::to_string(chunks[c]);
    out.append(19 - part.size(), '0');
    out += part;
  }
  return out;
}

// Seeded values of 1 to 400 limbs, with runs of zero and all-ones limbs that
// put zeros and nines at the ends of their digits.
std::vector<std::vector<std::uint64_t>> sample_limbs() {
  std::mt19937_64 gen(20261215);
  std::vector<std::vector<std::uint64_t>> out;
  for (std::size_t n : {1, 2, 3, 5, 17, 31, 32, 33, 34, 100, 400}) {
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<std::uint64_t> limbs(n);
      for (std::size_t i = 0; i < n; ++i) {
        limbs[i] = shape == 0 ? gen() : shape == 1 ? (i + 1 == n ? gen() | 1 : 0) : ~std::uint64_t{0};
      }
      out.push_back(limbs);
    }
  }
  return out;
}

TEST(BigUint, DecimalTextsAreTheSchoolbookRoadsBothWays) {
  for (const auto& limbs : sample_limbs()) {
    const BigUint v = BigUint::from_limbs(limbs);
    const std::string expected = schoolbook_digits(limbs);
    EXPECT_EQ(v.to_string(), expected) << limbs.size();
    EXPECT_EQ(BigUint::parse(expected), v) << limbs.size();
  }
  // By hand: 2^64 and 10^40 = 2^40 * 5^40.
  EXPECT_EQ(BigUint::parse("18446744073709551616"), BigUint::from_limbs({0, 1}));
  EXPECT_EQ(BigUint::parse("0000000000000000000000000042"), BigUint(42));
  EXPECT_EQ(BigUint(1).times_power_of_ten(40).to_string(), "1" + std::string(40, '0'));
  EXPECT_EQ(BigUint().to_string(), "0");
}

TEST(BigUint, RefusesAnyTextButDigits) {
  const std::string long_digits(60, '4');
  for (const std::string& text : {std::string(), std::string("+1"), std::string("-1"), std::string("1_0"),
                                 " " + long_digits, long_digits + " ", long_digits + "\n", long_digits + "x",
                                 long_digits.substr(0, 30) + " " + long_digits.substr(30), std::string("12 3")}) {
    EXPECT_FALSE(BigUint::parse(text)) << '"' << text << '"';
  }
  // Every other byte, in a short text (read in one word) and in a long one
  // (read by GMP), at the front, inside and at the end.
  for (int byte = 0; byte < 256; ++byte) {
    if (byte >= '0' && byte <= '9') continue;
    const std::string c(1, static_cast<char>(byte));
    for (const std::string& digits : {std::string("12"), long_digits}) {
      for (const std::string& text : {c + digits, digits + c + digits, digits + c}) {
        EXPECT_FALSE(BigUint::parse(text)) << byte << " in " << text.size() << " characters";
      }
    }
  }
}

TEST(BigUint, BitLengthsDecideWhatFitsAFixedWidth) {
  const BigUint max160 = BigUint::parse("1461501637330902918203684832716283019655932542975").value();  // 2^160 - 1
  const BigUint two160 = BigUint::parse("1461501637330902918203684832716283019655932542976").value();
  EXPECT_EQ(BigUint().bit_length(), 0u);
  EXPECT_EQ(BigUint(1).bit_length(), 1u);
  EXPECT_EQ(max160.bit_length(), 160u);
  EXPECT_EQ(two160.bit_length(), 161u);
  EXPECT_EQ(max160.to_uint<160>(), U160::max());
  EXPECT_FALSE(two160.to_uint<160>());
  EXPECT_EQ(two160.to_uint<256>().value().to_dec(), two160.to_string());
}

TEST(BigUint, EndsCutTextsAndPowersOfTenAgreeWithTheWholeText) {
  std::vector<BigUint> values;
  for (const auto& limbs : sample_limbs()) values.push_back(BigUint::from_limbs(limbs));
  for (int k : {600, 617, 618, 700, 2000}) {  // around the whole-text limit of 2048 bits
    values.push_back(BigUint(1).times_power_of_ten(k));  // ends in zeros
    values.push_back(BigUint::parse(std::string(k, '9')).value());
    std::string one_then_seven(static_cast<std::size_t>(k), '0');
    one_then_seven.front() = '1';
    one_then_seven.back() = '7';
    values.push_back(BigUint::parse(one_then_seven).value());
  }
  for (const BigUint& v : values) {
    const std::string whole = v.to_string();
    for (std::size_t keep : {1, 20, 21}) {
      const BigUint::DigitEnds ends = v.digit_ends(keep);
      EXPECT_EQ(ends.count, whole.size());
      EXPECT_EQ(ends.head, whole.substr(0, keep)) << whole.size();
      EXPECT_EQ(ends.tail, whole.substr(whole.size() - std::min(keep, whole.size()))) << whole.size();
    }
    EXPECT_EQ(v.to_cut_string(), cut_short(whole)) << whole.size();
    for (std::uint64_t k : {0, 1, 19, 20, 300}) {
      EXPECT_EQ(v.times_power_of_ten(k).to_string(), v.is_zero() ? "0" : whole + std::string(k, '0'));
      EXPECT_EQ(v.over_power_of_ten(k).to_string(), k >= whole.size() ? "0" : whole.substr(0, whole.size() - k));
    }
  }
  // A power far beyond the number's digits is not computed.
  EXPECT_TRUE(BigUint(12345).over_power_of_ten(std::uint64_t{1} << 62).is_zero());
}

TEST(BigDecimal, CutTextsOfLongValuesAreTheCutWholeTexts) {
  // 700 to 1,300 digits, past the whole-text limit, under each text form:
  // the exponent forms, the appended zeros, a point among the first digits,
  // among the last, and deep in the middle, and the leading zeros.
  struct Case {
    std::size_t digits;
    std::int64_t scale;
    bool negative;
  } cases[] = {
      {700, 720, false},   {700, 706, true},   {700, -16, false}, {700, -15, true}, {700, 0, false},
      {700, 690, false},   {700, 681, false},  {700, 680, true},  {700, 679, false}, {700, 10, false},
      {700, 20, true},     {700, 21, false},   {700, 350, false}, {700, 700, false}, {700, 705, true},
      {1300, 1000, false}, {1300, -9000000000000000000, true},
  };
  std::mt19937_64 gen(61);
  for (const Case& c : cases) {
    std::string digits(c.digits, '0');
    for (char& d : digits) d = static_cast<char>('0' + gen() % 10);
    digits.front() = '3';
    digits.back() = '8';
    const BigDecimal v{c.negative, BigUint::parse(digits).value(), c.scale};
    for (auto large : {BigDecimal::LargeExponent::Bare, BigDecimal::LargeExponent::Signed}) {
      EXPECT_EQ(v.to_cut_string(large), cut_short(v.to_string(large))) << c.digits << " " << c.scale;
    }
  }
  EXPECT_EQ(BigDecimal::parse("150000." + std::string(1000, '0')).value().to_cut_string(),
            "150000.0000000000000\xE2\x80\xA6" "00000000000000000000 (1007 characters)");
}

TEST(BigDecimal, IntegerPartsDropTheFractionOfAnyLength) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"-1.99", "-1"},
      {"-0.99", "0"},
      {"7", "7"},
      {"150000." + std::string(5000, '0'), "150000"},
      {"0." + std::string(5000, '9'), "0"},
      {std::string(3000, '9') + ".5", std::string(3000, '9')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BigDecimal::parse(c.text).value().integer_part().to_string(), c.expected) << c.text.size();
  }
}

}  // namespace big_uint_test
}  // namespace dva
