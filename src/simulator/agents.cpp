/*
 * Turns configured actions into runnable ones, keeps each agent's events as a schedule sorted by
 * block, and collects the requests that fall due. make_agent_action builds an action with its
 * condition still unevaluated text, and initialize_agent then readies the conditions and records
 * the fields they read. At a block, append_due_requests only reads the tail of the schedule;
 * consume_due_events changes it afterwards, so collecting must come first. DueQueue mirrors the
 * last event of each agent's schedule in a heap, and needs requeue with the same block once those
 * schedules were consumed.
 */
#include "simulator/agents.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/cut_short.hpp"
#include "core/codecs.hpp"
#include "core/number_codecs.hpp"
#include "engine/action_place.hpp"
#include "engine/forward.hpp"
#include "engine/stored_forms.hpp"
#include "serial/serial.hpp"

namespace dva::simulator {

// The request is cloned because its payload can sit behind a unique_ptr, as the generic one built
// in make_agent_action does, so a memberwise copy is not available.
AgentAction::AgentAction(const AgentAction& o)
    : name(o.name),
      condition(o.condition),
      request(clone_request(o.request)),
      condition_place(o.condition_place),
      condition_text(o.condition_text) {}

AgentAction& AgentAction::operator=(const AgentAction& o) {
  // The full copy is made before anything here is touched, then moved in by the noexcept move
  // assignment: if cloning throws, this action keeps its old state. The self check only saves a
  // needless clone.
  if (this != &o) *this = AgentAction(o);
  return *this;
}

namespace {

// Later blocks sort first, so the next event to run is at the back, where it can be removed
// cheaply. Among events of one block, the name that is less comes first.
bool schedule_before(const AgentEvent& a, const AgentEvent& b) {
  if (a.execute_at.value != b.execute_at.value) return a.execute_at.value > b.execute_at.value;
  return a.name.as_str() < b.name.as_str();
}

}  // namespace

// Stability matters for events equal in both block and name: they keep their relative order, and
// with it the order of their requests.
void sort_schedule(std::vector<AgentEvent>& events) { std::stable_sort(events.begin(), events.end(), schedule_before); }

// Walks back from the end and stops at the first event after the block, so it depends on the
// descending order: in an unsorted list a due event further forward would be missed. With blocks
// 30, 20, 10, 10 it gives 1 for block 20, and 4, the size, for block 9, meaning nothing is due.
std::size_t due_tail_start(const std::vector<AgentEvent>& events, std::uint64_t block) {
  std::size_t start = events.size();
  while (start > 0 && events[start - 1].execute_at.value <= block) --start;
  return start;
}

// Going backwards through a sorted schedule meets the blocks in ascending order, so the first one
// past the given block is also the least.
std::optional<std::uint64_t> next_event_block(const std::vector<AgentEvent>& events, std::uint64_t block) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->execute_at.value > block) return it->execute_at.value;
  }
  return std::nullopt;
}

microlang::MetricHistory history_of(const engine::ObserverOutputs& observations) {
  microlang::MetricHistory history;
  history.reserve(observations.series.size());
  for (const auto& entry : observations.series) {
    microlang::MetricRecords records;
    // A point without a value still yields a record, as NaN, so the series keeps its block instead
    // of silently closing the gap.
    for (const auto& p : entry.value) records.push_back({p.block, p.value ? *p.value : Decimal::nan()});
    history.emplace(entry.key, std::move(records));
  }
  return history;
}

// Leaves the agent untouched, so the same events stay due until consume_due_events runs. Events
// run from the tail's start to the end of the list, which puts later blocks first when overdue
// events are present.
Result<void, ChainedError> append_due_requests(const Agent& agent, const clock::SimulationTime& time, std::uint64_t block,
                                               const microlang::SealedParameters& parameters,
                                               const microlang::MetricHistory& history,
                                               const microlang::MetricHistory* latest,
                                               std::vector<engine::TxRequest>& into, microlang::HistoryCache* cache,
                                               const microlang::FoldedHistory* folded) {
  const microlang::EvalContext ctx{time, block, parameters, history, latest, cache, folded};
  for (std::size_t i = due_tail_start(agent.events, block); i < agent.events.size(); ++i) {
    for (const AgentAction& action : agent.events[i].actions) {
      if (action.condition) {
        auto holds = microlang::evaluate_condition(*action.condition, parameters, ctx);
        if (!holds) return err(condition_error(std::move(holds).error(), agent, agent.events[i], action, block));
        if (!holds.value()) continue;
      }
      // The action keeps its own request, since a repeating event sends it again at its next
      // block.
      into.push_back(clone_request(action.request));
    }
  }
  return {};
}

// Evaluates without a cache or folded history. On an error the partly filled list is dropped and
// only the error is returned.
Result<std::vector<engine::TxRequest>, ChainedError> due_requests(const Agent& agent, const clock::SimulationTime& time,
                                                                  std::uint64_t block,
                                                                  const microlang::SealedParameters& parameters,
                                                                  const microlang::MetricHistory& history,
                                                                  const microlang::MetricHistory* latest) {
  std::vector<engine::TxRequest> requests;
  DVA_CHECK(append_due_requests(agent, time, block, parameters, history, latest, requests));
  return requests;
}

// Counts the whole repeats that fit between the event's block and the processed one, and adds one
// to land strictly after it. For at 10 and repeat 5, block 12 gives 1 step and 15, while block 20
// gives 3 steps and 25.
std::uint64_t next_repeat_block(std::uint64_t at, std::uint64_t repeat, std::uint64_t block) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  if (repeat == 0 || at > block) return at;
  // Whole repeats from the event's own block, enough to pass the block, not
  // one repeat per processing: a schedule set long before the first block
  // processed would otherwise come due again at every block, trading at each
  // for thousands of blocks, before it caught up with the run.
  const std::uint64_t steps = (block - at) / repeat + 1;
  // Compared by division, because steps * repeat could wrap around and put the event back at an
  // early block.
  if (steps > (kLast - at) / repeat) return kLast;
  return at + steps * repeat;
}

// The due tail is either a single event moved within the vector or several that need a rebuilt
// schedule. Both ways drop events without a repeat and leave the list in schedule_before order.
void consume_due_events(Agent& agent, std::uint64_t block) {
  std::vector<AgentEvent>& events = agent.events;
  const std::size_t start = due_tail_start(events, block);
  if (start == events.size()) return;
  const auto prefix_end = events.begin() + static_cast<std::ptrdiff_t>(start);
  if (start + 1 == events.size() && std::is_sorted(events.begin(), prefix_end, schedule_before)) {
    // One due event in an ordered schedule, the usual case: the stable sort
    // below would leave the rest in place and put a repeating event after
    // every event that does not come after it, so it is moved there directly
    // and nothing is allocated.
    AgentEvent& event = events.back();
    if (!event.repeat) {
      events.pop_back();
      return;
    }
    event.execute_at.value = next_repeat_block(event.execute_at.value, *event.repeat, block);
    // The first event that the moved one must precede marks its new place, and the rotation shifts
    // the rest back by one. With blocks 30, 20, 10, the last repeating by 15 and processed at 10,
    // it becomes 25 and the result is 30, 25, 20.
    const auto at = std::upper_bound(events.begin(), prefix_end, event, schedule_before);
    std::rotate(at, prefix_end, events.end());
    return;
  }
  // The new schedule is the events before the tail and the tail's repeating
  // events, in that order, sorted stably: sorted here by where they stood.
  std::vector<std::size_t> kept;
  kept.reserve(events.size());
  for (std::size_t i = 0; i < start; ++i) kept.push_back(i);
  for (std::size_t i = start; i < events.size(); ++i) {
    AgentEvent& event = events[i];
    if (!event.repeat) continue;
    // The new block is written before the sort below, whose comparison reads the events through
    // their positions.
    event.execute_at.value = next_repeat_block(event.execute_at.value, *event.repeat, block);
    kept.push_back(i);
  }
  // Sorting positions rather than events keeps the actions and their requests still until the
  // final order is known, so each kept event is moved just once into the new vector.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t a, std::size_t b) { return schedule_before(events[a], events[b]); });
  std::vector<AgentEvent> schedule;
  schedule.reserve(kept.size());
  for (std::size_t i : kept) schedule.push_back(std::move(events[i]));
  events = std::move(schedule);
}

namespace {

// The standard heap functions put the greatest entry in front; comparing with > turns that round,
// so the front holds the least block.
bool later_entry(std::uint64_t a, std::uint64_t b) noexcept { return a > b; }

}  // namespace

// Reads only the back of each schedule, so the schedules must already be sorted. Storage address
// and size are noted for matches, and any earlier answer is discarded.
void DueQueue::rebuild(const std::vector<Agent>& agents) {
  heap_.clear();
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (!agents[i].events.empty()) heap_.push_back(Entry{agents[i].events.back().execute_at.value, i});
  }
  std::make_heap(heap_.begin(), heap_.end(), [](const Entry& a, const Entry& b) { return later_entry(a.block, b.block); });
  built_for_ = agents.data();
  size_ = agents.size();
  answered_ = false;
}

// Searches the heap without changing it, so its cost follows the number of due entries rather than
// that of all agents. For heap blocks 5, 8, 6, 20 and block 6, it takes 5 and 6 as due, stops at 8
// as the later block and does not visit 20 beneath it.
void DueQueue::due_at(std::uint64_t block, std::vector<std::size_t>& due, std::optional<std::uint64_t>& later) {
  if (!answered_ || answered_block_ != block) {
    answered_due_.clear();
    answered_later_.reset();
    // The due entries form a subtree at the root: an entry after the block
    // has no due entry below it, and it is the least of its subtree.
    scratch_.clear();
    if (!heap_.empty()) scratch_.push_back(0);
    while (!scratch_.empty()) {
      const std::size_t at = scratch_.back();
      scratch_.pop_back();
      const Entry& e = heap_[at];
      if (e.block > block) {
        if (!answered_later_ || e.block < *answered_later_) answered_later_ = e.block;
        continue;
      }
      answered_due_.push_back(e.agent);
      for (const std::size_t child : {2 * at + 1, 2 * at + 2}) {
        if (child < heap_.size()) scratch_.push_back(child);
      }
    }
    // Heap order depends on past pushes and pops; sorting by position gives the callers the same
    // agent order whatever the heap's layout.
    std::sort(answered_due_.begin(), answered_due_.end());
    answered_ = true;
    answered_block_ = block;
  }
  due.assign(answered_due_.begin(), answered_due_.end());
  // Merged on cached answers too, since `later` belongs to the caller and may already hold a
  // nearer block from elsewhere.
  if (answered_later_ && (!later || *answered_later_ < *later)) later = answered_later_;
}

// Pass the block whose events were consumed and the same agents in the same positions, as entries
// refer to agents by index. An agent that was due but whose schedule did not change simply gets
// its old block back.
void DueQueue::requeue(const std::vector<Agent>& agents, std::uint64_t block) {
  answered_ = false;
  const auto order = [](const Entry& a, const Entry& b) { return later_entry(a.block, b.block); };
  scratch_.clear();
  // All due entries are taken out before one is put back: an event with a repeat of 0 stays at its
  // block, and pushing it inside this loop would have it popped again without end.
  while (!heap_.empty() && heap_.front().block <= block) {
    std::pop_heap(heap_.begin(), heap_.end(), order);
    scratch_.push_back(heap_.back().agent);
    heap_.pop_back();
  }
  for (const std::size_t i : scratch_) {
    if (agents[i].events.empty()) continue;
    heap_.push_back(Entry{agents[i].events.back().execute_at.value, i});
    std::push_heap(heap_.begin(), heap_.end(), order);
  }
}

// The message is put together in order: error chain, place, block, then text. The chain text is
// read first because the error is moved into the result as its cause at the end.
ChainedError condition_error(ChainedError error, const Agent& agent, const AgentEvent& event, const AgentAction& action,
                             std::optional<std::uint64_t> block) {
  // The whole chain first: the causes stand with the error they explain.
  std::string message = error.chain_text();
  if (action.condition_place.as_str().empty()) {
    message.append(", in the condition of ")
        .append(engine::action_place(agent.name.as_str(), event.name.as_str(), action.name.as_str()));
  } else {
    message.append(", in ").append(action.condition_place.as_str()).append(" of agent ").append(
        cut_short(agent.name.as_str()));
  }
  if (block) message.append(" at block ").append(std::to_string(*block));
  std::string_view text = action.condition_text.as_str();
  // Without a stored text, a condition not yet initialised can still supply its own. The is_init
  // check has to come first, since std::get throws when the variant holds another alternative.
  if (text.empty() && action.condition && !action.condition->is_init())
    text = std::get<microlang::ConditionState::kUninit>(action.condition->v).text.as_str();
  if (!text.empty()) message.append(": ").append(cut_short(text));
  return ChainedError(std::move(message), std::move(error));
}

// The payload is built once and handed either to the protocol or to the generic reader. Place and
// text are set after construction, as the constructor does not take them.
Result<AgentAction, ChainedError> make_agent_action(std::string_view agent, std::string_view event,
                                                    const config::Action& action, const Address& wallet,
                                                    const engine::Protocols& protocols,
                                                    std::string_view condition_place) {
  std::string source_text;
  source_text.reserve(agent.size() + event.size() + action.action_name.as_str().size() + 2);
  source_text.append(agent).append(".").append(event).append(".").append(action.action_name.as_str());
  const ArcStr source(source_text);

  serial::Value payload = serial::Value::object();
  for (const auto& [name, value] : action.call) payload.insert(name, value);
  serial::canonicalize_object(payload, true);

  std::optional<microlang::ConditionState> condition;
  // Only the text is stored here; a faulty condition therefore shows up in initialize_agent, not
  // while the action is made.
  if (action.condition) condition = microlang::ConditionState::uninit(action.condition->text.as_str());

  // A missing protocol and an entry holding a null pointer are treated alike: both fall through to
  // the generic payload.
  const std::unique_ptr<engine::Protocol>* protocol = protocols.empty() ? nullptr : protocols.get(action.protocol_id);
  if (protocol != nullptr && *protocol != nullptr) {
    DVA_TRY(engine::TxRequest request, (*protocol)->make_action(source, wallet, payload));
    AgentAction made(action.action_name, std::move(condition), std::move(request));
    made.condition_place = ArcStr(condition_place);
    if (action.condition) made.condition_text = action.condition->text;
    return made;
  }
  auto generic = serial::from_value<engine::GenericPayload>(payload);
  if (!generic) {
    return err(ChainedError(std::string(kGenericPayloadUnreadable), ChainedError(generic.error().message)));
  }
  engine::TxRequest request{action.protocol_id, source, wallet, 0.0,
                            std::make_unique<engine::GenericPayload>(std::move(generic).value())};
  AgentAction made(action.action_name, std::move(condition), std::move(request));
  made.condition_place = ArcStr(condition_place);
  if (action.condition) made.condition_text = action.condition->text;
  return made;
}

// Stops at the first fault, leaving earlier events initialised and filled in. A further call
// passes over conditions already initialised but still gathers their fields, so expected_data can
// be rebuilt from them.
Result<void, ChainedError> initialize_agent(Agent& agent, const microlang::SealedParameters& parameters) {
  for (AgentEvent& event : agent.events) {
    engine::FieldSet fields;
    for (AgentAction& action : event.actions) {
      if (!action.condition) continue;
      if (!action.condition->is_init()) {
        auto done = microlang::initialize_condition(*action.condition, parameters);
        if (!done) return err(condition_error(std::move(done).error(), agent, event, action, std::nullopt));
      }
      const microlang::InitializedCondition* init = action.condition->initialized();
      if (init == nullptr) return err(ChainedError("Condition is uninitialized"));
      for (const auto& metric : init->fields) {
        // A field read by several conditions of the event is entered once.
        if (fields.empty() || fields.get(metric.field()) == nullptr) fields.insert_unrecorded(metric.field(), Unit{});
      }
    }
    // Cleared first so that a repeated call replaces the list instead of adding to it.
    event.expected_data.clear();
    for (const auto& entry : fields) event.expected_data.push_back(entry.key);
  }
  return {};
}

}  // namespace dva::simulator

using namespace dva::serial;
namespace sim = dva::simulator;

// The descriptor is a function-local static, built on the first call and shared by later ones. The
// quoted names are separate from the member names, so renaming a member does not by itself change
// the described form.
const Record<sim::AgentAction>& dva::serial::Codec<sim::AgentAction>::describe() {
  static const Record<sim::AgentAction> r = Record<sim::AgentAction>("AgentAction")
                                                .field("name", &sim::AgentAction::name)
                                                .field("condition", &sim::AgentAction::condition)
                                                .field("request", &sim::AgentAction::request);
  return r;
}

// expected_data is described along with the rest, although initialize_agent can derive it again
// from the conditions.
const Record<sim::AgentEvent>& dva::serial::Codec<sim::AgentEvent>::describe() {
  static const Record<sim::AgentEvent> r = Record<sim::AgentEvent>("AgentEvent")
                                               .field("name", &sim::AgentEvent::name)
                                               .field("execute_at", &sim::AgentEvent::execute_at)
                                               .field("repeat", &sim::AgentEvent::repeat)
                                               .field("actions", &sim::AgentEvent::actions)
                                               .field("expected_data", &sim::AgentEvent::expected_data);
  return r;
}

// The descriptor adds no sorting of events, while due_tail_start and DueQueue depend on their
// order.
const Record<sim::Agent>& dva::serial::Codec<sim::Agent>::describe() {
  static const Record<sim::Agent> r = Record<sim::Agent>("Agent")
                                          .field("name", &sim::Agent::name)
                                          .field("wallet", &sim::Agent::wallet)
                                          .field("tokens", &sim::Agent::tokens)
                                          .field("events", &sim::Agent::events);
  return r;
}
