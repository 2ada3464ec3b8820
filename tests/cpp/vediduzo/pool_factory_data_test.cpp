// The pool factory's reads of the slot0 and liquidity-position data sets
// (MariaDB fixture uniswap_v3_series): the fields it needs, from the cache
// files Python's calls use.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "series_test_support.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"
#include "vediduzo/datasets/pool_factory_data.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/slot0.hpp"
#include "vediduzo/engine_source.hpp"

namespace dva::vediduzo {
namespace pool_factory_data_test {

using test::mariadb_only;
const auto pool = &test::fixture_pool;
const auto at = &test::utc;
namespace fs = std::filesystem;
using clock::BlockNumberOrTimestamp;

// Two actions that read a file, and what a refused file's message ends with
// under each: Read asks no source without the file.
const struct FileRead {
  CacheAction action;
  std::string remedy;
} kFileReads[] = {
    {CacheAction::Cache, "; delete the file and the call is asked of its source again"},
    {CacheAction::Read, "; delete the file and make the call under the cache action Cache to have it asked of its "
                        "source again"},
};


TEST(PoolFactoryData, ReadsTickPriceAndPositionsThroughTheDataSetsCacheFiles) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("pool_factory");
  const fs::path& dir = cache.dir();
  const DataProviderContext ctx = cache.context(mariadb_only(port), CacheAction::Cache);
  const auto block150 = BlockNumberOrTimestamp::block(150);
  auto slot0 = pool_factory_slot0_at(ctx, pool(0xe1), block150, {});
  ASSERT_TRUE(slot0) << slot0.error().message();
  ASSERT_TRUE(slot0.value());
  EXPECT_EQ(slot0.value()->tick, 13863);
  EXPECT_EQ(slot0.value()->sqrt_price_x96.to_string(), "158456325028528675187087900672");
  // No slot0 at a block is no start for a pool: refused in the pool
  // loading's own words before it is cached.
  const Slot0Args before_args{Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(10)};
  auto before = pool_factory_slot0_at(ctx, pool(0xe1), BlockNumberOrTimestamp::block(10), {});
  ASSERT_FALSE(before);
  const auto* refused = before.error().find<uv3::PoolReaderRefusal>();
  ASSERT_NE(refused, nullptr);
  // Said of the pool's call: a block number alone is every pool's.
  EXPECT_EQ(refused->error.message(), "Vediduzo error: No slot0 data found for block_number 10 in the answer to " +
                                          call_text("uniswap_v3_pool_slot0_data", before_args.text()));
  EXPECT_FALSE(fs::exists(dir / cache_file_name("uniswap_v3_pool_slot0_data", before_args.text())));
  // At a time, none is an answer, and is cached.
  const auto first_day = BlockNumberOrTimestamp::timestamp(parse_rfc3339("2000-01-01T00:00:00Z").value());
  auto before_by_time = pool_factory_slot0_at(ctx, pool(0xe1), first_day, {});
  ASSERT_TRUE(before_by_time) << before_by_time.error().message();
  EXPECT_FALSE(before_by_time.value());
  EXPECT_TRUE(fs::exists(dir / cache_file_name("uniswap_v3_pool_slot0_data", Slot0Args{Asset{pool(0xe1)}, first_day}.text())));
  const auto day2 = BlockNumberOrTimestamp::timestamp(parse_rfc3339("2021-05-02T00:00:00Z").value());
  auto positions = pool_factory_positions_at(ctx, pool(0xe2), day2, {});
  ASSERT_TRUE(positions) << positions.error().message();
  std::string text;
  for (const auto& p : positions.value()) {
    text += std::to_string(p.tick_lower) + " " + std::to_string(p.tick_upper) + " " + p.lp_amount.to_string() + "\n";
  }
  EXPECT_EQ(text, "-60 60 100000000.000000000007\n-600 600 0.000001234567\n-887220 887220 5E-12\n60 120 4.0E-11\n");
  // Refusals name the rows' source: the call for a fresh answer, the file
  // once it is read from there.
  const LiquidityPositionsArgs day2_args{Asset{pool(0xe2)}, day2};
  const std::string positions_file =
      (dir / cache_file_name("uniswap_v3_pool_liquidity_positions", day2_args.text())).string();
  EXPECT_EQ(positions.value().front().source.as_str(),
            "The answer of " + call_text("uniswap_v3_pool_liquidity_positions", day2_args.text()));
  auto again = pool_factory_positions_at(ctx, pool(0xe2), day2, {});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again.value().back().source.as_str(), "Cache file '" + positions_file + "'");
  for (std::size_t i = 0; i < again.value().size(); ++i)
    EXPECT_EQ(again.value()[i].token_id, positions.value()[i].token_id) << i;
  // Python's calls with the same arguments find these files.
  EXPECT_TRUE(fs::exists(dir / cache_file_name("uniswap_v3_pool_slot0_data", Slot0Args{Asset{pool(0xe1)}, block150}.text())));
  EXPECT_TRUE(fs::exists(
      dir / cache_file_name("uniswap_v3_pool_liquidity_positions", LiquidityPositionsArgs{Asset{pool(0xe2)}, day2}.text())));
}

TEST(PoolFactoryData, TheEnginesSourceIsThePoolFactorysSourceToo) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("engine_pool_source");
  const clock::DataSourceHandle client = std::make_shared<LibraryDataSource>(
      std::make_shared<const DataProviderContext>(cache.context(mariadb_only(port), CacheAction::Cache)));
  const auto pools = uv3::pool_data_source_of(client);
  ASSERT_TRUE(pools);
  auto info = (*pools)->pool_info(pool(0xe2), {});
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_TRUE(info.value());
  EXPECT_EQ(info.value()->token0_decimals, 18);
  EXPECT_EQ(info.value()->token1_decimals, 6);
  auto slot0 = (*pools)->slot0_at(pool(0xe8), BlockNumberOrTimestamp::block(100), {});
  ASSERT_TRUE(slot0) << slot0.error().message();
  ASSERT_TRUE(slot0.value());
  EXPECT_EQ(slot0.value()->tick, -1);
  auto positions = (*pools)->positions_at(pool(0xe2), BlockNumberOrTimestamp::block(200), {});
  ASSERT_TRUE(positions) << positions.error().message();
  EXPECT_EQ(positions.value().size(), 4u);
  // A failure reaches the factory as a Generic error with the data set's message.
  const clock::DataSourceHandle broken = std::make_shared<LibraryDataSource>(std::make_shared<const DataProviderContext>(
      cache.context(DirectConnectionDescriptor{}, CacheAction::Read)));
  auto missing = (*uv3::pool_data_source_of(broken))->slot0_at(pool(0xe1), BlockNumberOrTimestamp::block(1), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("Generic error: Error reading cache file '")) << missing.error().message();
}

// The positions' reader runs on every answer before it is cached or used:
// rows it refuses leave no file, and a file it refuses (here one a reader
// that took them wrote) is named with what to do with it.
TEST(PoolFactoryData, PositionsThePoolsReaderRefusesAreNotCachedAndARefusedFileIsNamed) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("pool_factory_reader");
  const auto day2 = BlockNumberOrTimestamp::timestamp(parse_rfc3339("2021-05-02T00:00:00Z").value());
  const LiquidityPositionsArgs args{Asset{pool(0xe2)}, day2};
  const fs::path file = cache.dir() / cache_file_name("uniswap_v3_pool_liquidity_positions", args.text());
  std::vector<std::string> read_sources;
  const uv3::PositionRowsReader refuse = [&](std::span<const uv3::LiquidityPositionRow> rows)
      -> Result<void, clock::DataAccessError> {
    read_sources.emplace_back(rows.front().source.as_str());
    return err(clock::DataAccessError(clock::DataAccessError::Generic{
        ChainedError(std::string(rows.front().source.as_str()) + ", row 1: refused")}));
  };
  const std::string call = "uniswap_v3_pool_liquidity_positions(" + args.text() + ")";
  const DataProviderContext ctx = cache.context(mariadb_only(port), CacheAction::Cache);
  auto fresh = pool_factory_positions_at(ctx, pool(0xe2), day2, refuse);
  ASSERT_FALSE(fresh);
  const auto* refused = fresh.error().find<uv3::PoolReaderRefusal>();
  ASSERT_NE(refused, nullptr) << fresh.error().message();
  EXPECT_EQ(refused->error.message(), "Generic error: The answer of " + call + ", row 1: refused");
  EXPECT_FALSE(fs::exists(file));

  ASSERT_TRUE(pool_factory_positions_at(ctx, pool(0xe2), day2, {}));
  ASSERT_TRUE(fs::exists(file));
  for (const auto& c : kFileReads) {
    auto from_file = pool_factory_positions_at(cache.context(mariadb_only(port), c.action), pool(0xe2), day2, refuse);
    ASSERT_FALSE(from_file);
    refused = from_file.error().find<uv3::PoolReaderRefusal>();
    ASSERT_NE(refused, nullptr) << from_file.error().message();
    EXPECT_EQ(refused->error.message(), "Generic error: Cache file '" + file.string() + "', row 1: refused" + c.remedy);
  }
  EXPECT_EQ(read_sources.size(), 3u);
}

// The pool factory's readers of the information and of slot0 run on every
// answer before it is cached or used, seeing where it was read (the call, or
// the file): an answer they refuse leaves no file, and a file they refuse
// (here one a reader that took it wrote) fails with what to do with it, the
// reader's own error still found below the text.
TEST(PoolFactoryData, InformationAndSlot0ThePoolsReadersRefuseAreNotCachedAndARefusedFileIsNamed) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("pool_start_readers");
  struct Refusal {};
  std::vector<std::string> seen;  // where each answer the readers ran on was read
  const auto reading = [&](bool refuse) {
    return [&seen, refuse](std::string place) -> Result<void, clock::DataAccessError> {
      seen.push_back(std::move(place));
      if (!refuse) return {};
      return err(clock::DataAccessError(clock::DataAccessError::Generic{ChainedError::carrying(Refusal{}, "refused")}));
    };
  };
  using Ask = std::function<Result<void, clock::DataAccessError>(const uv3::PoolDataSource&, bool)>;
  const PoolInfoDataSet::Args info_args{Asset{pool(0xe2)}};
  const Slot0Args slot0_args{Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(150)};
  const struct {
    const char* name;
    fs::path file;
    Ask ask;
    std::string fresh_place;  // what a reader sees of the source's answer
    bool file_quoted;         // whether it sees a file as "cache file '<path>'" rather than the path alone
  } cases[] = {
      {"pool information", cache.dir() / cache_file_name("uniswap_v3_pool_info", info_args.text()),
       [&](const uv3::PoolDataSource& pools, bool refuse) -> Result<void, clock::DataAccessError> {
         const auto read = reading(refuse);
         DVA_CHECK(pools.pool_info(pool(0xe2), [&](const uv3::UniswapV3PoolInfo& info) { return read(info.place); }));
         return {};
       },
       "uniswap_v3_pool_info(" + info_args.text() + ")", true},
      {"slot0", cache.dir() / cache_file_name("uniswap_v3_pool_slot0_data", slot0_args.text()),
       [&](const uv3::PoolDataSource& pools, bool refuse) -> Result<void, clock::DataAccessError> {
         const auto read = reading(refuse);
         DVA_CHECK(pools.slot0_at(pool(0xe1), BlockNumberOrTimestamp::block(150),
                                  [&](const uv3::PoolSlot0& slot0) { return read(slot0.source); }));
         return {};
       },
       "", false},
  };
  const auto source = [&](CacheAction action) {
    return LibraryDataSource(std::make_shared<const DataProviderContext>(cache.context(mariadb_only(port), action)));
  };
  for (const auto& c : cases) {
    seen.clear();
    auto fresh = c.ask(source(CacheAction::Cache), true);
    ASSERT_FALSE(fresh) << c.name;
    EXPECT_EQ(fresh.error().message(), "Generic error: refused") << c.name;
    EXPECT_FALSE(fs::exists(c.file)) << c.name;
    ASSERT_TRUE(c.ask(source(CacheAction::Cache), false)) << c.name;
    ASSERT_TRUE(fs::exists(c.file)) << c.name;
    const std::string file_place = c.file_quoted ? "cache file '" + c.file.string() + "'" : c.file.string();
    for (const auto& r : kFileReads) {
      auto from_file = c.ask(source(r.action), true);
      ASSERT_FALSE(from_file) << c.name;
      EXPECT_EQ(from_file.error().message(), "Generic error: refused" + r.remedy) << c.name;
      const auto* generic = from_file.error().get_if<clock::DataAccessError::Generic>();
      ASSERT_NE(generic, nullptr) << c.name;
      EXPECT_NE(generic->error.find<Refusal>(), nullptr) << c.name;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{c.fresh_place, c.fresh_place, file_place, file_place})) << c.name;
  }
}

}  // namespace pool_factory_data_test
}  // namespace dva::vediduzo
