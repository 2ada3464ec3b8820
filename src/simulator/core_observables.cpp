#include "simulator/core_observables.hpp"

#include "base/fault.hpp"
#include "microlang/parameters.hpp"
#include "serial/debug.hpp"

namespace dva::simulator {

namespace {

void lower(std::optional<std::uint64_t>& into, std::optional<std::uint64_t> candidate) {
  if (candidate && (!into || *candidate < *into)) into = candidate;
}

}  // namespace

std::string CoreObservables::debug() const { return serial::debug_text(*this); }

void CoreObservables::serialize(serial::Encoder& e) const { serial::Codec<CoreObservables>::write(e, *this); }

Result<engine::GeneratedRequests, ChainedError> CoreObservables::next(const clock::SimulationClock& clock,
                                                                      std::uint64_t block, engine::SharedState& state,
                                                                      engine::LegacySimulatorMemPool&,
                                                                      const engine::ObserverOutputs& observations) {
  engine::GeneratedRequests out;
  if (agents.empty()) return out;
  if (!state.parameters) dva::stop("the shared state holds no parameter set");
  const microlang::MetricHistory history = history_of(observations);
  for (const Agent& agent : agents) {
    DVA_TRY(std::vector<engine::TxRequest> requests, due_requests(agent, clock.time, block, *state.parameters, history));
    for (auto& r : requests) out.requests.push_back(std::move(r));
  }
  for (Agent& agent : agents) {
    consume_due_events(agent, block);
    lower(out.next_block, next_event_block(agent.events, block));
  }
  return out;
}

Result<void, ChainedError> CoreObservables::initialize(const microlang::SealedParameters& parameters) {
  for (Agent& agent : agents) DVA_CHECK(initialize_agent(agent, parameters));
  return {};
}

Result<engine::RequiredObservables, ChainedError> CoreObservables::required_observables(
    const microlang::SealedParameters&, const clock::SimulationTime&, std::uint64_t block) {
  engine::RequiredObservables out;
  for (const Agent& agent : agents) {
    for (std::size_t i = due_tail_start(agent.events, block); i < agent.events.size(); ++i) {
      for (const auto& f : agent.events[i].expected_data) {
        if (out.fields.empty() || out.fields.get(f) == nullptr) out.fields.insert_unrecorded(f, Unit{});
      }
    }
    lower(out.next_block, next_event_block(agent.events, block));
  }
  return out;
}

}  // namespace dva::simulator

const dva::serial::Record<dva::simulator::CoreObservables>& dva::serial::Codec<dva::simulator::CoreObservables>::describe() {
  static const Record<dva::simulator::CoreObservables> r =
      Record<dva::simulator::CoreObservables>("CoreObservables").field("agents", &dva::simulator::CoreObservables::agents);
  return r;
}
