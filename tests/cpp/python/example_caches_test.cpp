// The result caches shipped with the examples (examples/demo/cache and
// examples/config/cache) are what the data library's own cache writer writes
// for the examples' calls: each call below runs through cached_data_set_call
// with the action Write into a scratch directory, and every file must equal
// the shipped one byte for byte. With DVA_WRITE_SCHEMA_FIXTURES set the
// shipped files are rewritten.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "clock/simulation_time.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/token_info.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"

namespace dva::vediduzo {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(DVA_SOURCE_DIR) / "examples";

struct Token {
  const char* symbol;
  const char* address;
  const char* name;
  std::uint8_t decimals;
};

// The examples' tokens, as the chain lists them.
constexpr Token kWeth = {"WETH", "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2", "Wrapped Ether", 18};
constexpr Token kUsdc = {"USDC", "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", "USD Coin", 6};
constexpr Token kWbtc = {"WBTC", "0x2260FAC5E5542a773Aa44fBCfeDf7C193bc2C599", "Wrapped BTC", 8};
constexpr Token kDai = {"DAI", "0x6B175474E89094C44Da98b954EedeAC495271d0F", "Dai Stablecoin", 18};
constexpr Token kUni = {"UNI", "0x1f9840a85d5aF5bf1D1762F925BDADdC4201F984", "Uniswap", 18};

Address address(const char* text) { return Address::from_text(text).value(); }
UtcTime at(std::int64_t unix_seconds) { return UtcTime::from_unix(unix_seconds).value(); }

// A scratch directory written by the cache writer, compared with a shipped one.
class CacheWriter {
 public:
  CacheWriter() : scratch_(fs::temp_directory_path() / ("dva_example_caches_" + std::to_string(::getpid()))) {
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    settings_.cache_dir = scratch_.string();
    settings_.cache_action = CacheAction::Write;
    settings_.cache_format = CacheFormat::JSON;
    // Calls are logged; send the lines to a file of the scratch directory.
    settings_.log_file = (scratch_ / "calls.log").string();
  }
  ~CacheWriter() { fs::remove_all(scratch_); }

  template <class DataSet>
  void write(const typename DataSet::Args& args, const typename DataSet::Result& result) {
    auto r = cached_data_set_call<DataSet>(settings_, args,
                                           [&]() -> Result<typename DataSet::Result, QueryError> { return result; });
    ASSERT_TRUE(r.ok()) << args.text();
    written_.push_back(cache_file_name(DataSet::kCallName, args.text()));
  }

  void token(const Token& t) {
    TokenInfo row;
    row.address = address(t.address);
    row.name = t.name;
    row.symbol = t.symbol;
    row.decimals = t.decimals;
    row.verified = true;
    write<TokenInfoDataSet>({Blockchain::Ethereum, parse_token_descriptor(t.symbol)}, std::optional<TokenInfo>(row));
  }

  // Every written file against the shipped one, and no other file shipped.
  void expect_shipped(const fs::path& shipped) const {
    for (const std::string& name : written_) {
      test_support::expect_generated_fixture(shipped / name, test_support::read_file(scratch_ / name));
    }
    for (const auto& entry : fs::directory_iterator(shipped)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(std::find(written_.begin(), written_.end(), name), written_.end()) << name << " is shipped but not written";
    }
  }

 private:
  fs::path scratch_;
  CacheLoggerSettings settings_;
  std::vector<std::string> written_;
};

TEST(DemoCache, ShippedFilesAreTheCacheWritersOutput) {
  CacheWriter cache;
  for (const Token& t : {kWeth, kUsdc}) cache.token(t);
  cache.expect_shipped(kExamples / "demo" / "cache");
}

// A pool of the examples' pairs. The pools' addresses and figures stand for
// the examples alone; the tokens are in the chain's order (by address). A
// pair's process is filed under its pool's order, so the documents write the
// WETH pair as USDC/WETH, the order its level is read in.
struct Pool {
  const char* address;
  Token token0;
  Token token1;
  const char* fee_tier;  // percent
  std::int64_t tick_spacing;
  double tvl_usd;
  // Also asked for in the pool's order, not only with USDC as the quote.
  bool asked_in_pool_order;
};

constexpr Pool kPools[] = {
    {"0x00000000000000000000000000000000000000a1", kUsdc, kWeth, "0.05", 10, 150e6, true},
    {"0x00000000000000000000000000000000000000a2", kWbtc, kUsdc, "0.3", 60, 60e6, false},
    {"0x00000000000000000000000000000000000000a3", kDai, kUsdc, "0.01", 1, 40e6, false},
    {"0x00000000000000000000000000000000000000a4", kUni, kUsdc, "0.3", 60, 2e6, false},
};

TEST(ExampleConfigCache, ShippedFilesAreTheCacheWritersOutput) {
  CacheWriter cache;
  // The custom pool's tokens, and WBTC of the custom WBTC/USDC pools of
  // tests/python/test_custom_pool_prices.py.
  for (const Token& t : {kWeth, kUsdc, kWbtc}) cache.token(t);
  // The pools of each stochastic or historical pair, asked for as the
  // documents and the tests name the pair (USDC as the quote, and USDC/WETH
  // in its pool's order), then the chosen pool's information.
  const std::int64_t created = 1620000000;
  for (const Pool& p : kPools) {
    const bool usdc_first = std::string(p.token0.symbol) == "USDC";
    const Token& base = usdc_first ? p.token1 : p.token0;
    UniswapV3TokenPairPoolsRowData row;
    row.pool_address = address(p.address);
    row.created_at = at(created);
    row.token0_address = address(p.token0.address);
    row.token0_symbol = p.token0.symbol;
    row.token0_decimals = p.token0.decimals;
    row.token1_address = address(p.token1.address);
    row.token1_symbol = p.token1.symbol;
    row.token1_decimals = p.token1.decimals;
    row.fee_tier = std::stod(p.fee_tier);
    row.evaluated_at = at(1704067200);
    row.total_value_locked_usd = p.tvl_usd;
    row.volume_usd = p.tvl_usd / 4.0;
    row.fees_usd = p.tvl_usd / 4.0 * std::stod(p.fee_tier) / 100.0;
    const std::vector<UniswapV3TokenPairPoolsRowData> rows{row};
    cache.write<TokenPairPoolsDataSet>({parse_address_or_symbol(base.symbol), parse_address_or_symbol("USDC")}, rows);
    if (p.asked_in_pool_order) {
      cache.write<TokenPairPoolsDataSet>(
          {parse_address_or_symbol(p.token0.symbol), parse_address_or_symbol(p.token1.symbol)}, rows);
    }

    UniswapV3PoolInfo info;
    info.token0 = row.token0_address;
    info.token1 = row.token1_address;
    info.token0_symbol = p.token0.symbol;
    info.token1_symbol = p.token1.symbol;
    info.token0_decimals = p.token0.decimals;
    info.token1_decimals = p.token1.decimals;
    info.created_at_timestamp = at(created);
    info.created_at_block = clock::SaturatingBlockNumber(12'370'000);
    info.fee_tier = BigDecimal::parse(p.fee_tier).value();
    info.tick_spacing = p.tick_spacing;
    cache.write<PoolInfoDataSet>({Asset{row.pool_address}}, std::optional<UniswapV3PoolInfo>(info));
  }
  // The historical pair's rates over the documents' day of the 12-second
  // chain (blocks 22149768 to 22156968), from the block before it.
  const clock::BlockNumberOrTimestamp begin = clock::BlockNumberOrTimestamp::block(22149767);
  const clock::BlockNumberOrTimestamp end = clock::BlockNumberOrTimestamp::block(22156968);
  ExchangeRateRows rates;
  for (const auto& [block, rate] : {std::pair<std::uint64_t, double>{22149767, 6.40}, {22153367, 6.55}, {22156967, 6.48}}) {
    rates.push_back({at(clock::SimulationBlockProvider::kGenesisUnixSeconds + 12 * static_cast<std::int64_t>(block)),
                     block, rate});
  }
  cache.write<ExchangeRateDataSet>({Asset{address(kPools[3].address)}, begin, end, std::nullopt, std::nullopt}, rates);
  cache.expect_shipped(kExamples / "config" / "cache");
}

}  // namespace
}  // namespace dva::vediduzo
