// The result caches shipped with the examples (examples/demo/cache,
// examples/config/cache, examples/backtest/cache and
// examples/data_library/cache) are what the data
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
#include "vediduzo/datasets/compound_v2_globals.hpp"
#include "vediduzo/datasets/compound_v2_market_borrow_index.hpp"
#include "vediduzo/datasets/compound_v2_market_calls.hpp"
#include "vediduzo/datasets/compound_v2_market_list.hpp"
#include "vediduzo/datasets/compound_v2_market_snapshot.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"
#include "vediduzo/datasets/pool_calls.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/slot0.hpp"
#include "vediduzo/datasets/token_info.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"

namespace dva::vediduzo {
namespace example_caches_test {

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
BigDecimal decimal(const char* text) { return BigDecimal::parse(text).value(); }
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

TokenInfo token_row(const Token& t) {
  TokenInfo row;
  row.address = address(t.address);
  row.name = t.name;
  row.symbol = t.symbol;
  row.decimals = t.decimals;
  row.verified = true;
  return row;
}

// A pool's row among the pools of its pair, valued at the start of 2024.
UniswapV3TokenPairPoolsRowData pair_pools_row(const Pool& p) {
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
  return row;
}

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
    write<TokenInfoDataSet>({Blockchain::Ethereum, parse_token_descriptor(t.symbol)},
                            std::optional<TokenInfo>(token_row(t)));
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
    info.created_at_block = clock::StoredBlockNumber(12'370'000);
    info.fee_tier = decimal(p.fee_tier);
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
    const std::vector<UniswapV3TokenPairPoolsRowData> rows{pair_pools_row(p)};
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

// The positions open at the block before the back-test's start.
LiquidityPositionRows open_positions() {
  LiquidityPositionRows positions;
  for (const OpenPosition& p : kOpenPositions) {
    UniswapV3PoolTokenidsRowData row;
    row.token_id = p.token_id;
    row.owner = address(p.owner);
    row.tick_lower = p.tick_lower;
    row.tick_upper = p.tick_upper;
    row.lp_amount = decimal(p.lp_amount);
    row.initial_timestamp = at(1700000000);
    row.latest_timestamp = at(1700000000);
    row.nb_event = 1;
    positions.push_back(row);
  }
  return positions;
}

// The recorded calls from the back-test's start to `last_block`.
PoolCallRows recorded_calls(std::uint64_t last_block) {
  PoolCallRows calls;
  for (const RecordedCall& c : kRecordedCalls) {
    if (c.block > last_block) break;
    calls.push_back({block_time(c.block), c.block, c.trace_index, c.name, address(c.from), call_data(c)});
  }
  return calls;
}

// The USDC/WETH pool's price as a swap of `block` left it: its square-root
// price sqrt(10^12 / P) * 2^96 for P USDC a WETH (rounded down), the tick
// below it, and the exchange rate the data library derives from it (WETH a
// USDC: the square-root price squared over 2^192, times 10^(6 - 18)). The
// figures are Python's, from integers.
struct PoolPrice {
  std::uint64_t block;
  const char* sqrt_price_x96;
  std::int32_t tick;
  double exchange_rate;
};

// 2,300 USDC a WETH, left by a swap three blocks before the back-test's start.
constexpr PoolPrice kPriceBeforeStart = {kBacktestStart - 3, "1652021388348052356734348295443246", 198913,
                                         0.0004347826086956522};

std::optional<UniswapV3PoolSlot0Data> slot0_after(const PoolPrice& p) {
  UniswapV3PoolSlot0Data slot0;
  slot0.timestamp = block_time(p.block);
  slot0.block_number = clock::StoredBlockNumber(p.block);
  slot0.tick = p.tick;
  slot0.sqrt_price_ratio_x96 = BigUint::parse(p.sqrt_price_x96).value();
  return slot0;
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

  cache.write<Slot0DataSet>({contract, BlockNumberOrTimestamp::block(before)},
                            slot0_after(kPriceBeforeStart));

  cache.write<LiquidityPositionsDataSet>({contract, BlockNumberOrTimestamp::timestamp(block_time(before))},
                                         open_positions());

  // The recorded calls over the run: the replay's first chunk of 50,000
  // blocks, cut at the last block.
  cache.write<PoolCallsDataSet>({contract, BlockNumberOrTimestamp::block(kBacktestStart),
                                 BlockNumberOrTimestamp::block(kBacktestEnd), std::nullopt, std::nullopt},
                                recorded_calls(kBacktestEnd));
  cache.expect_shipped(kExamples / "backtest" / "cache");
}

// examples/data_library.py: every method of the data provider asked once,
// about the back-test's USDC/WETH pool at the back-test's start and three
// Compound V2 markets over the same blocks. The pool's side follows the
// back-test's history: its recorded calls to block 22,150,020, the prices
// its swaps left (each exchange-rate row the slot0 of its block), and the
// positions open at its start.
constexpr std::uint64_t kLibraryEnd = kBacktestStart + 20;

// The prices after the back-test's swaps to block 22,150,021, from 2,300 to
// 2,299.62, 2,300.08, 2,299.21, 2,298.30 and 2,297.60 USDC a WETH.
constexpr PoolPrice kSwapPrices[] = {
    kPriceBeforeStart,
    {22150011, "1652157876593039993115252595611990", 198915, 0.0004348544542141745},
    {22150014, "1651992658290776060229441777817333", 198913, 0.00043476748634830095},
    {22150016, "1652305178173566610701242461737824", 198916, 0.000434931998382053},
    {22150019, "1652632256645950827792489228915068", 198920, 0.00043510420745768613},
    {22150021, "1652883987687145429759012223246140", 198923, 0.0004352367688022284},
};

// The exchange-rate rows of the prices from `first` to `last` (indices of
// kSwapPrices).
ExchangeRateRows swap_rates(std::size_t first, std::size_t last) {
  ExchangeRateRows rows;
  for (std::size_t i = first; i <= last; ++i) {
    rows.push_back({block_time(kSwapPrices[i].block), kSwapPrices[i].block, kSwapPrices[i].exchange_rate});
  }
  return rows;
}

// The same pair in a pool of a higher fee and less value locked, so that
// the pair has two pools to choose from.
constexpr Pool kUsdcWethHigherFee = {"0x00000000000000000000000000000000000000a5", kUsdc, kWeth, "0.3", 60, 45e6,
                                     false};

// Three lending markets of the examples' tokens; like the pools, their
// addresses and figures stand for the example alone.
struct Market {
  const char* symbol;
  Token underlying;
  const char* address;
};
constexpr Market kMarkets[] = {
    {"cUSDC", kUsdc, "0x00000000000000000000000000000000000000c1"},
    {"cDAI", kDai, "0x00000000000000000000000000000000000000c2"},
    {"cWBTC", kWbtc, "0x00000000000000000000000000000000000000c3"},
};
const Market& kMarketUsdc = kMarkets[0];
const Market& kMarketDai = kMarkets[1];

constexpr const char* kLender = "0x000000000000000000000000000000000000b001";
constexpr const char* kBorrower = "0x000000000000000000000000000000000000b002";
constexpr const char* kRepayer = "0x000000000000000000000000000000000000b003";
constexpr const char* kLiquidator = "0x000000000000000000000000000000000000b004";

// cUSDC after its latest event to block 22,150,020 (the redeem of block
// 22,150,016): 111.5 million USDC of cash, 90 million borrowed and 1.5
// million of reserves, so a utilisation of exactly 0.45; at a yearly
// multiplier of 0.04 (no base rate, kink 0.8) the borrow rate is 0.018 and
// the supply rate 0.45 * 0.018 * (1 - 0.075) = 0.0074925; 200 million USDC
// at 0.025 USDC a cToken is 8 billion cTokens.
CompoundV2MarketSnapshot usdc_market_snapshot() {
  CompoundV2MarketSnapshot s;
  s.timestamp = block_time(22150016);
  s.event_block_number = 22150016;
  s.event_index = 87;
  s.underlying_decimals = 6;
  s.underlying_price_eth = decimal("0.000434931998382053");
  s.underlying_price_usd = decimal("1");
  s.cash = decimal("111500000");
  s.exchange_rate = decimal("0.025");
  s.collateral_factor = decimal("0.75");
  s.reserve_factor = decimal("0.075");
  s.reserves = decimal("1500000");
  s.total_supply = decimal("8000000000");
  s.borrow_rate = decimal("0.018");
  s.total_borrow = decimal("90000000");
  s.supply_rate = decimal("0.0074925");
  s.utilization = decimal("0.45");
  s.multiplier = decimal("0.04");
  s.base_rate = decimal("0");
  // The yearly figures over 2,102,400 blocks a year, to 18 decimals.
  s.multiplier_per_block = decimal("0.000000019025875190");
  s.jump_multiplier_per_block = decimal("0.000000518455098934");
  s.blocks_per_year = decimal("2102400");
  s.kink = decimal("0.8");
  s.base_rate_per_block = decimal("0");
  return s;
}

// A lending call: its market, its parameters as the data service sends them
// (amounts in the token's smallest unit as "0x" and lower-case digits).
struct LendingCall {
  std::uint64_t block;
  std::uint32_t trace_index;
  const char* name;
  const char* from;
  const Market& market;
  std::vector<std::pair<const char*, const char*>> data;
};

MarketCallRows lending_calls() {
  const std::vector<LendingCall> calls = {
      {22150003, 41, "MintCerc20", kLender, kMarketUsdc, {{"mintAmount", "0x2540be400"}}},  // 10,000 USDC
      {22150008, 12, "BorrowCerc20", kBorrower, kMarketDai, {{"borrowAmount", "0x3635c9adc5dea00000"}}},  // 1,000 DAI
      {22150013, 77, "RepayBorrowCerc20", kRepayer, kMarketUsdc, {{"repayAmount", "0x12a05f200"}}},  // 5,000 USDC
      {22150016, 5, "RedeemCerc20", kLender, kMarketUsdc, {{"redeemTokens", "0x48c27395000"}}},  // 50,000 cUSDC
      {22150019,
       30,
       "LiquidateBorrowCerc20",
       kLiquidator,
       kMarketDai,
       {{"borrower", kBorrower},
        {"cTokenCollateral", kMarketUsdc.address},
        {"repayAmount", "0xad78ebc5ac6200000"}}},  // 200 DAI
  };
  MarketCallRows rows;
  for (const LendingCall& c : calls) {
    CompoundV2MarketCallsRowData row;
    row.call_name = c.name;
    row.timestamp = block_time(c.block);
    row.block_number = c.block;
    row.trace_index = c.trace_index;
    row.from = address(c.from);
    row.market_address = address(c.market.address);
    for (const auto& [name, value] : c.data) row.data[name] = serial::Value::string(value);
    // A call on a market of a token sends no ether.
    row.value = U256(0u);
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(DataLibraryExampleCache, ShippedFilesAreTheCacheWritersOutput) {
  CacheWriter cache;
  using clock::BlockNumberOrTimestamp;
  const Pool& pool = kPools[0];
  const Asset contract{address(pool.address)};
  const BlockNumberOrTimestamp start = BlockNumberOrTimestamp::block(kBacktestStart);
  const BlockNumberOrTimestamp end = BlockNumberOrTimestamp::block(kLibraryEnd);

  // blocks_from_interval over five blocks, and get_timestamps_from_interval
  // over the same blocks' times.
  std::vector<BlockInfo> blocks;
  for (std::uint64_t b = kBacktestStart; b < kBacktestStart + 5; ++b) blocks.push_back({b, block_time(b)});
  cache.write<BlocksFromIntervalDataSet>(
      {Blockchain::Ethereum, start, BlockNumberOrTimestamp::block(blocks.back().number), std::nullopt, std::nullopt},
      blocks);
  cache.write<BlocksFromIntervalDataSet>(
      {Blockchain::Ethereum, BlockNumberOrTimestamp::timestamp(blocks.front().timestamp),
       BlockNumberOrTimestamp::timestamp(blocks.back().timestamp), std::nullopt, std::nullopt},
      blocks);

  // token_info and all_token_info.
  cache.token(kUsdc);
  std::vector<TokenInfo> tokens;
  for (const Token& t : {kWeth, kUsdc, kWbtc, kDai, kUni}) tokens.push_back(token_row(t));
  cache.write<AllTokenInfoDataSet>({Blockchain::Ethereum}, tokens);

  // uniswap_v3_pool_info, uniswap_v3_token_pair_pools by symbols, and
  // get_univ3_pool_info: the pair's pools by addresses, then the
  // information of the one with the most value locked (the same file).
  cache.pool_info(pool);
  const std::vector<UniswapV3TokenPairPoolsRowData> pair_pools{pair_pools_row(pool),
                                                               pair_pools_row(kUsdcWethHigherFee)};
  cache.write<TokenPairPoolsDataSet>({parse_address_or_symbol("WETH"), parse_address_or_symbol("USDC")}, pair_pools);
  cache.write<TokenPairPoolsDataSet>(
      {AddressOrSymbol::address(address(kUsdc.address)), AddressOrSymbol::address(address(kWeth.address))},
      pair_pools);

  // uniswap_v3_pool_slot0_data at the last block: the swap of block
  // 22,150,019 set it.
  cache.write<Slot0DataSet>({contract, end}, slot0_after(kSwapPrices[4]));
  cache.write<LiquidityPositionsDataSet>({contract, BlockNumberOrTimestamp::timestamp(block_time(kBacktestStart))},
                                         open_positions());
  cache.write<PoolCallsDataSet>({contract, start, end, std::nullopt, std::nullopt}, recorded_calls(kLibraryEnd));

  // uniswap_v3_pool_exchange_rate and get_spot_values over the same blocks
  // (one file): the last swap at or before the start, then each swap's.
  cache.write<ExchangeRateDataSet>({contract, start, end, std::nullopt, std::nullopt}, swap_rates(0, 4));
  // get_spot_values_at_timestamps at blocks 22,150,012 and 22,150,015: the
  // rates from the first time to 100 seconds after the last.
  const UtcTime first_moment = block_time(22150012);
  const UtcTime window_end = block_time(22150015).plus(Duration::seconds(100)).value();
  cache.write<ExchangeRateDataSet>({contract, BlockNumberOrTimestamp::timestamp(first_moment),
                                    BlockNumberOrTimestamp::timestamp(window_end), std::nullopt, std::nullopt},
                                   swap_rates(1, 5));

  // compound_v2_market_list.
  std::vector<CompoundV2MarketListRowData> markets;
  for (const Market& m : kMarkets) {
    markets.push_back({m.symbol, m.underlying.symbol, address(m.address), address(m.underlying.address)});
  }
  cache.write<MarketListDataSet>({}, markets);

  // compound_v2_market_snapshot and compound_v2_market_borrow_index of
  // cUSDC at the last block.
  const Asset usdc_market{address(kMarketUsdc.address)};
  cache.write<MarketSnapshotDataSet>({usdc_market, false, end},
                                     std::optional<CompoundV2MarketSnapshot>(usdc_market_snapshot()));
  CompoundV2MarketBorrowIndex index;
  index.timestamp = block_time(22150016);
  index.block_number = 22150016;
  index.borrow_index = BigInt::parse("1071542892345678901").value();
  cache.write<MarketBorrowIndexDataSet>({usdc_market, "cErc20_evt_AccrueInterest", end},
                                        std::optional<CompoundV2MarketBorrowIndex>(index));

  // compound_v2_globals to the last block: the settings' two changes.
  const std::vector<CompoundV2GlobalsRowData> globals = {
      {at(1557244800), decimal("0.5"), decimal("1.05")},
      {at(1590537600), decimal("0.5"), decimal("1.08")},
  };
  cache.write<GlobalsDataSet>(globals_bounds(std::nullopt, std::nullopt, kLibraryEnd, std::nullopt), globals);

  // compound_v2_market_calls on cUSDC and cDAI over the blocks.
  cache.write<MarketCallsDataSet>(
      {{usdc_market, Asset{address(kMarketDai.address)}}, start, end, std::nullopt, std::nullopt}, lending_calls());
  cache.expect_shipped(kExamples / "data_library" / "cache");
}

}  // namespace example_caches_test
}  // namespace dva::vediduzo
