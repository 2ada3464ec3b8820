/*
 * Checks how a token symbol becomes metadata, meaning a name, a symbol and a number of decimals. A
 * lookup uses the source passed to it or, without one, the installed source. It needs runtime() to
 * succeed before token_info() is asked, and an absent row or a failed call leads to the built-in
 * table. TableSource plays the source and notes each symbol asked, so the tests can also see where
 * a lookup stopped. The installed source is shared by the whole process: the first test needs it
 * to be null, and the last one sets it back to null.
 */
#include "wallet/token_metadata.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "wallet_test_support.hpp"

namespace dva::wallet {
namespace token_metadata_test {

using test::dec;
using test::LogCapture;
using test::sym;

// Answers from a table: a row, no row (absent), or a failed call.
class TableSource final : public TokenInfoSource {
 public:
  std::map<std::string, Result<std::optional<TokenInfoRow>, ChainedError>> answers;
  std::optional<ChainedError> runtime_failure;
  // Symbols in call order, including those that have no row or whose call fails.
  std::vector<std::string> asked;

  Result<void, ChainedError> runtime() override {
    if (runtime_failure) return err(*runtime_failure);
    return {};
  }
  Result<std::optional<TokenInfoRow>, ChainedError> token_info(std::string_view symbol) override {
    asked.emplace_back(symbol);
    auto it = answers.find(std::string(symbol));
    // An absent row is a success holding an empty optional, not an error. The lookup words the two
    // differently: only a failed call adds its cause to "Unknown token symbol".
    if (it == answers.end()) return std::optional<TokenInfoRow>{};
    return it->second;
  }
};

TEST(TokenMetadataLookup, BuiltInSymbolsWithoutTheDataLibrary) {
  struct Case {
    const char* symbol;
    int decimals;  // -1: unknown
  };
  // "usdc" is unknown although "USDC" is listed, so the built-in table matches letter case.
  const Case cases[] = {{"USDC", 6}, {"USDT", 6}, {"WBTC", 8}, {"WETH", 18},
                        {"ETH", 18}, {"DAI", 18}, {"usdc", -1}, {"XYZ", -1}};
  ASSERT_EQ(token_info_source(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // A fresh capture for each case, so the single line counted below belongs to this symbol.
    LogCapture log;
    auto r = lookup_token_metadata(sym(c.symbol));
    if (c.decimals < 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "Unknown token symbol " + std::string(c.symbol));
      continue;
    }
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (TokenMetadata{ArcStr(std::string(c.symbol) + " coin"), sym(c.symbol),
                                        static_cast<std::uint8_t>(c.decimals)}));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].target, "simulator::wallet");
    EXPECT_EQ(log.lines[0].text,
              "Failed to fetch token info for " + std::string(c.symbol) + ", using default values");
  }
}

TEST(TokenMetadataLookup, RowsOfTheDataLibrary) {
  TableSource source;
  source.answers.emplace("WETH", std::optional<TokenInfoRow>(TokenInfoRow{"WETH", 18}));
  source.answers.emplace("ABC", std::optional<TokenInfoRow>(TokenInfoRow{std::nullopt, 9}));
  // The key and the row differ only in letter case, which the lookup accepts. The WBTC row below
  // names a different token and is refused.
  source.answers.emplace("Usdc", std::optional<TokenInfoRow>(TokenInfoRow{"USDC", 6}));
  source.answers.emplace("BAD", std::optional<TokenInfoRow>(TokenInfoRow{"A/B", 6}));
  source.answers.emplace("WBTC", std::optional<TokenInfoRow>(TokenInfoRow{"WETH", 18}));
  source.answers.emplace("USDT", err(ChainedError("connection refused")));
  source.answers.emplace("NOPE", err(ChainedError("connection refused")));

  EXPECT_EQ(lookup_token_metadata(sym("WETH"), &source).value(),
            (TokenMetadata{ArcStr("WETH coin"), sym("WETH"), 18}));
  // No symbol in the row: name and symbol from the symbol asked for.
  EXPECT_EQ(lookup_token_metadata(sym("ABC"), &source).value(), (TokenMetadata{ArcStr("ABC coin"), sym("ABC"), 9}));
  // Another symbol in the row: the metadata follows the row.
  EXPECT_EQ(lookup_token_metadata(sym("Usdc"), &source).value(),
            (TokenMetadata{ArcStr("USDC coin"), sym("USDC"), 6}));
  auto bad = lookup_token_metadata(sym("BAD"), &source);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), TokenSymbol::parse("A/B").error().text());
  // The validation report stays reachable as a typed cause, not just as text.
  EXPECT_NE(bad.error().find<ValidationReport>(), nullptr);
  // A row of another token: no metadata is kept under a symbol that is not its own.
  EXPECT_EQ(lookup_token_metadata(sym("WBTC"), &source).error().message(),
            "token_info for WBTC answered the symbol WETH: a token's metadata is its own symbol's");
  // A failed call falls back to the built-in table.
  EXPECT_EQ(lookup_token_metadata(sym("USDT"), &source).value(),
            (TokenMetadata{ArcStr("USDT coin"), sym("USDT"), 6}));
  // Without one, the call's failure is named.
  EXPECT_EQ(lookup_token_metadata(sym("NOPE"), &source).error().message(),
            "Unknown token symbol NOPE (token_info failed: connection refused)");
}

TEST(TokenMetadataLookup, RuntimeFailureIsTheCause) {
  TableSource source;
  source.runtime_failure = ChainedError("no worker threads");
  // USDC is in the built-in table, yet the lookup fails: a runtime failure does not fall back as a
  // failed token_info call does.
  auto r = lookup_token_metadata(sym("USDC"), &source);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain_text(), "Failed to get StateRuntime instance: no worker threads");
  EXPECT_TRUE(source.asked.empty());
}

TEST(TokenMetadataLookup, MetadataOfHoldingsKeyedByTheSymbolAskedFor) {
  TableSource source;
  source.answers.emplace("Usdc", std::optional<TokenInfoRow>(TokenInfoRow{"USDC", 6}));
  auto all = lookup_tokens_metadata({{sym("Usdc"), dec("1")}, {sym("WETH"), dec("2")}}, &source);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.value().size(), 2u);
  // The result is keyed by "Usdc", the symbol of the holding, while the metadata inside says
  // "USDC". A caller can therefore look up with the symbol it already holds.
  EXPECT_EQ(all.value().get(sym("Usdc"))->symbol, sym("USDC"));
  EXPECT_EQ(all.value().entries()[1].key, sym("WETH"));

  source.asked.clear();
  auto failed = lookup_tokens_metadata({{sym("USDC"), dec("1")}, {sym("XYZ"), dec("2")}, {sym("DAI"), dec("3")}},
                                       &source);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Unknown token symbol XYZ");
  EXPECT_EQ(source.asked, (std::vector<std::string>{"USDC", "XYZ"}));  // the first failure ends it
}

TEST(TokenMetadataLookup, TheInstalledSourceIsAsked) {
  auto source = std::make_shared<TableSource>();
  // XYZ is not in the built-in table, so a successful lookup can come only from the installed
  // source.
  source->answers.emplace("XYZ", std::optional<TokenInfoRow>(TokenInfoRow{"XYZ", 3}));
  set_token_info_source(source);
  auto r = lookup_token_metadata(sym("XYZ"));
  // Reset before the assertions: a failing ASSERT_TRUE returns at once and would leave the source
  // installed for later tests.
  set_token_info_source(nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().decimals, 3);
}

}  // namespace token_metadata_test
}  // namespace dva::wallet
