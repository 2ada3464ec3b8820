// Reading configuration documents and gating protocol sections.
//
// BM_ReadConfigJson / BM_ReadConfigYaml: a whole document with N agents
// (Arg), each with a wallet, a timed event with one action and a custom
// variable, read into the typed configuration; throughput in documents per
// second, items = agents. The YAML reader's own parse is the baseline's
// difference: both then read the same tree.
// BM_SectionGateCompiled against BM_SectionGateFresh: checking the built-in
// pool's simulation section against its schema with the schema compiled once
// (as each factory keeps it) against generating and compiling it for every
// check; the ratio is what compiling once saves per protocol section.
#include <benchmark/benchmark.h>

#include <string>

#include "config/document.hpp"
#include "config/schemas.hpp"
#include "serial/json.hpp"
#include "serial/schema/validator.hpp"

namespace {

std::string document(int agents) {
  std::string s = R"({"version": "1.0.0",
    "common": {"timestamp_start": 1704067200, "timestamp_end": 1704153600, "numeraire": "USDC"},
    "simulation_environment": {"seed": 1, "tokens_info": {"WETH": {"decimals": 18}}},
    "agents": [)";
  for (int i = 0; i < agents; ++i) {
    if (i) s += ",";
    s += R"({"name": "agent_)" + std::to_string(i) + R"(", "wallet": {"WETH": 10, "USDC": 2000.5},
      "strategy": {"custom_variables": [{"name": "v", "value": {"a": [1, 2, 3]}}],
        "timed_events": [{"block_number": 100, "name": "e", "actions": [
          {"action_name": "swap", "protocol_id": "pool", "condition": "x > 1", "name": "swap", "args": {"amount": "1e18"}}]}]}})";
  }
  return s + "]}";
}

void BM_ReadConfigJson(benchmark::State& state) {
  const std::string text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = dva::config::read_config_json(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadConfigJson)->Arg(1)->Arg(100);

void BM_ReadConfigYaml(benchmark::State& state) {
  const std::string text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = dva::config::read_config_yaml(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadConfigYaml)->Arg(1)->Arg(100);

const char* kSection = R"({"initial_state": {"custom_state": {"pools": [{"pool_name": "p", "symbol_token0": "WETH",
  "symbol_token1": "USDC", "fee_tier": 0.003, "initial_balance": {"amount": 1000, "unit": "token0"}}]}},
  "random_generation_params": {"pools": [{"pool_name": "p", "swap": {"tick_spacing": 60,
  "frequency": {"poisson": {"nb_of_users_to_simulate": 5}}, "values": {"t": {"discrete": {"weights": [0.2, 0.8]}}}}}]}})";

void BM_SectionGateCompiled(benchmark::State& state) {
  auto schema = dva::serial::CompiledSchema::compile(dva::config::uniswap_v3_simulation_schema());
  const dva::serial::Value section = dva::serial::parse_json(kSection).value();
  for (auto _ : state) {
    auto r = dva::serial::validate_json_with_schema(section, schema.value());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SectionGateCompiled);

void BM_SectionGateFresh(benchmark::State& state) {
  const dva::serial::Value section = dva::serial::parse_json(kSection).value();
  for (auto _ : state) {
    auto r = dva::serial::validate_json_with_schema(section, dva::config::uniswap_v3_simulation_schema());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SectionGateFresh);

}  // namespace
