// Fakes for the run loop: an observable protocol whose values are set per
// field, a generator that is scripted per block (requests, next block,
// required fields, failures) and remembers what it saw, and a simulator
// built around them with the ledger protocol that records executed requests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_test_support.hpp"
#include "fields/observable_description.hpp"
#include "microlang/microlang_test_support.hpp"
#include "microlang/parameters.hpp"
#include "simulator/run_loop.hpp"
#include "simulator/simulator.hpp"

namespace dva::simulator::testing {

using engine::testing::key;
using engine::testing::LedgerState;

inline UtcTime genesis_time() { return clock::SimulationTime{}.timestamp_at_block(0); }

// Sealed parameters whose registry reads "<protocol>.<name>" for the
// protocols named.
inline microlang::SealedParameters sealed_knowing(const std::vector<std::string>& names) {
  return microlang::seal_parameters(microlang::test::parameters_knowing(names, genesis_time()));
}

inline SimulationField field(const microlang::SealedParameters& p, std::string_view name) {
  auto f = p.parse_simulation_field(name);
  if (!f) dva::stop("test field " + std::string(name) + " does not parse");
  return std::move(f).value();
}

// "NaN" is an absent value; "nan" parses to a present decimal NaN.
inline engine::ObservationValue dec(std::string_view text) {
  if (text == "NaN") return std::nullopt;
  return Decimal::parse(text).value();
}

// A protocol without state changes that publishes fixed values, the block
// number for fields in `block_valued`, or a value of the block for fields in
// `paths`, and remembers the blocks it was asked about.
class ValuesProtocol final : public engine::Protocol, public engine::Observable {
 public:
  ValuesProtocol(std::string_view name, bool observable = true) : id_(Identifier::literal(name)), observable_(observable) {}

  std::vector<std::pair<SimulationField, engine::ObservationValue>> values;
  std::vector<SimulationField> block_valued;
  std::vector<std::pair<SimulationField, std::function<engine::ObservationValue(std::uint64_t)>>> paths;
  std::shared_ptr<std::vector<std::uint64_t>> asked = std::make_shared<std::vector<std::uint64_t>>();

  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<ValuesProtocol>(*this); }
  const engine::Observable* as_observable() const override { return observable_ ? this : nullptr; }
  engine::Observable* as_observable() override { return observable_ ? this : nullptr; }
  std::string debug() const override { return "ValuesProtocol"; }
  void serialize(serial::Encoder& e) const override { e.string(id_.as_str()); }
  IdentifierOrAddress id() const override { return id_; }
  std::unique_ptr<engine::ProtocolState> state() const override { return std::make_unique<engine::EmptyState>(); }
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  Result<void, ChainedError> execute(const clock::SimulationClock&, engine::SharedStateCtx&, engine::TxRequest) const override {
    return {};
  }
  std::string_view type_name() const override { return "ValuesProtocol"; }

  Result<void, ChainedError> register_parameters(microlang::Parameters&) const override { return {}; }
  Result<fields::ObservableDescription, ChainedError> describe(const microlang::SealedParameters&) const override {
    return err(ChainedError("not used"));
  }
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet* filter, const clock::SimulationTime&,
                                                       std::uint64_t block, const engine::SharedStateRef&) const override {
    asked->push_back(block);
    engine::ObservationMap out;
    auto wanted = [&](const SimulationField& f) { return filter == nullptr || (!filter->empty() && filter->get(f)); };
    for (const auto& [f, v] : values) {
      if (wanted(f)) out.insert_unrecorded(f, v);
    }
    for (const auto& f : block_valued) {
      if (wanted(f)) out.insert_unrecorded(f, Decimal::from_i64(static_cast<std::int64_t>(block)));
    }
    for (const auto& [f, path] : paths) {
      if (wanted(f)) out.insert_unrecorded(f, path(block));
    }
    return out;
  }

 private:
  Identifier id_;
  bool observable_;
};

// What a scripted generator does in one block.
struct Turn {
  std::vector<engine::TxRequest> requests;
  std::optional<std::uint64_t> next_block;
  bool fail = false;
  // Done to the shared state first, before a failure too.
  std::function<void(engine::SharedState&)> change = {};
};

// What a generator saw in one block: the block and the observations handed to it.
struct Seen {
  std::uint64_t block;
  engine::ObserverOutputs observations;
};

class ScriptedGenerator final : public engine::TxGenerator, public engine::ObservableConsumer {
 public:
  explicit ScriptedGenerator(std::string_view name) : id_(Identifier::literal(name)) {}

  // The turn for a block; blocks without one produce nothing.
  std::function<Turn(std::uint64_t)> script = [](std::uint64_t) { return Turn{}; };
  // Consumer side: the fields and the next block asked for at a block.
  bool consumer = false;
  std::vector<SimulationField> required;
  std::function<std::optional<std::uint64_t>(std::uint64_t)> wake = [](std::uint64_t) { return std::nullopt; };
  std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();

  std::unique_ptr<engine::TxGenerator> clone_box() const override { return std::make_unique<ScriptedGenerator>(*this); }
  const engine::ObservableConsumer* as_observable_consumer() const override { return consumer ? this : nullptr; }
  engine::ObservableConsumer* as_observable_consumer() override { return consumer ? this : nullptr; }
  std::string debug() const override { return "ScriptedGenerator"; }
  void serialize(serial::Encoder& e) const override { e.string(id_.as_str()); }
  Identifier id() const override { return id_; }
  std::string_view type_name() const override { return "ScriptedGenerator"; }

  Result<engine::GeneratedRequests, ChainedError> next(const clock::SimulationClock&, std::uint64_t block,
                                                       engine::SharedState& state, engine::LegacySimulatorMemPool&,
                                                       const engine::ObserverOutputs& observations) override {
    seen->push_back(Seen{block, observations});
    Turn t = script(block);
    if (t.change) t.change(state);
    if (t.fail) return err(ChainedError(std::string(id_.as_str()) + " failed at " + std::to_string(block)));
    return engine::GeneratedRequests{t.next_block, std::move(t.requests)};
  }

  Result<void, ChainedError> initialize(const microlang::SealedParameters&) override { return {}; }
  Result<engine::RequiredObservables, ChainedError> required_observables(const microlang::SealedParameters&,
                                                                         const clock::SimulationTime&,
                                                                         std::uint64_t block) override {
    engine::RequiredObservables r;
    for (const auto& f : required) r.fields.insert_unrecorded(f, Unit{});
    r.next_block = wake(block);
    return r;
  }

 private:
  Identifier id_;
};

// A request to the ledger protocol "ledger" whose amount labels it.
inline engine::TxRequest ledger_request(std::int64_t label, double order = 0.0) {
  engine::TxRequest r = engine::testing::generic_request("ledger", "test", Address{}, "credit", label);
  r.order = order;
  return r;
}

// The labels of the executed ledger requests, in execution order.
inline std::vector<std::int64_t> executed(const Simulator& sim) {
  return sim.shared_state.view().get_protocol_state<LedgerState>(key("ledger")).entries;
}

// A simulator from start to stop (inclusive) with the ledger protocol and
// the given parameters.
inline Simulator simulator_over(std::uint64_t start, std::optional<std::uint64_t> stop,
                                microlang::SealedParameters parameters) {
  Simulator sim;
  sim.time.start_block = clock::BlockNumber(start);
  if (stop) sim.time.stop_block = clock::BlockNumber(*stop);
  sim.current_block = start;
  sim.shared_state = engine::testing::state_with_ledger("ledger", false);
  sim.shared_state.parameters = engine::Opaque<microlang::SealedParameters>::make(std::move(parameters));
  return sim;
}

template <class P>
P& add_protocol(Simulator& sim, std::unique_ptr<P> protocol) {
  P& ref = *protocol;
  const IdentifierOrAddress id = protocol->id();
  sim.shared_state.protocol_states.insert_unrecorded(id, protocol->state());
  sim.shared_state.protocols.insert_unrecorded(id, std::move(protocol));
  return ref;
}

template <class G>
G& add_generator(Simulator& sim, std::unique_ptr<G> generator) {
  G& ref = *generator;
  sim.generators.push_back(std::move(generator));
  return ref;
}

inline void map_source(Simulator& sim, std::string_view protocol, ObservableSource source) {
  std::vector<ObservableSource>* list = nullptr;
  if (!sim.observable_mapping.empty()) {
    if (auto* e = sim.observable_mapping.find_entry_unrecorded(key(protocol))) list = &e->value;
  }
  if (list == nullptr) {
    sim.observable_mapping.insert_unrecorded(key(protocol), {});
    list = &sim.observable_mapping.find_entry_unrecorded(key(protocol))->value;
  }
  list->push_back(std::move(source));
}

// Steps to the end, returning the records; a step error stops the test.
inline std::vector<SingleStepObservables> run_to_end(Simulator& sim) {
  std::vector<SingleStepObservables> out;
  while (true) {
    auto r = simulation_run_loop(sim);
    if (!r) dva::stop("step failed: " + r.error().chain_text());
    if (!r.value()) return out;
    out.push_back(std::move(*r.value()));
  }
}

}  // namespace dva::simulator::testing
