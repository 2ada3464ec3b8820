/*
 * Checks the fixed-width integer kinds by turning each result into text and comparing it with a
 * fixture line, then by hand-written edge cases. For the fixture, a kind name read at run time
 * picks a template instance, which parses the operands, runs the named operation and returns
 * decimal text or a word such as "overflow". Parsing and to_dec are therefore on the path of
 * nearly every fixture check, so a fault in either shows up there as wrong arithmetic. The
 * remaining tests pin down limits, error kinds, message texts, conversions and byte order. They
 * share no state and can run in any order.
 */
#include "base/wide_int.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "test_support.hpp"

namespace wide_int_test {

using namespace dva;
using dva::test_support::expect_stop;

// Unreadable text records a test failure but still yields T(), so the caller carries on with zero
// instead of reading a missing value.
template <class T>
T num(const std::string& text) {
  auto r = T::parse(text);
  EXPECT_TRUE(r.ok()) << "cannot read " << text;
  return r.ok() ? r.value() : T();
}

std::string opt_text(const std::optional<auto>& v) { return v ? v->to_dec() : "none"; }

// Any error other than DivisionByZero reads as "overflow".
template <class T>
std::string arith_text(const Result<T, ArithError>& r) {
  if (r.ok()) return r.value().to_dec();
  return r.error() == ArithError::DivisionByZero ? "divzero" : "overflow";
}

// Evaluates one fixture line of kind T; returns the text to compare with the
// last column.
template <class T>
std::string eval(const std::string& op, const std::vector<std::string>& args) {
  // One-operand operations must return before args[1] is read below: the caller guarantees just
  // one operand once the expected column is removed.
  const T a = num<T>(args[0]);
  if (op == "not") return (~a).to_dec();
  if (op == "neg") return (-a).to_dec();
  // The compile-time branch keeps to_hex from being instantiated for signed kinds.
  if (op == "hex") {
    if constexpr (!T::kSigned) return a.to_hex();
    return "n/a";
  }
  if (op == "bitlen") return std::to_string(a.bit_length());
  // The count is read as a plain unsigned number, not as a T, because the shift operators take a
  // built-in count.
  if (op == "shl") return (a << static_cast<unsigned>(std::stoul(args[1]))).to_dec();
  if (op == "shr") return (a >> static_cast<unsigned>(std::stoul(args[1]))).to_dec();
  const T b = num<T>(args[1]);
  // The in-place forms must agree with the plain ones, also on themselves.
  if (op == "add" || op == "sub") {
    const bool add = op == "add";
    const T plain = add ? a + b : a - b;
    // reversed starts as b, and subtract_from(a) must leave a - b in it: with a = 5 and b = 3 it
    // goes from 3 to 2. on_itself uses one object as both source and target, which would expose a
    // limb being overwritten before it is read.
    T in_place = a, on_itself = a, reversed = b;
    if (add) {
      in_place += b;
      on_itself += on_itself;
    } else {
      in_place -= b;
      on_itself -= on_itself;
      reversed.subtract_from(a);
    }
    const T itself = add ? a + a : a - a;
    // The text returned here is not a number, so it cannot equal a numeric expected column and the
    // fixture line fails with the reason shown.
    if (in_place != plain || on_itself != itself || (!add && reversed != plain)) return "in-place " + op + " differs";
    return plain.to_dec();
  }
  if (op == "mul") return (a * b).to_dec();
  if (op == "div") return (a / b).to_dec();
  if (op == "rem") return (a % b).to_dec();
  if (op == "and") return (a & b).to_dec();
  if (op == "or") return (a | b).to_dec();
  if (op == "xor") return (a ^ b).to_dec();
  if (op == "cmp") return std::to_string(a < b ? -1 : a > b ? 1 : 0);
  if (op == "checked_add") return opt_text(checked_add(a, b));
  if (op == "checked_sub") return opt_text(checked_sub(a, b));
  if (op == "checked_mul") return opt_text(checked_mul(a, b));
  // args[2] is read before op is looked at, so every two-operand operation has to return above
  // this block.
  if constexpr (std::is_same_v<T, U256>) {
    const U256 d = num<U256>(args[2]);
    if (op == "mul_div") return arith_text(mul_div_512(a, b, d));
    if (op == "mul_div_up") return arith_text(mul_div_512_rounding_up(a, b, d));
  }
  return "unknown op " + op;
}

// Fills *wrapped whether or not the checked cast succeeds, so one call gives both fixture columns.
// The error words must match the fixture's spelling.
template <class To, class From>
std::string cast_text(const From& v, std::string* wrapped) {
  *wrapped = wrapping_cast<To>(v).to_dec();
  auto r = checked_cast<To>(v);
  if (r.ok()) return r.value().to_dec();
  switch (r.error().kind) {
    case ConversionError::Kind::Negative:
      return "negative";
    case ConversionError::Kind::TooSmall:
      return "toosmall";
    case ConversionError::Kind::TooLarge:
      return "toolarge";
    case ConversionError::Kind::NotANumber:
      return "nan";
  }
  return "?";
}

// Turns the run-time kind name into a template argument. An unknown name leaves *wrapped
// untouched.
template <class From>
std::string eval_cast(const std::string& dst, const From& v, std::string* wrapped) {
  if (dst == "u8") return cast_text<U8>(v, wrapped);
  if (dst == "u16") return cast_text<U16>(v, wrapped);
  if (dst == "u24") return cast_text<U24>(v, wrapped);
  if (dst == "u32") return cast_text<U32>(v, wrapped);
  if (dst == "u128") return cast_text<U128>(v, wrapped);
  if (dst == "u160") return cast_text<U160>(v, wrapped);
  if (dst == "u256") return cast_text<U256>(v, wrapped);
  if (dst == "i24") return cast_text<I24>(v, wrapped);
  if (dst == "i56") return cast_text<I56>(v, wrapped);
  if (dst == "i128") return cast_text<I128>(v, wrapped);
  if (dst == "i256") return cast_text<I256>(v, wrapped);
  return "unknown kind " + dst;
}

// Arithmetic of every kind against Python's int (tests/fixtures/wide_int_gen.py).
TEST(WideInt, MatchesPythonIntegers) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/wide_int_vectors.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  std::map<std::string, int> counts;
  int failures = 0;
  // A line is kind, operation, operands, expected text. "u256 add 1 2 3" gives args {1, 2, 3}; the
  // last becomes expected and {1, 2} go to eval.
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind, op, word;
    ls >> kind >> op;
    std::vector<std::string> args;
    while (ls >> word) args.push_back(word);
    // A blank line fails here too, and the assertion ends the whole test, not just this line.
    ASSERT_GE(args.size(), 2u) << line;
    std::string got, expected = args.back();
    // Casts carry two results, so the last column is not the checked one. For "u256 cast u8 300
    // toolarge 44", the checked cast must give "toolarge" and the wrapping cast 300 - 256 = 44.
    if (op == "cast") {
      // src cast dst value checked wrapped
      std::string wrapped;
      const std::string& dst = args[0];
      expected = args[2];
      // Every source kind other than u256 is read as I256.
      if (kind == "u256") got = eval_cast(dst, num<U256>(args[1]), &wrapped);
      else got = eval_cast(dst, num<I256>(args[1]), &wrapped);
      if (wrapped != args[3]) {
        ADD_FAILURE() << line << "\n  wrapping cast gave " << wrapped;
        ++failures;
      }
    } else {
      args.pop_back();
      if (kind == "u256") got = eval<U256>(op, args);
      else if (kind == "i256") got = eval<I256>(op, args);
      else if (kind == "u160") got = eval<U160>(op, args);
      else if (kind == "u128") got = eval<U128>(op, args);
      else if (kind == "i128") got = eval<I128>(op, args);
      else if (kind == "i24") got = eval<I24>(op, args);
      else if (kind == "i56") got = eval<I56>(op, args);
      else if (kind == "u32") got = eval<U32>(op, args);
      else if (kind == "u512") got = eval<U512>(op, args);
      else got = "unknown kind";
    }
    ++counts[kind + " " + op];
    if (got != expected) {
      ADD_FAILURE() << line << "\n  got " << got;
      // Wrapped-cast mismatches add to the same count, but the loop can only be left here, once
      // the count passes 20.
      if (++failures > 20) break;
    }
  }
  // Counts distinct pairs of kind and operation, so an empty or cut-down fixture cannot pass just
  // by having nothing to compare.
  EXPECT_GT(counts.size(), 100u);
}

TEST(WideInt, TextForms) {
  EXPECT_EQ(U256().to_hex(), "0x0");
  EXPECT_EQ(U24(3000u).to_hex(), "0xbb8");
  EXPECT_EQ(U16(1u).to_hex(), "0x1");
  EXPECT_EQ(U256::max().to_hex(), "0x" + std::string(64, 'f'));
  EXPECT_EQ(I24(-60).to_dec(), "-60");
  EXPECT_EQ(I24(60).to_dec(), "60");
  EXPECT_EQ(I24().to_dec(), "0");
  EXPECT_EQ(I24::min().to_dec(), "-8388608");
  EXPECT_EQ(I256::min().to_dec(),
            "-57896044618658097711785492504343953926634992332820282019728792003956564819968");
  // A chunk with inner zeros keeps its digits.
  EXPECT_EQ(num<U256>("100000000000000000000000000000000000001").to_dec(),
            "100000000000000000000000000000000000001");
}

TEST(WideInt, ParseErrors) {
  // No error means the parse must succeed and print as value; otherwise value is ignored.
  struct Case {
    const char* text;
    unsigned radix;
    bool underscores;
    std::optional<ParseIntError> error;
    const char* value;
  };
  // The two long rows are 2^128 - 1, the largest U128, and 2^128. A lone underscore is Empty
  // because no digit is left once separators are skipped.
  const Case cases[] = {
      {"", 10, false, ParseIntError::Empty, ""},
      {"12a", 10, false, ParseIntError::InvalidDigit, ""},
      {"-1", 10, false, ParseIntError::InvalidDigit, ""},
      {"1_000", 10, false, ParseIntError::InvalidDigit, ""},
      {"1_000", 10, true, std::nullopt, "1000"},
      {"_", 10, true, ParseIntError::Empty, ""},
      {"FfFf", 16, false, std::nullopt, "65535"},
      {"340282366920938463463374607431768211455", 10, false, std::nullopt,
       "340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", 10, false, ParseIntError::TooLarge, ""},
  };
  for (const auto& c : cases) {
    auto r = U128::parse(c.text, c.radix, c.underscores);
    if (c.error) {
      // Asserts rather than expects, because the next line reads the error, which exists only if
      // the parse failed.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(r.value().to_dec(), c.value);
    }
  }
  // The signed range is lopsided: 8388608 is 2^23, which fits only with a minus sign.
  EXPECT_EQ(I24::parse("-8388608").value(), I24::min());
  EXPECT_EQ(I24::parse("+8388607").value(), I24::max());
  EXPECT_EQ(I24::parse("8388608").error(), ParseIntError::TooLarge);
  EXPECT_EQ(I24::parse("-8388609").error(), ParseIntError::TooSmall);
  EXPECT_EQ(I24::parse("-").error(), ParseIntError::Empty);
  EXPECT_EQ(U160::parse_hex_prefixed("0x0").value(), U160());
  EXPECT_EQ(U160::parse_hex_prefixed("0xBB8").value(), U160(3000u));
  // The prefix is required and must be followed by a digit; these two rows leave the exact error
  // open.
  EXPECT_FALSE(U160::parse_hex_prefixed("bb8").ok());
  EXPECT_FALSE(U160::parse_hex_prefixed("0x").ok());
  EXPECT_EQ(U8::parse_hex_prefixed("0x100").error(), ParseIntError::TooLarge);
  EXPECT_EQ(to_string(ParseIntError::InvalidDigit), "invalid digit found in string");
}

TEST(WideInt, ConversionErrorTexts) {
  EXPECT_EQ(checked_cast<U160>(U256::max()).error().message(), "Value is too large for Uint<160>");
  EXPECT_EQ(checked_cast<U128>(I128(-1)).error().message(),
            "Negative values cannot be represented as Uint<128>");
  EXPECT_EQ(checked_cast<I24>(I256(8388608)).error().message(), "Value is too large for Int<24>");
  EXPECT_EQ(checked_cast<I24>(I256(-8388609)).error().message(), "Value is too small for Int<24>");
  // Built by hand, since an integer source can never be NaN.
  EXPECT_EQ((ConversionError{ConversionError::Kind::NotANumber, 128, false}.message()),
            "'Not a number' (NaN) cannot be represented as Uint<128>");
  // Built-in integers on either side.
  EXPECT_EQ(checked_cast<std::uint32_t>(U256(4294967295u)).value(), 4294967295u);
  EXPECT_FALSE(checked_cast<std::uint32_t>(U256(4294967296ull)).ok());
  EXPECT_EQ(checked_cast<std::int32_t>(I24(-5)).value(), -5);
  EXPECT_EQ(checked_cast<I24>(std::int32_t{-8388608}).value(), I24::min());
  // The stopping form reports the same message as checked_cast, behind a prefix.
  expect_stop([] { (void)cast_or_stop<U160>(U256::max()); },
              "Uint conversion error: Value is too large for Uint<160>");
}

// Accepts -2^23 to 2^24 - 1, that is, 24 bits read as either signed or unsigned. Inputs from 2^23
// up have 2^24 taken off: 16777215 becomes -1 and 8388608 becomes -8388608. One step outside
// either end is an error.
TEST(WideInt, NarrowingRecordedTicks) {
  struct Case {
    long long in;
    std::optional<int> out;
    const char* error;
  };
  const Case cases[] = {
      {16777215, -1, ""},
      {8388608, -8388608, ""},
      {8388607, 8388607, ""},
      {-8388608, -8388608, ""},
      {16777216, std::nullopt, "Invalid overflow value for I24"},
      {-8388609, std::nullopt, "Invalid underflow value for I24"},
  };
  for (const auto& c : cases) {
    auto r = narrow_to_i24(I256(c.in));
    if (c.out) {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(r.value().low_i64(), *c.out);
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(to_string(r.error()), c.error);
    }
  }
}

TEST(WideInt, MulDivEdges) {
  const U256 max = U256::max();
  // The product needs 512 bits although the quotient fits in 256, so an intermediate cut to 256
  // bits would fail here.
  EXPECT_EQ(mul_div_512(max, max, max).value(), max);
  // 2^255 * 2 is 2^256, one past the largest value.
  EXPECT_EQ(mul_div_512(U256::pow2(255), U256(2u), U256(1u)).error(), ArithError::Overflow);
  EXPECT_EQ(mul_div_512(U256(5u), U256(7u), U256()).error(), ArithError::DivisionByZero);
  EXPECT_EQ(mul_div_512_rounding_up(U256(1u), U256(1u), U256(3u)).value(), U256(1u));
  EXPECT_EQ(mul_div_512(U256(1u), U256(1u), U256(3u)).value(), U256());
  // A quotient of 2^256 - 1 with a remainder cannot be rounded up.
  EXPECT_EQ(mul_div_512_rounding_up(max, U256(3u), U256(3u)).value(), max);
  // With m = max, m(m - 1) = (m - 2)(m + 1) + 2, so the quotient is already m + 1 = 2^256 before
  // the remainder of 2 is considered.
  EXPECT_EQ(mul_div_512_rounding_up(max, max - U256(1u), max - U256(2u)).error(), ArithError::Overflow);
}

TEST(WideInt, DivisionByZeroStops) {
  expect_stop([] { (void)(U256(1u) / U256()); }, "attempt to divide by zero");
  expect_stop([] { (void)(I24(1) % I24()); }, "attempt to divide by zero");
  // The true quotient is 2^255, one above I256::max(). checked_div reports that, while the plain
  // operator on the next line wraps.
  EXPECT_EQ(checked_div(I256::min(), I256(-1)).error(), ArithError::Overflow);
  EXPECT_EQ(I256::min() / I256(-1), I256::min());  // wraps as the EVM does
  EXPECT_EQ(checked_div(U256(1u), U256()).error(), ArithError::DivisionByZero);
}

TEST(WideInt, ComparesWithBuiltinIntegersExactly) {
  static_assert(U256(5u) == 5);
  static_assert(I24(-1) < 0);
  static_assert(U8(255u) < 256);
  static_assert(U256::max() > std::uint64_t{18446744073709551615ull});
  static_assert(U256::max() > -1);  // no wrap of -1 into the unsigned kind
  static_assert(I256::min() < std::numeric_limits<std::int64_t>::min());
  static_assert(I128(-3) != 3u);
  EXPECT_TRUE(U128::max() == ~static_cast<u128_t>(0));
  // The shift is done on the unsigned type and then converted, which gives -2^127.
  EXPECT_TRUE(I128::min() == static_cast<i128_t>(static_cast<u128_t>(1) << 127));
}

TEST(WideInt, ConstructionAndBytes) {
  // Implicit conversion is offered where the target holds every value of the source: int fits I56,
  // but a negative int has no place in U256, and 64 bits do not fit U32.
  static_assert(std::is_convertible_v<std::uint64_t, U128>);
  static_assert(!std::is_convertible_v<std::uint64_t, U32>);
  static_assert(!std::is_convertible_v<int, U256>);
  static_assert(std::is_convertible_v<int, I56>);
  static_assert(U256(-1) == U256::max());  // a Solidity-style cast wraps
  static_assert(U8(300u) == U8(44u));
  static_assert((U256(1u) << 255) >> 255 == U256(1u));
  // Right shift of a signed kind copies the sign bit; filling with zeros would give a large
  // positive number.
  static_assert((I256(-8) >> 1) == I256(-4));
  static_assert(I24(8388607) + I24(1) == I24::min());
  EXPECT_EQ(U128(static_cast<u128_t>(1) << 100).bit_length(), 101u);
  EXPECT_EQ(I128(static_cast<i128_t>(-1)), I128(-1));

  const U160 p = num<U160>("1461446703485210103287273052203988822378723970342");
  // Byte 0 is the most significant, and the array has exactly 160 / 8 = 20 entries.
  const auto bytes = p.to_be_bytes();
  static_assert(std::tuple_size_v<decltype(p.to_be_bytes())> == 20);
  EXPECT_EQ(bytes[0], 0xffu);
  EXPECT_EQ(bytes[19], 0x26u);
  EXPECT_EQ(U160::from_be_bytes(bytes), p);
  // 3000 is 0x0bb8. The leading zero byte stays, as the length follows the kind and not the value.
  EXPECT_EQ(U24(3000u).to_be_bytes(), (std::array<std::uint8_t, 3>{0, 0x0b, 0xb8}));
}

}  // namespace wide_int_test
