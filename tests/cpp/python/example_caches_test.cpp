// The result caches shipped with the examples (examples/demo/cache,
// examples/config/cache and examples/backtest/cache) are what the data
// library's own cache writer writes for the examples' calls: each call below
// runs through cached_data_set_call with the action Write into a scratch
// directory, and every file must equal the shipped one byte for byte. With
// DVA_WRITE_SCHEMA_FIXTURES set the shipped files are rewritten.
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
#include "vediduzo/datasets/blocks.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"
#include "vediduzo/datasets/pool_calls.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/slot0.hpp"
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
// A block's time on the 12-second chain the examples run on.
UtcTime block_time(std::uint64_t block) {
  return at(clock::SimulationBlockProvider::kGenesisUnixSeconds + 12 * static_cast<std::int64_t>(block));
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

// The time the examples' pools were created.
constexpr std::int64_t kPoolsCreatedAt = 1620000000;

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

  void pool_info(const Pool& p) {
    UniswapV3PoolInfo info;
    info.token0 = address(p.token0.address);
    info.token1 = address(p.token1.address);
    info.token0_symbol = p.token0.symbol;
    info.token1_symbol = p.token1.symbol;
    info.token0_decimals = p.token0.decimals;
    info.token1_decimals = p.token1.decimals;
    info.created_at_timestamp = at(kPoolsCreatedAt);
    info.created_at_block = clock::SaturatingBlockNumber(12'370'000);
    info.fee_tier = BigDecimal::parse(p.fee_tier).value();
    info.tick_spacing = p.tick_spacing;
    write<PoolInfoDataSet>({Asset{address(p.address)}}, std::optional<UniswapV3PoolInfo>(info));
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

TEST(ExampleConfigCache, ShippedFilesAreTheCacheWritersOutput) {
  CacheWriter cache;
  // The custom pool's tokens, and WBTC of the custom WBTC/USDC pools of
  // tests/python/test_custom_pool_prices.py.
  for (const Token& t : {kWeth, kUsdc, kWbtc}) cache.token(t);
  // The pools of each stochastic or historical pair, asked for as the
  // documents and the tests name the pair (USDC as the quote, and USDC/WETH
  // in its pool's order), then the chosen pool's information.
  for (const Pool& p : kPools) {
    const bool usdc_first = std::string(p.token0.symbol) == "USDC";
    const Token& base = usdc_first ? p.token1 : p.token0;
    UniswapV3TokenPairPoolsRowData row;
    row.pool_address = address(p.address);
    row.created_at = at(kPoolsCreatedAt);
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

    cache.pool_info(p);
  }
  // The historical pair's rates over the documents' day of the 12-second
  // chain (blocks 22149768 to 22156968), from the block before it.
  const clock::BlockNumberOrTimestamp begin = clock::BlockNumberOrTimestamp::block(22149767);
  const clock::BlockNumberOrTimestamp end = clock::BlockNumberOrTimestamp::block(22156968);
  ExchangeRateRows rates;
  for (const auto& [block, rate] : {std::pair<std::uint64_t, double>{22149767, 6.40}, {22153367, 6.55}, {22156967, 6.48}}) {
    rates.push_back({block_time(block), block, rate});
  }
  cache.write<ExchangeRateDataSet>({Asset{address(kPools[3].address)}, begin, end, std::nullopt, std::nullopt}, rates);
  cache.expect_shipped(kExamples / "config" / "cache");
}

// The back-test of examples/backtest/backtest.yaml: the examples' USDC/WETH
// pool (0.05 %, tick spacing 10) replayed over blocks 22,150,000 to
// 22,150,240. The pool starts from its state at the block before the start:
// slot0 at 2,300 USDC a WETH and four positions open at that block's time.
// Its recorded calls are self-consistent: each burn takes back liquidity a
// recorded mint of the run put there (the replayed pool keeps no position of
// before the start), each collect follows its burn, and every swap's price
// limit is the far end of the price range, so no call reverts on the prices
// the example's own agents leave behind.
constexpr std::uint64_t kBacktestStart = 22'150'000;
constexpr std::uint64_t kBacktestEnd = 22'150'240;

struct OpenPosition {
  std::optional<std::uint64_t> token_id;  // none for a position minted on the pool directly
  const char* owner;
  std::int32_t tick_lower;
  std::int32_t tick_upper;
  const char* lp_amount;  // raw liquidity / 10^12
};

constexpr OpenPosition kOpenPositions[] = {
    {1, "0x0000000000000000000000000000000000000a01", -887270, 887270, "20000"},
    {2, "0x0000000000000000000000000000000000000a02", 197000, 200800, "300000"},
    {3, "0x0000000000000000000000000000000000000a03", 198880, 198940, "150000"},
    {std::nullopt, "0x0000000000000000000000000000000000000a04", 198990, 199300, "80000"},  // above the price
};

constexpr const char* kSwapperA = "0x0000000000000000000000000000000000005a01";
constexpr const char* kSwapperB = "0x0000000000000000000000000000000000005a02";
constexpr const char* kSwapperC = "0x0000000000000000000000000000000000005a03";
constexpr const char* kProviderA = "0x0000000000000000000000000000000000001b01";
constexpr const char* kProviderB = "0x0000000000000000000000000000000000001b02";

// A recorded call: a swap's direction and signed amount (negative: exact
// output), or a mint's, burn's or collect's ticks and amount.
struct RecordedCall {
  std::uint64_t block;
  std::uint32_t trace_index;
  const char* name;
  const char* from;
  bool zero_for_one;
  const char* amount;
  std::int32_t tick_lower;
  std::int32_t tick_upper;
};

constexpr RecordedCall recorded_swap(std::uint64_t block, const char* from, bool zero_for_one, const char* amount) {
  return {block, 0, "Swap", from, zero_for_one, amount, 0, 0};
}
constexpr RecordedCall position_call(std::uint64_t block, std::uint32_t trace_index, const char* name,
                                     const char* from, std::int32_t lower, std::int32_t upper, const char* amount) {
  return {block, trace_index, name, from, false, amount, lower, upper};
}

constexpr const char* kAllOwed = "340282366920938463463374607431768211455";

// zeroForOne swaps pay USDC for WETH; exact-output amounts are negative.
constexpr RecordedCall kRecordedCalls[] = {
    recorded_swap(22150011, kSwapperC, false, "4000000000000000000"),
    recorded_swap(22150014, kSwapperA, true, "4859000000"),
    recorded_swap(22150016, kSwapperC, false, "9500000000000000000"),
    position_call(22150017, 0, "Mint", kProviderA, 198850, 198950, "110000000000000000"),
    recorded_swap(22150019, kSwapperC, false, "10000000000000000000"),
    recorded_swap(22150021, kSwapperC, false, "7500000000000000000"),
    recorded_swap(22150025, kSwapperB, true, "6890000000"),
    recorded_swap(22150026, kSwapperA, true, "17223000000"),
    recorded_swap(22150027, kSwapperC, true, "3398000000"),
    recorded_swap(22150034, kSwapperB, true, "17022000000"),
    recorded_swap(22150041, kSwapperC, true, "26857000000"),
    recorded_swap(22150058, kSwapperB, true, "17275000000"),
    recorded_swap(22150061, kSwapperB, true, "9845000000"),
    recorded_swap(22150065, kSwapperC, true, "11145000000"),
    position_call(22150086, 0, "Mint", kProviderB, 198710, 199060, "260000000000000000"),
    recorded_swap(22150098, kSwapperB, false, "-13370000000"),
    recorded_swap(22150106, kSwapperB, true, "17177000000"),
    recorded_swap(22150112, kSwapperB, true, "13810000000"),
    recorded_swap(22150113, kSwapperB, true, "19004000000"),
    recorded_swap(22150116, kSwapperA, false, "-11123000000"),
    position_call(22150135, 0, "Burn", kProviderA, 198850, 198950, "55000000000000000"),  // half of it
    position_call(22150135, 1, "Collect", kProviderA, 198850, 198950, kAllOwed),
    recorded_swap(22150143, kSwapperC, false, "-6945000000"),
    recorded_swap(22150147, kSwapperA, true, "16891000000"),
    recorded_swap(22150150, kSwapperA, true, "14728000000"),
    recorded_swap(22150155, kSwapperC, false, "-24626000000"),
    recorded_swap(22150166, kSwapperC, false, "7500000000000000000"),
    recorded_swap(22150167, kSwapperC, false, "6500000000000000000"),
    position_call(22150173, 0, "Burn", kProviderB, 198710, 199060, "260000000000000000"),
    position_call(22150173, 1, "Collect", kProviderB, 198710, 199060, kAllOwed),
    recorded_swap(22150218, kSwapperB, true, "7840000000"),
    recorded_swap(22150230, kSwapperA, true, "1007000000"),
};

// The call's arguments as the data service sends them: amounts and ticks as
// decimal texts.
JsonValueMap call_data(const RecordedCall& c) {
  JsonValueMap data;
  data["recipient"] = serial::Value::string(c.from);
  if (std::string(c.name) == "Swap") {
    data["zeroForOne"] = serial::Value::boolean(c.zero_for_one);
    data["amountSpecified"] = serial::Value::string(c.amount);
    // One above the least price, or one below the greatest.
    data["sqrtPriceLimitX96"] = serial::Value::string(
        c.zero_for_one ? "4295128740" : "1461446703485210103287273052203988822378723970341");
    return data;
  }
  data["tickLower"] = serial::Value::string(std::to_string(c.tick_lower));
  data["tickUpper"] = serial::Value::string(std::to_string(c.tick_upper));
  if (std::string(c.name) == "Collect") {
    data["amount0Requested"] = serial::Value::string(c.amount);
    data["amount1Requested"] = serial::Value::string(c.amount);
  } else {
    data["amount"] = serial::Value::string(c.amount);
  }
  return data;
}

TEST(BacktestExampleCache, ShippedFilesAreTheCacheWritersOutput) {
  CacheWriter cache;
  const Pool& pool = kPools[0];
  const Asset contract{address(pool.address)};
  const std::uint64_t before = kBacktestStart - 1;
  using clock::BlockNumberOrTimestamp;

  // The block table, from the block before the start (the clock's), and
  // the time of that block alone (the pool's load).
  std::vector<BlockInfo> blocks;
  for (std::uint64_t b = before; b <= kBacktestEnd; ++b) blocks.push_back({b, block_time(b)});
  cache.write<BlocksFromIntervalDataSet>(
      {Blockchain::Ethereum, BlockNumberOrTimestamp::block(before), BlockNumberOrTimestamp::block(kBacktestEnd),
       std::nullopt, std::nullopt},
      blocks);
  cache.write<BlocksFromIntervalDataSet>(
      {Blockchain::Ethereum, BlockNumberOrTimestamp::block(before), BlockNumberOrTimestamp::block(before),
       std::nullopt, std::nullopt},
      std::vector<BlockInfo>{blocks.front()});

  cache.pool_info(pool);
  // The agents' wallets' tokens.
  for (const Token& t : {kWeth, kUsdc}) cache.token(t);

  // 2,300 USDC a WETH: sqrt(10^12 / 2300) * 2^96, left by a swap three
  // blocks before the start.
  UniswapV3PoolSlot0Data slot0;
  slot0.timestamp = block_time(before - 2);
  slot0.block_number = clock::SaturatingBlockNumber(before - 2);
  slot0.tick = 198913;
  slot0.sqrt_price_ratio_x96 = BigUint::parse("1652021388348052356734348295443246").value();
  cache.write<Slot0DataSet>({contract, BlockNumberOrTimestamp::block(before)},
                            std::optional<UniswapV3PoolSlot0Data>(slot0));

  LiquidityPositionRows positions;
  for (const OpenPosition& p : kOpenPositions) {
    UniswapV3PoolTokenidsRowData row;
    row.token_id = p.token_id;
    row.owner = address(p.owner);
    row.tick_lower = p.tick_lower;
    row.tick_upper = p.tick_upper;
    row.lp_amount = BigDecimal::parse(p.lp_amount).value();
    row.initial_timestamp = at(1700000000);
    row.latest_timestamp = at(1700000000);
    row.nb_event = 1;
    positions.push_back(row);
  }
  cache.write<LiquidityPositionsDataSet>({contract, BlockNumberOrTimestamp::timestamp(block_time(before))}, positions);

  // The recorded calls over the run: the replay's first chunk of 50,000
  // blocks, cut at the last block.
  PoolCallRows calls;
  for (const RecordedCall& c : kRecordedCalls) {
    calls.push_back({block_time(c.block), c.block, c.trace_index, c.name, address(c.from), call_data(c)});
  }
  cache.write<PoolCallsDataSet>({contract, BlockNumberOrTimestamp::block(kBacktestStart),
                                 BlockNumberOrTimestamp::block(kBacktestEnd), std::nullopt, std::nullopt},
                                calls);
  cache.expect_shipped(kExamples / "backtest" / "cache");
}

}  // namespace
}  // namespace dva::vediduzo
