// The saved simulator: its nine members in order, the reader's refusals,
// and a run saved in the middle and restored that finishes with the same
// outputs as a run never interrupted.
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "serial/json.hpp"
#include "simulator/core_observables.hpp"
#include "simulator/outputs.hpp"
#include "simulator/saved_state.hpp"
#include "simulator_test_support.hpp"
#include "spot/oracle.hpp"

namespace dva::simulator {
namespace saved_state_test {

using namespace testing;

// A protocol keeping a running total of the amounts it is sent, published
// as p.total.
struct TallyState;
struct TallyChange;
struct TallyState final : engine::ProtocolState {
  using Change = TallyChange;
  std::int64_t total = 0;
  std::unique_ptr<engine::ProtocolState> clone_box() const override { return std::make_unique<TallyState>(*this); }
  void revert_dyn(rev::AnyChange change) override { rev::revert_dyn_as(*this, std::move(change)); }
  std::string debug() const override { return "TallyState"; }
  void serialize(serial::Encoder& e) const override { e.integer(total); }
  std::string_view type_name() const override { return "TallyState"; }
};
struct TallyChange : rev::RecordChange<TallyState, rev::Prev<&TallyState::total>> {
  using RecordChange::RecordChange;
};

class TallyProtocol final : public engine::Protocol, public engine::Observable {
 public:
  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<TallyProtocol>(*this); }
  const engine::Observable* as_observable() const override { return this; }
  engine::Observable* as_observable() override { return this; }
  std::string debug() const override { return "TallyProtocol"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  IdentifierOrAddress id() const override { return key("p"); }
  std::unique_ptr<engine::ProtocolState> state() const override { return std::make_unique<TallyState>(); }
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  std::string_view type_name() const override { return "TallyProtocol"; }
  Result<void, ChainedError> execute(const clock::SimulationClock&, engine::SharedStateCtx& ctx,
                                     engine::TxRequest request) const override {
    auto typed = engine::downcast<engine::GenericPayload>(std::move(request));
    if (!typed.ok()) return err(ChainedError("unexpected payload"));
    const auto amount = static_cast<std::int64_t>(typed.value().payload.args.get(Identifier::literal("amount"))->as_uint());
    auto s = ctx.get_protocol_state_mut<TallyState>(*this);
    s.set<&TallyState::total>(s->total + amount);
    return {};
  }
  // Registers and describes "p", as a built run's protocol does: a saved
  // state's registry and observable mapping are made again from these.
  Result<void, ChainedError> register_parameters(microlang::Parameters& p) const override {
    auto added = p.registry.add_protocol("p", std::make_unique<microlang::test::AnyNameParser>(),
                                         std::make_unique<microlang::test::AnyNameParser>());
    if (!added) return err(ChainedError(added.error().message()));
    return {};
  }
  Result<fields::ObservableDescription, ChainedError> describe(const microlang::SealedParameters&) const override {
    fields::ObservableDescription d;
    d.protocol_ids.push_back(key("p"));
    return d;
  }
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet*, const clock::SimulationTime&,
                                                       std::uint64_t, const engine::SharedStateRef& view) const override {
    engine::ObservationMap out;
    out.insert_unrecorded(field(*view.parameters, "p.total"),
                          Decimal::from_i64(view.get_protocol_state<TallyState>(key("p")).total));
    return out;
  }
};

void register_tally() {
  static const bool once = [] {
    serial::register_type<engine::Protocol>("TallyProtocol", +[](const serial::Decoder& d)
                                                                  -> Result<std::unique_ptr<engine::Protocol>, serial::Error> {
      DVA_CHECK(d.read_unit());
      return std::unique_ptr<engine::Protocol>(std::make_unique<TallyProtocol>());
    });
    serial::register_type<engine::ProtocolState>("TallyState", +[](const serial::Decoder& d)
                                                                   -> Result<std::unique_ptr<engine::ProtocolState>, serial::Error> {
      auto s = std::make_unique<TallyState>();
      DVA_CHECK(serial::Codec<std::int64_t>::read(d, s->total));
      return std::unique_ptr<engine::ProtocolState>(std::move(s));
    });
    return true;
  }();
  (void)once;
}

AgentAction send(std::string_view label, std::int64_t amount, std::optional<std::string_view> condition = std::nullopt) {
  std::optional<microlang::ConditionState> c;
  if (condition) c = microlang::ConditionState::uninit(*condition);
  return AgentAction(Identifier::literal("send"), std::move(c),
                     engine::testing::generic_request("p", label, Address{}, "add", amount));
}

// Blocks 0..20, observed every 3 blocks: alice sends 1 every 2 blocks from
// block 1, and 10 every 4 blocks from block 5 once the total is above 2.
Simulator tally_run() {
  register_tally();
  const auto params = sealed_knowing({"p.total"});
  Simulator sim = simulator_over(0, 20, params);
  sim.shared_state.protocols.clear_unrecorded();  // the ledger has no stored form
  sim.shared_state.protocol_states.clear_unrecorded();
  sim.observe_all_interval = 3;
  sim.collect_all_observables = true;
  add_protocol(sim, std::make_unique<TallyProtocol>());
  map_source(sim, "p", ObservableSource::protocol(key("p")));
  spot::SpotOracle oracle;
  oracle.numeraire = TokenSymbol::literal("USDC");
  oracle.tokens = {oracle.numeraire};  // as a build makes it: the numeraire among its tokens
  sim.shared_state.spot_oracle = engine::Opaque<spot::SpotOracle>::make(std::move(oracle));
  Agent alice;
  alice.name = Identifier::literal("alice");
  alice.events.push_back(AgentEvent{ArcStr("tick"), BlockNumber{1}, 2, {send("tick", 1)}, {}});
  alice.events.push_back(AgentEvent{ArcStr("big"), BlockNumber{5}, 4, {send("big", 10, "p.total > 2")}, {}});
  sort_schedule(alice.events);
  auto core = std::make_unique<CoreObservables>(std::vector<Agent>{std::move(alice)});
  if (!core->initialize(params)) dva::stop("conditions did not initialise");
  sim.generators.push_back(std::move(core));
  // The parts a build derives, as it derives them.
  if (auto fault = remake_derived_parts(sim)) dva::stop(*fault);
  return sim;
}

TEST(SavedSimulator, ARunRestoredMidwayEndsWithTheSameOutputs) {
  Simulator whole = tally_run();
  auto ended = collect_run_outputs(whole);
  ASSERT_TRUE(ended.ok()) << ended.error().message();
  const auto& params = *whole.shared_state.parameters;
  const std::string csv = csv_text(named_series(ended.value(), params).value(), whole.time).value();
  const std::string json = json_text(named_series(ended.value(), params).value(), whole.time).value();
  ASSERT_NE(csv.find("\n18,"), std::string::npos) << csv;

  for (int saved_after : {0, 1, 3}) {
    Simulator first = tally_run();
    ObserverOutputs outputs;
    for (int i = 0; i < saved_after; ++i) outputs.merge(*simulation_run_loop(first).value());
    const std::string saved = simulator_to_json(first);
    auto restored = simulator_from_json(saved);
    ASSERT_TRUE(restored.ok()) << restored.error().message;
    EXPECT_EQ(simulator_to_json(*restored), saved) << "a restored simulator writes what was read";
    while (auto record = simulation_run_loop(*restored).value()) outputs.merge(*record);
    EXPECT_EQ(csv_text(named_series(outputs, params).value(), whole.time).value(), csv) << saved_after;
    EXPECT_EQ(json_text(named_series(outputs, params).value(), whole.time).value(), json) << saved_after;
  }
}

std::vector<std::string> keys_of(const serial::Value& object) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < object.children().size() / 2; ++i) out.push_back(object.key(i).text());
  return out;
}

TEST(SavedSimulator, NineMembersInFieldOrderWithTheSharedStateSeventh) {
  Simulator sim = tally_run();
  const serial::Value v = serial::parse_json(simulator_to_json(sim)).value();
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"observe_all_interval", "collect_all_observables", "time", "generators",
                                                  "mem_pool", "observable_mapping", "shared_state", "current_block",
                                                  "aggregations"}));
  const serial::Value* shared = v.find("shared_state");
  EXPECT_EQ(keys_of(*shared), (std::vector<std::string>{"address_book", "protocol_states", "protocols", "runtime",
                                                       "vediduzo_client", "parameters", "spot_oracle"}));
  EXPECT_EQ(shared->find("runtime")->text(), "StateRuntime");
  EXPECT_TRUE(shared->find("vediduzo_client")->is_null());
  EXPECT_EQ(serial::to_json(*v.find("observable_mapping")),
            R"({"p":[{"Protocol":"p"}],"all":[{"Generator":0}],"common":[{"Generator":0}],"variables":[{"Generator":0}]})");
  EXPECT_EQ(keys_of(v.find("generators")->children()[0]), std::vector<std::string>{"CoreObservables"});
}

// A block whose transactions ran and whose observation failed is saved as
// "executed_block" after the nine members, and read back so that the redo
// observes it without running the transactions again; a saved simulator
// without it (every one written before the mark, or not at such a block)
// reads with no block executed. The run (observation interval 3 from block
// 0) marks only an observation block, with the next block due at most the
// next observation block: a mark that asks for a later block, or for none,
// is refused.
TEST(SavedSimulator, ABlockLeftToObserveAgainIsSavedAsTheExecutedBlock) {
  struct Case {
    const char* name;
    bool executed;
    std::uint64_t block;  // from the current block
    std::optional<std::uint64_t> next;
    const char* tail;  // the saved text's end; empty: the nine members alone
  };
  const Case cases[] = {
      {"with a next block", true, 0, 5, R"(,"executed_block":{"block":3,"next_block":5}})"},
      {"at the next observation block", true, 0, 6, R"(,"executed_block":{"block":3,"next_block":6}})"},
      {"another block's mark", true, 1, 5, ""},
      {"no block executed", false, 0, 5, ""},
  };
  for (const Case& c : cases) {
    Simulator sim = tally_run();
    sim.current_block = 3;
    sim.block_start.block = 3 + c.block;
    sim.block_start.executed = c.executed;
    sim.block_start.next = c.next;
    const std::string saved = simulator_to_json(sim);
    // Unmarked, the text ends with the last of the agents' sums.
    const std::string tail = *c.tail == '\0' ? R"("agent":"alice"}}]]]})" : c.tail;
    ASSERT_GE(saved.size(), tail.size()) << c.name;
    EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail) << c.name;
    auto restored = simulator_from_json(saved);
    ASSERT_TRUE(restored.ok()) << c.name << ": " << restored.error().message;
    const bool kept = *c.tail != '\0';
    EXPECT_EQ(restored->block_start.executed, kept) << c.name;
    if (kept) {
      EXPECT_EQ(restored->block_start.block, 3u) << c.name;
      EXPECT_EQ(restored->block_start.next, c.next) << c.name;
    }
    EXPECT_EQ(simulator_to_json(*restored), saved) << c.name;
  }
  struct Refusal {
    const char* mark;
    const char* error;
  };
  const Refusal refusals[] = {
      {R"({"block":4,"next_block":5})", "the executed block 4 is not the current block 3"},
      {R"({"block":3,"next_block":7})", "executed_block.next_block 7 is after the next observation block 6"},
      {R"({"block":3,"next_block":null})", "executed_block.next_block is null, where the next observation block is 6"},
  };
  for (const Refusal& r : refusals) {
    Simulator sim = tally_run();
    sim.current_block = 3;
    std::string saved = simulator_to_json(sim);
    saved.insert(saved.size() - 1, std::string(R"(,"executed_block":)") + r.mark);
    auto refused = simulator_from_json(saved);
    ASSERT_FALSE(refused.ok()) << r.mark;
    EXPECT_EQ(refused.error().message, r.error);
  }
}

TEST(SavedSimulator, AMalformedSavedSimulatorIsRefusedWithTheReadersError) {
  Simulator sim = tally_run();
  const serial::Value v = serial::parse_json(simulator_to_json(sim)).value();
  auto without = [&](std::string_view name) {
    serial::Value out = serial::Value::object();
    for (std::size_t i = 0; i < v.children().size() / 2; ++i)
      if (v.key(i).text() != name) out.insert(v.key(i), v.member(i));
    return serial::to_json(out);
  };
  serial::Value eight = serial::Value::array();
  for (std::size_t i = 0; i < 8; ++i) eight.push(v.member(i));
  std::string unknown_generator = serial::to_json(v);
  unknown_generator.replace(unknown_generator.find("\"CoreObservables\""), 17, "\"NoSuchGenerator\"");

  struct Case {
    std::string json;
    const char* error;
  };
  const Case cases[] = {
      {without("current_block"), "missing field `current_block`"},
      {serial::to_json(eight), "invalid length 8, expected struct Simulator with 9 elements"},
      {unknown_generator, "unknown variant `NoSuchGenerator`"},
  };
  for (const Case& c : cases) {
    auto r = simulator_from_json(c.json);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message.substr(0, std::string_view(c.error).size()), c.error);
  }
}

// The text with its one `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
    dva::stop("the saved text holds " + std::string(from) + " not exactly once: " + text);
  return text.replace(at, from.size(), to);
}

TEST(SavedSimulator, ASimulatorWhosePartsDoNotNameEachOtherIsRefusedWhenRead) {
  const std::string saved = simulator_to_json(tally_run());
  struct Case {
    const char* name;
    std::string json;
    const char* error;
  };
  const Case cases[] = {
      {"state missing", replaced(saved, R"("protocol_states":{"p":{"TallyState":0}})", R"("protocol_states":{})"),
       "the state of protocol p is missing"},
      {"state renamed", replaced(saved, R"({"p":{"TallyState":0}})", R"({"q":{"TallyState":0}})"),
       "the state of protocol p is missing"},
      {"state of another type", replaced(saved, R"({"p":{"TallyState":0}})", R"({"p":{"EmptyState":null}})"),
       "the state of protocol p is EmptyState, where the protocol keeps TallyState"},
      {"protocol renamed", replaced(saved, R"({"p":{"TallyProtocol":null}})", R"({"q":{"TallyProtocol":null}})"),
       "protocol q is saved with the id p"},
      {"observed protocol missing", replaced(saved, R"(:{"p":[{"Protocol":"p"}])", R"(:{"p":[{"Protocol":"x"}])"),
       "observable source of p names protocol x, which is missing"},
      {"observed generator missing", replaced(saved, R"(:{"p":[{"Protocol":"p"}])", R"(:{"p":[{"Generator":1}])"),
       "observable source of p names generator 1, which is missing (generators held: 1)"},
  };
  for (const Case& c : cases) {
    auto r = simulator_from_json(c.json);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message.substr(0, r.error().message.find(" at line ")), c.error) << c.name;
  }
  // What names only what exists reads: the generator that is there.
  auto fine = simulator_from_json(replaced(saved, R"(:{"p":[{"Protocol":"p"}])", R"(:{"p":[{"Generator":0}])"));
  EXPECT_TRUE(fine.ok()) << fine.error().message;
}

// No document names a block past its latest time: a saved run to the
// largest block there is would not end in any time there is to wait, and is
// refused; run in memory, it ends at that block and never processes a block
// again.
TEST(SavedSimulator, ARunToTheLargestStopBlockEndsThereAndIsRefusedWhenSaved) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Alice sends 1 at every block from kMax - 1: the total counts the blocks processed.
  auto last_two_blocks = [] {
    Simulator sim = tally_run();
    sim.time.start_block = clock::BlockNumber(kMax - 1);
    sim.time.stop_block = clock::BlockNumber(kMax);
    sim.current_block = kMax - 1;
    sim.observe_all_interval = 0;
    Agent alice;
    alice.name = Identifier::literal("alice");
    alice.events.push_back(AgentEvent{ArcStr("tick"), BlockNumber{kMax - 1}, 1, {send("tick", 1)}, {}});
    auto core = std::make_unique<CoreObservables>(std::vector<Agent>{std::move(alice)});
    if (!core->initialize(*sim.shared_state.parameters)) dva::stop("conditions did not initialise");
    sim.generators.clear();
    sim.generators.push_back(std::move(core));
    return sim;
  };
  auto total = [](const Simulator& sim) { return sim.shared_state.view().get_protocol_state<TallyState>(key("p")).total; };
  for (int steps_before : {0, 1, 2}) {
    Simulator sim = last_two_blocks();
    // Without observations a step runs to the end; a step on a simulator
    // already at its end changes nothing.
    for (int i = 0; i < steps_before; ++i) ASSERT_FALSE(simulation_run_loop(sim).value().has_value());
    const std::string saved = simulator_to_json(sim);
    EXPECT_EQ(saved.find("past_last_block") != std::string::npos, steps_before > 0) << saved.substr(saved.size() - 80);
    for (int round = 0; round < 2; ++round) {
      EXPECT_FALSE(simulation_run_loop(sim).value().has_value());
      EXPECT_EQ(total(sim), 2) << "run after " << steps_before << " steps";
    }
    // The last second of the year 262142, on the 12-second chain from the
    // genesis at 1438269973 s. Days from 1970 to the year 262143: 10957 to
    // 2000, 650 cycles of 400 years (146097 days) to 262000, then 143 years
    // with 35 leap years (262100 is none).
    const std::uint64_t latest = (10957ull + 650 * 146097 + 143 * 365 + 35) * 86400 - 1;
    const std::uint64_t last = (latest - 1438269973) / 12;
    auto restored = simulator_from_json(saved);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().message.substr(0, restored.error().message.find(" at line ")),
              "time.stop_block " + std::to_string(kMax) + " is after block " + std::to_string(last) +
                  ", the last a document may name (at its latest time, " + std::to_string(latest) + " s)");
  }
}

}  // namespace saved_state_test
}  // namespace dva::simulator
