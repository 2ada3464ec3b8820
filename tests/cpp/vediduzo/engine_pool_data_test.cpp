// The engine's pool information, token-pair pools and pool calls share the
// cache files of the calls Python makes: what one side writes, the other
// reads under Read without asking the (scripted) data service.
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "uniswap_v3/generators/pool_call.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/engine_pool_data.hpp"
#include "vediduzo/engine_source.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/token_info.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"
#include "vediduzo/graphql/graphql_server.hpp"

namespace dva::vediduzo {
namespace engine_pool_data_test {

namespace fs = std::filesystem;

// Written in lower case because the argument texts below are joined from this string and compared
// with texts built from the parsed address, which come out in lower case.
const std::string kPool = "0x" + std::string(40, 'c');
// The one answer for the pool's information. token0 is named WETH and token1's symbol is null, so
// a read has to keep a missing symbol as missing. The fee tier is a JSON string here, while the
// token pairs below carry it as a number.
const std::string kInfo = R"({"data":{"uniswapV3PoolInfo":{"token0":"0x1111111111111111111111111111111111111111",)"
                          R"("token1":"0x2222222222222222222222222222222222222222","token0Symbol":"WETH",)"
                          R"("token1Symbol":null,"token0Decimals":18,"token1Decimals":6,)"
                          R"("createdAtTimestamp":"2021-05-04T20:11:07Z","createdAtBlock":12370624,)"
                          R"("feeTier":"0.05","tickSpacing":10}}})";
// A table sent as columns: entry 0 of every list together makes the single row. The null total
// value locked has to come back as NaN and not as zero.
const std::string kPairs = R"({"data":{"uniswapV3TokenPairPools":{"poolAddress":[")" + kPool +
                           R"("],"createdAt":["2021-05-04T20:11:07Z"],)"
                           R"("token0Address":["0x1111111111111111111111111111111111111111"],"token0Symbol":["WETH"],)"
                           R"("token0Decimals":[18],"token1Address":["0x2222222222222222222222222222222222222222"],)"
                           R"("token1Symbol":[null],"token1Decimals":[6],"feeTier":[0.05],)"
                           R"("evaluatedAt":["2024-01-01T00:00:00Z"],"totalValueLockedUsd":[null],"volumeUsd":[1],"feesUsd":[2]}}})";
// One burn, its amount and ticks sent as decimal text. Its block lies far outside the blocks 100
// to 199 the tests ask for, and the row is still expected back: the answer is taken as it came,
// without being filtered by the range again.
const std::string kCalls = R"({"data":{"uniswapV3PoolCalls":{"timestamp":["2021-05-05T00:00:00Z"],"blockNumber":[12376729],)"
                           R"("traceIndex":[4],"callName":["Burn"],"from":["0x1111111111111111111111111111111111111111"],)"
                           R"("data":[{"amount":"5","tickLower":"-10","tickUpper":"10"}]}}})";

// Gives each test an empty cache directory, and contexts that differ in endpoint and cache action
// but share that directory. This is what lets one call write a file and another read it.
class EnginePoolData : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes running side by side out of one another's directory,
    // which SetUp and TearDown delete whole.
    dir_ = fs::temp_directory_path() / ("dva_engine_pool_data_" + std::to_string(::getpid()));
    // A run that ended before TearDown may have left files under the same process number; a stale
    // one could answer a Read that should fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds a context that reaches the scripted service under the path of `id`, the same id by
  // which the server's requests are counted. The cache format stays at its default unless the
  // caller sets it.
  DataProviderContext context(const test::GraphqlServer& server, const std::string& id, CacheAction action) const {
    DataProviderContext c;
    EndpointDescriptor e;
    e.url = server.https_url("/t/" + id);
    c.descriptor = e;
    c.settings.cache_dir = dir_.string();
    c.settings.cache_action = action;
    return c;
  }

  fs::path dir_;
};

TEST_F(EnginePoolData, EngineAndPythonCallsReadEachOthersCacheFiles) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  // The endpoint is https, so the client has to check the certificate against the authority file
  // the scripted server supplies.
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  const Address pool = Address::parse_hex(kPool).value();
  const test::Headers json{{"content-type", "application/json"}};
  // The directory is emptied for each format; otherwise the file of the first round could answer
  // the calls of the second.
  for (CacheFormat format : {CacheFormat::MessagePack, CacheFormat::JSON}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string id = format == CacheFormat::JSON ? "engine-json" : "engine-packed";
    // Cleared before scripting, since the request count at the end has to cover this round alone.
    server.forget(id);
    // The answers stand in the order in which the writing calls below ask: pool information, token
    // pairs, pool calls. Moving one of those calls means moving its answer too.
    server.script("/t/" + id, {test::ScriptedAnswer{200, json, kInfo}, test::ScriptedAnswer{200, json, kPairs},
                               test::ScriptedAnswer{200, json, kCalls}});
    DataProviderContext write = context(server, id, CacheAction::Cache);
    // The format is set on the writing context alone. The reading context keeps the default in
    // both rounds, so a read has to cope with either format without being told which.
    write.settings.cache_format = format;
    const DataProviderContext read = context(server, id, CacheAction::Read);

    // Python's pool information and token pairs first, the engine's reads after.
    auto info = cached_pool_info(write, pool);
    // Two separate outcomes: the Result says whether the call worked, the optional inside it
    // whether there is such a pool.
    ASSERT_TRUE(info && info.value()) << (info ? "no pool" : info.error().message());
    auto pairs = cached_token_pair_pools(write, clock::TokenDescriptor::symbol("WETH"), std::nullopt);
    ASSERT_TRUE(pairs) << pairs.error().message();
    // Finds the file only if the engine's call has the same name and the same argument text as the
    // Python call that wrote it.
    auto full = engine_pool_info(read, pool, {});
    ASSERT_TRUE(full && full.value()) << (full ? "no pool" : full.error().message());
    EXPECT_EQ(full.value()->fee_tier, info.value()->fee_tier);
    EXPECT_EQ(full.value()->tick_spacing, 10);
    EXPECT_FALSE(full.value()->token1_symbol.has_value());
    // A narrower view of the same call: it reads the file of the pool information, so no answer of
    // its own is scripted.
    auto fee = engine_pool_static_info(read, pool);
    ASSERT_TRUE(fee && fee.value());
    EXPECT_EQ(fee.value()->fee_tier, "0.05");
    auto engine_pairs = engine_token_pair_pools(read, clock::TokenDescriptor::symbol("WETH"), std::nullopt);
    ASSERT_TRUE(engine_pairs) << engine_pairs.error().message();
    ASSERT_EQ(engine_pairs.value().size(), 1u);
    EXPECT_EQ(engine_pairs.value()[0].pool_address, pool);
    // NaN compares unequal to itself, so an equality check could not confirm it.
    EXPECT_TRUE(std::isnan(engine_pairs.value()[0].total_value_locked_usd));

    // The engine's pool calls for [100, 200) first, Python's read after.
    auto calls = engine_pool_calls(write, pool, 100, 200);
    ASSERT_TRUE(calls) << calls.error().message();
    // Python's end block is inclusive and the engine's is not, so the engine's 200 becomes 200 - 1
    // = 199 here. With 200 the argument text would differ, and with it the file name, and the Read
    // would find nothing.
    const PoolCallsArgs python_args{Asset{pool}, clock::BlockNumberOrTimestamp::block(100),
                                    clock::BlockNumberOrTimestamp::block(199), std::nullopt, std::nullopt};
    auto python_calls = cached_pool_calls(read, python_args);
    ASSERT_TRUE(python_calls) << python_calls.error().message();
    EXPECT_EQ(python_calls.value(), calls.value());
    // The range [7, 7) is empty and has no inclusive form, as it would run from 7 to 6. No file
    // exists for it either, so success under Read shows that the answer is given before the cache
    // is looked at.
    EXPECT_TRUE(engine_pool_calls(read, pool, 7, 7).value().empty());  // asks nothing

    // Three requests for three writing calls: none of the reads reached the service. The third
    // body shows the engine's half-open range sent with its inclusive end, the blocks as text and
    // the absent limit and offset as null.
    const auto seen = server.requests(id);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[2].body.find(R"("begin":"100","end":"199","limit":null,"offset":null)"), std::string::npos)
        << seen[2].body;
  }
}

// Messages name where a pool's information came from: the cache file read,
// or, for an answer the service gave, the call.
TEST_F(EnginePoolData, ThePoolInformationIsPlacedByTheFileItWasReadFromElseByItsCall) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  const Address pool = Address::parse_hex(kPool).value();
  const std::string id = "engine-place";
  server.forget(id);
  server.script("/t/" + id, {test::ScriptedAnswer{200, {{"content-type", "application/json"}}, kInfo}});
  // The argument text serves twice below: inside the call's own name and as the input of the cache
  // file's name.
  const std::string arguments = "contract = Asset { address: " + kPool + " }";
  // The directory is still empty, so Cache has to ask the service; it also leaves the file that
  // the Read below depends on.
  auto fresh = engine_pool_info(context(server, id, CacheAction::Cache), pool, {});
  ASSERT_TRUE(fresh && fresh.value()) << (fresh ? "no pool" : fresh.error().message());
  EXPECT_EQ(fresh.value()->place, "uniswap_v3_pool_info(" + arguments + ")");
  auto read = engine_pool_info(context(server, id, CacheAction::Read), pool, {});
  ASSERT_TRUE(read && read.value()) << (read ? "no pool" : read.error().message());
  // The file name follows from the call's name and its argument text. Changing the spelling of
  // either makes existing files unreachable.
  EXPECT_EQ(read.value()->place,
            "cache file '" + join_cache_path(dir_.string(), cache_file_name("uniswap_v3_pool_info", arguments)) + "'");
  EXPECT_EQ(server.requests(id).size(), 1u);
}

// A symbol of the pool's information that the token information the cache
// holds for that symbol gives to another address is refused, naming both;
// one that it gives to the pool's own token is taken, and only that one is
// cached. The file is read without asking the service again. The pool's
// loader and a spot price's discovery (its fee tier) read the call alike,
// as they share its file.
TEST_F(EnginePoolData, APoolSymbolIsHeldToTheAddressItsTokenInformationGives) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  const Address pool = Address::parse_hex(kPool).value();
  // Token information for WETH in which just the address varies, so the two cases differ in
  // nothing but whose symbol it is.
  const auto weth_at = [](const std::string& address) {
    return test::ScriptedAnswer{200, {{"content-type", "application/json"}},
                                R"({"data":{"tokenInfo":{"address":")" + address +
                                    R"(","name":"Wrapped Ether","symbol":"WETH","decimals":18,"verified":true}}})"};
  };
  const test::ScriptedAnswer info{200, {{"content-type", "application/json"}}, kInfo};
  const std::string token0 = "0x1111111111111111111111111111111111111111";
  // What matters is that it differs from token0. Its lower-case spelling is also needed, since the
  // expected error repeats it letter for letter.
  const std::string other = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2";
  // The text of these arguments gives the name of the token file, which the refusal has to quote.
  const TokenInfoDataSet::Args weth{clock::Blockchain::Ethereum, clock::TokenDescriptor::symbol("WETH")};
  const std::string weth_file = join_cache_path(dir_.string(), cache_file_name("token_info", weth.text()));
  const std::string info_file = join_cache_path(
      dir_.string(), cache_file_name("uniswap_v3_pool_info", "contract = Asset { address: " + kPool + " }"));
  struct Case {
    const char* id;
    std::string token_address;
    std::string error;  // empty: taken
  } cases[] = {
      {"engine-symbol-own", token0, ""},
      {"engine-symbol-other", other,
       "The answer of uniswap_v3_pool_info(contract = Asset { address: " + kPool + " }), field `token0_symbol`: the "
       "pool's token0 " + token0 + " is named WETH, the symbol of the token " + other + " by cache file '" +
           weth_file + "'; a pool's information names each token by its own symbol"},
  };
  // The two functions return different rows, so each is reduced to whether a pool came back. That
  // gives both one signature and lets one loop hold them to the same result.
  struct Road {
    const char* name;
    // Whether the call answered a pool; its failure's message otherwise.
    std::function<Result<bool, ChainedError>(const DataProviderContext&)> call;
  } roads[] = {
      {"loader",
       [&](const DataProviderContext& ctx) -> Result<bool, ChainedError> {
         DVA_TRY(const auto row, engine_pool_info(ctx, pool, {}));
         return row.has_value();
       }},
      {"spot",
       [&](const DataProviderContext& ctx) -> Result<bool, ChainedError> {
         DVA_TRY(const auto row, engine_pool_static_info(ctx, pool));
         return row.has_value();
       }},
  };
  for (const Road& road : roads) {
    for (const Case& c : cases) {
      // Two cases on two roads make four ids, such as engine-symbol-own-loader, each with its own
      // script and request count.
      const std::string id = std::string(c.id) + "-" + road.name;
      server.forget(id);
      // The token information comes first because it is asked for first, to fill the cache before
      // the pool's information is checked against it.
      server.script("/t/" + id, {weth_at(c.token_address), info});
      // The directory is removed and not made again, so the first call that writes has to create
      // it.
      fs::remove_all(dir_);
      ASSERT_TRUE(cached<TokenInfoDataSet>(context(server, id, CacheAction::Write), weth)) << id;
      auto got = road.call(context(server, id, CacheAction::Write));
      if (c.error.empty()) {
        ASSERT_TRUE(got && got.value()) << id << ": " << (got ? "no pool" : got.error().message());
      } else {
        ASSERT_FALSE(got) << id;
        EXPECT_EQ(got.error().message(), c.error) << id;
      }
      // One request for the token and one for the pool. The check itself asks for nothing, and a
      // refusal does not lead to another try.
      EXPECT_EQ(server.requests(id).size(), 2u) << id;
      // A refused answer leaves no file to fail every later call from.
      EXPECT_EQ(fs::exists(info_file), c.error.empty()) << id;
    }
  }
}

TEST_F(EnginePoolData, TheBacktestsPoolCallSourceReplaysPythonsCachedCalls) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  const Address pool = Address::parse_hex(kPool).value();
  const std::string id = "engine-replay";
  server.forget(id);
  server.script("/t/" + id, {test::ScriptedAnswer{200, {{"content-type", "application/json"}}, kCalls}});
  // Python asks for blocks 100 to 199; the back-test's range [100, 200) reads
  // the same cache file without asking the service.
  const PoolCallsArgs python_args{Asset{pool}, clock::BlockNumberOrTimestamp::block(100),
                                  clock::BlockNumberOrTimestamp::block(199), std::nullopt, std::nullopt};
  // The sole call that may reach the service; the source below reads what it stored.
  ASSERT_TRUE(cached_pool_calls(context(server, id, CacheAction::Cache), python_args));
  // The source shares ownership of its context, which is const: the cache action is fixed before
  // the source is made.
  const LibraryDataSource source(std::make_shared<const DataProviderContext>(context(server, id, CacheAction::Read)));
  auto rows = source.pool_calls(pool, 100, 200);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows.value().size(), 1u);
  const uv3::PoolCallRow& row = rows.value()[0];
  EXPECT_EQ(row.block_number, 12376729u);
  EXPECT_EQ(row.trace_index, 4u);
  EXPECT_EQ(row.call_name, "Burn");
  // As the replay takes it: a call decoded while read, else its arguments.
  auto action = uv3::decode_pool_call_row(row);
  ASSERT_TRUE(action.ok()) << action.error().message;
  const auto& burn = std::get<uv3::RawBurn>(action.value());
  // The caller's address in kCalls does not become the burn's `from`. The arguments name no such
  // address, so the placeholder stands there.
  EXPECT_EQ(burn.from, uv3::unknown_recipient());
  // The amount and the ticks arrive as the texts "5", "-10" and "10", and have to come out as
  // integers with their signs kept.
  EXPECT_EQ(burn.amount.value, U128(5u));
  EXPECT_EQ(burn.tick.tick_lower.value, I24(-10));
  EXPECT_EQ(burn.tick.tick_upper.value, I24(10));
  EXPECT_EQ(server.requests(id).size(), 1u);
}

}  // namespace engine_pool_data_test
}  // namespace dva::vediduzo
