// Blocks per second of the full-shape run (bench/config/run_loop_full.json:
// one custom WETH/USDC pool, a flat custom spot, 100 agents each swapping
// every 10 blocks under a one-comparison condition on the pair's market spot,
// 100,000 blocks) with every metric collected every 100th block only, so that
// the agents' swap path is most of a block: scheduling, the conditions'
// required fields, the payload's conversion, the engine's transaction, the
// pool's swap with its metrics collector and the wallets' settlement. Each
// iteration runs a freshly built simulator to its end (building is not
// timed); the run is one dependency chain on one thread, so items/s is its
// throughput in blocks per second, and 10 swaps fall due at every block
// (--benchmark_repetitions=3 for a spread).
// Goal: at least 60,000 blocks/s, about 1.2 µs per swap all told. The same
// document with its metrics at every block is BM_RunLoopFullShape
// (bench/cpp/run_loop.cpp).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/document.hpp"
#include "engine/shared_state.hpp"
#include "simulator/assembly.hpp"
#include "simulator/run_loop.hpp"
#include "simulator/simulator.hpp"
#include "uniswap_v3/factory/factory.hpp"
#include "wallet/token_metadata.hpp"

namespace {

using namespace dva;

// Token information without a data library: the two tokens of the run.
class RunTokens final : public wallet::TokenInfoSource {
 public:
  Result<void, ChainedError> runtime() override { return {}; }
  Result<std::optional<wallet::TokenInfoRow>, ChainedError> token_info(std::string_view symbol) override {
    if (symbol == "WETH") return std::optional<wallet::TokenInfoRow>(wallet::TokenInfoRow{"WETH", 18});
    if (symbol == "USDC") return std::optional<wallet::TokenInfoRow>(wallet::TokenInfoRow{"USDC", 6});
    return std::optional<wallet::TokenInfoRow>();
  }
};

// The document with its metrics every `step` blocks.
Result<simulator::Simulator, std::string> full_shape_simulator(int step) {
  std::ifstream in(std::string(DVA_BENCH_CONFIG_DIR) + "/run_loop_full.json");
  std::stringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  const std::string every_block = "\"block_step_metrics\": 1,";
  const std::size_t at = text.find(every_block);
  if (at == std::string::npos) return err(std::string("the benchmark's document sets no block_step_metrics of 1"));
  text.replace(at, every_block.size(), "\"block_step_metrics\": " + std::to_string(step) + ",");
  auto doc = config::read_config_json(text);
  if (!doc) return err("the benchmark's document does not read: " + doc.error().message);
  wallet::set_token_info_source(std::make_shared<RunTokens>());
  auto sim = simulator::build_simulator(doc.value(), {std::make_shared<uv3::UniswapV3Factory>()});
  if (!sim) return err("the benchmark's simulator does not build: " + sim.error().error.chain_text());
  return std::move(sim).value();
}

void run_full_shape(benchmark::State& state, int step) {
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sim = full_shape_simulator(step);
    if (!sim) {
      state.SkipWithError(sim.error().c_str());
      break;
    }
    blocks = sim->time.stop_block->value - sim->time.start_block.value + 1;
    state.ResumeTiming();
    std::uint64_t records = 0;
    while (true) {
      auto r = simulator::simulation_run_loop(*sim);
      if (!r.ok()) {
        state.SkipWithError(r.error().chain_text().c_str());
        break;
      }
      if (!r.value()) break;
      ++records;
    }
    if (records != (blocks + static_cast<std::uint64_t>(step) - 1) / static_cast<std::uint64_t>(step))
      state.SkipWithError("the run did not observe every step's block");
    // The swaps really ran: the first agent (a seller) holds less WETH.
    const wallet::Wallet* seller = sim->shared_state.address_book.wallets.get(engine::agent_address("agent_000"));
    if (seller == nullptr ||
        !(seller->balance(TokenSymbol::literal("WETH")).inner < Decimal::from_i64(1000) * Decimal::pow10(18)))
      state.SkipWithError("the agents' swaps did not run");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks));
}

void BM_AgentSwapsFullShape(benchmark::State& state) { run_full_shape(state, 100); }
BENCHMARK(BM_AgentSwapsFullShape)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
