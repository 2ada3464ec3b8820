// Blocks per second of a document-built simulation run by the engine's step
// in a C++ loop: 25 agents (100 metrics), observed at every one of its
// 10,000 blocks on the 12-second chain, no data service. It is the baseline
// of bench/python/simulator_outputs.py, which runs the same document through
// Simulator.run (goal: the Python run under 5% slower). Each iteration runs a
// fresh copy of one built simulator; the run is one dependency chain, so
// items/s is the throughput in blocks per second on one thread.
#include <benchmark/benchmark.h>

#include <string>

#include "base/fault.hpp"
#include "config/document.hpp"
#include "simulator/assembly.hpp"
#include "simulator/run_loop.hpp"
#include "simulator/saved_state.hpp"

namespace {

using namespace dva;

std::string document() {
  std::string agents;
  for (int i = 0; i < 25; ++i) {
    if (i > 0) agents += ", ";
    agents += R"({"name": "agent)" + std::to_string(i) + R"(", "wallet": {"USDC": )" + std::to_string(100 + i) +
              R"(}, "strategy": {}})";
  }
  return R"({"version": "1.0.0", "agents": [)" + agents +
         R"(], "common": {"timestamp_start": 1700000000, "timestamp_end": 1700120000, "numeraire": "USDC",
            "block_step_metrics": 1}, "simulation_environment": {"seed": 1, "tokens_info": {"USDC": {"decimals": 6}},
            "protocols_to_simulate": {}}})";
}

void BM_DocumentRun(benchmark::State& state) {
  auto doc = config::read_config_json(document());
  if (!doc) dva::stop(doc.error().message);
  auto built = simulator::build_simulator(doc.value(), {});
  if (!built) dva::stop(built.error().error.chain_text());
  const std::string saved = simulator::simulator_to_json(built.value());
  std::int64_t blocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sim = simulator::simulator_from_json(saved);
    if (!sim) dva::stop(sim.error().message);
    state.ResumeTiming();
    while (true) {
      auto step = simulator::simulation_run_loop(sim.value());
      if (!step) dva::stop(step.error().chain_text());
      if (!step.value()) break;
      ++blocks;
    }
  }
  state.SetItemsProcessed(blocks);
}
BENCHMARK(BM_DocumentRun)->Unit(benchmark::kMillisecond);

}  // namespace
