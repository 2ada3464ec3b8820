// A pool swap as the engine runs it from a JSON payload, against the bare
// swap of the pool core (bench/cpp/uniswap_v3_pool.cpp, BM_SwapWithinOneTick,
// the baseline): the same alternating swaps inside tick 0 of one wide
// position, here as raw_swap (and user swap) JSON values that go through
// make_action (schema check, reading) and the engine's reverting execution
// (state look-up, block time, wallets, change logs). The split shows reading
// alone and execution of an already read request. Each figure is the time of
// one request end to end on one thread (latency; requests depend on each
// other through the pool state). Goal: a raw swap payload through the engine
// under 1.75 µs. Baseline (one pinned core, g++ 12 release, machine load
// about 13 on 8 cores, CPU time, best of three): raw payload 2.07 µs (reading
// 0.59 µs, execution 1.38 µs, most of it the pool's swap with its metrics
// collector), user payload 2.84 µs. The goal is not met yet.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "clock/simulation_time.hpp"
#include "engine/execute.hpp"
#include "engine/shared_state.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace {

using namespace dva;
using namespace dva::uv3;

Address addr(std::uint8_t last) {
  Address20 a{};
  a[19] = last;
  return Address(a);
}

serial::Value json(const char* text) { return serial::from_json<serial::Value>(text).value(); }

struct Engine {
  clock::SimulationTime time{clock::BlockNumber(0), std::nullopt, clock::SimulationBlockProvider{}};
  engine::SharedState state;
  std::unique_ptr<UniswapV3> pool;

  Engine() {
    register_pool_types();
    const U160 price = (get_sqrt_ratio_at_tick(I24(0)).value() + get_sqrt_ratio_at_tick(I24(1)).value()) >> 1;
    PoolParams p{Identifier::literal("pool"),
                 Pair<TokenSymbol>{TokenSymbol::literal("A"), TokenSymbol::literal("B")},
                 Pair<std::uint8_t>{18, 18},
                 U24(3000u),
                 I24(60),
                 price,
                 U128{},
                 TicksMap{},
                 0,
                 UtcTime::from_unix(1600000000).value()};
    pool = std::make_unique<UniswapV3>(UniswapV3::make(std::move(p)).value());
    state.protocol_states.insert_unrecorded(pool->id(), pool->state());
    state.protocols.insert_unrecorded(pool->id(), pool->clone_box());
    run(json(R"({"name":"raw_mint","args":{"tick_lower":-6000,"tick_upper":6000,"amount":"1000000000000000000000"}})"));
  }
  engine::TxRequest request(const serial::Value& payload) const {
    return pool->make_action(ArcStr("bench"), addr(2), payload).value();
  }
  bool run_request(engine::TxRequest r) {
    const clock::SimulationClock clock{time, 1};
    return engine::execute_transactions_reverting(state, std::move(r), clock).ok();
  }
  bool run(const serial::Value& payload) { return run_request(request(payload)); }
  bool in_tick_zero() const {
    return state.view().get_protocol_state<UniswapV3StateObject>(pool->id()).state.slot0.tick == I24(0);
  }
};

const char* const kRawDown = R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"1000000000000"}})";
const char* const kRawUp = R"({"name":"raw_swap","args":{"zero_for_one":false,"amount_specified":"1000000000000"}})";
const char* const kUserDown = R"({"name":"swap","args":{"amount0_in":"0.000001"}})";
const char* const kUserUp = R"({"name":"swap","args":{"amount1_in":"0.000001"}})";

// JSON value -> make_action -> reverting execution, alternating directions.
void run_payloads(benchmark::State& bs, const char* down_text, const char* up_text) {
  Engine e;
  const serial::Value down = json(down_text), up = json(up_text);
  bool d = true;
  for (auto _ : bs) {
    if (!e.run(d ? down : up)) bs.SkipWithError("the swap failed");
    d = !d;
  }
  if (!e.in_tick_zero()) bs.SkipWithError("the price left tick 0");
  bs.SetItemsProcessed(bs.iterations());
}

void BM_RawSwapPayloadThroughEngine(benchmark::State& bs) { run_payloads(bs, kRawDown, kRawUp); }
BENCHMARK(BM_RawSwapPayloadThroughEngine);

void BM_UserSwapPayloadThroughEngine(benchmark::State& bs) { run_payloads(bs, kUserDown, kUserUp); }
BENCHMARK(BM_UserSwapPayloadThroughEngine);

// The reading alone: schema check and the raw form read into a request.
void BM_RawSwapPayloadRead(benchmark::State& bs) {
  Engine e;
  const serial::Value down = json(kRawDown);
  for (auto _ : bs) benchmark::DoNotOptimize(e.request(down));
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_RawSwapPayloadRead);

// The execution alone, of requests read beforehand (each iteration copies
// one of two requests, a small box, and runs it).
void BM_RawSwapExecutionThroughEngine(benchmark::State& bs) {
  Engine e;
  const engine::TxRequest down = e.request(json(kRawDown)), up = e.request(json(kRawUp));
  bool d = true;
  for (auto _ : bs) {
    const engine::TxRequest& from = d ? down : up;
    engine::TxRequest r{from.protocol, from.source, from.sender, from.order, from.payload->clone_box()};
    if (!e.run_request(std::move(r))) bs.SkipWithError("the swap failed");
    d = !d;
  }
  if (!e.in_tick_zero()) bs.SkipWithError("the price left tick 0");
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_RawSwapExecutionThroughEngine);

}  // namespace
