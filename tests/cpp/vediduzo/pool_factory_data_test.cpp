// The pool factory's reads of the slot0 and liquidity-position data sets
// (MariaDB fixture uniswap_v3_series): the fields it needs, from the cache
// files Python's calls use.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "servers.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"
#include "vediduzo/datasets/pool_factory_data.hpp"
#include "vediduzo/datasets/slot0.hpp"

namespace dva::vediduzo {
namespace {

namespace fs = std::filesystem;
using clock::BlockNumberOrTimestamp;

EthAddr pool(std::uint8_t id) {
  Address20 b{};
  b[0] = b[19] = id;
  return EthAddr(b);
}

TEST(PoolFactoryData, ReadsTickPriceAndPositionsThroughTheDataSetsCacheFiles) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const fs::path dir = fs::temp_directory_path() / ("dva_pool_factory_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  DataProviderContext ctx{ConnectionDescriptor(DirectConnectionDescriptor{std::nullopt, test::mariadb(port)}),
                          CacheLoggerSettings{}};
  ctx.settings.cache_dir = dir.string();
  ctx.settings.cache_action = CacheAction::Cache;
  const auto block150 = BlockNumberOrTimestamp::block(150);
  auto slot0 = pool_factory_slot0_at(ctx, pool(0xe1), block150);
  ASSERT_TRUE(slot0) << slot0.error().message();
  ASSERT_TRUE(slot0.value());
  EXPECT_EQ(slot0.value()->tick, 13863);
  EXPECT_EQ(slot0.value()->sqrt_price_x96.to_string(), "158456325028528675187087900672");
  auto before = pool_factory_slot0_at(ctx, pool(0xe1), BlockNumberOrTimestamp::block(10));
  ASSERT_TRUE(before);
  EXPECT_FALSE(before.value());
  const auto day2 = BlockNumberOrTimestamp::timestamp(parse_rfc3339("2021-05-02T00:00:00Z").value());
  auto positions = pool_factory_positions_at(ctx, pool(0xe2), day2);
  ASSERT_TRUE(positions) << positions.error().message();
  std::string text;
  for (const auto& p : positions.value()) {
    text += std::to_string(p.tick_lower) + " " + std::to_string(p.tick_upper) + " " + p.lp_amount.to_string() + "\n";
  }
  EXPECT_EQ(text, "-60 60 100000000.000000000007\n-600 600 0.000001234567\n-887220 887220 5E-12\n60 120 4.0E-11\n");
  // Python's calls with the same arguments find these files.
  EXPECT_TRUE(fs::exists(dir / cache_file_name("uniswap_v3_pool_slot0_data", Slot0Args{Asset{pool(0xe1)}, block150}.text())));
  EXPECT_TRUE(fs::exists(
      dir / cache_file_name("uniswap_v3_pool_liquidity_positions", LiquidityPositionsArgs{Asset{pool(0xe2)}, day2}.text())));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dva::vediduzo
