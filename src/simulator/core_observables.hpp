// The built-in generator "__core__" that carries the agents and publishes
// the core fields: the market spot of every pair of whitelisted oracle
// tokens ("common"), and each agent's wallet holdings and net position over
// all protocols ("all"). Each block it
// runs every agent's due events (agents in order, each agent's requests in
// the order made), asks the loop for the least next event block over the
// agents, and needs, before a block's transactions, the fields the due
// events' conditions read.
//
// Identifiers in conditions read the observations handed to `next` (the
// required fields at the previous block). Aggregations read `history`
// (condition_history.hpp): the fields they aggregate are asked for before
// the transactions of every block the loop visits, and `next` records them
// there. The history is part of the stored form, so a restored simulator
// decides as an uninterrupted one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/interfaces.hpp"
#include "engine/shared_state.hpp"
#include "fields/observable_description.hpp"
#include "microlang/history.hpp"
#include "microlang/history_cache.hpp"
#include "simulator/agents.hpp"
#include "simulator/condition_history.hpp"

namespace dva::simulator {

class CoreObservables final : public engine::TxGenerator, public engine::Observable, public engine::ObservableConsumer {
 public:
  static constexpr std::string_view kId = "__core__";
  static constexpr std::string_view kTypeName = "CoreObservables";

  // Read freely; their schedules change only through next() (a whole vector
  // put in their place is fine).
  std::vector<Agent> agents;
  // The records the agents' conditions aggregate over, kept from block to
  // block (stored as "history"; a stored form without it reads as empty).
  microlang::MetricHistory history;
  // What the records dropped from `history` leave for the windows from the
  // first record (stored as "folded" when there is any; a stored form
  // without it has whole lists, or none dropped behind such a window).
  std::optional<microlang::FoldedHistory> folded;
  // What the conditions' aggregations keep of `history` between blocks;
  // derived from it, never stored (a restored simulator builds it again).
  microlang::HistoryCache history_cache;

  CoreObservables() = default;
  explicit CoreObservables(std::vector<Agent> a) : agents(std::move(a)) {}

  std::unique_ptr<engine::TxGenerator> clone_box() const override { return std::make_unique<CoreObservables>(*this); }
  const engine::Observable* as_observable() const override { return this; }
  engine::Observable* as_observable() override { return this; }
  const engine::ObservableConsumer* as_observable_consumer() const override { return this; }
  engine::ObservableConsumer* as_observable_consumer() override { return this; }
  // CoreObservables { agents: [...] }
  std::string debug() const override;
  void serialize(serial::Encoder& e) const override;
  Identifier id() const override;
  std::string_view type_name() const override { return kTypeName; }
  // The host objects of the agents' action payloads (a Python-defined
  // protocol's requests carry Python objects).
  int visit_held_refs(const engine::HeldRefVisitor& visit) const override {
    for (const Agent& agent : agents) {
      for (const AgentEvent& event : agent.events) {
        for (const AgentAction& action : event.actions) {
          if (!action.request.payload) continue;
          if (const int r = action.request.payload->visit_held_refs(visit)) return r;
        }
      }
    }
    return 0;
  }

  // Records the kept fields' observations, then every agent's due requests;
  // the first agent error is the result and then no agent's events are
  // consumed.
  Result<engine::GeneratedRequests, ChainedError> next(const clock::SimulationClock& clock, std::uint64_t block,
                                                       engine::SharedState& state, engine::LegacySimulatorMemPool& pending,
                                                       const engine::ObserverOutputs& observations) override;

  // Registers every agent's name, in order; the first refusal is the error.
  Result<void, ChainedError> register_parameters(microlang::Parameters& parameters) const override;
  // Protocols "all", "common" and "variables"; targets *.all.total_fees and
  // *.all.total_holding; *.all.net_position feeds *.all.total_holding.
  Result<fields::ObservableDescription, ChainedError> describe(
      const microlang::SealedParameters& parameters) const override;
  // The requested core fields (all of them without a filter): a market spot
  // is the oracle's price (its failure ends the observation, a price without
  // a decimal form is absent); wallet holdings are the balance in whole
  // tokens (nothing for an agent without a wallet); the net position sums
  // each held token in the numeraire (0 without a wallet; a token whose price
  // fails is left out; an absent amount, a token without metadata or an
  // overflow makes it absent). A registry without its core parsers fails
  // with "AgentAnyProtocolField can only exist if AgentAnyProtocolFieldParser
  // exists" or "CommonField can only exist if CommonFieldParser exists".
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet* filter, const clock::SimulationTime& time,
                                                       std::uint64_t block,
                                                       const engine::SharedStateRef& state) const override;

  // Initialises every agent's conditions and their events' expected fields.
  Result<void, ChainedError> initialize(const microlang::SealedParameters& parameters) override;
  // The expected fields of every due event, the least next event block, and
  // the fields kept in the history.
  Result<engine::RequiredObservables, ChainedError> required_observables(const microlang::SealedParameters& parameters,
                                                                         const clock::SimulationTime& time,
                                                                         std::uint64_t block) override;

 private:
  // The agents by their next due block, and the positions of the agents
  // due in the block at hand, kept with its storage from block to block.
  DueQueue queue_;
  std::vector<std::size_t> due_agents_;

  // The fields the agents' conditions aggregate, worked out again for other
  // storage of the agents, after `initialize`, and once a due event that
  // aggregates has left the schedule for good.
  void keep_up(const microlang::SealedParameters& parameters);
  KeptSeriesList kept_;
  bool kept_known_ = false;
  const Agent* kept_for_ = nullptr;
  std::size_t kept_size_ = 0;
};

}  // namespace dva::simulator

DVA_SERIAL_RECORD(dva::simulator::CoreObservables);
