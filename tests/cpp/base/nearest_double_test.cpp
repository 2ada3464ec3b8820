// Exact rationals rounded once to the nearest double, against Python's
// Fraction -> float (tests/fixtures/nearest_double_gen.py): random ratios over
// the whole exponent range, exact halfway cases and their neighbours, the
// subnormal range, amounts over powers of ten, squared square-root prices,
// roots and divisors of 9 to 20 limbs; then the exact products and inverses the spot paths take.
#include "base/nearest_double.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace dva {
namespace nearest_double_test {

std::vector<std::uint64_t> hex_limbs(const std::string& hex) {
  std::vector<std::uint64_t> out;
  for (std::size_t end = hex.size(); end > 0;) {
    const std::size_t begin = end >= 16 ? end - 16 : 0;
    out.push_back(std::stoull(hex.substr(begin, end - begin), nullptr, 16));
    end = begin;
  }
  return out;
}

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(NearestDouble, MatchesPythonFractions) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/nearest_double_vectors.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  std::map<std::string, int> counts;
  int failures = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind, num, den, expected_text;
    int exponent = 0;
    int negative = 0;
    ls >> kind >> num >> den >> exponent;
    if (kind == "q") ls >> negative;
    ls >> expected_text;
    ASSERT_FALSE(expected_text.empty()) << line;
    const double expected = std::strtod(expected_text.c_str(), nullptr);
    const auto n = hex_limbs(num);
    const auto d = hex_limbs(den);
    const double got = kind == "q" ? nearest_double(n, d, exponent, negative != 0) : nearest_double_of_sqrt(n, d, exponent);
    ++counts[kind];
    if (bits_of(got) != bits_of(expected)) {
      ADD_FAILURE() << line << "\n  got " << std::hexfloat << got;
      if (++failures > 20) break;
    }
  }
  EXPECT_GT(counts["q"], 2000);
  EXPECT_GT(counts["s"], 500);
}

TEST(NearestDouble, RoundsTheWorkedFiguresOnce) {
  struct Case {
    const char* name;
    double got;
    double expected;
  };
  // 679290590938318402 wei over 10^18; 2^53 + 1 lies halfway and goes to the
  // even 2^53, 2^53 + 3 to 2^53 + 4; one third; L / 10^12 of the pool study.
  const Case cases[] = {
      {"wei", nearest_double(std::vector<std::uint64_t>{679290590938318402ull}, std::vector<std::uint64_t>{1000000000000000000ull}), 0.6792905909383185},
      {"tie to even below", nearest_double(std::vector<std::uint64_t>{(1ull << 53) + 1}, std::vector<std::uint64_t>{1}), 9007199254740992.0},
      {"tie to even above", nearest_double(std::vector<std::uint64_t>{(1ull << 53) + 3}, std::vector<std::uint64_t>{1}), 9007199254740996.0},
      {"a third", nearest_double(std::vector<std::uint64_t>{1}, std::vector<std::uint64_t>{3}), 1.0 / 3.0},
      {"negative zero", nearest_double(std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{7}, 0, true), -0.0},
      {"root of two", nearest_double_of_sqrt(std::vector<std::uint64_t>{2}, std::vector<std::uint64_t>{1}), std::sqrt(2.0)},
      {"exact root", nearest_double_of_sqrt(std::vector<std::uint64_t>{9}, std::vector<std::uint64_t>{4}), 1.5},
      {"quotient from its bits", round_to_double((1ull << 54) + 2, false, -54, false), 1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(bits_of(c.got), bits_of(c.expected)) << c.name << " " << std::hexfloat << c.got;
}

// A product of doubles and inverses rounded once, against Python:
// float(Fraction(0.1) * Fraction(0.7) / Fraction(3.0)) and the like.
TEST(NearestDouble, ProductsAndInversesRoundOnce) {
  const ExactRatio tenth = ExactRatio::of_double(0.1);
  const ExactRatio seven_tenths = ExactRatio::of_double(0.7);
  const ExactRatio three = ExactRatio::of_double(3.0);
  EXPECT_EQ((tenth * seven_tenths * three.inverse()).nearest(), 0.023333333333333334);
  // 0.1 * 0.7 / 3 rounded step by step is 0.02333333333333333: one place off.
  EXPECT_NE((0.1 * 0.7) / 3.0, 0.023333333333333334);
  EXPECT_EQ(ExactRatio::of_double(-2.5).inverse().nearest(), -0.4);
  EXPECT_EQ(ExactRatio::of_double(0x1p-1074).inverse().nearest(), INFINITY);
  // A wide product spills to the heap and stays exact: (3^k / 3^k) = 1.
  ExactRatio wide;
  wide.num = ExactNatural(std::uint64_t{1});
  for (int i = 0; i < 3000; ++i) wide.num.mul_small(3);
  wide.den = wide.num;
  wide.num.mul_small(7);
  EXPECT_EQ(wide.nearest(), 7.0);
}

// ExactNatural's arithmetic against hand-checked figures: 10^40 spans three
// limbs; (2^64 + 1)^2 = 2^128 + 2^65 + 1; a shift and a subtraction back.
TEST(ExactNatural, ArithmeticOverLimbs) {
  ExactNatural ten40(std::uint64_t{1});
  ten40.mul_pow10(40);
  EXPECT_EQ(ten40.bit_length(), 133u);  // 10^40 < 2^133
  ExactNatural x(static_cast<unsigned __int128>(1) << 64 | 1);
  const ExactNatural sq = x * x;
  ASSERT_EQ(sq.limbs().size(), 3u);
  EXPECT_EQ(sq.limbs()[0], 1u);
  EXPECT_EQ(sq.limbs()[1], 2u);
  EXPECT_EQ(sq.limbs()[2], 1u);
  ExactNatural y = sq;
  y.shift_left(130);
  y.add(sq);
  y.sub(sq);
  ExactNatural z = sq;
  z.shift_left(130);
  EXPECT_EQ(compare(y, z), std::strong_ordering::equal);
  EXPECT_EQ(compare(sq, z), std::strong_ordering::less);
}

}  // namespace nearest_double_test
}  // namespace dva
