// Decimal: text forms, reading rules, NaN rules, conversions and checks.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/siphash.hpp"
#include "core/decimal.hpp"

namespace dva {
namespace decimal_test {

Decimal d(const char* t) { return Decimal::parse(t).value(); }

TEST(Decimal, TextKeepsTheScale) {
  EXPECT_EQ(Decimal::from_parts(150, 2, false)->to_string(), "1.50");
  EXPECT_EQ(Decimal::from_parts(5, 3, true)->to_string(), "-0.005");
  EXPECT_EQ(Decimal::from_parts(0, 0, true)->to_string(), "-0");
  EXPECT_EQ(Decimal::from_parts(0, 28, false)->to_string(), "0.0000000000000000000000000000");
  EXPECT_EQ(Decimal::nan().to_string(), "NaN");
  EXPECT_EQ(Decimal::nan().debug(), "NaN");
  EXPECT_EQ(d("12.5").debug(), "Normal(12.5)");
  EXPECT_FALSE(Decimal::from_parts(Decimal::kMantissaLimit, 0, false).has_value());
  EXPECT_FALSE(Decimal::from_parts(1, 29, false).has_value());
  EXPECT_EQ(Decimal::from_parts(Decimal::kMantissaLimit - 1, 0, true)->to_string(), "-79228162514264337593543950335");
}

TEST(Decimal, ParseTable) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: fails
  } cases[] = {
      {"nan", "NaN"},        {"NaN", "NaN"},          {"NAN", "NaN"},         {"nan_", nullptr},
      {"na_n", nullptr},     {"1_000.5", "1000.5"},   {"1e3", "1000"},        {"2.5E-2", "0.025"},
      {"", nullptr},         {"_", nullptr},          {"-", nullptr},         {".", nullptr},
      {"1.", "1"},           {".5", "0.5"},           {"+7", "7"},            {"-0", "-0"},
      {"1e", nullptr},       {"e5", nullptr},         {"1e+2", "100"},        {"1.50", "1.50"},
      {" 1", nullptr},       {"1 ", nullptr},         {"0x10", nullptr},      {"inf", nullptr},
      {"1e1_0", "10000000000"},                       {"_1_", "1"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"79228162514264337593543950336", nullptr},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
      {"7.92281625142643375935439503355", "7.922816251426433759354395034"},
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
      {"1e-40", "0.0000000000000000000000000000"},
      {"1e999999999999999999999", nullptr},
      {"0e999999999999999999999", "0"},
      {"1e-999999999999999999999", "0.0000000000000000000000000000"},
      {"1e28", "10000000000000000000000000000"},
      {"1e29", nullptr},
  };
  for (const auto& c : cases) {
    auto r = Decimal::parse(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(r.ok()) << c.in << " -> " << (r.ok() ? r->to_string() : "");
    } else {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(r->to_string(), c.out) << c.in;
    }
  }
  // The expression language's number form neither knows "nan" nor drops "_".
  EXPECT_FALSE(Decimal::parse_plain_or_scientific("nan").ok());
  EXPECT_FALSE(Decimal::parse_plain_or_scientific("1_0").ok());
  EXPECT_EQ(Decimal::parse_plain_or_scientific("1.5e3")->to_string(), "1500");
  EXPECT_EQ(Decimal::parse("").error().kind, DecimalParseError::Kind::Empty);
  EXPECT_EQ(Decimal::parse("1e29").error().kind, DecimalParseError::Kind::Overflow);
}

// Digits beyond what the decimal holds are cut toward zero, where parse
// rounds them; texts that fit read alike. Expected: Python's
// Decimal(text).quantize(..., ROUND_DOWN) at the scale the mantissa allows.
TEST(Decimal, ParseCutCutsDigitsBeyondTheDecimalTowardZero) {
  struct Case {
    const char* in;
    const char* cut;
    const char* rounded;
  } cases[] = {
      {"1.000000000000000000999999999999", "1.0000000000000000009999999999", "1.0000000000000000010000000000"},
      {"79228162514264337593543.9503359", "79228162514264337593543.950335", "79228162514264337593543.95034"},
      {"-2.99999999999999999999999999999", "-2.9999999999999999999999999999", "-3.0000000000000000000000000000"},
      {"0.00000000000000000000000000019", "0.0000000000000000000000000001", "0.0000000000000000000000000002"},
      {"7.92281625142643375935439503359", "7.9228162514264337593543950335", "7.922816251426433759354395034"},
      {"1_000.000000000000000000000000009", "1000.0000000000000000000000000", "1000.0000000000000000000000000"},
      {"1.5", "1.5", "1.5"},
      {"nan", "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::parse_cut(c.in)->to_string(), c.cut) << c.in;
    EXPECT_EQ(Decimal::parse(c.in)->to_string(), c.rounded) << c.in;
  }
  EXPECT_FALSE(Decimal::parse_cut("79228162514264337593543950336").ok());
  EXPECT_FALSE(Decimal::parse_cut("1.2.3").ok());
}

TEST(Decimal, LongTextsNeitherHangNorOverflow) {
  std::string zeros(100000, '0');
  EXPECT_EQ(Decimal::parse(zeros + "12")->to_string(), "12");
  EXPECT_EQ(Decimal::parse("0." + zeros + "1")->to_string(), "0.0000000000000000000000000000");
  EXPECT_FALSE(Decimal::parse("1" + zeros).ok());
  EXPECT_EQ(Decimal::parse(std::string(50000, '_') + "5")->to_string(), "5");
}

// A decimal is normal exactly when it is a number (the condition language
// compares only normal values).
TEST(Decimal, NormalMeansANumber) {
  EXPECT_TRUE(Decimal::from_f64(0.0).is_normal());
  EXPECT_TRUE(d("-2.5").is_normal());
  EXPECT_FALSE(Decimal::nan().is_normal());
  EXPECT_FALSE(Decimal::from_f64(1e29).is_normal());
}

TEST(Decimal, FloatConversions) {
  EXPECT_EQ(Decimal::from_f64(0.1).to_string(), "0.1");
  EXPECT_EQ(Decimal::from_f64(0.0).to_string(), "0");
  EXPECT_TRUE(Decimal::from_f64(0.0).identical(Decimal()));
  EXPECT_EQ(Decimal::from_f64(1500.0).to_string(), "1500");
  EXPECT_EQ(Decimal::from_f64(1e21).to_string(), "1000000000000000000000");
  EXPECT_TRUE(Decimal::from_f64(std::nan("")).is_nan());
  EXPECT_TRUE(Decimal::from_f64(INFINITY).is_nan());
  EXPECT_TRUE(Decimal::from_f64(-INFINITY).is_nan());
  EXPECT_TRUE(Decimal::from_f64(1e29).is_nan());
  EXPECT_TRUE(std::isnan(Decimal::nan().to_f64()));
  EXPECT_EQ(d("0.1").to_f64(), 0.1);
  EXPECT_EQ(d("-2.5").to_f64(), -2.5);
  EXPECT_EQ(to_unscaled_f64(d("1500000"), 6), 1.5);
  EXPECT_TRUE(std::isnan(to_unscaled_f64(d("1500000"), 29)));
  EXPECT_TRUE(std::isnan(to_unscaled_f64(d("0"), 200)));
  EXPECT_TRUE(std::isnan(to_unscaled_f64(Decimal::nan(), 6)));
  EXPECT_EQ(to_unscaled_f64(d("1"), 28), 1e-28);
}

// A raw amount in whole tokens is the double of the quotient by 10^decimals:
// the conversion moves the scale instead of dividing where the quotient is
// exact, so both paths are checked on seeded amounts of every size and scale
// (mantissas near 2^53, 2^64 and the limit, zero and negative zero).
TEST(Decimal, UnscaledDoubleIsTheDoubleOfTheQuotient) {
  std::uint64_t state = 0x243f6a8885a308d3ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
  };
  using u128 = unsigned __int128;
  const u128 limit = Decimal::kMantissaLimit;
  const u128 two53 = u128{1} << 53;
  std::vector<Decimal> amounts = {Decimal::zero(), *Decimal::from_parts(0, 3, true), Decimal::from_i64(1),
                                  *Decimal::from_parts(limit - 1, 0, false), *Decimal::from_parts(limit - 1, 28, true),
                                  *Decimal::from_parts(two53, 0, false), *Decimal::from_parts(two53 + 1, 2, false)};
  for (int i = 0; i < 5000; ++i) {
    const u128 wide = (u128{next()} << 64 | next()) % limit;
    const unsigned bits = 1 + next() % 96;  // mantissas of every length
    const u128 m = bits >= 96 ? wide : wide % (u128{1} << bits);
    amounts.push_back(*Decimal::from_parts(m, static_cast<std::uint32_t>(next() % 29), next() % 2 == 0));
  }
  for (const Decimal& a : amounts) {
    for (std::uint8_t d : {0, 1, 6, 8, 18, 22, 27, 28, 29, 40}) {
      const Decimal p = Decimal::pow10(d);
      // strtod reads the exact text once, to nearest: the quotient rounded once.
      const std::string text = a.to_string() + "e-" + std::to_string(d);
      const double want = p.is_nan() ? std::nan("") : std::strtod(text.c_str(), nullptr);
      const double got = to_unscaled_f64(a, d);
      EXPECT_TRUE(std::memcmp(&got, &want, sizeof got) == 0 || (std::isnan(got) && std::isnan(want)))
          << a.debug() << " / 10^" << int(d) << ": " << got << " against " << want;
    }
  }
}

// A decimal converts to the double its text reads as: the conversion divides
// by the power of ten itself, so it is checked against the text road on a
// table of edges (zero and the mantissa limit at every scale, exact halves
// between two doubles and their neighbours) and on seeded mantissas of every length
// at every scale.
TEST(Decimal, ConvertsToTheDoubleItsTextReads) {
  using u128 = unsigned __int128;
  const auto text_road = [](const Decimal& v) {
    const std::string text = v.to_string();
    double r = 0;
    std::from_chars(text.data(), text.data() + text.size(), r);
    return r;
  };
  std::vector<Decimal> values;
  const u128 limit = Decimal::kMantissaLimit;
  for (std::uint32_t s = 0; s <= Decimal::kMaxScale; ++s) {
    for (u128 m : {u128{0}, limit - 1, u128{1}, (u128{1} << 53) + 1, (u128{1} << 54) - 1, (u128{1} << 64) + 1}) {
      values.push_back(*Decimal::from_parts(m, s, false));
    }
  }
  std::uint64_t state = 0x243f6a8885a308d3ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
  };
  // (2a + 1) / 2^s with a of 53 bits lies exactly half-way between two
  // doubles: as the decimal (2a + 1) * 5^s / 10^s, and one unit either side,
  // at every scale where such a mantissa fits in 96 bits.
  u128 five = 1;
  for (std::uint32_t s = 0; s <= 18; ++s, five *= 5) {
    for (int i = 0; i < 50; ++i) {
      const u128 a = (u128{1} << 52) | (next() >> 12);
      const u128 m = (2 * a + 1) * five;
      for (u128 near : {m - 1, m, m + 1}) values.push_back(*Decimal::from_parts(near, s, i % 2 == 0));
    }
  }
  // Multiples of 5^s and of 5^(s-1) at scale s: dividing by all but the
  // last factor 5 leaves no remainder, so the bits shifted off a wide
  // mantissa, or the last factor alone, decide whether the quotient is exact.
  five = 1;
  for (std::uint32_t s = 0; s <= Decimal::kMaxScale; ++s, five *= 5) {
    for (const u128 factor : {five, s == 0 ? five : five / 5}) {
      for (int i = 0; i < 200; ++i) {
        const u128 j = (u128{next()} << 64 | next()) % (limit / factor) + 1;
        values.push_back(*Decimal::from_parts(j * factor, s, i % 2 == 0));
      }
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const u128 wide = (u128{next()} << 64 | next()) % limit;
    const unsigned bits = 1 + next() % 96;  // mantissas of every length
    const u128 m = bits >= 96 ? wide : wide % (u128{1} << bits);
    values.push_back(*Decimal::from_parts(m, static_cast<std::uint32_t>(next() % 29), next() % 2 == 0));
  }
  for (const Decimal& v : values) {
    const double got = v.to_f64();
    const double want = text_road(v);
    EXPECT_TRUE(std::memcmp(&got, &want, sizeof got) == 0) << v.debug() << ": " << got << " against " << want;
  }
}

// A double converts exactly as its shortest scientific text reads: the
// conversion gathers the digits itself, and rounds beyond 28 places in one
// word where it can, so both paths are checked on one table (edges of the
// scale limit, of half-way rounding, of the mantissa limit) and on seeded
// doubles of every magnitude.
TEST(Decimal, ConvertsADoubleAsItsShortestTextReads) {
  const auto text_path = [](double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const auto r = Decimal::parse(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
    return r.ok() ? r.value() : Decimal::nan();
  };
  std::vector<double> values = {
      0.0, -0.0, 1.0, -1.0, 0.1, 1500.0, 123456789.125, 1e-28, 5e-29,  // 5e-29: half of the last place
      1.5e-28, 2.5e-28, 4.9999999999999995e-29, 1.2345678901234567e-15, 9.999999999999999e-29,
      1.0000000000000001e-9, 3e-47, 1e-48, 1e-300, 5e-324,  // 19 digits and more beyond the limit
      7.922816251426433e28, 7.9228162514264337e28, 1e29, 1e21, 2.5e-10, -6.02214076e23,
      std::numeric_limits<double>::max(), std::numeric_limits<double>::min()};
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Exponents from 2^-170 to 2^100: the whole range where the scale
    // limit and the mantissa limit meet.
    const std::uint64_t exponent = 1023 - 170 + (state >> 33) % 271;
    const std::uint64_t bits = (state >> 63) << 63 | exponent << 52 | (state * 0x2545f4914f6cdd1dull) >> 12;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  for (double v : values) {
    const Decimal got = Decimal::from_f64(v);
    const Decimal want = text_path(v);
    EXPECT_TRUE(got.identical(want) || (got.is_nan() && want.is_nan()))
        << v << ": " << got.debug() << " against " << want.debug();
  }
}

// Whole numbers below 2^53 and short binary fractions are built from the
// double's bits rather than its text; both roads must give the same mantissa,
// scale and sign, so the doubles here crowd the edges of that shortcut (2^53,
// 22 fractional digits, subnormals, signed zero) and the oracle is the text
// read back by the parser.
TEST(Decimal, BuildsAShortDoubleFromItsBitsAsItsTextReads) {
  const auto text_path = [](double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const auto r = Decimal::parse(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
    return r.ok() ? r.value() : Decimal::nan();
  };
  const double two53 = std::ldexp(1.0, 53);
  std::vector<double> values = {
      0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.25, 1834.375, 2000.0, -3e15,
      two53 - 1, -(two53 - 1), two53, two53 + 2, two53 - 0.5,  // the last whole numbers taken from the bits
      std::ldexp(1.0, -22), std::ldexp(3.0, -22), std::ldexp(1.0, -23),  // 22 digits, then 23
      std::ldexp(1.0, 52) + 0.5, std::ldexp(1.0, 51) + 0.25,  // 2^52 + 1/2 needs 17 digits
      std::ldexp(1.0, 96), std::ldexp(1.0, 96) - std::ldexp(1.0, 43), std::ldexp(1.0, 95) * 3,
      5e-324, -5e-324, std::numeric_limits<double>::denorm_min() * 12345,
      std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
      std::nan(""), -std::nan(""), INFINITY, -INFINITY,
      0.0005, 0.003, 1.0001, 4.295128739e9, 1.5e18, 200000.0, -887272.0};  // values a pool publishes
  for (int i = -30; i <= 30; ++i) values.push_back(std::pow(10.0, i));
  for (int i = -1074; i <= 1023; i += 7) values.push_back(std::ldexp(1.0, i));
  std::uint64_t state = 0x2545f4914f6cdd1dull;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state ^ (state >> 29);
  };
  for (int i = 0; i < 20000; ++i) {
    const double sign = next() % 2 == 0 ? 1.0 : -1.0;
    const unsigned width = 1 + next() % 53;
    const auto whole = static_cast<double>(next() >> (64 - width));
    values.push_back(sign * whole);                                         // whole numbers of every length
    values.push_back(sign * std::ldexp(whole, -static_cast<int>(next() % 40)));  // and their binary fractions
    values.push_back(sign * (two53 + static_cast<double>(next() % 64) - 32));    // around 2^53
    values.push_back(sign * std::ldexp(whole, static_cast<int>(next() % 44)));   // whole, up to 2^96
    const std::uint64_t sub = next() >> 12;  // a subnormal's fraction bits
    double subnormal;
    std::memcpy(&subnormal, &sub, sizeof subnormal);
    values.push_back(subnormal);
  }
  // General doubles, whose digits the bits give through the shortest
  // digits' interval: any bits from about 10^-37 to 2^100, around the
  // ends of that range, the powers of two (whose interval is closer below)
  // and their neighbours, and short decimals read to the nearest double
  // (whose dropped digits are zeros, or exactly half a unit).
  const auto with_bits = [](std::uint64_t b) { return std::bit_cast<double>(b); };
  const auto bits_of = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (int i = 0; i < 300000; ++i) {
    const std::uint64_t biased = 900 + next() % 223;  // 2^-123 .. 2^99
    values.push_back(with_bits(next() % 2 << 63 | biased << 52 | next() >> 12));
  }
  // Every power of two and its neighbours up to three units of the last
  // place away (the interval is closer below a power of two).
  for (std::uint64_t biased = 1; biased <= 2046; ++biased) {
    const std::uint64_t power = biased << 52;
    for (std::uint64_t b = power - 3; b <= power + 3; ++b) values.push_back(with_bits(b));
  }
  // Every power of ten from 10^-40 to 10^30 and its neighbours, and the
  // edges of the scales the bits take: 10^-10 .. 10^-11, where the power of
  // five needs a second word; 2 * 10^-29, below which a double reads as zero
  // at the 28th place; 2^96, from which the text is read.
  std::vector<double> edges = {1e-10, 2e-11, 1.9e-11, 2e-29, 1.9999999999999999e-29, 1e-29, 1.5e-29, 2.1e-29,
                               std::ldexp(1.0, 96), std::ldexp(1.0, 96) * (1 - 0x1p-53)};
  for (int i = -40; i <= 30; ++i) edges.push_back(std::pow(10.0, i));
  for (double p : edges) {
    for (std::uint64_t b = bits_of(p) - 3; b <= bits_of(p) + 3; ++b) values.push_back(with_bits(b));
  }
  // Whole numbers ending in 5 and zeros beyond the 17th digit, whose
  // dropped digits are exactly half a unit, rounded to even; and odd binary
  // fractions of 21 to 44 places, exact but too long for their digits to be
  // kept whole.
  const auto exactly_a_double = [](unsigned __int128 x) {
    while ((x & 1) == 0) x >>= 1;
    return x >> 53 == 0;
  };
  for (int t = 1; t <= 24; ++t) {
    for (int i = 0; i < 40; ++i) {
      unsigned __int128 x = (next() >> (4 + next() % 40)) | 1;  // odd, so the digit before the 5 varies
      for (int j = 0; j < t; ++j) x *= 5;
      x <<= t - 1;  // x = w * 5 * 10^(t - 1)
      if (x >> 96 == 0 && exactly_a_double(x)) values.push_back(static_cast<double>(x));
    }
    for (int i = 0; i < 40; ++i) values.push_back(std::ldexp(static_cast<double>((next() >> 11) | 1), -20 - t));
  }
  char text[64];
  // Decimals of 15 to 17 digits at every exponent from 10^-40 to 10^30, read
  // to the nearest double: the usual digits of a computed value.
  for (int exp = -40; exp <= 30; ++exp) {
    for (int i = 0; i < 1000; ++i) {
      const int digits = 15 + static_cast<int>(next() % 3);
      std::uint64_t low = 1;
      for (int j = 1; j < digits; ++j) low *= 10;
      const std::uint64_t n = low + next() % (9 * low);
      const int len = std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(n), exp - digits + 1);
      double v = 0;
      std::from_chars(text, text + len, v);
      values.push_back(v);
    }
  }
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t limit = 10;
    for (std::uint64_t digits = next() % 17; digits > 0; --digits) limit *= 10;
    const std::uint64_t n = next() % limit;
    const int exp = static_cast<int>(next() % 64) - 40;
    const int len = std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(n), exp);
    double v = 0;
    std::from_chars(text, text + len, v);
    values.push_back(v);
    values.push_back(-std::nextafter(v, INFINITY));
  }
  for (double v : values) {
    const Decimal got = Decimal::from_f64(v);
    const Decimal want = text_path(v);
    EXPECT_TRUE(got.identical(want) || (got.is_nan() && want.is_nan()))
        << v << ": " << got.debug() << " against " << want.debug();
    const Decimal text = Decimal::from_f64_text(v);
    EXPECT_TRUE(got.identical(text) || (got.is_nan() && text.is_nan())) << v;
  }
  // The sign of a zero survives as the text "-0e+00" keeps it.
  EXPECT_TRUE(Decimal::from_f64(-0.0).is_negative());
  EXPECT_FALSE(Decimal::from_f64(0.0).is_negative());
}

// Doubles a back-test publishes, from a fee share of 10^-26 to a liquidity of
// 10^16, and the edge of the 28th place: the expected texts are Python's
// shortest repr of each double read as a decimal and rounded half to even
// at 28 places, independently of both conversion roads.
TEST(Decimal, ConvertsPublishedDoublesToTheirShortestDigitsRoundedAtTheLastPlace) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {2.679097268462039e-26, "0.0000000000000000000000000268"},
      {-3.7075563611413785e-25, "-0.0000000000000000000000003708"},
      {9.998000000000002e-12, "0.000000000009998000000000002"},
      {1.9997999999999998e-11, "0.000000000019997999999999998"},  // scaled by 10^28: five's power in two words
      {4.999e-15, "0.000000000000004999"},
      {1e-11, "0.00000000001"},
      {9.999999999999999e-11, "0.00000000009999999999999999"},
      {1.4999e-29, "0.0000000000000000000000000000"},
      {2e-29, "0.0000000000000000000000000000"},
      {5e-29, "0.0000000000000000000000000000"},  // exactly half the last place: to even
      {5.000000000000001e-29, "0.0000000000000000000000000001"},
      {1.5e-28, "0.0000000000000000000000000002"},
      {2.5e-28, "0.0000000000000000000000000002"},
      {1.6009998000000002e-08, "0.000000016009998000000002"},
      {0.0005, "0.0005"},  // sixteen digits dropped from the scaled value
      {4.472135955002565e+16, "44721359550025650"},
      {2.2360679775012086e+13, "22360679775012.086"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decimal::from_f64(c.v).to_string(), c.text) << c.v;
}

TEST(Decimal, NanPropagatesAndFailuresGiveNan) {
  Decimal max = d("79228162514264337593543950335");
  Decimal one = d("1");
  EXPECT_TRUE((Decimal::nan() + one).is_nan());
  EXPECT_TRUE((one - Decimal::nan()).is_nan());
  EXPECT_TRUE((max + one).is_nan());
  EXPECT_TRUE((max * d("2")).is_nan());
  EXPECT_TRUE((one / d("0")).is_nan());
  EXPECT_TRUE((d("0") / d("0.000")).is_nan());
  Decimal balance = max;
  balance += one;
  EXPECT_TRUE(balance.is_nan());
  balance -= one;
  EXPECT_TRUE(balance.is_nan());
}

TEST(Decimal, ArithmeticKeepsScales) {
  EXPECT_EQ((d("1.5") + d("1.50")).to_string(), "3.00");
  EXPECT_EQ((d("1.50") * d("2.0")).to_string(), "3.000");
  EXPECT_EQ((d("1") / d("3")).to_string(), "0.3333333333333333333333333333");
  EXPECT_EQ((d("2") / d("3")).to_string(), "0.6666666666666666666666666667");
  EXPECT_EQ((d("10") / d("4")).to_string(), "2.5");
  EXPECT_EQ((d("1.00") / d("1")).to_string(), "1.00");
  EXPECT_EQ((d("1") / d("0.01")).to_string(), "100");
  EXPECT_EQ((d("1") - d("1")).to_string(), "0");
  EXPECT_EQ((d("-0") + d("-0")).to_string(), "-0");
  EXPECT_EQ(d("2").powi(10).to_string(), "1024");
  EXPECT_EQ(d("2").powi(-2).to_string(), "0.25");
  EXPECT_TRUE(d("10").powi(29).is_nan());
  EXPECT_TRUE(d("0").powi(-1).is_nan());
  EXPECT_EQ(Decimal::pow10(28).to_string(), "10000000000000000000000000000");
  EXPECT_TRUE(Decimal::pow10(29).is_nan());
}

TEST(Decimal, PowerRules) {
  struct Case {
    const char* base;
    const char* exp;
    const char* want;
  } cases[] = {
      {"5", "0", "1"},       {"0", "3", "0"},        {"1", "0.5", "1"},    {"7.5", "1", "7.5"},
      {"2", "3.00", "8"},    {"2", "-2", "0.25"},    {"4", "0.5", "2"},    {"-8", "0.5", "-2.82842712474619"},
      {"10", "29", "NaN"},   {"2", "4294967296", "NaN"}, {"NaN", "1", "NaN"}, {"0", "-1", "0"},
  };
  for (const auto& c : cases) {
    Decimal b = Decimal::parse(c.base).value(), e = Decimal::parse(c.exp).value();
    std::string got = b.pow(e).to_string();
    if (std::string(c.want).size() > 10)
      EXPECT_EQ(got.substr(0, 17), c.want) << c.base << "^" << c.exp;
    else
      EXPECT_EQ(got, c.want) << c.base << "^" << c.exp;
  }
}

TEST(Decimal, ComparesByNumber) {
  EXPECT_EQ(d("1.5"), d("1.50"));
  EXPECT_LT(d("2"), d("2.01"));
  EXPECT_EQ(d("-0"), d("0.00"));
  EXPECT_GT(d("-1"), d("-1.5"));
  EXPECT_EQ(compare(Decimal::nan(), d("1")), std::partial_ordering::unordered);
  EXPECT_EQ(Decimal::nan(), Decimal::nan());
  EXPECT_NE(Decimal::nan(), d("0"));
  EXPECT_LT(Decimal::nan(), d("-79228162514264337593543950335"));
  auto h = [](Decimal x) {
    SipHasher13 s;
    x.hash_into(s);
    return s.finish();
  };
  EXPECT_EQ(h(d("1.5")), h(d("1.500")));
  EXPECT_EQ(h(d("0")), h(d("-0.0")));
  EXPECT_NE(h(d("1.5")), h(d("15")));
  EXPECT_NE(h(Decimal::nan()), h(d("0")));
}

TEST(Decimal, TryToU128) {
  struct Case {
    Decimal in;
    const char* error;  // nullptr: converts
    unsigned long long value;
  } cases[] = {
      {d("2.0"), nullptr, 2},
      {d("0"), nullptr, 0},
      {d("2.5"), "Cannot convert non-integer value to u128", 0},
      {d("-0"), "Cannot convert negative value to u128", 0},
      {d("-3"), "Cannot convert negative value to u128", 0},
      {Decimal::nan(), "Cannot convert NaN value to u128", 0},
  };
  for (const auto& c : cases) {
    auto r = c.in.try_to_u128();
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.in.to_string();
      EXPECT_EQ(r.value(), c.value);
    } else {
      ASSERT_FALSE(r.ok()) << c.in.to_string();
      EXPECT_EQ(decimal_to_u128_error_text(r.error()), c.error);
    }
  }
  EXPECT_EQ(static_cast<int>(DecimalToU128Error::NaN), 3);
  EXPECT_EQ(d("79228162514264337593543950335").try_to_u128().value(), Decimal::kMantissaLimit - 1);
}

TEST(Decimal, RangeCheck) {
  EXPECT_FALSE(decimal_range_check(Decimal::nan(), 0.0, 1.0));
  EXPECT_FALSE(decimal_range_check(d("0"), 0.0, std::nullopt));
  EXPECT_EQ(decimal_range_check(d("-1"), 0.0, std::nullopt), "lower than 0");
  EXPECT_EQ(decimal_range_check(d("3"), 0.5, 2.5), "greater than 2.5");
  EXPECT_EQ(decimal_range_check(d("-5"), 1.0, -10.0), "lower than 1");
  EXPECT_EQ(decimal_range_check(d("1"), std::nullopt, 1e-7), "greater than 0.0000001");
  EXPECT_EQ(decimal_range_check(d("1"), 1e21, std::nullopt), "lower than 1000000000000000000000");
  EXPECT_FALSE(decimal_range_check(d("79228162514264337593543950335"), std::nullopt, std::nullopt));
}

TEST(Decimal, TypedDebugForm) {
  TypedDecimal<Unscaled> t{d("1.5")};
  EXPECT_EQ(t.debug(), "TypedDecimal { inner: Normal(1.5), _marker: PhantomData<simulator::wallet::holdings_decimals::Unscaled> }");
}

TEST(Decimal, ElementaryFunctionsKeepTheirDomainsAndRange) {
  struct Case {
    const char* name;
    Decimal got;
    const char* expected;
  };
  const Case cases[] = {
      {"sqrt 4", d("4").sqrt(), "2"},
      {"sqrt 0", d("0").sqrt(), "0"},
      {"sqrt -0", (-d("0")).sqrt(), "NaN"},
      {"sqrt -1", d("-1").sqrt(), "NaN"},
      {"exp 0", d("0").exp(), "1"},
      {"exp 67", d("67").exp(), "NaN"},  // beyond 2^96
      {"exp -100", d("-100").exp(), "0.0000000000000000000000000000"},  // below the finest scale
      {"ln 1", d("1").ln(), "0"},
      {"ln 0", d("0").ln(), "NaN"},
      {"ln -2", d("-2").ln(), "NaN"},
      {"log10 1000", d("1000").log10(), "3"},
      {"log10 0", d("0").log10(), "NaN"},
      {"ln NaN", Decimal::nan().ln(), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got.to_string(), c.expected) << c.name;
  EXPECT_NEAR(d("2").ln().to_f64(), std::log(2.0), 1e-15);
  EXPECT_NEAR(d("10").exp().to_f64(), std::exp(10.0), 1e-9);
}

}  // namespace decimal_test
}  // namespace dva
