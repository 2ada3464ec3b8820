// Compound V2 market calls: the selectors against the published table, and
// the reading and normalised writing of the parameter objects the analytical
// database decodes.
#include <string>

#include <gtest/gtest.h>

#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "vediduzo/datasets/compound_v2_call.hpp"

namespace dva::vediduzo {
namespace compound_v2_call_test {

// The result is unwrapped without a check, so a case's parameters must be valid JSON even where
// the call itself is expected to be refused.
serial::Value json(std::string_view text) { return serial::parse_json(text).value(); }

// One index ties three tables together: the numeric value of the kind, its selector and its name.
// Moving or inserting an enumerator without the same change to the tables breaks this test. A
// selector is held as eight lower-case hex digits without a 0x prefix, that is four bytes.
TEST(CompoundV2CallSelectors, AreTheKeccakPrefixesOfTheTenSignaturesInTableOrder) {
  // The selectors as the market contracts' interface publishes them.
  const std::array<std::string_view, 10> table = {"a0712d68", "db006a75", "852a12e3", "c5ebeaec", "0e752702",
                                                  "2608f818", "f5e3c462", "1249c58b", "aae40a2a", "e5974619"};
  // Runs parallel to the selectors above, so both must stay in one order: position 7 pairs
  // MintCeth with 1249c58b.
  const std::array<std::string_view, 10> names = {
      "MintCerc20",        "RedeemCerc20",          "RedeemUnderlyingCerc20", "BorrowCerc20",
      "RepayBorrowCerc20", "RepayBorrowBehalfCerc20", "LiquidateBorrowCerc20", "MintCeth",
      "LiquidateBorrowCeth", "RepayBorrowBehalfCeth"};
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The cast holds as long as the enumerators count up from 0 in table order.
    const auto kind = static_cast<CompoundV2MarketCallKind>(i);
    EXPECT_EQ(compound_v2_call_selectors()[i], table[i]) << compound_v2_call_signature(kind);
    EXPECT_EQ(compound_v2_call_name(kind), names[i]);
    EXPECT_EQ(compound_v2_call_kind_of_selector(table[i]), kind);
  }
  // The lookup is exact: the upper-case form of a known selector, one with two digits more, one
  // with a digit less, an unknown one and an empty text all find no kind.
  for (std::string_view other : {"A0712D68", "a0712d6800", "a0712d6", "ffffffff", ""}) {
    EXPECT_FALSE(compound_v2_call_kind_of_selector(other)) << other;
  }
}

// Decodes then re-encodes; the written parameter object as compact JSON, or
// the failure's text.
std::string normalised(std::string_view name, std::string_view params) {
  // The name picks which parameters are read from the object, so the same JSON can pass under one
  // name and fail under another.
  auto call = decode_market_call(name, json(params));
  // Failures come back as plain text, which lets the tables below compare accepted and refused
  // calls through one function.
  if (!call) return call.error().message();
  auto encoded = encode_market_call(call.value());
  if (!encoded) return encoded.error().message();
  // The name must survive the round trip. This is an EXPECT because the fatal ASSERT form can't be
  // used in a function that returns a value.
  EXPECT_EQ(encoded.value().name, name);
  return serial::to_json_text(encoded.value().data);
}

// Most rows spell 1000 in different ways, and all of them end as 0x3e8: 3*256 + 14*16 + 8 = 1000,
// and octal 1750 is 512 + 448 + 40. The others pin the edges: leading zeros go, zero keeps one
// digit, and 2^256 - 1 is accepted as text although a JSON number stops at 64 bits.
TEST(CompoundV2CallEncoding, ReadsEveryAmountNotationAndWritesLowerCaseHex) {
  struct Case {
    const char* params;
    // Compared as text, so key order, spacing and the case of the hex digits all count.
    const char* written;
  } cases[] = {
      {R"({"mintAmount":"1000"})", R"({"mintAmount":"0x3e8"})"},
      {R"({"mintAmount":1000})", R"({"mintAmount":"0x3e8"})"},
      {R"({"mintAmount":"0x3E8"})", R"({"mintAmount":"0x3e8"})"},
      {R"({"mintAmount":"0X3e8"})", R"({"mintAmount":"0x3e8"})"},
      {R"({"mintAmount":"0o1750"})", R"({"mintAmount":"0x3e8"})"},
      {R"({"mintAmount":"0b1111101000"})", R"({"mintAmount":"0x3e8"})"},
      {R"({"mintAmount":"1_000"})", R"({"mintAmount":"0x3e8"})"},
      {R"({"mintAmount":"0x00ff"})", R"({"mintAmount":"0xff"})"},
      {R"({"mintAmount":"0"})", R"({"mintAmount":"0x0"})"},
      {R"({"mintAmount":"0x0"})", R"({"mintAmount":"0x0"})"},
      {R"({"mintAmount":"0x"})", R"({"mintAmount":"0x0"})"},                 // a prefix alone is zero
      {R"({"mintAmount":18446744073709551615})", R"({"mintAmount":"0xffffffffffffffff"})"},  // the largest number
      {R"({"mintAmount":"115792089237316195423570985008687907853269984665640564039457584007913129639935"})",
       R"({"mintAmount":"0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"})"},  // 2^256 - 1
      {R"({"mintAmount":"5","data":{"x":1}})", R"({"mintAmount":"0x5"})"},  // a member "data" is dropped first
      {R"({"minter":"0x1","mintAmount":"5"})", R"({"mintAmount":"0x5"})"},  // other members are skipped
      {R"({"mintAmount":"5","mintAmount":"6"})", R"({"mintAmount":"0x6"})"},  // the last of a repeated key
  };
  // The parameters are printed on a failure to tell which notation broke, as the call name is the
  // same throughout.
  for (const auto& c : cases) EXPECT_EQ(normalised("MintCerc20", c.params), c.written) << c.params;
}

// Keys are written alphabetically whatever order they were read in: borrower, cTokenCollateral,
// repayAmount. MintCeth takes no parameters, so even a mintAmount given to it is dropped and an
// empty object is written.
TEST(CompoundV2CallEncoding, WritesEachCallsParametersInKeyOrderAndAddressesInLowerCase) {
  // 40 hex digits in mixed case, so that the lower-casing shows in the first half while the second
  // half stays as it is.
  const std::string a = "0x" + std::string(20, 'A') + std::string(20, 'b');
  const std::string a_low = "0x" + std::string(20, 'a') + std::string(20, 'b');
  // One case passes this address without its first two characters: the 0x may be missing on
  // reading but is there in the written form.
  const std::string c = "0x" + std::string(40, 'C');
  const std::string c_low = "0x" + std::string(40, 'c');
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, because the addresses are joined in at run time.
    std::string params;
    std::string written;
  } cases[] = {
      {"RedeemCerc20", R"({"redeemTokens":7})", R"({"redeemTokens":"0x7"})"},
      {"RedeemUnderlyingCerc20", R"({"redeemAmount":7})", R"({"redeemAmount":"0x7"})"},
      {"BorrowCerc20", R"({"borrowAmount":7})", R"({"borrowAmount":"0x7"})"},
      {"RepayBorrowCerc20", R"({"repayAmount":7})", R"({"repayAmount":"0x7"})"},
      {"RepayBorrowBehalfCerc20", R"({"repayAmount":7,"borrower":")" + a + "\"}",
       R"({"borrower":")" + a_low + R"(","repayAmount":"0x7"})"},
      // The function takes (borrower, repayAmount, cTokenCollateral): names decide, never positions.
      {"LiquidateBorrowCerc20", R"({"repayAmount":"9","cTokenCollateral":")" + c + R"(","borrower":")" + a + "\"}",
       R"({"borrower":")" + a_low + R"(","cTokenCollateral":")" + c_low + R"(","repayAmount":"0x9"})"},
      {"MintCeth", R"({"anything":[1,2],"mintAmount":"5"})", "{}"},
      {"LiquidateBorrowCeth", R"({"cTokenCollateral":")" + c.substr(2) + R"(","borrower":")" + a + "\"}",
       R"({"borrower":")" + a_low + R"(","cTokenCollateral":")" + c_low + "\"}"},
      // 20 byte values are an address too.
      {"RepayBorrowBehalfCeth", R"({"borrower":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,255]})",
       R"({"borrower":"0x0102030405060708090a0b0c0d0e0f10111213ff"})"},
  };
  for (const auto& x : cases) EXPECT_EQ(normalised(x.name, x.params), x.written) << x.name;
}

// Covers the stages in turn: the value must be an object, the name must match in exact case, the
// needed members must be present, and then each member must fit its type.
TEST(CompoundV2CallEncoding, RefusesParametersThatDoNotFitTheCallAsAColumnDecodeError) {
  // Put before every expected error in the loop at the end, so the table holds just the part that
  // differs.
  const std::string prefix = "error occurred while decoding column data: ";
  // Shared by amounts of a wrong type and by texts out of range or not numeric. The integer 2^64
  // is refused as a number, though the same digits as text would lie within the range.
  const std::string amount = ", expected an integer of 0 to 2^256-1, as decimal or 0x hexadecimal text";
  struct Case {
    const char* name;
    std::string params;
    // Address errors follow from the digits left after a lower-case 0x is removed. 39 digits are
    // odd, 38 are even but make 19 bytes, and an upper-case 0X stays in place, giving 42
    // characters. The position of a bad character counts from zero after the prefix, hence 39 for
    // the last of 40.
    std::string error;
  } cases[] = {
      {"MintCerc20", "[1]", "data field is not a JSON object"},
      {"MintCerc20", "\"mintAmount\"", "data field is not a JSON object"},
      {"MintCerc20", "null", "data field is not a JSON object"},
      {"mintCerc20", R"({"mintAmount":"1"})",
       "unknown variant `mintCerc20`, expected one of `MintCerc20`, `RedeemCerc20`, `RedeemUnderlyingCerc20`, "
       "`BorrowCerc20`, `RepayBorrowCerc20`, `RepayBorrowBehalfCerc20`, `LiquidateBorrowCerc20`, `MintCeth`, "
       "`LiquidateBorrowCeth`, `RepayBorrowBehalfCeth`"},
      {"MintCerc20", "{}", "missing field `mintAmount`"},
      {"LiquidateBorrowCerc20", R"({"borrower":"0x)" + std::string(40, '1') + R"(","repayAmount":"1"})",
       "missing field `cTokenCollateral`"},
      {"MintCerc20", R"({"mintAmount":-1})", "invalid type: integer `-1`" + amount},
      {"MintCerc20", R"({"mintAmount":1.5})", "invalid type: floating point `1.5`" + amount},
      {"MintCerc20", R"({"mintAmount":18446744073709551616})",  // beyond the 64-bit numbers
       "invalid type: integer `18446744073709551616`" + amount},
      {"MintCerc20", R"({"mintAmount":true})", "invalid type: boolean `true`" + amount},
      {"MintCerc20", R"({"mintAmount":null})", "invalid type: null" + amount},
      {"MintCerc20", R"({"mintAmount":"12a"})", "invalid value: string \"12a\"" + amount},
      // An empty text holds no amount, as in recorded pool calls.
      {"MintCerc20", R"({"mintAmount":""})", "invalid value: string \"\"" + amount},
      {"MintCerc20",
       R"({"mintAmount":"115792089237316195423570985008687907853269984665640564039457584007913129639936"})",
       "invalid value: string \"115792089237316195423570985008687907853269984665640564039457584007913129639936\"" +
           amount},  // 2^256
      {"RepayBorrowBehalfCeth", R"({"borrower":"0X)" + std::string(40, '1') + "\"}", "invalid string length"},
      {"RepayBorrowBehalfCeth", R"({"borrower":"0x)" + std::string(39, '1') + "\"}", "odd number of digits"},
      {"RepayBorrowBehalfCeth", R"({"borrower":"0x)" + std::string(38, '1') + "\"}", "invalid string length"},
      {"RepayBorrowBehalfCeth", R"({"borrower":"0x)" + std::string(39, '1') + "g\"}",
       "invalid character 'g' at position 39"},
      {"RepayBorrowBehalfCeth", R"({"borrower":17})",
       "invalid type: integer `17`, expected 20 bytes, represented as a hex string of length 40, an array of u8, or "
       "raw bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalised(c.name, c.params), prefix + c.error) << c.name << " " << c.params;
}

}  // namespace compound_v2_call_test
}  // namespace dva::vediduzo
