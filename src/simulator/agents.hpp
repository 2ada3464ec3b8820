// Agents at run time: an agent's wallet address and its schedule of events,
// each event a list of actions whose requests go out when their condition
// holds. The schedule is kept descending by block, ties ascending by name,
// so the events due at a block are a tail of the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/simulation_time.hpp"
#include "config/agents.hpp"
#include "core/arc_str.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "core/number_forms.hpp"
#include "core/token_symbol.hpp"
#include "engine/observation.hpp"
#include "engine/shared_state.hpp"
#include "engine/tx_request.hpp"
#include "fields/field.hpp"
#include "microlang/condition.hpp"
#include "microlang/history.hpp"
#include "microlang/parameters.hpp"
#include "serial/record.hpp"

namespace dva::simulator {

struct AgentAction {
  Identifier name = Identifier::literal("_");
  std::optional<microlang::ConditionState> condition;
  engine::TxRequest request;
  // Where the condition stands in the document it was built from
  // ("agents[1].strategy.timed_events[0].actions[2].condition") and its
  // text as written, both named by its errors; not stored (an initialised
  // condition keeps its tree alone, and a restored simulator names the
  // agent, event and action instead).
  ArcStr condition_place;
  ArcStr condition_text;

  AgentAction() = default;
  AgentAction(Identifier n, std::optional<microlang::ConditionState> c, engine::TxRequest r)
      : name(std::move(n)), condition(std::move(c)), request(std::move(r)) {}
  AgentAction(AgentAction&&) noexcept = default;
  AgentAction& operator=(AgentAction&&) noexcept = default;
  AgentAction(const AgentAction& o);
  AgentAction& operator=(const AgentAction& o);
};

struct AgentEvent {
  ArcStr name;
  BlockNumber execute_at;
  std::optional<std::uint64_t> repeat;
  std::vector<AgentAction> actions;
  std::vector<fields::SimulationField> expected_data;
};

struct Agent {
  Identifier name = Identifier::literal("_");
  Address wallet;
  std::vector<TokenSymbol> tokens;
  std::vector<AgentEvent> events;
};

using engine::clone_request;

// Restores the schedule order (stable).
void sort_schedule(std::vector<AgentEvent>& events);

// The events due at the block: the tail with execute_at <= block.
std::size_t due_tail_start(const std::vector<AgentEvent>& events, std::uint64_t block);

// The least execute_at after the block, nothing when none is.
std::optional<std::uint64_t> next_event_block(const std::vector<AgentEvent>& events, std::uint64_t block);

// The observations as a history: each series as records. Identifiers of
// conditions read the block's observations in this form.
microlang::MetricHistory history_of(const engine::ObserverOutputs& observations);

// The requests of the agent's events due at the block: actions without a
// condition and those whose condition holds contribute a copy of their
// request, in schedule order. The first evaluation error is the result.
// Conditions aggregate over `history`; their identifiers read `latest` when
// given (the block's own observations), `history` otherwise.
Result<std::vector<engine::TxRequest>, ChainedError> due_requests(const Agent& agent, const clock::SimulationTime& time,
                                                                  std::uint64_t block,
                                                                  const microlang::SealedParameters& parameters,
                                                                  const microlang::MetricHistory& history,
                                                                  const microlang::MetricHistory* latest = nullptr);

// As due_requests, appending the requests to `into`; on an error, what was
// appended before it stays. Aggregations keep what they read of `history`
// in `cache` when it is given; `folded` is what the history's dropped
// records leave (microlang/history.hpp).
Result<void, ChainedError> append_due_requests(const Agent& agent, const clock::SimulationTime& time, std::uint64_t block,
                                               const microlang::SealedParameters& parameters,
                                               const microlang::MetricHistory& history,
                                               const microlang::MetricHistory* latest,
                                               std::vector<engine::TxRequest>& into,
                                               microlang::HistoryCache* cache = nullptr,
                                               const microlang::FoldedHistory* folded = nullptr);

// Whether any event of the agent is due at the block.
inline bool has_due_event(const Agent& agent, std::uint64_t block) noexcept {
  return !agent.events.empty() && agent.events.back().execute_at.value <= block;
}

// The block a repeating event due at `at` comes back at after being processed
// at `block`: the first of at + repeat, at + 2 * repeat, ... after the block
// (saturating). A repeat of 0 leaves the event where it is.
std::uint64_t next_repeat_block(std::uint64_t at, std::uint64_t repeat, std::uint64_t block);

// Takes the due events out of the schedule; repeating ones come back at
// next_repeat_block. Kept apart from due_requests so that an agent's error
// leaves every schedule as it was.
void consume_due_events(Agent& agent, std::uint64_t block);

// The agents ordered by the block their schedule's tail falls due at, so
// that a block finds its due agents without a pass over every agent. An agent
// without events has no entry. The queue belongs to one vector of agents: it
// is built for it and kept up to date by requeue after each change of a due
// agent's schedule. `matches` tells a queue built for other storage (a copy
// of the agents, a vector put in place of them) from the current one; a
// schedule changed in place by anything else is not seen.
class DueQueue {
 public:
  bool matches(const std::vector<Agent>& agents) const noexcept {
    return built_for_ == agents.data() && size_ == agents.size();
  }
  void rebuild(const std::vector<Agent>& agents);

  // The positions, ascending, of the agents due at the block (their tail's
  // block at or before it) into `due`; the least tail block after the block
  // among the other agents into `later` when it is below `later` (left alone
  // when none is). A block is asked about twice (the fields the conditions
  // read, then the requests): the answer is kept until the queue changes.
  void due_at(std::uint64_t block, std::vector<std::size_t>& due, std::optional<std::uint64_t>& later);

  // After the due agents' schedules changed: each one's entry is put back at
  // its new tail's block (none once its schedule is empty).
  void requeue(const std::vector<Agent>& agents, std::uint64_t block);

  // The least tail block of all agents; nothing without any entry.
  std::optional<std::uint64_t> least() const noexcept {
    if (heap_.empty()) return std::nullopt;
    return heap_.front().block;
  }

 private:
  struct Entry {
    std::uint64_t block;
    std::size_t agent;
  };
  // A binary min-heap by block.
  std::vector<Entry> heap_;
  std::vector<std::size_t> scratch_;
  // The last answer of due_at, for answered_block_ while answered_ holds.
  bool answered_ = false;
  std::uint64_t answered_block_ = 0;
  std::vector<std::size_t> answered_due_;
  std::optional<std::uint64_t> answered_later_;
  const Agent* built_for_ = nullptr;
  std::size_t size_ = 0;
};

// Initialises every condition of the agent's events and fills each event's
// expected_data with the fields its conditions read ("Condition is
// uninitialized" when one stays uninitialised). A condition that does not
// check gives its error followed by where it stands and its text (see
// condition_error).
Result<void, ChainedError> initialize_agent(Agent& agent, const microlang::SealedParameters& parameters);

// A condition's error, its chain text followed by the condition's place (or the
// agent, event and action, when not known), the block where it was
// evaluated (when given) and the condition's text, cut short:
//   "function ewma not yet implemented, in agents[1].strategy.continuous_events[0].actions[0].condition
//    of agent trader at block 12: ewma of a.b between t=t-hours(1) and t > 0"
// The error itself stays below it as its cause.
ChainedError condition_error(ChainedError error, const Agent& agent, const AgentEvent& event, const AgentAction& action,
                             std::optional<std::uint64_t> block);

inline constexpr std::string_view kGenericPayloadUnreadable = "Generic request payload could not be parsed";

// The action of one configured action of an agent's event. Its source is
// "<agent>.<event>.<action>"; its payload the call's members as one JSON
// object. A protocol found among `protocols` makes the request (its error
// passes up unchanged); otherwise the object is read as a GenericPayload
// with order 0 and the agent's wallet as sender ("Generic request payload
// could not be parsed", the reader's error as its cause).
// `condition_place` is kept as the action's condition_place.
Result<AgentAction, ChainedError> make_agent_action(std::string_view agent, std::string_view event,
                                                    const config::Action& action, const Address& wallet,
                                                    const engine::Protocols& protocols,
                                                    std::string_view condition_place = {});

}  // namespace dva::simulator

DVA_SERIAL_RECORD(dva::simulator::AgentAction);
DVA_SERIAL_RECORD(dva::simulator::AgentEvent);
DVA_SERIAL_RECORD(dva::simulator::Agent);
