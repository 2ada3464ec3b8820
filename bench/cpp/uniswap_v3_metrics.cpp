// The metrics collector's cost on the pool's hot path and the cost of the
// pool's observation, all latency of one call on one core:
//   BM_SwapWithinOneTick/0 against /1: a small swap inside one tick (one wide
//     tracked position refreshed after it) without and with the collector,
//     each swap in the next block so the accrual runs (goal: under 50 % added);
//   BM_CollectorFeeReplay, BM_CollectorAccrual, BM_VarianceWalk: the
//     collector's three parts on their own (the walk over 1 and 100 blocks);
//   BM_ObserveAll: every metric of one pool with 100 agents holding one
//     labelled position each (goal: under 200 µs per block);
//   BM_ObserveTenFields: ten requested fields of that pool (goal: under 5 µs).
// Baseline (one pinned core, g++ 12 release, machine load about 13 on 8
// cores, CPU time, best of three): swap 520 ns without and 1380 ns with the
// collector (fee replay 311 ns, accrual 66 ns, walk 34 ns over 1 block and
// 2.0 µs over 100); observe all 498 µs (about half is publication, the
// shared names' counts and the decimal conversion the most of it), ten
// fields 7.6 µs (the holdings walk over the ticks about a third). Both
// observation goals and the swap goal are not met yet.
// With the fee taken from the swap loop's steps (the replay only where the
// collector's mirror parts from the pool) and the faster pool core, in one
// run at load about 32: swap 384 ns without and 913 ns with the collector
// (518 and 1396 ns before, in the same run). What the collector adds now is
// its per-field change records, the accrual and the refreshed position's
// metrics; the swap goal is still not met.
// With a swap's booking as one inline record, each position's accrual and
// refresh as one more written in place (no boxed record, no copy of the
// tranches), the block times of a request asked once and the fee since the
// last update as the product's upper bits, in one run at load about 30 (CPU
// time, median of three): swap 404 ns without and 577 ns with the collector
// (+43 %; 892 ns, +124 %, before, in the same run). The swap goal is met:
// what is left is the clock's block times (two lookups), three records, the
// fee check against the steps and the numeraire price asked for each
// refreshed position.
// With the faster pool core, at load about 6 (CPU time, median of three):
// swap about 325 ns without and 505 ns with the collector (+55 %): the goal
// is missed again. Of the 180 ns, the refresh of the one position the swap
// crossed takes about 83 ns (without it: 423 ns), of which the check that
// both its ticks are in the mirror about 14 ns and the numeraire price
// asked for its failure alone about 20 ns; the clock's time of the block
// before (the one lookup the request still makes) about 15 ns; building the
// position records on the stack and moving them into the log stalls on
// store forwarding (about 10 ns in the accrual, 5 ns in the refresh). Asking
// the oracle once per request, and testing the ticks on the plain map
// before making the map's handle, changed nothing measurable here or in
// the run loop's full shape. What would: one record for a position's
// accrual and refresh together, and the block before's time handed over
// with the current one.
// With the block before's time handed over with the current one (the run
// loop takes both once per block, the block before's carried over from the
// block before) and read inline, no update asks the clock. In one run on
// core 5 at load about 8 (median of six medians of five): swap 323 ns
// without and 448 ns with the collector (+39 %); 327 and 475 ns (+45 %)
// with only a position's accrual and refresh recorded together, 323 and
// 509 ns (+58 %) with neither. The run loop's full shape and the agents'
// swaps: no change beyond the noise (about 27,500 and 91,000 blocks/s;
// 1.8 % fewer instructions in the agents' swaps).
// With the collector's swap records made straight from the state and moved
// once per level on their way to the log (a record change builds a member's
// record where it lies), on core 6 at load about 3 (CPU time, median of
// five, three alternating runs): swap 315 ns without and 434 ns with the
// collector (+38 %; 317 and 445 ns, +40 %, before). Against the day's start
// (also the numeraire price asked only when token1 is not the numeraire, one
// record for a position's accrual and refresh, the block before's time
// handed over), in one run: 323 and 443 ns (+37 %) against 322 and 504 ns
// (+57 %). The change log's own benchmarks, the run loop's full shape and
// the agents' swaps: no change beyond the noise.
// With the every-metric pass taking each look-up's entry from the record of
// the pass before it over the same agents, labels and positions (no table
// look-up, no key compared), on core 1 at load about 17 (CPU time, median of
// three, three alternating runs): observe all 97 to 139 µs against 244 to
// 249 µs; ten fields 4.6 to 5.2 µs against 3.8 to 5.6 µs (the noise).
// With a labelled range's bound prices its ticks' exact prices (each from
// the tick's square-root price, rounded once), on core 5 at load about 10
// (CPU time, three runs each): observe all 169 to 171 µs computing them at
// every observation, 153 to 154 µs remembering them per tick and thread, as
// the doubles of 10^(d0 - d1) * 1.0001^t read from the position record
// before (150 to 153 µs).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/shared_state.hpp"
#include "spot/oracle.hpp"
#include "uniswap_v3/math/fees_calculator.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/metrics/collector_updates.hpp"
#include "uniswap_v3/metrics/lvr.hpp"
#include "uniswap_v3/metrics/metric_fields.hpp"
#include "uniswap_v3/metrics/units.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace {

using namespace dva;
using namespace dva::uv3;

const U128 kE21 = U128(1000000000000000000ull) * U128(1000u);
const IdentifierOrAddress kPoolId(Identifier::literal("pool"));

U160 price_at(int tick) { return get_sqrt_ratio_at_tick(I24(tick)).value(); }

spot::SpotOracle token1_numeraire() {
  spot::SpotOracle o;
  o.numeraire = TokenSymbol::literal("T1");
  o.tokens = {TokenSymbol::literal("T0"), TokenSymbol::literal("T1")};
  spot::CustomSpotOracle custom;
  custom.tokens = TokenSymbolPair{TokenSymbol::literal("T0"), TokenSymbol::literal("T1")};
  custom.spots_data.rows = {{clock::SimulationBlockProvider::kGenesisUnixSeconds, 1.0}};
  o.processes.insert_or_assign(custom.tokens, spot::PairSpotOracle(custom));
  return o;
}

struct Bench {
  clock::SimulationTime time;
  spot::SpotOracle oracle = token1_numeraire();
  UniswapV3 pool;
  UniswapV3State state;
  UnlimitedWallets wallets;
  std::vector<UniswapV3StateChange> storage;
  std::uint64_t block = 0;
  std::optional<clock::BlockTimes> times;

  Bench()
      : pool(UniswapV3::make(PoolParams{kPoolId, Pair<TokenSymbol>{TokenSymbol::literal("T0"), TokenSymbol::literal("T1")},
                                        Pair<std::uint8_t>{18, 18}, U24(3000u), I24(60),
                                        (price_at(0) + price_at(1)) >> 1, U128{}, TicksMap{}, 0,
                                        time.timestamp_at_block(0)})
                 .value()),
        state(pool.record().initial_state) {}

  // Runs f(env, ref) as one transaction in the current block, with or
  // without the collector; the records are dropped afterwards. As the run
  // loop and the engine, it takes the block's times from the clock once per
  // block, the block before's carried over from the block before, with or
  // without the collector, and hands them to the collector; the pool's own
  // time stays fixed so that its oracle writes stay out of the figures.
  template <class F>
  void transact(benchmark::State& bs, bool collector, F&& f) {
    StateLog log(std::move(storage));
    const StateRef ref(state, log.recorder());
    times = time.block_times(block, times);
    const clock::SimulationClock clock{time, block, times};
    const BlockSeconds seconds(clock);
    benchmark::DoNotOptimize(seconds.at(block));
    CollectorMetrics with(MetricsContext{time, block, &oracle, seconds});
    NoMetrics without;
    PoolMetrics& metrics = collector ? static_cast<PoolMetrics&>(with) : without;
    const PoolEnv env{pool.config(), 1000, wallets, metrics};
    auto r = f(env, ref);
    if (!r.ok()) bs.SkipWithError(r.error().message().c_str());
    storage = std::move(log).into_changes();
  }
};

Address owner(std::uint8_t last) {
  Address20 a{};
  a[19] = last;
  return Address(a);
}

void BM_SwapWithinOneTick(benchmark::State& bs) {
  const bool collector = bs.range(0) == 1;
  Bench b;
  b.transact(bs, true, [&](const PoolEnv& env, const StateRef& ref) {
    return mint(env, ref, owner(1), {I24(-6000), I24(6000)}, kE21);
  });
  bool down = true;
  for (auto _ : bs) {
    ++b.block;
    b.transact(bs, collector, [&](const PoolEnv& env, const StateRef& ref) {
      return swap(env, ref, owner(2), down, I256(std::int64_t{1000000000000}), std::nullopt);
    });
    down = !down;
  }
  if (b.state.slot0.tick != I24(0)) bs.SkipWithError("the price left tick 0");
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_SwapWithinOneTick)->Arg(0)->Arg(1);

void BM_CollectorFeeReplay(benchmark::State& bs) {
  Bench b;
  b.transact(bs, true, [&](const PoolEnv& env, const StateRef& ref) {
    return mint(env, ref, owner(1), {I24(-6000), I24(6000)}, kE21);
  });
  const UniswapV3MetricsCollector& c = b.state.metrics_collector;
  const FeeReplayStart start{c.fee, c.tick_spacing, c.last_tick, c.last_liquidity, c.last_sqrt_price_x96};
  for (auto _ : bs) {
    auto fee = calculate_swap_fees(start, c.ticks_liquidity_net, true, I256(std::int64_t{1000000000000}),
                                   MIN_SQRT_RATIO + U160(1u));
    benchmark::DoNotOptimize(fee);
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_CollectorFeeReplay);

void BM_CollectorAccrual(benchmark::State& bs) {
  Bench b;
  b.transact(bs, true, [&](const PoolEnv& env, const StateRef& ref) {
    return mint(env, ref, owner(1), {I24(-6000), I24(6000)}, kE21);
  });
  for (auto _ : bs) {
    ++b.block;
    StateLog log(std::move(b.storage));
    const StateRef ref(b.state, log.recorder());
    const auto collector = ref.member<&UniswapV3State::metrics_collector>();
    accrue_all_positions(collector, b.state.metrics_collector.lvr, BlockSeconds(b.time), b.block, 0, 1e-18);
    // The record moves on as the price update would move it.
    b.state.metrics_collector.lvr.last_block = clock::BlockNumber(b.block);
    b.storage = std::move(log).into_changes();
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_CollectorAccrual);

void BM_VarianceWalk(benchmark::State& bs) {
  const clock::SimulationTime time;
  ProtocolLvr lvr;
  lvr.last_block = clock::BlockNumber(1000);
  lvr.volatility = 0.5;
  lvr.current_vol_delta = 0.7;
  const std::uint64_t end = 1000 + static_cast<std::uint64_t>(bs.range(0)) - 1;
  for (auto _ : bs) benchmark::DoNotOptimize(variance_walk(lvr, time, end));
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_VarianceWalk)->Arg(1)->Arg(100);

// One pool with 100 agents, each holding one labelled position, after a swap.
struct Observed {
  Bench b;
  engine::SharedState shared;
  std::vector<fields::SimulationField> ten;

  explicit Observed(benchmark::State& bs) {
    for (int i = 0; i < 100; ++i) {
      const Identifier agent = Identifier::parse("agent_" + std::to_string(i)).value();
      const Address address = engine::agent_address(agent.as_str());
      shared.address_book.agent_addrs.insert_unrecorded(agent, address);
      b.transact(bs, true, [&](const PoolEnv& env, const StateRef& ref) {
        return mint(env, ref, address, {I24(-60 * (i + 1)), I24(60 * (i + 1))}, kE21, "lp");
      });
    }
    b.block = 1;
    b.transact(bs, true, [&](const PoolEnv& env, const StateRef& ref) {
      return swap(env, ref, owner(2), true, I256(std::int64_t{1000000000000}), std::nullopt);
    });
    shared.protocol_states.insert_unrecorded(kPoolId, std::make_unique<UniswapV3StateObject>(b.state));
    shared.spot_oracle = engine::Opaque<spot::SpotOracle>::make(spot::SpotOracle(b.oracle));
    using AV = FieldAgentUniswapV3::Variant;
    using PV = FieldUniswapV3::Variant;
    for (PV v : {PV::DexSpot, PV::Liquidity, PV::TotalValueLocked, PV::CurrentTick, PV::TotalFees}) {
      ten.push_back(fields::SimulationField::protocol_field(fields::DynField::make(FieldUniswapV3{v, {}}), kPoolId));
    }
    for (AV v : {AV::NetPosition, AV::ActiveLiquidity, AV::TotalFees, AV::PermanentLoss, AV::StaticPtfValue}) {
      ten.push_back(fields::SimulationField::agent_protocol_field(
          fields::DynField::make(FieldAgentUniswapV3{v, {}, {}}), kPoolId, Identifier::literal("agent_7")));
    }
  }
};

void BM_ObserveAll(benchmark::State& bs) {
  Observed o(bs);
  const engine::SharedStateRef view = o.shared.view();
  for (auto _ : bs) {
    auto r = o.b.pool.observe(nullptr, o.b.time, 2, view);
    if (!r.ok()) bs.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_ObserveAll)->Unit(benchmark::kMicrosecond);

void BM_ObserveTenFields(benchmark::State& bs) {
  Observed o(bs);
  const engine::SharedStateRef view = o.shared.view();
  engine::FieldSet filter;
  for (const auto& f : o.ten) filter.insert_unrecorded(f, Unit{});
  for (auto _ : bs) {
    auto r = o.b.pool.observe(&filter, o.b.time, 2, view);
    if (!r.ok()) bs.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_ObserveTenFields)->Unit(benchmark::kMicrosecond);

}  // namespace
