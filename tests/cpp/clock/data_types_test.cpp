// Display texts of the values the data sets exchange with the engine: they
// go into query texts and cache keys, so they are kept to the byte.
#include <gtest/gtest.h>

#include "clock/data_types.hpp"

namespace dva::clock {
namespace data_types_test {

UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }

TEST(DataTypes, DisplayTexts) {
  const struct Case {
    std::string got;
    const char* expected;
  } cases[] = {
      {BlockNumberOrTimestamp::block(100).display(), "BlockNumber(100)"},
      {BlockNumberOrTimestamp::block(UINT64_MAX).display(), "BlockNumber(18446744073709551615)"},
      // No fraction when the sub-second part is zero; else 3, 6 or 9 digits.
      {BlockNumberOrTimestamp::timestamp(at("2015-07-30T15:26:13Z")).display(), "Timestamp(2015-07-30T15:26:13Z)"},
      {BlockNumberOrTimestamp::timestamp(at("2015-07-30T17:26:13.5+02:00")).display(),
       "Timestamp(2015-07-30T15:26:13.500Z)"},
      {BlockNumberOrTimestamp::timestamp(at("2015-07-30T15:26:13.000001Z")).display(),
       "Timestamp(2015-07-30T15:26:13.000001Z)"},
      {BlockNumberOrTimestamp::timestamp(at("2015-07-30T15:26:13.000000001Z")).display(),
       "Timestamp(2015-07-30T15:26:13.000000001Z)"},
      {BlockNumber(6).debug(), "BlockNumber(6)"},
      {std::string(blockchain_name(Blockchain::Ethereum)), "Ethereum"},
      // A mixed-case address prints in lower case, a symbol unchanged.
      {TokenDescriptor::address(Address::parse_hex("0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48").value()).display(),
       "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"},
      {TokenDescriptor::symbol("usdc").display(), "usdc"},
      {TokenDescriptor::symbol("").display(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(DataTypes, BlockchainNamesAreReadExactly) {
  EXPECT_EQ(parse_blockchain("Ethereum").value(), Blockchain::Ethereum);
  for (const char* text : {"ethereum", "ETHEREUM", " Ethereum", ""})
    EXPECT_EQ(parse_blockchain(text).error(), std::string("Cannot convert string '") + text + "' into Blockchain id");
}

}  // namespace data_types_test
}  // namespace dva::clock
