// Building a simulator from a configuration document and protocol factories,
// in two stages, without any Python: the bindings only wrap this.
//
// How to use it (the whole of a builder's `build`):
//
//   auto doc = config::read_config_yaml(text);            // or read_config_json
//   FactoryList factories = {uniswap_v3_factory, ...};    // in the order added
//   Result<Simulator, BuildFailure> sim = build_simulator(*doc, factories);
//   if (!sim) switch (sim.error().stage) {
//     case BuildStage::Prepare:  // "Error when creating builder: " + sim.error().error.chain_text()
//     case BuildStage::Assemble: // "Error when building simulator: " + sim.error().error.chain_text()
//   }
//
// build_simulator validates the document (a non-empty report fails the
// Prepare stage with the report's text, one entry per line, and no factory is
// asked anything), indexes the factories by id (the one added last wins),
// runs prepare_simulator and then assemble_simulator. Nothing it is given is
// changed, so it may be called again, with more factories, for a new and
// separate simulator. The two stages are public so that callers holding their
// own protocols or generators can add them to SimulatorParts in between.
//
// The data-library client is optional: when the process has none (offline,
// no data library loaded) the simulator is built without it, and only what
// needs data fails, when it asks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/data_source.hpp"
#include "clock/runtime.hpp"
#include "clock/simulation_time.hpp"
#include "config/agents.hpp"
#include "config/dispatch.hpp"
#include "config/document.hpp"
#include "engine/interfaces.hpp"
#include "engine/protocol_factory.hpp"
#include "engine/shared_state.hpp"
#include "simulator/agents.hpp"
#include "simulator/simulator.hpp"

namespace dva::simulator {

using FactoryList = config::ProtocolFactories;
using Generators = std::vector<std::unique_ptr<engine::TxGenerator>>;

// Run once each, given the simulation time and the builder's shared state.
using ProtocolConstructor =
    std::function<Result<engine::ProtocolBuild, ChainedError>(const clock::SimulationTime&, engine::BuilderSharedState&)>;
using GeneratorConstructor =
    std::function<Result<Generators, ChainedError>(const clock::SimulationTime&, engine::BuilderSharedState&)>;

// Run once the shared state is sealed: a check of what only the whole
// simulation knows, such as the tokens its metrics may name.
using SealedCheck = std::function<Result<void, ChainedError>(const engine::SharedState&)>;

// What the first stage prepares and the second consumes.
struct SimulatorParts {
  clock::SimulationTime time;
  engine::BuilderSharedState shared_state;
  // Protocols and generators added as they are, ahead of the constructed ones.
  std::vector<std::unique_ptr<engine::Protocol>> protocols;
  std::vector<ProtocolConstructor> protocol_constructors;
  Generators generators;
  std::vector<GeneratorConstructor> generator_constructors;
  // In order, once the parameters are sealed, before the consumers are
  // initialised.
  std::vector<SealedCheck> sealed_checks;
  std::uint64_t observe_all_interval = 0;
  bool collect_all_observables = true;
};

// Where the runtime and the data-library client come from (the process-wide
// slots unless a caller, such as a test, brings its own).
struct BuildSources {
  clock::RuntimeSlot* runtimes = nullptr;
  clock::DataSourceSlot* data_sources = nullptr;
};

// One factory per id, the one added last replacing earlier ones in its place.
FactoryList index_factories(const FactoryList& factories);

// The periodic observation interval of a run without one configured: a
// hundredth of the distance between the start and the stop block, rounded
// down; 100 without a stop block.
std::uint64_t default_observe_all_interval(const clock::SimulationTime& time);

// First stage: the simulation time (its builder's errors), the spot
// processes in document order (the first failure), the spot-oracle builder
// with the common section's numeraire and mandatory tokens, the builder's
// shared state on the process-wide runtime ("Failed to init async runtime")
// and the data-library client when there is one, the observation settings
// (block_step_metrics and collect_all_observables when given), then the two
// deferred constructors: the core observables and the configured protocols.
Result<SimulatorParts, ChainedError> prepare_simulator(const config::ConfigFile& config, const FactoryList& index,
                                                       BuildSources sources = {});

// Appends the constructor of the CoreObservables generator (its agents made
// from the document's agent entries by build_agents). An action whose
// protocol_id names no protocol of the simulation is refused first: "agent
// <agent>, event <event>, action <action>: protocol_id <id> names no
// protocol; the simulation has <ids, in table order, or none>". Also appends
// the check that every token a wallet of the document names is one the
// agents' metrics may name (the numeraire, a priced token, a pool's token):
// "Symbol <token> is not allowed here; a wallet may hold <the whitelist, in
// order> (in agents[<i>].wallet.<token>)".
SimulatorParts push_generator_constructor(SimulatorParts parts, std::shared_ptr<const config::ConfigFile> config);
// Appends the constructor of the document's protocol sections, each handed to
// the factory of its kind in `index` ("Expected protocol kind <kind> which
// does not exist" when none is).
SimulatorParts push_protocol_constructor(SimulatorParts parts, std::shared_ptr<const config::ConfigFile> config,
                                         FactoryList index);

// Second stage: protocols ("Protocol <id> already exists" for an id met
// twice), generators (the listed ones, those of the protocol constructors,
// then those of the generator constructors), a parameter set starting at the
// start block's time in which every observable registers its metric names
// (protocols in table order, then generators in list order), the shared
// state with the parameters sealed, the sealed checks run, the consumers
// initialised, the observable mapping and the aggregations wired. The first error ends the
// stage and drops everything made so far. Aggregation errors: "aggregation
// target <target> of protocol <protocol> is invalid, aggregation targets must
// be owned by the observable, which describes <its protocols, or no
// protocol>" and
// "expected <field> to exist as aggregation target".
Result<Simulator, ChainedError> assemble_simulator(SimulatorParts parts);

// Every observable's metric names registered in the parameters as it
// registered them at the build (its as_built(): no code of the host language
// runs), the protocols' in their order and then the generators', as the
// assembly registers them; the first refusal is the error.
Result<void, ChainedError> register_observables(const engine::Protocols& protocols, const Generators& generators,
                                                microlang::Parameters& parameters);
// An observable that keeps its build's answers in part is the error, naming it
// and what is missing (answer_missing()).
Result<void, ChainedError> observables_keep_whole_answers(const engine::Protocols& protocols,
                                                          const Generators& generators);
// For a state saved without some observable's answers: the entries that
// every observable able to answer as built (as_built()) registers, checked
// against the saved registry; one missing or unlike is the error ("the
// observable of protocol <id> registers <name>, which is missing", "the
// entry of <name> is not what the observable of protocol <id> registers").
Result<void, ChainedError> check_saved_registrations(const engine::Protocols& protocols, const Generators& generators,
                                                     const fields::SimulatorRegistry& saved, UtcTime start_date);
// A saved mapping kept as saved: each source an observable ("the source
// <source> of <id> is not an observable").
Result<void, ChainedError> check_saved_mapping(const ObservableMapping& mapping, const engine::Protocols& protocols,
                                               const Generators& generators);
// Whether every observable can answer as it did at the build (as_built()).
bool observables_answer_as_built(const engine::Protocols& protocols, const Generators& generators);

// What a simulator derives from its observables' descriptions, as its
// assembly wires them (a saved run's copies are made again from these, each
// observable describing itself as at the build: as_built()): the
// observable sources of every protocol described, and the aggregations
// with their inputs, each agent's in the registry's agent order.
Result<ObservableMapping, ChainedError> observable_mapping_of(const engine::SharedState& state,
                                                              const Generators& generators);
Result<Aggregations, ChainedError> aggregations_of(const engine::SharedState& state, const Generators& generators);
// Adds `source` to a target's `sources` unless they hold it already: a sum
// rule written twice, by one observable or by two, adds each metric once.
void add_aggregation_source(std::vector<SimulationField>& sources, const SimulationField& source);

// The agents of the document's entries, in order: each agent's wallet is made
// from its holdings (token metadata looked up) and registered in the
// builder's address book; its events are its timed events then its continuous
// ones, each action made against a temporary shared state built from a copy
// of the builder's (so a spot oracle that cannot be built fails even with no
// agents). The builder's protocol states, protocols and spot-oracle builder
// are left as they were; wallets registered before a failure stay.
Result<std::vector<Agent>, ChainedError> build_agents(engine::BuilderSharedState& builder,
                                                      const clock::SimulationTime& time,
                                                      std::span<const config::Agent> entries);

enum class BuildStage : unsigned char {
  Prepare,   // validation, factory index, first stage
  Assemble,  // second stage
};

struct BuildFailure {
  BuildStage stage;
  ChainedError error;
};

// Validation, factory index and both stages.
Result<Simulator, BuildFailure> build_simulator(const config::ConfigFile& config, const FactoryList& factories,
                                                BuildSources sources = {});

}  // namespace dva::simulator
