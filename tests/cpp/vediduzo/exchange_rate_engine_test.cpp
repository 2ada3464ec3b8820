// The exchange-rate data set as the engine reaches it: the clock's spot
// values at given times over a data source that runs the data set's cached
// call (MariaDB fixture uniswap_v3_series), and the Verify action against
// the scripted GraphQL service.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock/spot_values.hpp"
#include "graphql/graphql_server.hpp"
#include "series_test_support.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"

namespace dva::vediduzo {
namespace exchange_rate_engine_test {

using test::mariadb_only;
// Pointers to the shared helpers, so that pool(0xe1) and at("...") read like local functions.
const auto pool = &test::fixture_pool;
const auto at = &test::utc;
namespace fs = std::filesystem;
using clock::BlockNumberOrTimestamp;


// The engine's source as far as exchange rates go: the data set's cached call.
class RatesSource final : public clock::DataSource {
 public:
  // Takes its own copy of the context, so a change the caller makes to its context afterwards does
  // not reach this source.
  explicit RatesSource(DataProviderContext context) : context_(std::move(context)) {}

 protected:
  // The queries that spot values should not need fail with an error instead of giving an empty
  // answer. If one were asked, the test would break on "not asked" and not go on with missing
  // data.
  Result<std::vector<clock::BlockInfo>, ChainedError> query_blocks_from_interval(
      const BlockNumberOrTimestamp&, const std::optional<BlockNumberOrTimestamp>&) const override {
    return err(ChainedError("not asked"));
  }
  Result<std::optional<clock::TokenInfo>, ChainedError> query_token_info(const clock::TokenDescriptor&) const override {
    return err(ChainedError("not asked"));
  }
  // Passes the bounds, limit and offset on unchanged. The cache file's name is made from them, so
  // the test can tell from the file which window was asked for.
  Result<std::optional<clock::ExchangeRateRows>, ChainedError> query_uniswap_v3_pool_exchange_rate(
      const Address& contract, const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
      std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) const override {
    return cached_pool_exchange_rate(context_, ExchangeRateArgs{Asset{contract}, begin, end, limit, offset});
  }
  Result<std::vector<clock::TokenPairPool>, ChainedError> query_uniswap_v3_token_pair_pools(
      const clock::TokenDescriptor&, const std::optional<clock::TokenDescriptor>&) const override {
    return err(ChainedError("not asked"));
  }
  Result<std::optional<clock::PoolStaticInfo>, ChainedError> query_uniswap_v3_pool_info(const Address&) const override {
    return err(ChainedError("not asked"));
  }

 private:
  DataProviderContext context_;
};

TEST(ExchangeRateSpotValues, AsksOneWindowFromTheEarliestMomentToTheLatestPlusAHundredSeconds) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("spot_values");
  const fs::path& dir = cache.dir();
  DataProviderContext ctx = cache.context(mariadb_only(port), CacheAction::Cache);
  // The log is kept in the scratch directory, so its absence after the first call shows that
  // nothing was called, not even a read of the cache.
  ctx.settings.log_file = (dir / "calls.log").string();
  const RatesSource source(ctx);

  // No moments: no call, so no cache file and no call-log line.
  auto none = clock::spot_values_at_timestamps(source, pool(0xe1), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());
  EXPECT_FALSE(fs::exists(dir / "calls.log"));

  // The rows at 2021-05-01 00:00 (1.0, the head row), 2021-05-02 00:00 (4.0)
  // and 00:00:12 (9.0): a moment between two rows takes the earlier one's.
  const std::vector<UtcTime> moments = {at("2021-05-02T00:00:05Z"), at("2021-05-01T12:00:00Z"),
                                        at("2021-05-02T00:00:05Z")};
  auto values = clock::spot_values_at_timestamps(source, pool(0xe1), moments);
  ASSERT_TRUE(values) << values.error().message();
  // Values come back in the order of the moments, unsorted and repeated as they are. Five seconds
  // past midnight lies between the rows at 00:00:00 and 00:00:12 and takes 4.0; noon of the day
  // before takes the head row's 1.0.
  EXPECT_EQ(values.value(), (std::vector<double>{4.0, 1.0, 4.0}));
  // The window runs from the earliest moment, 12:00:00 on 1 May, to the latest plus 100 seconds:
  // 00:00:05 + 00:01:40 = 00:01:45 on 2 May.
  const ExchangeRateArgs asked{Asset{pool(0xe1)}, BlockNumberOrTimestamp::timestamp(at("2021-05-01T12:00:00Z")),
                               BlockNumberOrTimestamp::timestamp(at("2021-05-02T00:01:45Z")), std::nullopt, std::nullopt};
  // The name is derived from the arguments, so the file exists under it only if exactly this
  // window was asked for, without a limit or an offset.
  EXPECT_TRUE(fs::exists(dir / cache_file_name("uniswap_v3_pool_exchange_rate", asked.text()))) << asked.text();

  // The fixture does not know this pool. The data set answers that with an absent series, and the
  // spot values turn the absence into an error.
  auto unknown = clock::spot_values_at_timestamps(source, pool(0xef), moments);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Generic error: No data available for the given pool address");
}

TEST(ExchangeRateCachedCall, VerifyComparesAFreshServiceAnswerWithTheFileAndWritesTheMismatchPair) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  // The three answers share their time and block and differ in the rate alone, so a mismatch can
  // come from nothing else.
  const auto answer = [](const char* rate) {
    return test::ScriptedAnswer{200,
                                {{"content-type", "application/json"}},
                                std::string(R"({"data":{"uniswapV3PoolExchangeRate":{"timestamp":["2024-03-01T12:00:00Z"],)"
                                            R"("blockNumber":[100],"exchangeRate":[)") +
                                    rate + "]}}}"};
  };
  // Handed out in order: the first two agree, the third does not. The rate expected at the end is
  // the third's, so a differing fresh answer is what the caller receives, not the value stored
  // before.
  server.script("/t/exchange-rate-verify", {answer("1.5"), answer("1.5"), answer("2.5")});
  const test::ScratchCache cache("rate_verify");
  const fs::path& dir = cache.dir();
  EndpointDescriptor e;
  e.url = server.https_url("/t/exchange-rate-verify");
  DataProviderContext ctx = cache.context(ConnectionDescriptor(e), CacheAction::Cache);
  const ExchangeRateArgs args{Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(100), std::nullopt, std::nullopt, std::nullopt};
  // The last argument does nothing because the data changes by itself: the script's next answer
  // carries another rate.
  auto changed = test::verify_before_and_after(
      ctx, dir, [&](const DataProviderContext& c) { return cached_pool_exchange_rate(c, args); }, [] {});
  ASSERT_TRUE(changed) << changed.error().chain_text();
  EXPECT_EQ(changed.value()->at(0).exchange_rate, 2.5);
}

}  // namespace exchange_rate_engine_test
}  // namespace dva::vediduzo
