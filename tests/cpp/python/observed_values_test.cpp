// The reading of one value a Python observable answers: an int within 64
// bits is that integer, any other value the decimal of its str() text. A
// float is read without asking the interpreter for its text, and must give
// exactly the decimal (digits, scale and sign) or the failure that its str()
// gives when that text is read as the module reads a text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/xoshiro.hpp"
#include "python/interrupts.hpp"
#include "python/object_calls.hpp"
#include "python_test_support.hpp"

namespace dva::py {
namespace observed_values_test {

using test::PyScope;

// "<decimal text>" ("NaN", "-0.0", "1.50": sign and scale shown), or
// "error: <message>".
std::string outcome(PyObject* value) {
  auto read = read_observed_value(value);
  if (!read.ok()) return "error: " + read.error().message();
  return read.value().to_string();
}

// The same value's str() read as a text: a str is its own str(), so this is
// the reading of every value that is neither an int nor a float.
std::string outcome_of_str(PyObject* value) {
  Object str = Object::steal(PyObject_Str(value));
  EXPECT_TRUE(str);
  return outcome(str.get());
}

// The outcome without what was returned, which a refusal of a text that is
// no decimal shows after the cause: a float and its str() are refused alike,
// and shown each as itself.
std::string cause(std::string outcome) {
  constexpr std::string_view kNoDecimal = "error: Error binding: ValueError: invalid decimal text";
  if (outcome.starts_with(kNoDecimal)) outcome.resize(kNoDecimal.size());
  return outcome;
}

TEST(ObservedValues, ValuesReadAsIntegersOrAsTheDecimalOfTheirText) {
  PyScope scope;
  ASSERT_EQ(scope.exec("import decimal\nclass F(float): pass\n"
                       "class OwnText(float):\n    def __str__(self): return '2.5'\n"
                       "class Index:\n    def __index__(self): return 12\n"
                       "class BadIndex:\n    def __index__(self): raise ValueError('no')\n"
                       "    def __str__(self): return '2.5'\n"),
            "");
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"0.1", "0.1"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"123.0", "123.0"},  // str() "123.0": scale 1
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"1e15", "1000000000000000.0"},  // the last power of ten str() writes without an exponent
      {"9999999999999998.0", "9999999999999998.0"},  // the last whole number it writes so
      {"-9999999999999998.0", "-9999999999999998.0"},
      {"2.0**53", "9007199254740992.0"},
      {"1e16", "10000000000000000"},   // "1e+16"
      {"1e16 + 2", "10000000000000002"},
      {"1.5e16", "15000000000000000"},
      {"1e-4", "0.0001"},
      {"1e-7", "0.0000001"},  // "1e-07"
      {"-1.5e-7", "-0.00000015"},
      {"1e28", "10000000000000000000000000000"},
      {"1e-28", "0.0000000000000000000000000001"},
      {"2.5e-28", "0.0000000000000000000000000002"},  // 28 places at most, half to even
      {"1.5e-28", "0.0000000000000000000000000002"},
      {"5e-29", "0.0000000000000000000000000000"},  // its shortest digits' half, not the double's value
      {"7.922816251426433e28", "79228162514264330000000000000"},  // the double below 2^96
      {"2.0**96", "error: Error binding: ValueError: decimal value beyond the 96-bit range"},
      {"5e-324", "0.0000000000000000000000000000"},   // the least subnormal
      {"float('nan')", "NaN"},
      {"1e29", "error: Error binding: ValueError: decimal value beyond the 96-bit range"},
      {"1.7976931348623157e308", "error: Error binding: ValueError: decimal value beyond the 96-bit range"},
      {"float('inf')", "error: Error binding: ValueError: invalid decimal text: inf was returned, of type float"},
      {"float('-inf')", "error: Error binding: ValueError: invalid decimal text: -inf was returned, of type float"},
      // Not floats.
      {"7", "7"},
      {"True", "1"},
      {"-2**63", "-9223372036854775808"},
      {"2**70", "1180591620717411303424"},  // beyond 64 bits: its text
      {"Index()", "12"},
      {"BadIndex()", "2.5"},  // an __index__ that fails: its text
      {"decimal.Decimal('2.50')", "2.50"},
      {"F(0.1)", "0.1"},
      {"OwnText(1.5)", "2.5"},  // a float subclass is read by its own str()
      {"'1_000.5'", "1000.5"},
      {"'x'", "error: Error binding: ValueError: invalid decimal text: 'x' was returned, of type str"},
  };
  for (const Case& c : cases) {
    Object value = scope.eval(c.value);
    ASSERT_TRUE(value) << c.value << ": " << scope.last_error();
    EXPECT_EQ(outcome(value.get()), c.expected) << c.value;
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.value;
  }
}

// Ctrl-C or SystemExit raised by an __index__ ends the reading, held for the
// run to raise, even when the value's str() would read.
TEST(ObservedValues, AnInterruptRaisedByIndexIsHeldAndNotReadPast) {
  PyScope scope;
  ASSERT_EQ(scope.exec("class Interrupts:\n"
                       "    def __init__(self, e): self.e = e\n"
                       "    def __index__(self): raise self.e\n"
                       "    def __str__(self): return '2.5'\n"),
            "");
  struct Case {
    const char* value;
    const char* expected;
    const char* raised;
  } cases[] = {
      {"Interrupts(KeyboardInterrupt)", "error: Error binding: KeyboardInterrupt: ", "KeyboardInterrupt: "},
      {"Interrupts(SystemExit(3))", "error: Error binding: SystemExit: 3", "SystemExit: 3"},
  };
  for (const Case& c : cases) {
    Object value = scope.eval(c.value);
    ASSERT_TRUE(value) << c.value << ": " << scope.last_error();
    EXPECT_EQ(outcome(value.get()), c.expected) << c.value;
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.value;
    ASSERT_TRUE(interrupt_held()) << c.value;
    EXPECT_THROW(raise_held_interrupt(), PyErrPending);
    EXPECT_EQ(test::take_error(), c.raised) << c.value;
  }
}

// Seeded bit patterns: a quarter of them any bits, a quarter subnormal (and
// ±0), a quarter within about 10^±40 (the decimal's whole range and the
// rounding to 28 places) and a quarter from 2^-20 to 2^60 (the bounds of
// str()'s notation without an exponent, 1e-4 and 1e16, and whole numbers).
TEST(ObservedValues, AFloatGivesTheDecimalOfItsStrText) {
  Xoshiro256pp rng = Xoshiro256pp::seed_from_u64(52);
  constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;
  for (int i = 0; i < 100'000; ++i) {
    std::uint64_t bits = rng.next_u64();
    const std::uint64_t sign_and_fraction = bits & ~(std::uint64_t{0x7ff} << 52);
    const std::uint64_t draw = rng.next_u64();
    switch (i % 4) {
      case 0:
        break;
      case 1:
        bits = sign_and_fraction & (i % 8 == 1 ? ~std::uint64_t{0} : (kFraction >> (draw % 52)) | (std::uint64_t{1} << 63));
        break;
      case 2:
        bits = sign_and_fraction | ((1023 - 133 + draw % 267) << 52);
        break;
      case 3:
        bits = sign_and_fraction | ((1023 - 20 + draw % 81) << 52);
        break;
    }
    Object value = Object::steal(PyFloat_FromDouble(std::bit_cast<double>(bits)));
    ASSERT_TRUE(value);
    ASSERT_EQ(cause(outcome(value.get())), cause(outcome_of_str(value.get()))) << std::hex << bits;
  }
}

// Every double within a few steps of the places where the two readings
// could part, both signs: str()'s switch to an exponent (1e16, 1e-4), the
// last odd whole numbers (2^53), the decimal's 28th place (its half and its
// unit), its 96-bit limit, the least subnormal and the largest double; and
// each power of two (whose lower neighbour is nearer than its upper, the
// uneven case of the shortest digits) and each power of ten.
TEST(ObservedValues, AFloatNearTheBoundsOfEitherReadingGivesTheDecimalOfItsStrText) {
  auto around = [](double center, std::uint64_t steps) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(center);
    const std::uint64_t first = bits > steps ? bits - steps : 0;
    for (std::uint64_t b = first; b <= bits + steps; ++b) {
      for (std::uint64_t sign : {std::uint64_t{0}, std::uint64_t{1} << 63}) {
        Object value = Object::steal(PyFloat_FromDouble(std::bit_cast<double>(b | sign)));
        ASSERT_TRUE(value);
        ASSERT_EQ(cause(outcome(value.get())), cause(outcome_of_str(value.get()))) << std::hex << (b | sign);
      }
    }
  };
  for (double center : {1e16, 0x1p53, 1e-4, 5e-29, 1e-28, 0x1p96, 0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp1023}) {
    around(center, 2000);
  }
  for (int e = -1074; e <= 1023; ++e) around(std::ldexp(1.0, e), 2);
  for (int e = -323; e <= 308; ++e) around(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr), 2);
}

}  // namespace observed_values_test
}  // namespace dva::py
