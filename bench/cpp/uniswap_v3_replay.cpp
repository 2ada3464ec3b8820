// The back-test replay's costs on one core (throughput: items per second of
// the whole loop, each row or block independent of the others).
// BM_DecodePoolCallRows: parsed recorded-call rows as the data library
// delivers them (call name and JSON arguments; mint, burn, swap and collect
// in turn) read into raw pool actions; the target is 1 M rows/s.
// BM_PoolCallRowsToRequests: the same rows turned into the generator's queue
// entries, each action boxed into its request, as a chunk load does; the
// decoding alone is its baseline. Rows are copied into each 50,000-row batch
// with the timer stopped.
// BM_LoadPoolCallChunk: the whole load of one 50,000-row chunk as the
// generator's cache runs it: the rows asked of the data library (an
// in-memory one that copies them out), kept to the blocks asked and checked
// for block order, then turned into queue entries; BM_PoolCallRowsToRequests
// is its baseline.
// BM_ReplayBlocks: the replay end to end in blocks per second: the generator
// hands out each block's two recorded swaps (loaded in chunks on the runtime)
// and the engine executes them on a pool with one full-range position.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/execute.hpp"
#include "engine/shared_state.hpp"
#include "fields/field.hpp"
#include "serial/json.hpp"
#include "uniswap_v3/factory/historical_pool.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"
#include "uniswap_v3/generators/pool_call.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace {

using namespace dva;
using namespace dva::uv3;

constexpr std::size_t kBatch = 50'000;
const Address kPool = Address::parse_hex("0xab000000000000000000000000000000000000e4").value();

serial::Value parsed(const std::string& text) { return std::move(serial::parse_json_document(text).root); }

// Arguments as the data library writes them: keys in ascending order,
// numbers as decimal texts.
PoolCallRow row_of_kind(std::size_t i) {
  const std::string who = R"("recipient":"0xc36442b4a4522e871399cd717abdd847ab11fe88")";
  switch (i % 4) {
    case 0:
      return {i, 0, "Mint",
              parsed(R"({"amount":"123456789012345678",)" + who + R"(,"tickLower":"-887220","tickUpper":"887220"})")};
    case 1:
      return {i, 1, "Burn", parsed(R"({"amount":"1000","tickLower":"-600","tickUpper":"600"})")};
    case 2:
      return {i, 2, "Swap",
              parsed(R"({"amountSpecified":"-1000000000000000000",)" + who +
                     R"(,"sqrtPriceLimitX96":"4295128740","zeroForOne":true})")};
    default:
      return {i, 3, "Collect",
              parsed(R"({"amount0Requested":"340282366920938463463374607431768211455","amount1Requested":"0",)" +
                     who + R"(,"tickLower":"-600","tickUpper":"600"})")};
  }
}

std::vector<PoolCallRow> batch_template() {
  std::vector<PoolCallRow> rows;
  rows.reserve(kBatch);
  for (std::size_t i = 0; i < kBatch; ++i) rows.push_back(row_of_kind(i));
  return rows;
}

void BM_DecodePoolCallRows(benchmark::State& bs) {
  const std::vector<PoolCallRow> rows = batch_template();
  for (auto _ : bs) {
    bs.PauseTiming();
    std::vector<PoolCallRow> batch = rows;
    bs.ResumeTiming();
    for (PoolCallRow& r : batch) {
      auto action = decode_pool_call_row(r.call_name, std::move(r.data));
      if (!action.ok()) bs.SkipWithError(action.error().message.c_str());
      benchmark::DoNotOptimize(action);
    }
  }
  bs.SetItemsProcessed(bs.iterations() * static_cast<std::int64_t>(kBatch));
}
BENCHMARK(BM_DecodePoolCallRows)->Unit(benchmark::kMillisecond);

void BM_PoolCallRowsToRequests(benchmark::State& bs) {
  const std::vector<PoolCallRow> rows = batch_template();
  HistoricalLoader loader;
  loader.name = Identifier::literal("pool");
  loader.pool_address = kPool;
  for (auto _ : bs) {
    bs.PauseTiming();
    std::vector<PoolCallRow> batch = rows;
    bs.ResumeTiming();
    auto entries = pool_call_rows_to_entries(std::move(batch), loader);
    if (!entries.ok()) bs.SkipWithError(entries.error().message().c_str());
    benchmark::DoNotOptimize(entries);
  }
  bs.SetItemsProcessed(bs.iterations() * static_cast<std::int64_t>(kBatch));
}
BENCHMARK(BM_PoolCallRowsToRequests)->Unit(benchmark::kMillisecond);

// The data library as the replay sees it: the pool's information and its
// recorded calls; nothing else is asked.
class ReplaySource final : public clock::DataSource, public PoolDataSource {
 public:
  std::vector<PoolCallRow> rows;

 protected:
  Result<std::vector<clock::BlockInfo>, ChainedError> query_blocks_from_interval(
      const clock::BlockNumberOrTimestamp&, const std::optional<clock::BlockNumberOrTimestamp>&) const override {
    return std::vector<clock::BlockInfo>{};
  }
  Result<std::optional<clock::TokenInfo>, ChainedError> query_token_info(const clock::TokenDescriptor&) const override {
    return std::optional<clock::TokenInfo>();
  }
  Result<std::optional<clock::ExchangeRateRows>, ChainedError> query_uniswap_v3_pool_exchange_rate(
      const Address&, const clock::BlockNumberOrTimestamp&, const std::optional<clock::BlockNumberOrTimestamp>&,
      std::optional<std::uint32_t>, std::optional<std::uint32_t>) const override {
    return std::optional<clock::ExchangeRateRows>();
  }
  Result<std::vector<clock::TokenPairPool>, ChainedError> query_uniswap_v3_token_pair_pools(
      const clock::TokenDescriptor&, const std::optional<clock::TokenDescriptor>&) const override {
    return std::vector<clock::TokenPairPool>{};
  }
  Result<std::optional<clock::PoolStaticInfo>, ChainedError> query_uniswap_v3_pool_info(const Address&) const override {
    return std::optional<clock::PoolStaticInfo>();
  }
  Result<std::optional<UniswapV3PoolInfo>, ChainedError> query_pool_info(const Address&,
                                                                        const PoolInfoReader&) const override {
    return std::optional<UniswapV3PoolInfo>(info());
  }
  Result<std::optional<PoolSlot0>, ChainedError> query_slot0_at(const Address&, const clock::BlockNumberOrTimestamp&,
                                                                const Slot0Reader&) const override {
    return std::optional<PoolSlot0>();
  }
  Result<std::vector<LiquidityPositionRow>, ChainedError> query_positions_at(
      const Address&, const clock::BlockNumberOrTimestamp&, const PositionRowsReader&) const override {
    return std::vector<LiquidityPositionRow>{};
  }
  Result<std::vector<PoolCallRow>, ChainedError> query_pool_calls(const Address&, std::uint64_t start,
                                                                  std::uint64_t end) const override {
    std::vector<PoolCallRow> out;
    for (const PoolCallRow& r : rows) {
      if (r.block_number >= start && r.block_number < end) out.push_back(r);
    }
    return out;
  }

 public:
  static UniswapV3PoolInfo info() {
    UniswapV3PoolInfo i;
    i.token0_symbol = "T0";
    i.token1_symbol = "T1";
    i.token0_decimals = 18;
    i.token1_decimals = 18;
    i.fee_tier = BigDecimal::parse("0.3").value();
    i.tick_spacing = 60;
    return i;
  }
};

void BM_LoadPoolCallChunk(benchmark::State& bs) {
  auto source = std::make_shared<ReplaySource>();
  source->rows = batch_template();
  HistoricalLoader loader;
  loader.source = clock::DataSourceHandle(source);
  loader.name = Identifier::literal("pool");
  loader.pool_address = kPool;
  for (auto _ : bs) {
    auto entries = load_pool_calls_chunk(loader, 0, kBatch);
    if (!entries.ok()) bs.SkipWithError(entries.error().message().c_str());
    benchmark::DoNotOptimize(entries);
  }
  bs.SetItemsProcessed(bs.iterations() * static_cast<std::int64_t>(kBatch));
}
BENCHMARK(BM_LoadPoolCallChunk)->Unit(benchmark::kMillisecond);

constexpr std::uint64_t kFirstBlock = 1'000;
constexpr std::uint64_t kBlocks = 20'000;
constexpr std::uint64_t kBlockGap = 10;  // 200,000 blocks: four chunks and more

void BM_ReplayBlocks(benchmark::State& bs) {
  register_pool_types();
  auto source = std::make_shared<ReplaySource>();
  for (std::uint64_t k = 0; k < kBlocks; ++k) {
    for (std::uint32_t t = 0; t < 2; ++t) {
      const bool down = (k + t) % 2 == 0;
      const std::string data = R"({"amountSpecified":"1000000000000","recipient":"0x00000000000000000000000000000000000a11ce",)"
                               R"("sqrtPriceLimitX96":")" +
                               std::string(down ? "4295128740" : "1461446703485210103287273052203988822378723970341") +
                               R"(","zeroForOne":)" + (down ? "true" : "false") + "}";
      source->rows.push_back(PoolCallRow{kFirstBlock + k * kBlockGap, t, "Swap", parsed(data)});
    }
  }
  clock::SimulationTime time;
  time.start_block = clock::BlockNumber(kFirstBlock);
  time.stop_block = clock::BlockNumber(kFirstBlock + kBlocks * kBlockGap);
  const U128 liquidity = U128(1000000000000000000ull) * U128(1000000u);
  HistoricalPoolData data;
  data.pool_info = ReplaySource::info();
  data.sqrt_price_x96 = BigUint::parse("79228162514264337593543950336").value();
  data.liquidity = liquidity;
  data.ticks = {HistoricalTick{-887220, liquidity, wrapping_cast<I128>(liquidity), {}},
                HistoricalTick{887220, liquidity, -wrapping_cast<I128>(liquidity), {}}};
  const UniswapV3 pool = pool_from_historical_data(Identifier::literal("pool"), data, time).value();
  auto runtime = clock::Runtime::create(1).value();
  std::uint64_t blocks = 0;
  for (auto _ : bs) {
    bs.PauseTiming();
    engine::SharedState state;
    state.runtime = engine::StateRuntime{runtime};
    state.vediduzo_client = clock::DataSourceHandle(source);
    state.protocol_states.insert_unrecorded(pool.id(), pool.state());
    state.protocols.insert_unrecorded(pool.id(), pool.clone_box());
    bs.ResumeTiming();
    auto made = VediduzoHistoricalGenerator::make(Identifier::literal("pool"), kPool, time, runtime,
                                                  clock::DataSourceHandle(source));
    if (!made.ok()) {
      bs.SkipWithError(made.error().message().c_str());
      break;
    }
    VediduzoHistoricalGenerator g = std::move(made).value();
    engine::LegacySimulatorMemPool pending;
    engine::ObserverOutputs outputs;
    for (std::uint64_t block = kFirstBlock; block <= time.stop_block->value;) {
      const clock::SimulationClock clock{time, block};
      auto got = g.next(clock, block, state, pending, outputs);
      if (!got.ok()) {
        bs.SkipWithError(got.error().message().c_str());
        break;
      }
      for (engine::TxRequest& r : got.value().requests) {
        auto done = engine::execute_transactions_reverting(state, std::move(r), clock);
        if (!done.ok()) bs.SkipWithError(done.error().message().c_str());
      }
      ++blocks;
      block = *got.value().next_block;
    }
  }
  bs.SetItemsProcessed(static_cast<std::int64_t>(blocks));
  bs.counters["blocks_per_run"] = static_cast<double>(blocks) / static_cast<double>(bs.iterations());
}
BENCHMARK(BM_ReplayBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
