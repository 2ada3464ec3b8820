// Every reader of text takes arbitrary bytes without crashing or hanging:
// each either gives a value or its error.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/composed_identifier.hpp"
#include "core/decimal.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "core/number_forms.hpp"
#include "core/token_symbol.hpp"

namespace dva {
namespace robustness_test {

// Gives 0 to 63 bytes. About one in eight is an arbitrary byte and the rest come from the
// alphabet, which leans towards digits, prefixes, exponents and separators so that texts get past
// a reader's first check.
std::string random_text(std::mt19937_64& rng) {
  // The last two bytes form one UTF-8 character but are drawn singly, so broken sequences turn up
  // too.
  static const std::string alphabet = "0123456789abcdefxXoObBeE+-._ \t\n\"{}:,=@*/>\xc3\xa9";
  std::size_t n = rng() % 64;
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (rng() % 8 == 0)
      s += static_cast<char>(rng() & 0xFF);
    else
      s += alphabet[rng() % alphabet.size()];
  }
  return s;
}

TEST(Robustness, ReadersTakeAnyText) {
  // The fixed seed makes each run try the same texts, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  std::size_t accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string t = random_text(rng);
    // Each result adds 0 or 1, over twelve readers and 20000 texts. The total only has to be above
    // zero, which rules out readers that refuse everything.
    accepted += Decimal::parse(t).ok();
    accepted += Identifier::parse(t).ok();
    accepted += IdentifierOrAddress::parse(t).ok();
    accepted += TokenSymbolPair::parse(t).ok();
    accepted += Address::parse_hex(t).ok();
    accepted += parse_composed_identifier_with_star(t).ok();
    accepted += parse_composed_identifier_mapping(t).ok();
    accepted += parse_uint_text<160>(t).ok();
    accepted += parse_int_text<24>(t).ok();
    accepted += sim_uint_from_text<128>(t).ok();
    accepted += sim_int_from_text<256>(t).ok();
    accepted += uint_amount_from_text(t).has_value();
  }
  EXPECT_GT(accepted, 0u);
}

TEST(Robustness, HugeExponentsAndLongTexts) {
  EXPECT_FALSE(sim_uint_from_text<128>("1e99999999999999999999999").ok());
  // The exponent is 2^128 - 1, so it fits in 128 bits itself while the power of ten does not.
  EXPECT_FALSE(sim_uint_from_text<128>("1e340282366920938463463374607431768211455").ok());
  // Zero times any power of ten stays zero, so the exponent must not cause a refusal here.
  EXPECT_EQ(sim_uint_from_text<128>("0e5")->to_dec(), "0");
  // The exponent is 2^32: cut to 32 bits it would become 0 and the text would wrongly read as 1.
  EXPECT_FALSE(uint_amount_from_text("1e4294967296").has_value());
  std::string nested = "m:{" + std::string(100000, ' ') + "}";
  EXPECT_TRUE(parse_composed_identifier(nested).ok());
  std::string many = "a";
  for (int i = 0; i < 20000; ++i) many += ".b";
  // One leading part and 20000 appended ones make 20001.
  EXPECT_EQ(parse_composed_identifier(many)->components.size(), 20001u);
}

}  // namespace robustness_test
}  // namespace dva
