// Agents carried by CoreObservables: which events fall due at a block and
// in what order, rescheduling of repeating events, conditions read from the
// observations of the previous block, a failing condition that consumes
// nothing, and the stored forms of the agent records.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "serial/serial.hpp"
#include "simulator/core_observables.hpp"
#include "simulator_test_support.hpp"

namespace dva::simulator {
namespace agents_test {

using namespace testing;

// The label becomes the request's source, which is what Harness::run and the other checks read
// back to tell which actions ran; the action name is fixed at "act". A condition is stored as
// unparsed text, so an action that has one needs CoreObservables::initialize before its block is
// asked for.
AgentAction action(std::string_view label, std::optional<std::string_view> condition = std::nullopt) {
  std::optional<microlang::ConditionState> c;
  if (condition) c = microlang::ConditionState::uninit(*condition);
  return AgentAction(Identifier::literal("act"), std::move(c),
                     engine::testing::generic_request("ledger", label, Address{}, "credit", 1));
}

// The trailing empty braces leave expected_data empty. Initialization fills it from the fields the
// conditions name, so an event made here asks for no observations until then.
AgentEvent event(std::string_view name, std::uint64_t at, std::optional<std::uint64_t> repeat,
                 std::vector<AgentAction> actions) {
  return AgentEvent{ArcStr(name), BlockNumber{at}, repeat, std::move(actions), {}};
}

// Sorting is required: the schedule runs descending by block, so the soonest event stands at the
// back and the due events form a tail. Code that looks at back() or at the due tail would miss
// events in an unsorted list.
Agent agent_with(std::vector<AgentEvent> events) {
  Agent a;
  a.name = Identifier::literal("alice");
  a.events = std::move(events);
  sort_schedule(a.events);
  return a;
}

// The surroundings one call of next needs. The parameters go into the shared state as well,
// because next receives the state and no separate parameters, while initialize and
// required_observables are handed params directly.
struct Harness {
  microlang::SealedParameters params = sealed_knowing({"p.a"});
  engine::SharedState state;
  clock::SimulationTime time;
  engine::LegacySimulatorMemPool pool;
  Harness() { state.parameters = engine::Opaque<microlang::SealedParameters>::make(params); }

  // The sources of the requests made at the block, and the next block asked.
  std::pair<std::vector<std::string>, std::optional<std::uint64_t>> run(CoreObservables& core, std::uint64_t block,
                                                                       const engine::ObserverOutputs& seen = {}) {
    // The observations default to none, which suits schedules without conditions. A failed call
    // stops the program here, so tests that expect an error call core.next themselves.
    auto r = core.next(clock::SimulationClock{time, block}, block, state, pool, seen);
    if (!r) dva::stop("next failed: " + r.error().message());
    std::vector<std::string> sources;
    for (const auto& q : r.value().requests) sources.emplace_back(q.source.as_str());
    return {sources, r.value().next_block};
  }
};

TEST(Agents, EventsFallDueAtTheirBlockTheEarlierNameFirst) {
  Harness h;
  // After sorting, the schedule reads a at 10, b at 10, e5 at 5: equal blocks are ordered by
  // ascending name, whatever order the events were given in.
  CoreObservables core({agent_with({event("b", 10, {}, {action("b")}), event("a", 10, {}, {action("a")}),
                                    event("e5", 5, {}, {action("e5")})})});
  // Block 5 was never visited, yet e5 still runs at 7: an event is due once its block is at or
  // before the current one.
  auto [at7, next7] = h.run(core, 7);
  EXPECT_EQ(at7, std::vector<std::string>{"e5"});
  EXPECT_EQ(next7, 10u);
  // e5 was used up at 7. Had it stayed in the schedule, it would be due again here, since 5 is
  // below 8.
  auto [at8, next8] = h.run(core, 8);
  EXPECT_TRUE(at8.empty());
  auto [at10, next10] = h.run(core, 10);
  EXPECT_EQ(at10, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(next10, std::nullopt);
  EXPECT_TRUE(core.agents[0].events.empty());
}

TEST(Agents, ARepeatingEventPassedOverRunsOnceAndComesBackFromItsOwnBlock) {
  Harness h;
  // The overdue event is rescheduled from its own block: 5 + 3 = 8, and not 6 + 3 = 9 from the
  // block that happened to run it.
  CoreObservables core({agent_with({event("r", 5, 3, {action("r")})})});
  auto [at6, next6] = h.run(core, 6);
  EXPECT_EQ(at6, std::vector<std::string>{"r"});
  EXPECT_EQ(next6, 8u);
  ASSERT_EQ(core.agents[0].events.size(), 1u);
  EXPECT_EQ(core.agents[0].events[0].execute_at.value, 8u);
}

TEST(Agents, ARepeatingEventSetBeforeTheFirstBlockKeepsItsRhythmThroughTheRun) {
  // Start 100, stop 130, nothing else due: the blocks visited are the start
  // block and those the event asks for, and the event runs at each.
  struct Case {
    std::uint64_t at;
    std::uint64_t repeat;
    std::vector<std::uint64_t> visited;
  };
  // With at 95 and repeat 10, the start block 100 runs the overdue event, which returns at 105,
  // 115 and 125; 135 lies past the stop. With at 0 and repeat 200 the next block would be 200, so
  // only the start block is visited.
  const std::vector<Case> cases{
      {0, 10, {100, 110, 120, 130}},   {100, 10, {100, 110, 120, 130}}, {95, 10, {100, 105, 115, 125}},
      {0, 7, {100, 105, 112, 119, 126}}, {107, 10, {100, 107, 117, 127}}, {0, 200, {100}},
  };
  for (const Case& c : cases) {
    Simulator sim = simulator_over(100, 130, sealed_knowing({}));
    add_generator(sim, std::make_unique<CoreObservables>(
                           std::vector<Agent>{agent_with({event("e", c.at, c.repeat, {action("e")})})}));
    // The watcher stands beside the agents and records the blocks at which it is asked, which
    // gives the list of visited blocks.
    auto& watcher = add_generator(sim, std::make_unique<ScriptedGenerator>("watcher"));
    run_to_end(sim);
    std::vector<std::uint64_t> blocks;
    for (const auto& s : *watcher.seen) blocks.push_back(s.block);
    EXPECT_EQ(blocks, c.visited) << c.at << " every " << c.repeat;
    // The start block is visited even when the event lies ahead of it, and then nothing runs
    // there. With at 107 the four visits 100, 107, 117 and 127 give three executions.
    const std::size_t runs = c.at <= 100 ? c.visited.size() : c.visited.size() - 1;
    EXPECT_EQ(executed(sim).size(), runs) << c.at << " every " << c.repeat;
  }
}

TEST(Agents, ARepeatingEventComesBackAtItsFirstRepeatAfterTheBlock) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t at, repeat, block, expected;
  };
  // The result lies strictly after the block: 1009 gives 1010, but 1010 gives 1020. Where the next
  // repeat would pass the largest 64-bit value, it stops at that value: kLast - 5 plus 10 gives
  // kLast instead of wrapping to a small block. A repeat of 0 has no later block, so the event
  // keeps its own, 4.
  for (const Case& c : std::vector<Case>{{5, 3, 6, 8},
                                         {5, 3, 5, 8},
                                         {0, 10, 1000, 1010},
                                         {0, 10, 1009, 1010},
                                         {0, 10, 1010, 1020},
                                         {kLast - 5, 10, kLast - 5, kLast},
                                         {0, kLast / 2 + 1, kLast - 1, kLast},
                                         {4, 0, 9, 4}}) {
    EXPECT_EQ(next_repeat_block(c.at, c.repeat, c.block), c.expected) << c.at << " " << c.repeat << " " << c.block;
  }
}

// The schedule after its due events are consumed is the rest of it with the
// repeating ones back at their next block, in the stable order by block
// (descending) and name: rebuilt and sorted here, it must equal what
// consume_due_events leaves, block after block.
TEST(Agents, ConsumedEventsComeBackWhereTheStableScheduleOrderPutsThem) {
  // Events still ahead go first and the returning ones are appended before the sort, so with a
  // stable sort a returning event lands behind one of the same name and block that was already
  // waiting.
  auto rebuilt = [](std::vector<AgentEvent> events, std::uint64_t block) {
    std::vector<AgentEvent> kept;
    std::vector<AgentEvent> back;
    for (AgentEvent& e : events) {
      if (e.execute_at.value > block) {
        kept.push_back(std::move(e));
      } else if (e.repeat) {
        e.execute_at.value = next_repeat_block(e.execute_at.value, *e.repeat, block);
        back.push_back(std::move(e));
      }
    }
    for (AgentEvent& e : back) kept.push_back(std::move(e));
    sort_schedule(kept);
    return kept;
  };
  // Name and block show the order, but two events alike in both look the same here; the sources
  // lambda below tells those apart by their action labels.
  auto layout = [](const std::vector<AgentEvent>& events) {
    std::string out;
    for (const AgentEvent& e : events) out += std::string(e.name.as_str()) + "@" + std::to_string(e.execute_at.value) + " ";
    return out;
  };
  struct Case {
    const char* name;
    std::vector<AgentEvent> events;
  };
  std::vector<Case> cases;
  cases.push_back({"one repeating event", {event("r", 3, 4, {action("r")})}});
  cases.push_back({"one event without a repeat", {event("o", 3, {}, {action("o")})}});
  cases.push_back({"a repeat of 0 stays due", {event("z", 2, 0, {action("z")})}});
  // At block 4, b comes back at 6, where a and c already wait, and must be placed between them: a,
  // b, c.
  cases.push_back({"ties by block, the name decides",
                   {event("b", 4, 2, {action("b")}), event("a", 6, 2, {action("a")}), event("c", 6, {}, {action("c")}),
                    event("a", 8, 3, {action("a2")})}});
  // At block 5, s1 comes back at 10 and meets s2 under the same name and block. The stable order
  // keeps s2 first, which only the action labels can show.
  cases.push_back({"the same name and block twice",
                   {event("s", 5, 5, {action("s1")}), event("s", 10, 5, {action("s2")}), event("t", 10, 1, {action("t")})}});
  // At block 1 both x and y are due; they return at 4 and 3, ahead of w at 2 in the descending
  // list and behind v at 9.
  cases.push_back({"several due at once",
                   {event("x", 1, 3, {action("x")}), event("y", 1, 2, {action("y")}), event("w", 2, {}, {action("w")}),
                    event("v", 9, 1, {action("v")})}});
  auto sources = [](const std::vector<AgentEvent>& events) {
    std::vector<std::string> out;
    for (const AgentEvent& e : events) out.emplace_back(e.actions[0].request.source.as_str());
    return out;
  };
  for (const Case& c : cases) {
    Agent a = agent_with(c.events);
    // Both sides start from the same sorted schedule and then evolve separately: expected is fed
    // from its own last result, so a misplacement at one block is not copied into the reference.
    std::vector<AgentEvent> expected = a.events;
    for (std::uint64_t block = 0; block <= 30; ++block) {
      expected = rebuilt(std::move(expected), block);
      consume_due_events(a, block);
      ASSERT_EQ(layout(a.events), layout(expected)) << c.name << " at block " << block;
      ASSERT_EQ(sources(a.events), sources(expected)) << c.name << " at block " << block;
    }
  }
}

TEST(Agents, NoAgentsOrNoEventsAskForNothing) {
  Harness h;
  // Two kinds of emptiness: no agents at all, and an agent whose schedule is empty and so has no
  // last event to read.
  for (CoreObservables core : {CoreObservables{}, CoreObservables({agent_with({})})}) {
    auto required = core.required_observables(h.params, h.time, 3).value();
    EXPECT_TRUE(required.fields.empty());
    EXPECT_EQ(required.next_block, std::nullopt);
    auto [sources, next] = h.run(core, 3);
    EXPECT_TRUE(sources.empty());
    EXPECT_EQ(next, std::nullopt);
  }
}

// CoreObservables finds the due agents without a pass over all of them; a
// plain pass over every agent, as the schedule defines it, is the oracle.
// Seeded random schedules (repeats of 0 that stay due among them) over
// blocks visited with gaps; midway the generator is copied and its agents
// replaced by the same agents in reverse order, and both go on as their
// oracles do.
TEST(Agents, DueAgentsAndTheNextBlockMatchAPassOverEveryAgent) {
  struct Oracle {
    std::vector<Agent> agents;
    // The last event is the soonest of the agent. If it lies ahead of the block it is the answer;
    // otherwise something is already due, and next_event_block looks for the next event instead.
    // Agents without events are skipped first, because back() on an empty vector is undefined.
    std::optional<std::uint64_t> required_next(std::uint64_t block) const {
      std::optional<std::uint64_t> next;
      for (const Agent& a : agents) {
        if (a.events.empty()) continue;
        const std::uint64_t last = a.events.back().execute_at.value;
        const auto n = last > block ? std::optional<std::uint64_t>(last) : next_event_block(a.events, block);
        if (n && (!next || *n < *next)) next = n;
      }
      return next;
    }
    // Sources come out in agent order, and the due events must be read before consume_due_events
    // removes or moves them. The next block is computed last, so that it counts the events just
    // rescheduled.
    std::pair<std::vector<std::string>, std::optional<std::uint64_t>> run(std::uint64_t block) {
      std::vector<std::string> sources;
      for (Agent& a : agents) {
        if (!has_due_event(a, block)) continue;
        // Walking the tail forwards follows the descending schedule: among several overdue events
        // the one with the later block comes first, and equal blocks go by name.
        for (std::size_t i = due_tail_start(a.events, block); i < a.events.size(); ++i) {
          for (const AgentAction& act : a.events[i].actions) sources.emplace_back(act.request.source.as_str());
        }
        consume_due_events(a, block);
      }
      return {sources, required_next(block)};
    }
  };
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::mt19937_64 random(seed);
    // The standard fixes the output of mt19937_64 for a given seed, and a plain remainder keeps it
    // so; the standard distributions may differ between libraries. The bound n must not be 0.
    auto below = [&](std::uint64_t n) { return static_cast<std::uint64_t>(random() % n); };
    std::vector<Agent> agents;
    const std::uint64_t count = 1 + below(40);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::vector<AgentEvent> events;
      const std::uint64_t n = below(4);
      for (std::uint64_t e = 0; e < n; ++e) {
        std::string name = std::to_string(i);
        // Agent 3's first event is called a3e0. Names are unique across agents, so a source
        // identifies both the agent and the event.
        name.insert(0, 1, 'a').append(1, 'e').append(std::to_string(e));
        const std::uint64_t kind = below(10);
        std::optional<std::uint64_t> repeat;
        // Seven of the ten kinds repeat every 1 to 12 blocks. The others run once, except that
        // kind 0 under an even seed gets a repeat of 0 and stays due at every later block.
        if (kind >= 3) repeat = 1 + below(12);
        if (kind == 0 && seed % 2 == 0) repeat = 0;
        events.push_back(event(name, below(50), repeat, {action(name)}));
      }
      agents.push_back(agent_with(std::move(events)));
    }
    Harness h;
    CoreObservables core(agents);
    std::optional<CoreObservables> copy;
    Oracle oracle{agents};
    Oracle copy_oracle;
    // Steps of 1 to 4 blocks skip some event blocks, so overdue events occur as well as those met
    // exactly.
    for (std::uint64_t block = below(3); block < 160; block += 1 + below(4)) {
      if (block >= 80 && !copy) {
        copy.emplace(core);
        copy_oracle = oracle;
        // Requests follow agent order, so anything the generator remembers by agent position is
        // wrong after this assignment and has to be rebuilt. The copy keeps the old order and must
        // not be affected.
        core.agents = std::vector<Agent>(core.agents.rbegin(), core.agents.rend());
        std::reverse(oracle.agents.begin(), oracle.agents.end());
      }
      std::string at = std::to_string(seed);
      at.append(" at block ").append(std::to_string(block));
      // Asked before run, as run consumes the due events and changes the answer for the same
      // block.
      ASSERT_EQ(core.required_observables(h.params, h.time, block).value().next_block, oracle.required_next(block)) << at;
      ASSERT_EQ(h.run(core, block), oracle.run(block)) << at;
      if (!copy) continue;
      ASSERT_EQ(copy->required_observables(h.params, h.time, block).value().next_block,
                copy_oracle.required_next(block))
          << at;
      ASSERT_EQ(h.run(*copy, block), copy_oracle.run(block)) << at;
    }
  }
}

// A block is asked about twice, for the fields and for the requests: the
// answer given again is the one a pass over the agents gives, the later block
// only lowering what the caller holds, until a requeue changes the queue.
TEST(Agents, TheDueQueueAnswersABlockAgainUntilItChanges) {
  std::vector<Agent> agents;
  // Agents 0 to 3 hold one event each, at blocks 3, 5, 5 and 9; the due lists below are positions
  // in this vector.
  for (std::uint64_t at : {3u, 5u, 5u, 9u}) agents.push_back(agent_with({event("e", at, std::nullopt, {action("a")})}));
  DueQueue queue;
  queue.rebuild(agents);
  struct Ask {
    const char* name;
    std::uint64_t block;
    std::optional<std::uint64_t> later_before;
    std::vector<std::size_t> due;
    std::optional<std::uint64_t> later_after;
  };
  // At block 5 the soonest event still ahead is at 9. A caller that already holds 7 keeps it, and
  // one that holds 10 gets 9. At block 4 only agent 0 is due and the next event is at 5.
  const Ask asks[] = {
      {"first answer", 5, std::nullopt, {0, 1, 2}, 9},
      {"again, a lower later kept", 5, 7, {0, 1, 2}, 7},
      {"again, a higher later lowered", 5, 10, {0, 1, 2}, 9},
      {"another block", 4, std::nullopt, {0}, 5},
      {"back to the first block", 5, std::nullopt, {0, 1, 2}, 9},
  };
  // The leftover 42 shows that due_at replaces the list it is given instead of appending to it.
  std::vector<std::size_t> due{42};
  for (const Ask& a : asks) {
    std::optional<std::uint64_t> later = a.later_before;
    queue.due_at(a.block, due, later);
    EXPECT_EQ(due, a.due) << a.name;
    EXPECT_EQ(later, a.later_after) << a.name;
  }
  // due still holds agents 0, 1 and 2 from the last question. Their events are consumed first,
  // because requeue takes the new due blocks from the agents' schedules.
  for (std::size_t i : due) consume_due_events(agents[i], 5);
  queue.requeue(agents, 5);
  std::optional<std::uint64_t> later;
  queue.due_at(5, due, later);
  EXPECT_TRUE(due.empty());
  EXPECT_EQ(later, 9u);
}

// One observation of p.a. The parameters must know that field, and the block should be the one
// before the block being run.
engine::ObserverOutputs seen_at(const microlang::SealedParameters& params, std::uint64_t block, const char* value) {
  engine::ObserverOutputs out;
  out.insert_point(field(params, "p.a"), engine::SeriesPoint{block, dec(value)});
  return out;
}

TEST(Agents, ConditionsReadTheFieldsTheEventsExpectAtThePreviousBlock) {
  Harness h;
  // Two conditions read p.a, yet expected_data holds the field once after initialization.
  CoreObservables core({agent_with({event("e", 4, 2, {action("high", "p.a > 3"), action("low", "p.a < 3"),
                                                      action("always")})})});
  ASSERT_TRUE(core.initialize(h.params).ok());
  const auto& expected = core.agents[0].events[0].expected_data;
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_TRUE(expected[0] == field(h.params, "p.a"));

  auto before_due = core.required_observables(h.params, h.time, 3).value();
  EXPECT_TRUE(before_due.fields.empty());
  EXPECT_EQ(before_due.next_block, 4u);
  auto due = core.required_observables(h.params, h.time, 4).value();
  EXPECT_EQ(due.fields.size(), 1u);

  // A condition that does not hold contributes nothing; the event is still used.
  EXPECT_EQ(h.run(core, 4, seen_at(h.params, 3, "5")).first, (std::vector<std::string>{"high", "always"}));
  // The value 1 at block 5 turns the outcome round: 1 > 3 fails and 1 < 3 holds, while the action
  // without a condition runs both times.
  EXPECT_EQ(h.run(core, 6, seen_at(h.params, 5, "1")).first, (std::vector<std::string>{"low", "always"}));
  EXPECT_EQ(core.agents[0].events[0].execute_at.value, 8u);
}

TEST(Agents, AFailingConditionFailsTheBlockAndConsumesNoEvent) {
  Harness h;
  // The first agent has no condition and would succeed on its own. Its event must survive the
  // second agent's failure, or the retry below would lose request a.
  CoreObservables core({agent_with({event("e", 4, {}, {action("a")})}),
                        agent_with({event("f", 4, {}, {action("b", "p.a > 3")})})});
  ASSERT_TRUE(core.initialize(h.params).ok());
  // Without the observation the condition cannot be evaluated.
  auto r = core.next(clock::SimulationClock{h.time, 4}, 4, h.state, h.pool, engine::ObserverOutputs{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(core.agents[0].events.size(), 1u);
  EXPECT_EQ(core.agents[1].events.size(), 1u);
  EXPECT_EQ(h.run(core, 4, seen_at(h.params, 3, "5")).first, (std::vector<std::string>{"a", "b"}));
}

TEST(Agents, ConditionsStayUninitialisedUntilInitialised) {
  Harness h;
  CoreObservables core({agent_with({event("e", 4, {}, {action("a", "p.a > 3")})})});
  // The observation the condition needs is present, so the missing initialize is what makes this
  // fail.
  auto r = core.next(clock::SimulationClock{h.time, 4}, 4, h.state, h.pool, seen_at(h.params, 3, "5"));
  ASSERT_FALSE(r.ok());
  // The condition is named after the error: an agent built here has no
  // place in a document.
  EXPECT_EQ(r.error().message(),
            "Condition is uninitialized, in the condition of agent alice, event e, action act at block 4: p.a > 3");
}

TEST(AgentRecords, ReadersRequireTheirFieldsAndSkipUnknownKeys) {
  const std::string request = engine::request_to_json(engine::testing::generic_request("p", "s", Address{}, "x", 1));
  const std::string action_json = R"({"name":"swap","request":)" + request + "}";
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // empty: reads
  };
  // A missing repeat reads as none, but expected_data is required even when it would be empty. The
  // array form has no names to go by and must carry all five elements.
  const Case cases[] = {
      {"event without repeat", R"({"name":"e","execute_at":3,"actions":[)" + action_json + R"(],"expected_data":[]})", ""},
      {"event without expected_data", R"({"name":"e","execute_at":3,"actions":[]})",
       "missing field `expected_data`"},
      {"short event array", R"(["e",3,null,[]])", "invalid length 4, expected struct AgentEvent with 5 elements"},
  };
  for (const Case& c : cases) {
    auto r = serial::from_json<AgentEvent>(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->repeat, std::nullopt);
      EXPECT_FALSE(r->actions[0].condition.has_value());
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message.substr(0, c.error.size()), c.error) << c.name;
    }
  }

  // The key note belongs to no field of the agent and is skipped.
  const std::string agent_json = R"({"name":"alice","note":1,"wallet":"0x0000000000000000000000000000000000000001","tokens":["USDC"],"events":[]})";
  auto agent = serial::from_json<Agent>(agent_json);
  ASSERT_TRUE(agent.ok()) << agent.error().message;
  EXPECT_EQ(agent->name.as_str(), "alice");
  const std::string written = serial::to_json_text(*agent);
  // Compares the text of a second write with the first, so anything lost or changed while reading
  // back shows up.
  EXPECT_EQ(serial::to_json_text(serial::from_json<Agent>(written).value()), written);
  EXPECT_EQ(serial::from_json<AgentAction>(R"({"name":"swap"})").error().message.substr(0, 23), "missing field `request`");
}

TEST(AgentRecords, CoreObservablesWriteAndReadBackTheirAgents) {
  // The condition is written before any initialization, so this covers the stored form of one that
  // is still plain text.
  CoreObservables core({agent_with({event("e", 4, 2, {action("a", "p.a > 3")})})});
  const std::string written = serial::to_json_text(core);
  auto read = serial::from_json<CoreObservables>(written);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(serial::to_json_text(*read), written);
  EXPECT_EQ(read->debug().substr(0, 26), "CoreObservables { agents: ");
}

}  // namespace agents_test
}  // namespace dva::simulator
