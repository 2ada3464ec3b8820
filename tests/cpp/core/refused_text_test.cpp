// A reading error is followed by where the refused value stood; one met at
// the root keeps its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/address.hpp"
#include "core/refused_text.hpp"

namespace dva {
namespace refused_text_test {

std::string address_refusal(const std::string& text) {
  auto parsed = Address::parse_hex(text);
  EXPECT_FALSE(parsed.ok()) << text;
  return parsed.ok() ? std::string() : parsed.error();
}

TEST(RefusedText, NamesWhereARefusedValueStood) {
  const std::string pattern = "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n\"1a\" is refused";
  const std::string report = "[0]: does not match pattern /^[^/]+$/\n";
  const std::string written = "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)";
  const std::string long_path = "agents[0]." + std::string(500, 'k');
  const std::string deep_path = "agents[0]." + std::string(200, 'k');
  struct Case {
    const char* name;
    std::string message;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"a name's pattern", pattern, "agents[1].name", pattern + " (in agents[1].name)"},
      {"a report, which ends its line", report, "agents[0].wallet", report + "(in agents[0].wallet)"},
      {"an address written as a name", written, "pools[0].pool_name", written + " (in pools[0].pool_name)"},
      {"a short address", address_refusal("0x12"), "pools[0].address", "invalid string length (in pools[0].address)"},
      {"an odd count of digits", address_refusal("0x123"), "a", "odd number of digits (in a)"},
      {"a character that is no digit", address_refusal("0x" + std::string(39, '0') + "g"), "a",
       "invalid character 'g' at position 39 (in a)"},
      {"a long place, cut short", pattern, long_path,
       pattern + " (in agents[0].kkkkkkkkkk\u2026kkkkkkkkkkkkkkkkkkkk (510 characters))"},
      // A path of a few hundred characters, as a saved state's nests, whole.
      {"a place of 210 characters", pattern, deep_path, pattern + " (in " + deep_path + ")"},
      // Any other refusal of a value names its place too.
      {"a missing field", "missing field `name`", "agents[0]", "missing field `name` (in agents[0])"},
      {"an amount that is no number", "invalid value: string \"abc\", expected a Decimal type representing a "
       "fixed-point number", "agents[0].wallet.WETH", "invalid value: string \"abc\", expected a Decimal type "
       "representing a fixed-point number (in agents[0].wallet.WETH)"},
      {"an address's text inside another message", "at `from`: invalid string length", "args",
       "at `from`: invalid string length (in args)"},
      // Nowhere to name.
      {"a refusal at the root", pattern, "", pattern},
  };
  for (const Case& c : cases) {
    serial::Error e{c.message, false, c.path};
    EXPECT_EQ(message_with_refused_place(e), c.expected) << c.name;
  }
}

// A place given as the document's keys and positions reads as a reader's
// error names it: a key of other characters quoted in brackets.
TEST(RefusedText, PlacesAMessageAtTheKeysOfADocument) {
  struct Case {
    const char* name;
    std::vector<ValidationPath::Component> path;
    std::string expected;
  };
  const Case cases[] = {
      {"a wallet amount", {"agents", std::size_t{0}, "wallet", "USDC"}, "lower than 0 (in agents[0].wallet.USDC)"},
      {"a symbol of a slash", {"agents", std::size_t{1}, "wallet", "WE/TH"},
       "lower than 0 (in agents[1].wallet[\"WE/TH\"])"},
      {"a list's element", {"common", "mandatory_tokens", std::size_t{2}}, "lower than 0 (in common.mandatory_tokens[2])"},
      {"the root", {}, "lower than 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(refused_at("lower than 0", c.path), c.expected) << c.name;
}

}  // namespace refused_text_test
}  // namespace dva
