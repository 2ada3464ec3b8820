// The pool of a token pair with the most value locked: the two cached calls
// it chains answered by the scripted GraphQL service, in order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "vediduzo/datasets/pool_choice.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"
#include "vediduzo/graphql/graphql_server.hpp"

namespace dva::vediduzo {
namespace pool_choice_test {

// The letters in kWeth let a case pass the same address in upper case. The other two addresses are
// digits only, so letter case cannot touch them.
const std::string kWeth = "0x" + std::string(40, 'e');
const std::string kUsdc = "0x" + std::string(40, '2');
const std::string kOther = "0x" + std::string(40, '3');

// One pool of the scripted list. The id is the first hex digit of the pool's address and zeros
// fill the rest, so it has to be a hex digit. The tvl text goes into the JSON unquoted, which is
// how a row can carry null.
struct PoolRow {
  char id;
  std::string t0, s0, t1, s1, tvl;  // tvl: a JSON number or null
};

// The answer holds one array per column, not one object per row. Each pass of the loop adds one
// value to every column, so the arrays stay equally long: rows with tvl 10 and 20 give
// "totalValueLockedUsd":[10,20]. No rows give empty arrays.
std::string pools_answer(const std::vector<PoolRow>& rows) {
  std::string pool, created, t0, s0, d, t1, s1, fee, tvl, zero;
  for (const auto& r : rows) {
    // The comma depends on the column already holding text, so a first value must not be empty.
    // Quoted texts and numbers meet that.
    const auto add = [](std::string& col, const std::string& v) { col += (col.empty() ? "" : ",") + v; };
    add(pool, "\"0x" + std::string(1, r.id) + std::string(39, '0') + "\"");
    add(created, "\"2021-05-04T20:11:07Z\"");
    add(t0, "\"" + r.t0 + "\"");
    add(s0, "\"" + r.s0 + "\"");
    add(d, "18");
    add(t1, "\"" + r.t1 + "\"");
    add(s1, "\"" + r.s1 + "\"");
    // The same fee on each row, whatever the case expects. The upper-case case expects 0.01 from
    // the "1" of the information answer, so a fee taken from this list would fail it.
    add(fee, "0.3");
    add(tvl, r.tvl);
    add(zero, "0");
  }
  // The columns d, created and zero are each written out twice, under two different keys.
  return R"({"data":{"uniswapV3TokenPairPools":{"poolAddress":[)" + pool + "],\"createdAt\":[" + created +
         "],\"token0Address\":[" + t0 + "],\"token0Symbol\":[" + s0 + "],\"token0Decimals\":[" + d +
         "],\"token1Address\":[" + t1 + "],\"token1Symbol\":[" + s1 + "],\"token1Decimals\":[" + d +
         "],\"feeTier\":[" + fee + "],\"evaluatedAt\":[" + created + "],\"totalValueLockedUsd\":[" + tvl +
         "],\"volumeUsd\":[" + zero + "],\"feesUsd\":[" + zero + "]}}}";
}

// The answer to the second call. The fee tier travels as quoted text in percent, so "0.3" is
// expected back as the fraction 0.003.
std::string info_answer(const std::string& fee_tier) {
  return R"({"data":{"uniswapV3PoolInfo":{"token0":")" + kWeth + R"(","token1":")" + kUsdc +
         R"(","token0Symbol":"WETH","token1Symbol":"USDC","token0Decimals":18,"token1Decimals":6,)"
         R"("createdAtTimestamp":"2021-05-04T20:11:07Z","createdAtBlock":1,"feeTier":")" +
         fee_tier + R"(","tickSpacing":60}}})";
}

TEST(PoolChoice, PicksTheGreatestValueLockedAmongRowsOfThePairInEitherOrientation) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  // Names the server's CA file for TLS, since the endpoint below is an https address.
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  struct Case {
    std::string name;
    std::string token0_address;
    std::vector<PoolRow> rows;
    std::string fee_tier;
    // In a failing case pool, fee and tvl are fillers: the loop moves on after comparing the
    // message and does not read them.
    char pool;  // 0: fails
    double fee, tvl;
    std::string error;
  } cases[] = {
      {"the other orientation kept", kWeth,
       {{'a', kWeth, "WETH", kUsdc, "USDC", "10"}, {'b', kUsdc, "USDC", kWeth, "WETH", "20"}}, "0.3", 'b', 0.003, 20, ""},
      {"upper-case input finds its pools", "0x" + std::string(40, 'E'),
       {{'a', kWeth, "WETH", kUsdc, "USDC", "10"}}, "1", 'a', 0.01, 10, ""},
      {"a tie goes to the later row; NaN skipped", kWeth,
       {{'a', kWeth, "WETH", kUsdc, "USDC", "7"}, {'b', kWeth, "WETH", kUsdc, "USDC", "null"},
        {'c', kWeth, "WETH", kUsdc, "USDC", "7"}},
       "0.05", 'c', 0.0005, 7, ""},
      {"symbols must match too", kWeth,
       {{'a', kWeth, "WETH", kUsdc, "USDC", "1"}, {'b', kWeth, "weth", kUsdc, "USDC", "99"},
        {'c', kWeth, "WETH", kOther, "USDC", "99"}},
       "0.3", 'a', 0.003, 1, ""},
      {"only NaN", kWeth, {{'a', kWeth, "WETH", kUsdc, "USDC", "null"}}, "0.3", 0, 0, 0,
       "No valid pools found for the given token pair"},
      {"no rows", kWeth, {}, "0.3", 0, 0, 0, "No pools found for the given token pair"},
      {"bad address", "0x12", {}, "0.3", 0, 0, 0, "Invalid token0 address: 0x12"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own id and path, /t/choice-0 for the first, so the requests counted at the
    // end of a pass belong to that case alone.
    const std::string id = "choice-" + std::to_string(n++);
    server.forget(id);
    const test::Headers json{{"content-type", "application/json"}};
    // The order matters: the pool list answers the first request and the pool information the
    // second. Failing cases script both as well, but their requests are not counted.
    server.script("/t/" + id, {test::ScriptedAnswer{200, json, pools_answer(c.rows)},
                               test::ScriptedAnswer{200, json, info_answer(c.fee_tier)}});
    DataProviderContext ctx;
    EndpointDescriptor e;
    e.url = server.https_url("/t/" + id);
    ctx.descriptor = e;
    // Only the token0 address varies between cases. The symbols and kUsdc stay fixed, so a row
    // drops out by differing from these.
    auto r = choose_pool_by_tvl(ctx, "WETH", "USDC", c.token0_address, kUsdc);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    // Has to be an ASSERT, as the lines below read the value of r.
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.value().pool_address.lower_text(), "0x" + std::string(1, c.pool) + std::string(39, '0')) << c.name;
    // Turning percent into a fraction can round, so the fee is compared with a few units of
    // tolerance. The tvl is expected back exactly as sent.
    EXPECT_DOUBLE_EQ(r.value().fee_tier, c.fee) << c.name;
    EXPECT_EQ(r.value().tvl, c.tvl) << c.name;
    // Holds for the first case too, where the chosen row b lists USDC as its token0: the result
    // keeps the order the caller asked in.
    EXPECT_EQ(r.value().token0, "WETH");
    EXPECT_EQ(r.value().token1, "USDC");
    const auto seen = server.requests(id);
    ASSERT_EQ(seen.size(), 2u) << c.name;
    // The addresses are sent in lower case and in the caller's order. In the upper-case case the
    // input was forty E's, yet kWeth with its small e's must appear in the body.
    EXPECT_NE(seen[0].body.find("\"variables\":{\"token0\":\"" + kWeth + "\",\"token1\":\"" + kUsdc + "\"}"),
              std::string::npos)
        << seen[0].body;
    // The second request must ask about the pool just chosen. Its first digit is enough to tell,
    // since the rows of a case differ there.
    EXPECT_NE(seen[1].body.find("\"contract\":\"0x" + std::string(1, c.pool)), std::string::npos) << seen[1].body;
  }
}

// The service cannot send an infinite figure; a cache file can hold one.
TEST(PoolChoice, AnInfiniteValueLockedFromTheCacheIsChosenAndWrittenAsZero) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("dva_choice_" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, so the cache starts empty.
  fs::remove_all(dir);
  fs::create_directories(dir);
  server.forget("choice-inf");
  // Only the information is scripted. The pool list has to come from the cache file written below.
  server.script("/t/choice-inf", {test::ScriptedAnswer{200, {{"content-type", "application/json"}}, info_answer("0.3")}});
  DataProviderContext ctx;
  EndpointDescriptor e;
  e.url = server.https_url("/t/choice-inf");
  ctx.descriptor = e;
  ctx.settings.cache_dir = dir.string();
  // Write is for filling the cache. The action is changed before the call under test, which has to
  // read the file.
  ctx.settings.cache_action = CacheAction::Write;
  UniswapV3TokenPairPoolsRowData row;
  row.pool_address = Address::parse_hex("0xa" + std::string(39, '0')).value();
  row.token0_address = Address::parse_hex(kWeth).value();
  row.token1_address = Address::parse_hex(kUsdc).value();
  row.token0_symbol = "WETH";
  row.token1_symbol = "USDC";
  row.total_value_locked_usd = std::numeric_limits<double>::infinity();
  // A copy that differs only in address and value. 1e300 is close to the largest finite double, so
  // the infinite row has to win against a very large figure, not just a small one.
  UniswapV3TokenPairPoolsRowData small = row;
  small.pool_address = Address::parse_hex("0xb" + std::string(39, '0')).value();
  small.total_value_locked_usd = 1e300;
  // These arguments must equal those choose_pool_by_tvl builds from the same two addresses.
  // Otherwise it would not find this entry and would ask the server for the list.
  const TokenPairPoolsDataSet::Args args{AddressOrSymbol::address(row.token0_address),
                                         AddressOrSymbol::address(row.token1_address)};
  ASSERT_TRUE(cached_data_set_call<TokenPairPoolsDataSet>(ctx.settings, args, [&] {
    return Result<std::vector<UniswapV3TokenPairPoolsRowData>, QueryError>(std::vector{row, small});
  }));
  ctx.settings.cache_action = CacheAction::Cache;
  auto r = choose_pool_by_tvl(ctx, "WETH", "USDC", kWeth, kUsdc);
  ASSERT_TRUE(r) << r.error().message();
  // The address shows which row won, because the tvl comes back as 0.0 and cannot tell an infinite
  // row from an empty one.
  EXPECT_EQ(r.value().pool_address, row.pool_address);
  EXPECT_EQ(r.value().tvl, 0.0);
  EXPECT_EQ(server.requests("choice-inf").size(), 1u);  // the pool information only
  fs::remove_all(dir);
}

}  // namespace pool_choice_test
}  // namespace dva::vediduzo
