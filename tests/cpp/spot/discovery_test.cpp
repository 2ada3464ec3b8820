// Pool discovery on the in-memory data source: the choice by TVL (IEEE total
// order, NaN dropped, the later of equal rows), the pool's own token order,
// and every failure with its text.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "spot/discovery.hpp"
#include "spot_test_support.hpp"

namespace dva::spot {
namespace discovery_test {

using test::pair;
using test::pool;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The result is an index into the rows, or nothing when no row has a TVL that can be compared.
TEST(PoolDiscovery, ChoosesTheLargestTvlInTotalOrderTheLaterOfEqualRowsWinning) {
  struct Case {
    const char* name;
    std::vector<double> tvls;
    std::optional<std::size_t> chosen;
  };
  // In 5, NaN, 7, 7 the NaN drops out and the two sevens tie, so the later one, index 3, wins.
  // Total order puts -0 below +0, so +0 followed by -0 yields index 0. An ordinary comparison
  // would call those two equal and let the later row win.
  const Case cases[] = {
      {"later of equal rows", {5.0, kNaN, 7.0, 7.0}, 3},
      {"NaN skipped", {kNaN, 3.0}, 1},
      {"NaN on both sides", {kNaN, 5.0, kNaN}, 1},
      {"-0 then +0", {-0.0, 0.0}, 1},
      {"+0 then -0", {0.0, -0.0}, 0},
      {"+inf above all", {1e308, kInf, 5.0}, 1},
      {"negative values", {-3.0, -1.0, -2.0}, 1},
      {"all NaN", {kNaN, kNaN}, std::nullopt},
      {"no rows", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<clock::TokenPairPool> rows;
    for (std::size_t i = 0; i < c.tvls.size(); ++i)
      rows.push_back(pool(static_cast<std::uint8_t>(i + 1), "A", "B", c.tvls[i]));
    EXPECT_EQ(select_pool_by_tvl(rows), c.chosen) << c.name;
  }
}

TEST(PoolDiscovery, DescribesTheChosenPoolInItsOwnTokenOrder) {
  test_support::MemoryDataSource source;
  // Both orientations get the same rows, so pool 2 with its TVL of 20 must win whichever way the
  // pair is asked. It lists WETH first, unlike pool 1.
  const std::vector<clock::TokenPairPool> rows = {pool(1, "USDC", "WETH", 10.0), pool(2, "WETH", "USDC", 20.0)};
  source.token_pair_pools["USDC|WETH"] = rows;
  source.token_pair_pools["WETH|USDC"] = rows;
  // Pool 1 has no information here, so choosing it would fail the lookup.
  source.pool_infos[test::address(2)] = clock::PoolStaticInfo{"0.05"};
  // `reversed` compares the request with the pool's order: USDC/WETH runs against it, WETH/USDC
  // along with it. The tokens reported are WETH/USDC both times.
  for (const auto& [asked, reversed] : {std::pair{pair("USDC", "WETH"), true}, std::pair{pair("WETH", "USDC"), false}}) {
    auto info = fetch_historical_pool_info_async(source, asked);
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(info.value().tokens, pair("WETH", "USDC"));
    EXPECT_EQ(info.value().reversed, reversed);
    EXPECT_EQ(info.value().pool_address, test::address(2));
    EXPECT_EQ(info.value().token_addresses, (Pair<Address>{test::address(200), test::address(201)}));
    EXPECT_EQ(info.value().token_decimals, (Pair<std::uint8_t>{0, 0}));
    EXPECT_EQ(info.value().fee_tier.text(), "0.05");
    EXPECT_EQ(info.value().tvl.value, 20.0);
  }
  // Each request makes two calls, first the pools of the pair as asked and then the information of
  // the chosen pool alone. The second request repeats both calls and reuses nothing from the
  // first.
  EXPECT_EQ(source.calls(), (std::vector<std::string>{
                                "uniswap_v3_token_pair_pools(USDC, WETH)", "uniswap_v3_pool_info(" + test::address(2).lower_text() + ")",
                                "uniswap_v3_token_pair_pools(WETH, USDC)", "uniswap_v3_pool_info(" + test::address(2).lower_text() + ")"}));
}

TEST(PoolDiscovery, FailuresCarryTheirVariantAndText) {
  const std::string pool_3 = test::address(3).lower_text();
  struct Case {
    const char* name;
    std::vector<clock::TokenPairPool> rows;
    bool has_info;
    std::string fee_tier;
    bool fail_calls;
    std::string expected;
  };
  // The choice comes before the symbols are checked: pool 3 with TVL 9 beats the whole pool 4 with
  // TVL 1, and its missing symbol is an error, with no second try. In the long fee tier, 100000
  // threes and the percent sign make 100001 characters. Its expected text is split into two
  // literals after the escape, because a 3 directly behind it would be read as another hex digit.
  const Case cases[] = {
      {"no rows", {}, true, "0.3", false, "Spot error: No data source found for pair A/B"},
      {"only NaN", {pool(3, "A", "B", kNaN)}, true, "0.3", false, "Spot error: No data source found for pair A/B"},
      {"the chosen pool lacks token1 while a poorer one is whole",
       {pool(4, "A", "B", 1.0), pool(3, "A", std::nullopt, 9.0)}, true, "0.3", false,
       "Spot error: Pool info missing token symbol: Asset { address: " + pool_3 + " }"},
      {"token0 absent", {pool(3, std::nullopt, "B", 9.0)}, true, "0.3", false,
       "Spot error: Pool info missing token symbol: Asset { address: " + pool_3 + " }"},
      {"a symbol with a slash, named with its pool", {pool(3, "A/X", "B", 9.0)}, true, "0.3", false,
       "Generic error: the pool " + pool_3 + " of the data source has the token0 symbol `A/X`, which is no token "
       "symbol: a token symbol is a text of at least one character without \"/\""},
      {"an empty symbol", {pool(3, "A", "", 9.0)}, true, "0.3", false,
       "Generic error: the pool " + pool_3 + " of the data source has the token1 symbol ``, which is no token "
       "symbol: "},
      {"the same symbol twice", {pool(3, "A", "A", 9.0)}, true, "0.3", false,
       "Spot error: SpotOracle misconfigured pool tokens carry the same symbol"},
      {"no pool information", {pool(3, "A", "B", 9.0)}, false, "0.3", false,
       "Spot error: No data source found for pair A/B"},
      {"a fee tier that is no decimal", {pool(3, "A", "B", 9.0)}, true, "0.3%", false,
       "Generic error: invalid decimal text 0.3%"},
      {"a long fee tier that is no decimal, named cut short", {pool(3, "A", "B", 9.0)}, true,
       std::string(100000, '3') + "%", false,
       "Generic error: invalid decimal text 33333333333333333333\xE2\x80\xA6" "3333333333333333333% (100001 characters)"},
      {"the data call fails", {pool(3, "A", "B", 9.0)}, true, "0.3", true, "Generic error: connection refused"},
  };
  for (const Case& c : cases) {
    // A fresh source for each case, so no rows, information or failure carry over.
    test_support::MemoryDataSource source;
    source.token_pair_pools["A|B"] = c.rows;
    if (c.has_info) source.pool_infos[test::address(3)] = clock::PoolStaticInfo{c.fee_tier};
    // The rows and the information are in place in this case as well, so the error can come from
    // the failing call only.
    if (c.fail_calls) source.failure = ChainedError("connection refused");
    auto info = fetch_historical_pool_info_async(source, pair("A", "B"));
    ASSERT_FALSE(info.ok()) << c.name;
    // Compares just as much of the message as the case writes out. The case of the empty symbol
    // stops at "symbol: " and so leaves the rest of the sentence open.
    EXPECT_EQ(info.error().message().substr(0, c.expected.size()), c.expected) << c.name;
  }
}

TEST(PoolDiscovery, TheBlockingEntryUsesTheProcessWideSource) {
  // The call below takes no source as an argument, so the pool has to be registered process-wide
  // first. It lists DISC first and is asked for as OVER/DISC, hence `reversed`.
  test::add_process_pool("DISC", "OVER", 9);
  auto info = fetch_historical_pool_info(pair("OVER", "DISC"));
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info.value().tokens, pair("DISC", "OVER"));
  EXPECT_TRUE(info.value().reversed);
}

}  // namespace discovery_test
}  // namespace dva::spot
