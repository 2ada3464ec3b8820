// Blocks per second of the run loop's step in its fake shape: one generator
// standing in for 100 agents (10 requests and 10 required fields per block,
// next block B + 1), one protocol that records two changes per request and
// publishes 10 fields, an observation every block. Each iteration runs a
// fresh simulator over 100,000 blocks, so items/s is the loop's throughput
// in blocks per second on one thread (the whole run is one dependency
// chain). Goal: at least 100,000 blocks/s, the loop's own cost under 10 µs
// per block. Baseline: BM_BareBlockWork does the same generator, execution
// and observation work per block without the loop around it.
//
// BM_RunLoopFullShape: blocks per second of a simulator built by
// build_simulator from bench/config/run_loop_full.json (written by
// run_loop_full_gen.py beside it; the Python bindings time the same file):
// one custom WETH/USDC pool, a flat custom spot, 100 agents each swapping
// every 10 blocks (10 due per block) under a one-comparison condition on the
// pair's market spot, every metric collected at every block, 100,000 blocks.
// Building is not timed. Goal: at least 20,000 blocks/s. Figures (one
// pinned core, g++ 12 release, machine load about 25 to 33 on 8 cores, CPU
// time): about 2,900 blocks/s before the pool's publication reused its keys,
// about 6,700 blocks/s with the keys, the value tables and the core wallet
// values reused, about 14,000 blocks/s (7,500 before, same run, load about
// 20) with the values of an agent without positions taken without the value
// cache, about 25,000 blocks/s (14,000 before, same run, load about 28) with
// the record made of one shared key schema and a vector of values, merged
// and summed by a layout worked out once.
//
// BM_AgentSwapsFullShape: the same run with every metric collected every
// 100th block only, so that the agents' swap path is most of a block:
// scheduling, the conditions' required fields, the payload's conversion, the
// engine's transaction, the pool's swap with its metrics collector and the
// wallets' settlement; 10 swaps fall due at every block
// (--benchmark_repetitions=3 for a spread). Goal: at least 60,000 blocks/s,
// about 1.2 µs per swap all told. Figures (one pinned core, best of 8, load
// about 11 on 8 cores): about 77,000 blocks/s (1.30 µs a swap) when a swap
// recorded a balance change for each pool token and a transaction took its
// logs' lock once per record, about 93,000 (1.07 µs) with the unchanged
// balance unrecorded, the logs held for the transaction, the pool state and
// the settlement's balance entries looked up once, and a block's requests
// and due agents each found once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/document.hpp"
#include "run_tokens.hpp"
#include "simulator/assembly.hpp"
#include "uniswap_v3/factory/factory.hpp"
#include "wallet/token_metadata.hpp"

#include "engine/execute.hpp"
#include "engine/interfaces.hpp"
#include "engine/shared_state.hpp"
#include "fields/observable_description.hpp"
#include "microlang/parameters.hpp"
#include "serial/codec.hpp"
#include "simulator/output_columns.hpp"
#include "simulator/run_loop.hpp"
#include "simulator/simulator.hpp"

namespace bench {

struct NumberedField {
  static constexpr std::string_view kRegisteredName = "NumberedField";
  std::uint64_t n = 0;
  std::string debug() const { return "NumberedField(" + std::to_string(n) + ")"; }
  void hash_feed(dva::fields::FieldHasher& h) const { h.write_u64(n); }
  friend bool operator==(const NumberedField&, const NumberedField&) = default;
};

}  // namespace bench

template <>
struct dva::serial::Codec<bench::NumberedField> {
  static Status read(const Decoder& d, bench::NumberedField& out) { return Codec<std::uint64_t>::read(d, out.n); }
  static void write(Encoder& e, const bench::NumberedField& v) { e.uinteger(v.n); }
  static const TypeInfo& type() { return Codec<std::uint64_t>::type(); }
};

namespace bench {

using namespace dva;
using engine::SharedState;

constexpr std::uint64_t kBlocks = 100'000;
constexpr int kRequests = 10;
constexpr int kFields = 10;

const IdentifierOrAddress& protocol_key() {
  static const IdentifierOrAddress key(Identifier::literal("p"));
  return key;
}

const std::vector<fields::SimulationField>& bench_fields() {
  static const std::vector<fields::SimulationField> all = [] {
    std::vector<fields::SimulationField> v;
    for (int i = 0; i < kFields; ++i)
      v.push_back(fields::SimulationField::protocol_field(fields::DynField::make(NumberedField{std::uint64_t(i)}),
                                                          protocol_key()));
    return v;
  }();
  return all;
}

struct CounterState;
struct CounterChange;
struct CounterState final : engine::ProtocolState {
  using Change = CounterChange;
  std::int64_t total = 0;
  std::int64_t count = 0;
  std::unique_ptr<engine::ProtocolState> clone_box() const override { return std::make_unique<CounterState>(*this); }
  void revert_dyn(rev::AnyChange change) override { rev::revert_dyn_as(*this, std::move(change)); }
  std::string debug() const override { return "CounterState"; }
  void serialize(serial::Encoder& e) const override { e.integer(total); }
  std::string_view type_name() const override { return "CounterState"; }
};
struct CounterChange : rev::RecordChange<CounterState, rev::Prev<&CounterState::total>, rev::Prev<&CounterState::count>> {
  using RecordChange::RecordChange;
};

class CounterProtocol final : public engine::Protocol, public engine::Observable {
 public:
  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<CounterProtocol>(*this); }
  const engine::Observable* as_observable() const override { return this; }
  engine::Observable* as_observable() override { return this; }
  std::string debug() const override { return "CounterProtocol"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  IdentifierOrAddress id() const override { return protocol_key(); }
  std::unique_ptr<engine::ProtocolState> state() const override { return std::make_unique<CounterState>(); }
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  std::string_view type_name() const override { return "CounterProtocol"; }
  Result<void, ChainedError> execute(const clock::SimulationClock&, engine::SharedStateCtx& ctx,
                                     engine::TxRequest request) const override {
    auto s = ctx.get_protocol_state_mut<CounterState>(*this);
    s.set<&CounterState::total>(s->total + static_cast<std::int64_t>(request.order));
    s.set<&CounterState::count>(s->count + 1);
    return {};
  }

  Result<void, ChainedError> register_parameters(microlang::Parameters&) const override { return {}; }
  Result<fields::ObservableDescription, ChainedError> describe(const microlang::SealedParameters&) const override {
    return fields::ObservableDescription{};
  }
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet* filter, const clock::SimulationTime&,
                                                       std::uint64_t block, const engine::SharedStateRef& view) const override {
    const auto& s = view.get_protocol_state<CounterState>(protocol_key());
    engine::ObservationMap out;
    out.reserve(kFields);
    for (const auto& f : bench_fields()) {
      if (filter == nullptr || filter->get(f) != nullptr)
        out.insert_unrecorded(f, Decimal::from_i64(s.total + static_cast<std::int64_t>(block)));
    }
    return out;
  }
};

class AgentsStandIn final : public engine::TxGenerator, public engine::ObservableConsumer {
 public:
  std::unique_ptr<engine::TxGenerator> clone_box() const override { return std::make_unique<AgentsStandIn>(*this); }
  const engine::ObservableConsumer* as_observable_consumer() const override { return this; }
  engine::ObservableConsumer* as_observable_consumer() override { return this; }
  std::string debug() const override { return "AgentsStandIn"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  Identifier id() const override { return Identifier::literal("agents"); }
  std::string_view type_name() const override { return "AgentsStandIn"; }
  Result<engine::GeneratedRequests, ChainedError> next(const clock::SimulationClock&, std::uint64_t block,
                                                       SharedState&, engine::LegacySimulatorMemPool&,
                                                       const engine::ObserverOutputs&) override {
    engine::GeneratedRequests out{block + 1, {}};
    out.requests.reserve(kRequests);
    for (int i = 0; i < kRequests; ++i) {
      out.requests.push_back(engine::TxRequest{protocol_key(), source_, Address{}, double(kRequests - i),
                                               std::make_unique<engine::GenericPayload>()});
    }
    return out;
  }
  Result<void, ChainedError> initialize(const microlang::SealedParameters&) override { return {}; }
  Result<engine::RequiredObservables, ChainedError> required_observables(const microlang::SealedParameters&,
                                                                         const clock::SimulationTime&,
                                                                         std::uint64_t block) override {
    engine::RequiredObservables r;
    r.fields.reserve(kFields);
    for (const auto& f : bench_fields()) r.fields.insert_unrecorded(f, Unit{});
    r.next_block = block + 1;
    return r;
  }

 private:
  ArcStr source_ = ArcStr("agents");
};

SharedState bench_state() {
  SharedState s;
  auto protocol = std::make_unique<CounterProtocol>();
  s.protocol_states.insert_unrecorded(protocol_key(), protocol->state());
  s.protocols.insert_unrecorded(protocol_key(), std::move(protocol));
  s.parameters = engine::Opaque<microlang::SealedParameters>::make(
      microlang::seal_parameters(microlang::new_default_field_registry(clock::SimulationTime{}.timestamp_at_block(0))));
  return s;
}

simulator::Simulator bench_simulator() {
  simulator::Simulator sim;
  sim.time.start_block = clock::BlockNumber(1);
  sim.time.stop_block = clock::BlockNumber(kBlocks);
  sim.current_block = 1;
  sim.observe_all_interval = 1;
  sim.shared_state = bench_state();
  sim.generators.push_back(std::make_unique<AgentsStandIn>());
  sim.observable_mapping.insert_unrecorded(protocol_key(),
                                           {simulator::ObservableSource::protocol(protocol_key())});
  return sim;
}

void BM_RunLoopFakeShape(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    simulator::Simulator sim = bench_simulator();
    state.ResumeTiming();
    std::uint64_t records = 0;
    while (true) {
      auto r = simulator::simulation_run_loop(sim);
      if (!r.ok() || !r.value()) break;
      ++records;
    }
    if (records != kBlocks) state.SkipWithError("the run did not observe every block");
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks));
}
BENCHMARK(BM_RunLoopFakeShape)->Unit(benchmark::kMillisecond);

// The same per-block work called directly: generate, execute, observe twice.
void BM_BareBlockWork(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SharedState s = bench_state();
    AgentsStandIn agents;
    CounterProtocol observer;
    engine::LegacySimulatorMemPool pool;
    const clock::SimulationTime time;
    const auto params = microlang::seal_parameters(microlang::new_default_field_registry(time.timestamp_at_block(0)));
    state.ResumeTiming();
    for (std::uint64_t b = 1; b <= kBlocks; ++b) {
      const clock::SimulationClock clock{time, b};
      auto required = agents.required_observables(params, time, b).value();
      auto before = observer.observe(&required.fields, time, b - 1, s.view()).value();
      auto made = agents.next(clock, b, s, pool, engine::ObserverOutputs{}).value();
      for (auto& r : made.requests) (void)engine::execute_transactions_reverting(s, std::move(r), clock);
      auto after = observer.observe(&required.fields, time, b, s.view()).value();
      benchmark::DoNotOptimize(before);
      benchmark::DoNotOptimize(after);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks));
}
BENCHMARK(BM_BareBlockWork)->Unit(benchmark::kMillisecond);

using bench_support::RunTokens;

// The document with its metrics every `step` blocks (it is written with 1).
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

void BM_RunLoopFullShape(benchmark::State& state) { run_full_shape(state, 1); }
BENCHMARK(BM_RunLoopFullShape)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AgentSwapsFullShape(benchmark::State& state) { run_full_shape(state, 100); }
BENCHMARK(BM_AgentSwapsFullShape)->Unit(benchmark::kMillisecond)->Iterations(1);

// The outputs' collection alone: each block's record of the full-shape run,
// merged into columns of doubles right after the block (as run_to_dict and
// run_to_json collect them, the record fresh in the cache), over the first
// 5,000 blocks. Only the merges and the closing finish() are timed; items/s is
// blocks per second of collection, and "ns_per_value" its cost per value.
// Figures (core 7, load about 9): 6.3 us a block (2.86 ns a value) with each
// value compared by its parts and each change pushed onto its column; 3.9 us
// (1.76 ns) with the bytes compared eight values at a time and the log
// applied column by column.
void BM_CollectColumnsFullShape(benchmark::State& state) {
  constexpr std::uint64_t kCollected = 5'000;
  std::uint64_t values = 0;
  for (auto _ : state) {
    auto sim = full_shape_simulator(1);
    if (!sim) {
      state.SkipWithError(sim.error().c_str());
      break;
    }
    simulator::OutputColumns<double> columns;
    std::chrono::steady_clock::duration spent{};
    values = 0;
    for (std::uint64_t b = 0; b < kCollected; ++b) {
      auto r = simulator::simulation_run_loop(*sim);
      if (!r.ok()) {
        state.SkipWithError(r.error().chain_text().c_str());
        break;
      }
      if (!r.value()) {
        state.SkipWithError("the run ended before its 5,000th block");
        break;
      }
      values += r.value()->observables.size();
      const auto t0 = std::chrono::steady_clock::now();
      columns.merge(*r.value());
      spent += std::chrono::steady_clock::now() - t0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    columns.finish();
    spent += std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(columns.columns().data());
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCollected));
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(values), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CollectColumnsFullShape)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace bench
