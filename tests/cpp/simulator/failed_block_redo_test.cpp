// A block that fails goes on as it would have run unbroken: the run of a
// simulator whose block fails once, stepped again after the failure, gives
// the records, executed requests, spot processes and agents' schedules of
// the same run without the failure, and asks again only the call that
// failed and those after it. The fakes: a GBM spot pair, a protocol
// publishing its level, agents whose events fall due at the failing block,
// a generator that asks for the level and one that can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "simulator/core_observables.hpp"
#include "simulator/saved_state.hpp"
#include "simulator_test_support.hpp"
#include "spot/oracle.hpp"

namespace dva::simulator {
namespace failed_block_redo_test {

using namespace testing;

// Publishes the A/B spot level; its `fail_on`-th call (counted from 1) fails.
class LevelProtocol final : public engine::Protocol, public engine::Observable {
 public:
  LevelProtocol(SimulationField level, int fail_on) : level_(std::move(level)), fail_on_(fail_on) {}

  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<LevelProtocol>(*this); }
  const engine::Observable* as_observable() const override { return this; }
  engine::Observable* as_observable() override { return this; }
  std::string debug() const override { return "LevelProtocol"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  IdentifierOrAddress id() const override { return key("p"); }
  std::unique_ptr<engine::ProtocolState> state() const override { return std::make_unique<engine::EmptyState>(); }
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  Result<void, ChainedError> execute(const clock::SimulationClock&, engine::SharedStateCtx&, engine::TxRequest) const override {
    return {};
  }
  std::string_view type_name() const override { return "LevelProtocol"; }
  int calls() const { return *calls_; }
  Result<void, ChainedError> register_parameters(microlang::Parameters&) const override { return {}; }
  Result<fields::ObservableDescription, ChainedError> describe(const microlang::SealedParameters&) const override {
    return err(ChainedError("not used"));
  }
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet*, const clock::SimulationTime& time,
                                                       std::uint64_t block, const engine::SharedStateRef& state) const override {
    if (++*calls_ == fail_on_) return err(ChainedError("observation failed at " + std::to_string(block)));
    const double level =
        state.spot_oracle->get_spot(TokenSymbol::literal("A"), TokenSymbol::literal("B"), time, block).value();
    engine::ObservationMap out;
    out.insert_unrecorded(level_, Decimal::from_f64(level));
    return out;
  }

 private:
  SimulationField level_;
  int fail_on_;
  std::shared_ptr<int> calls_ = std::make_shared<int>(0);
};

spot::SpotOracle gbm_oracle() {
  spot::StochasticSpotOracle s;
  const TokenSymbolPair pair{TokenSymbol::literal("A"), TokenSymbol::literal("B")};
  s.info = spot::CustomPoolInfo{pair, {18, 6}};
  spot::GBMProcessConfigCalibrated c;
  c.pair = pair;
  c.s0 = 2000.0;
  c.mean = 0.05;
  c.vol = 0.6;
  s.process = spot::new_gbm_process(spot::kProcessSeed, c, clock::SimulationTime{}.timestamp_at_block(0).unix_seconds());
  spot::SpotOracle o;
  o.processes.insert_or_assign(pair, std::move(s));
  return o;
}

AgentEvent ledger_event(std::string_view name, std::uint64_t at, std::optional<std::uint64_t> repeat, std::int64_t label) {
  std::vector<AgentAction> actions;
  actions.emplace_back(Identifier::literal("act"), std::nullopt,
                       engine::testing::generic_request("ledger", name, Address{}, "credit", label));
  return AgentEvent{ArcStr(name), BlockNumber{at}, repeat, std::move(actions), {}};
}

// Blocks 0 to 6, each observed; the block with the failure is 3.
Simulator failing_once(const microlang::SealedParameters& params, int observation_fails_on, bool generator_fails) {
  Simulator sim = simulator_over(0, 6, params);
  sim.observe_all_interval = 1;
  sim.shared_state.spot_oracle = engine::Opaque<spot::SpotOracle>::make(gbm_oracle());
  const SimulationField level = field(params, "p.level");
  add_protocol(sim, std::make_unique<LevelProtocol>(level, observation_fails_on));
  map_source(sim, "p", ObservableSource::protocol(key("p")));

  Agent agent;
  agent.name = Identifier::literal("alice");
  agent.events = {ledger_event("once", 3, std::nullopt, 100), ledger_event("every2", 1, 2, 200),
                  ledger_event("both", 3, 1, 300)};
  sort_schedule(agent.events);
  add_generator(sim, std::make_unique<CoreObservables>(std::vector<Agent>{std::move(agent)}));

  auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
  g.consumer = true;
  g.required = {level};
  g.script = [](std::uint64_t block) {
    Turn t;
    t.requests.push_back(ledger_request(static_cast<std::int64_t>(block)));
    return t;
  };
  auto& z = add_generator(sim, std::make_unique<ScriptedGenerator>("z"));
  auto failed = std::make_shared<bool>(!generator_fails);
  z.script = [failed](std::uint64_t block) {
    Turn t;
    t.fail = block == 3 && !*failed;
    if (t.fail) *failed = true;
    return t;
  };
  return sim;
}

TEST(FailedBlockRedo, ABlockRedoneAfterAFailureRunsAsTheUnbrokenRun) {
  // The level protocol is asked twice a block: before the transactions (the
  // block before) and at the observation. Block 3's calls are the 7th and 8th.
  struct Case {
    const char* name;
    int observation_fails_on;
    bool generator_fails;
    const char* error;
  };
  const Case cases[] = {
      {"a generator fails after the agents made their requests", 0, true, "Generic errors: [z failed at 3]"},
      {"the observation before the transactions fails", 7, false, "observation failed at 2"},
      {"the observation after the transactions fails", 8, false, "observation failed at 3"},
  };
  const auto params = sealed_knowing({"p.level"});
  Simulator unbroken = failing_once(params, 0, false);
  const std::vector<SingleStepObservables> expected = run_to_end(unbroken);
  ASSERT_EQ(expected.size(), 7u);
  const auto& core = [](const Simulator& sim) -> const CoreObservables& {
    return dynamic_cast<const CoreObservables&>(*sim.generators[0]);
  };
  for (const Case& c : cases) {
    Simulator sim = failing_once(params, c.observation_fails_on, c.generator_fails);
    std::vector<SingleStepObservables> records;
    int failures = 0;
    while (true) {
      auto r = simulation_run_loop(sim);
      if (!r) {
        ++failures;
        ASSERT_EQ(failures, 1) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.error().message(), c.error) << c.name;
        EXPECT_EQ(sim.current_block, 3u) << c.name;
        continue;
      }
      if (!r.value()) break;
      records.push_back(std::move(*r.value()));
    }
    EXPECT_EQ(failures, 1) << c.name;
    ASSERT_EQ(records.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].block, expected[i].block) << c.name;
      EXPECT_EQ(records[i].observables, expected[i].observables) << c.name << " at block " << records[i].block;
    }
    EXPECT_EQ(executed(sim), executed(unbroken)) << c.name;
    EXPECT_EQ(*sim.shared_state.spot_oracle, *unbroken.shared_state.spot_oracle) << c.name;
    // Each call made once, the failed one once more.
    const auto level_calls = [](const Simulator& s) {
      return dynamic_cast<const LevelProtocol&>(*s.shared_state.find_protocol(key("p"))).calls();
    };
    const auto next_calls = [](const Simulator& s, std::size_t i) {
      return dynamic_cast<const ScriptedGenerator&>(*s.generators[i]).seen->size();
    };
    EXPECT_EQ(level_calls(sim), level_calls(unbroken) + (c.observation_fails_on > 0 ? 1 : 0)) << c.name;
    EXPECT_EQ(next_calls(sim, 1), next_calls(unbroken, 1)) << c.name;
    EXPECT_EQ(next_calls(sim, 2), next_calls(unbroken, 2) + (c.generator_fails ? 1 : 0)) << c.name;
    ASSERT_EQ(core(sim).agents[0].events.size(), core(unbroken).agents[0].events.size()) << c.name;
    for (std::size_t i = 0; i < core(sim).agents[0].events.size(); ++i) {
      EXPECT_EQ(core(sim).agents[0].events[i].name.as_str(), core(unbroken).agents[0].events[i].name.as_str());
      EXPECT_EQ(core(sim).agents[0].events[i].execute_at, core(unbroken).agents[0].events[i].execute_at);
    }
  }
  // By hand: the agent's due events make their requests in schedule order
  // (the block's events by name), and requests of equal order run by their
  // position in their generator's output, then "__core__" before "g". Block
  // 3 runs all three events once.
  EXPECT_EQ(executed(unbroken), (std::vector<std::int64_t>{0, 200, 1, 2, 300, 3, 200, 100, 300, 4, 300, 5, 200, 300, 6}));
}

// "z", asked last, fails at block 3: the block stands as far as it went. Its
// spot level is stepped once, as the unbroken run steps it; nothing of it
// has run; the requests the agents and "g" made before are pending, kept
// with their answers, and taking the block up again asks "z" alone.
TEST(FailedBlockRedo, ABlockStoppedByAGeneratorKeepsWhatTheGeneratorsBeforeItAnswered) {
  const auto params = sealed_knowing({"p.level"});
  Simulator before = failing_once(params, 0, false);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(simulation_run_loop(before).ok());  // blocks 0 to 2
  Simulator unbroken = failing_once(params, 0, false);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(simulation_run_loop(unbroken).ok());  // blocks 0 to 3
  Simulator sim = failing_once(params, 0, true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(simulation_run_loop(sim).ok());
  ASSERT_FALSE(simulation_run_loop(sim).ok());
  EXPECT_EQ(*sim.shared_state.spot_oracle, *unbroken.shared_state.spot_oracle);
  EXPECT_EQ(executed(sim), executed(before));
  // "z" makes no request: the block's are those of the generators before it.
  EXPECT_EQ(sim.mem_pool.tx.size(), executed(unbroken).size() - executed(before).size());
  ASSERT_TRUE(sim.block_start.kept.has_value());
  EXPECT_EQ(sim.block_start.kept->stage, KeptAnswers::Stage::Generators);
  EXPECT_EQ(sim.block_start.kept->made.size(), 2u);  // "__core__" and "g"
  const auto& g = dynamic_cast<const ScriptedGenerator&>(*sim.generators[1]);
  const auto& z = dynamic_cast<const ScriptedGenerator&>(*sim.generators[2]);
  const std::size_t g_calls = g.seen->size(), z_calls = z.seen->size();
  ASSERT_TRUE(simulation_run_loop(sim).ok());
  EXPECT_EQ(g.seen->size(), g_calls);
  EXPECT_EQ(z.seen->size(), z_calls + 1);
  EXPECT_EQ(executed(sim), executed(unbroken));
}

// A generator that asks for the block it runs in, at a block whose
// observation fails: the simulator saved then names the block after it as
// the next one (where the run goes on), which a reader of saved simulators
// takes as after the current block.
TEST(FailedBlockRedo, ABlockLeftToObserveAgainIsSavedWithANextBlockAfterIt) {
  const auto params = sealed_knowing({"p.level"});
  Simulator sim = failing_once(params, 8, false);
  auto& g = dynamic_cast<ScriptedGenerator&>(*sim.generators[1]);
  g.script = [](std::uint64_t block) {
    Turn t;
    t.next_block = block;
    return t;
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(simulation_run_loop(sim).ok());
  ASSERT_FALSE(simulation_run_loop(sim).ok());
  ASSERT_EQ(sim.current_block, 3u);
  const std::string saved = simulator_to_json(sim);
  EXPECT_NE(saved.find(R"("executed_block":{"block":3,"next_block":4})"), std::string::npos)
      << saved.substr(saved.size() - 120);
}

// Credits 1 USDC to the wallet at `holder` through the recorder the run loop
// lends the generators, as a Python generator's insert_wallet does.
void credit_through_shared_state(engine::SharedState& s, const Address& holder) {
  if (!s.generators_book_recorder.valid()) {
    ADD_FAILURE() << "a generator at block 3 is lent no recorder of the address book";
    return;
  }
  rev::ChangeLog<engine::ProtocolStateChange> unused;
  const engine::SharedStateCtx ctx(s, s.generators_book_recorder, unused.recorder());
  engine::testing::credit(ctx, holder, "USDC", 1);
}

// What a failing generator changed of the address book is undone; what the
// generators asked before it changed stays, as their answers do.
TEST(FailedBlockRedo, WalletsAFailingGeneratorChangedAreUndoneAndThoseOfTheGeneratorsBeforeItKept) {
  struct Case {
    const char* name;
    bool first_credits;  // "g", asked first
    bool last_credits;   // "z", asked last
    bool first_fails;    // which of the two fails once at block 3
  };
  const Case cases[] = {
      {"the failing generator credits before it fails", false, true, false},
      {"a generator asked before the failing one credits", true, false, false},
      {"both credit", true, true, false},
      // The generators after a failing one are asked once it has answered.
      {"a generator asked after the failing one credits", false, true, true},
  };
  Address20 raw{};
  raw[19] = 0x42;
  const Address holder(raw);
  const auto run = [&](const Case& c, bool fails, int& failures) {
    Simulator sim = simulator_over(0, 5, sealed_knowing({}));
    sim.observe_all_interval = 1;
    auto crediting = [&](bool credits, bool fail) {
      auto failed = std::make_shared<bool>(!fail);
      return [credits, failed, holder](std::uint64_t block) {
        Turn t;
        if (block != 3) return t;
        if (credits) t.change = [holder](engine::SharedState& s) { credit_through_shared_state(s, holder); };
        t.fail = !*failed;
        *failed = true;
        return t;
      };
    };
    add_generator(sim, std::make_unique<ScriptedGenerator>("g")).script =
        crediting(c.first_credits, fails && c.first_fails);
    add_generator(sim, std::make_unique<ScriptedGenerator>("z")).script =
        crediting(c.last_credits, fails && !c.first_fails);
    while (true) {
      auto r = simulation_run_loop(sim);
      if (!r) {
        ++failures;
        // The block stopped at the failing generator: the address book holds
        // the credit of the one asked before it, if it credits, alone.
        const bool kept = c.first_credits && !c.first_fails;
        const wallet::Wallet* w = sim.shared_state.address_book.wallet(holder);
        if (!kept) {
          EXPECT_EQ(w, nullptr) << c.name;
        } else if (w == nullptr) {
          ADD_FAILURE() << c.name << ": the credit of the generator asked before the failing one is gone";
        } else {
          EXPECT_EQ(w->balance(TokenSymbol::literal("USDC")).inner, Decimal::from_i64(1)) << c.name;
        }
        if (failures > 1) break;
        continue;
      }
      if (!r.value()) break;
    }
    return sim;
  };
  for (const Case& c : cases) {
    int unbroken_failures = 0;
    int failures = 0;
    const Simulator unbroken = run(c, false, unbroken_failures);
    const Simulator sim = run(c, true, failures);
    EXPECT_EQ(unbroken_failures, 0) << c.name;
    EXPECT_EQ(failures, 1) << c.name;
    const wallet::Wallet* kept = sim.shared_state.address_book.wallet(holder);
    ASSERT_NE(kept, nullptr) << c.name;
    // By hand: one credit of 1 per crediting generator, made once.
    const int credited = int{c.first_credits} + int{c.last_credits};
    EXPECT_EQ(kept->balance(TokenSymbol::literal("USDC")).inner, Decimal::from_i64(credited)) << c.name;
    EXPECT_EQ(*kept, *unbroken.shared_state.address_book.wallet(holder)) << c.name;
  }
}

}  // namespace failed_block_redo_test
}  // namespace dva::simulator
