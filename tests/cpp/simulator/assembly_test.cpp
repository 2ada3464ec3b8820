// Building a simulator from a configuration document with fake factories and
// fake observables: protocols from their factories and the core observables
// last, the factory index (the one added last wins), the failures of each
// stage with their texts, the observable mapping by protocol and position,
// and the aggregation wiring over agents.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/document.hpp"
#include "fields/observable_description.hpp"
#include "serial/json.hpp"
#include "simulator/assembly.hpp"
#include "simulator/core_observables.hpp"
#include "simulator_test_support.hpp"
#include "spot/builder.hpp"

namespace dva::simulator {
namespace assembly_test {

using namespace testing;

// What an observable declares, as texts.
struct Texts {
  // Passed in this order to resolve_observable_description: the protocol ids described, the
  // aggregation targets, and the output rules written as "source -> target".
  std::vector<std::string> ids, targets, outputs;
};

// Held through a shared pointer, so const methods can count, clones go on counting in the same
// place, and several observers given one Calls add up to a single total.
struct Calls {
  int registered = 0;
  int described = 0;
  int initialised = 0;
};

// Registers its own id (any metric name) and the agents given, and declares
// its texts.
class DescribedProtocol final : public engine::Protocol, public engine::Observable {
 public:
  // Without a calls argument each object gets a fresh counter, as default arguments are evaluated
  // anew at every call.
  DescribedProtocol(std::string name, Texts texts, std::shared_ptr<Calls> calls = std::make_shared<Calls>())
      : name_(std::move(name)), texts_(std::move(texts)), calls_(std::move(calls)) {}

  // Agents to add to the registry at registration. They have to be set before assembly, since
  // rules with "*" expand over the registered agents.
  std::vector<std::string> agents;

  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<DescribedProtocol>(*this); }
  const engine::Observable* as_observable() const override { return this; }
  engine::Observable* as_observable() override { return this; }
  std::string debug() const override { return "DescribedProtocol"; }
  void serialize(serial::Encoder& e) const override { e.string(name_); }
  IdentifierOrAddress id() const override { return IdentifierOrAddress::parse(name_).value(); }
  std::unique_ptr<engine::ProtocolState> state() const override { return std::make_unique<engine::EmptyState>(); }
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr& source, const Address& sender,
                                                      const serial::Value&) const override {
    // The order 7.0 marks a request made by the protocol itself; a generic request built from the
    // document has order 0.0, and the BuildAgents tests tell the two apart by it.
    return engine::TxRequest{id(), source, sender, 7.0,
                             std::make_unique<engine::GenericPayload>(Identifier::literal("own"), engine::GenericArgs{})};
  }
  Result<void, ChainedError> execute(const clock::SimulationClock&, engine::SharedStateCtx&, engine::TxRequest) const override {
    return {};
  }
  std::string_view type_name() const override { return "DescribedProtocol"; }

  Result<void, ChainedError> register_parameters(microlang::Parameters& p) const override {
    ++calls_->registered;
    // A name that is already in the registry is left as it stands. AnyNameParser takes any metric
    // name, so tests can write fields such as p.total without declaring them.
    if (!p.registry.get_protocol(name_)) {
      (void)p.registry.add_protocol(name_, std::make_unique<microlang::test::AnyNameParser>(),
                                    std::make_unique<microlang::test::AnyNameParser>());
    }
    for (const auto& a : agents) (void)p.registry.add_agent(a);
    return {};
  }
  Result<fields::ObservableDescription, ChainedError> describe(const microlang::SealedParameters& p) const override {
    ++calls_->described;
    // Names are resolved against the sealed registry, so whatever the texts refer to must have
    // been registered before describe is called.
    return fields::resolve_observable_description(texts_.ids, texts_.targets, texts_.outputs, p.registry());
  }
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet*, const clock::SimulationTime&,
                                                       std::uint64_t, const engine::SharedStateRef&) const override {
    return engine::ObservationMap{};
  }

 private:
  std::string name_;
  Texts texts_;
  std::shared_ptr<Calls> calls_;
};

// A generator that is an observable (declaring its texts) and a consumer, or neither.
class DescribedGenerator final : public engine::TxGenerator, public engine::Observable, public engine::ObservableConsumer {
 public:
  DescribedGenerator(std::string name, std::optional<Texts> texts, std::shared_ptr<Calls> calls = std::make_shared<Calls>())
      : name_(std::move(name)), texts_(std::move(texts)), calls_(std::move(calls)) {}

  std::unique_ptr<engine::TxGenerator> clone_box() const override { return std::make_unique<DescribedGenerator>(*this); }
  // The presence of texts decides both roles at once: without them the generator offers neither an
  // observable nor a consumer, and assembly has nothing to register, describe or initialise.
  const engine::Observable* as_observable() const override { return texts_ ? this : nullptr; }
  engine::Observable* as_observable() override { return texts_ ? this : nullptr; }
  const engine::ObservableConsumer* as_observable_consumer() const override { return texts_ ? this : nullptr; }
  engine::ObservableConsumer* as_observable_consumer() override { return texts_ ? this : nullptr; }
  std::string debug() const override { return "DescribedGenerator"; }
  void serialize(serial::Encoder& e) const override { e.string(name_); }
  Identifier id() const override { return Identifier::literal(name_); }
  std::string_view type_name() const override { return "DescribedGenerator"; }
  Result<engine::GeneratedRequests, ChainedError> next(const clock::SimulationClock&, std::uint64_t, engine::SharedState&,
                                                       engine::LegacySimulatorMemPool&,
                                                       const engine::ObserverOutputs&) override {
    return engine::GeneratedRequests{};
  }
  Result<void, ChainedError> register_parameters(microlang::Parameters&) const override {
    // Counts the call but adds no name to the registry, so a generator that describes its own name
    // is refused as naming an unknown protocol.
    ++calls_->registered;
    return {};
  }
  Result<fields::ObservableDescription, ChainedError> describe(const microlang::SealedParameters& p) const override {
    ++calls_->described;
    // Dereferences texts_ without a check. That holds because as_observable returns null when
    // there are no texts, so callers that go through it do not get here.
    return fields::resolve_observable_description(texts_->ids, texts_->targets, texts_->outputs, p.registry());
  }
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet*, const clock::SimulationTime&,
                                                       std::uint64_t, const engine::SharedStateRef&) const override {
    return engine::ObservationMap{};
  }
  Result<void, ChainedError> initialize(const microlang::SealedParameters&) override {
    ++calls_->initialised;
    return {};
  }
  Result<engine::RequiredObservables, ChainedError> required_observables(const microlang::SealedParameters&,
                                                                         const clock::SimulationTime&,
                                                                         std::uint64_t) override {
    // Asks for no fields and no next block, so the generator never brings a block into the run by
    // itself.
    return engine::RequiredObservables{};
  }

 private:
  std::string name_;
  std::optional<Texts> texts_;
  std::shared_ptr<Calls> calls_;
};

// One record per build call: the factory's id with its tag, the backtest flag it was given, and
// its section as JSON text.
struct FactoryCall {
  std::string factory;
  bool backtest;
  std::string section;
};

// Makes one DescribedProtocol per name of its section's "names" (each
// declaring its own id), or fails with the section's "fail" text.
class FakeFactory final : public engine::ProtocolFactory {
 public:
  // The tag is kept out of id(), so two factories can share one id and still be told apart in the
  // recorded calls.
  FakeFactory(std::string id, std::shared_ptr<std::vector<FactoryCall>> calls, std::string tag = "")
      : id_(std::move(id)), tag_(std::move(tag)), calls_(std::move(calls)) {}
  std::string debug() const override { return "FakeFactory"; }
  Identifier id() const override { return Identifier::literal(id_); }
  serial::Value simulation_schema() const override { return serial::Value::object(); }
  serial::Value backtest_schema() const override { return serial::Value::object(); }
  serial::Value common_schema() const override { return serial::Value::object(); }
  Result<engine::ProtocolBuild, ChainedError> build(const clock::SimulationTime&, const engine::SharedState&,
                                                    serial::Value, bool backtest,
                                                    serial::Value section) const override {
    // Recorded before the "fail" check, so a build that fails still counts as the factory having
    // been asked.
    calls_->push_back(FactoryCall{id_ + tag_, backtest, serial::to_json(section)});
    if (const serial::Value* fail = section.find("fail")) return err(ChainedError(fail->text()));
    engine::ProtocolBuild out;
    if (const serial::Value* names = section.find("names")) {
      for (const serial::Value& n : names->children()) {
        // Each protocol describes just itself, with no targets or outputs, so assembly files it
        // under its own id and nowhere else.
        out.protocols.push_back(std::make_unique<DescribedProtocol>(n.text(), Texts{{n.text()}, {}, {}}));
      }
    }
    return out;
  }

 private:
  std::string id_;
  std::string tag_;
  std::shared_ptr<std::vector<FactoryCall>> calls_;
};

// A document on the 12-second chain (no data call) with the given protocol
// sections and agents.
std::string document(std::string_view sections, std::string_view agents = "[]", std::string_view extra = "") {
  // extra is spliced into the "common" object behind the numeraire, so a non-empty value must
  // begin with a comma. The two timestamps lie 120,000 seconds apart, which is 10,000 blocks of 12
  // seconds.
  return std::string(R"({"version": "1.0.0", "agents": )") + std::string(agents) +
         R"(, "common": {"timestamp_start": 1700000000, "timestamp_end": 1700120000, "numeraire": "USDC")" +
         std::string(extra) + R"(}, "simulation_environment": {"seed": 1, "tokens_info": {}, "protocols_to_simulate": )" +
         std::string(sections) + "}}";
}

config::ConfigFile read(const std::string& text) {
  auto doc = config::read_config_json(text);
  if (!doc) dva::stop("test document does not read: " + doc.error().message);
  return std::move(doc).value();
}

// Offline sources: a runtime, and no data library.
struct Offline {
  clock::RuntimeSlot runtimes{clock::RuntimeSlot::default_maker()};
  clock::DataSourceSlot no_data;
  // Hands out pointers to the members, so the Offline object must outlive the build that uses
  // them.
  BuildSources sources() { return BuildSources{&runtimes, &no_data}; }
};

std::vector<std::string> protocol_names(const Simulator& sim) {
  std::vector<std::string> out;
  for (const auto& e : sim.shared_state.protocols) out.emplace_back(e.key.as_str());
  return out;
}

std::string mapping_text(const Simulator& sim, std::string_view id) {
  const std::vector<ObservableSource>* list = sim.observable_mapping.get(IdentifierOrAddress::parse(id).value());
  // "none" means the id has no entry in the mapping, which differs from an entry with an empty
  // list.
  if (list == nullptr) return "none";
  std::string out;
  for (const ObservableSource& s : *list) {
    // Protocols are shown by id and generators by their position in the generator list, in the
    // order in which they were filed.
    if (const auto* p = std::get_if<ObservableSource::kProtocol>(&s.v)) out += "P:" + std::string(p->id.as_str()) + " ";
    if (const auto* g = std::get_if<ObservableSource::kGenerator>(&s.v)) out += "G:" + std::to_string(*g) + " ";
  }
  return out;
}

TEST(SimulatorAssembly, ProtocolsComeFromTheirFactoriesAndTheCoreObservablesComeLast) {
  Offline offline;
  auto calls = std::make_shared<std::vector<FactoryCall>>();
  const config::ConfigFile doc = read(document(R"({"fake": {"names": ["a", "b"]}})"));
  // The document has no agents, yet the core observables are still added as the one generator.
  // That is why "all", which they describe, maps to generator 0 below.
  auto sim = build_simulator(doc, {std::make_shared<FakeFactory>("fake", calls)}, offline.sources());
  ASSERT_TRUE(sim.ok()) << sim.error().error.chain_text();
  EXPECT_EQ(protocol_names(*sim), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(sim->generators.size(), 1u);
  EXPECT_EQ(sim->generators[0]->id().as_str(), "__core__");
  EXPECT_EQ(sim->current_block, sim->time.start_block.value);
  // 120,000 s is 10,000 blocks: a hundredth of it.
  EXPECT_EQ(sim->observe_all_interval, 100u);
  EXPECT_TRUE(sim->collect_all_observables);
  EXPECT_FALSE(sim->shared_state.vediduzo_client) << "offline, the simulator is built without a data client";
  EXPECT_EQ(mapping_text(*sim, "a"), "P:a ");
  EXPECT_EQ(mapping_text(*sim, "all"), "G:0 ");
  // The core observables' targets, each agent's (none here).
  EXPECT_TRUE(sim->aggregations.empty());
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_FALSE((*calls)[0].backtest);
}

TEST(SimulatorAssembly, ConfiguredObservationSettingsReplaceTheDefaults) {
  Offline offline;
  const config::ConfigFile doc =
      read(document("{}", "[]", R"(, "block_step_metrics": 7, "collect_all_observables": false)"));
  auto sim = build_simulator(doc, {}, offline.sources());
  ASSERT_TRUE(sim.ok()) << sim.error().error.chain_text();
  EXPECT_EQ(sim->observe_all_interval, 7u);
  EXPECT_FALSE(sim->collect_all_observables);
}

TEST(SimulatorAssembly, DefaultObservationIntervalIsAHundredthOfTheRun) {
  struct Case {
    std::uint64_t start;
    std::optional<std::uint64_t> stop;
    std::uint64_t expected;
  };
  // The distance between start and stop is divided by 100 as whole numbers: 250 blocks give 2 and
  // 99 give 0. A run without a stop block falls back to 100.
  const Case cases[] = {
      {1'000'000, 1'000'250, 2},
      {0, 1'000, 10},
      {500, 599, 0},  // fewer than 100 blocks: no periodic observation
      {1'000, 0, 10},  // the distance, whichever way round
      {5, std::nullopt, 100},
  };
  for (const Case& c : cases) {
    clock::SimulationTime t;
    t.start_block = clock::BlockNumber(c.start);
    if (c.stop) t.stop_block = clock::BlockNumber(*c.stop);
    EXPECT_EQ(default_observe_all_interval(t), c.expected) << c.start;
  }
}

TEST(SimulatorAssembly, TheFactoryAddedLastForAnIdIsTheOneUsed) {
  Offline offline;
  auto calls = std::make_shared<std::vector<FactoryCall>>();
  auto first = std::make_shared<FakeFactory>("fake", calls, "#1");
  auto second = std::make_shared<FakeFactory>("fake", calls, "#2");
  const config::ConfigFile doc = read(document(R"({"fake": {"names": ["a"]}})"));
  ASSERT_TRUE(build_simulator(doc, {first, second}, offline.sources()).ok());
  // The same factory object listed twice still builds the section once. The shared list therefore
  // holds two calls after the two simulators, both tagged #2.
  ASSERT_TRUE(build_simulator(doc, {second, second}, offline.sources()).ok());
  ASSERT_EQ(calls->size(), 2u) << "one factory per id, even when added twice";
  EXPECT_EQ((*calls)[0].factory, "fake#2");
  EXPECT_EQ((*calls)[1].factory, "fake#2");
}

TEST(SimulatorAssembly, EachStageFailsWithItsText) {
  Offline offline;
  const std::string dup_a = R"({"fake": {"names": ["a", "a"]}})";
  struct Case {
    const char* name;
    std::string doc;
    BuildStage stage;
    std::string text;
    bool factory_asked;
  };
  // The stage shows how far the build got. A bad condition is found in Prepare, before a factory
  // is asked, even though "fake" has a factory; its error points at 1:4, just past the three
  // characters of "1 <". The other failures arise in Assemble, and an unknown kind fails there
  // without any factory being called.
  const Case cases[] = {
      {"kind without factory", document(R"({"nothing": {}})"), BuildStage::Assemble,
       "Expected protocol kind nothing which does not exist", false},
      {"factory error", document(R"({"fake": {"fail": "no pools today"}})"), BuildStage::Assemble, "no pools today",
       true},
      {"one id twice", document(dup_a), BuildStage::Assemble, "Protocol a already exists", true},
      {"validation", document(R"({"fake": {}})", R"([{"name": "alice", "wallet": {}, "strategy": {"timed_events": [
          {"block_number": 1, "name": "e", "actions": [{"action_name": "x", "protocol_id": "a", "condition": "1 <"}]}]}}])"),
       BuildStage::Prepare,
       "error at 1:4: expected one of \"(\", composed identifier, expression, float, identifier (in "
       "agents[0].strategy.timed_events[0].actions[0].condition)",
       false},
  };
  for (const Case& c : cases) {
    auto calls = std::make_shared<std::vector<FactoryCall>>();
    auto sim = build_simulator(read(c.doc), {std::make_shared<FakeFactory>("fake", calls)}, offline.sources());
    ASSERT_FALSE(sim.ok()) << c.name;
    EXPECT_EQ(sim.error().stage, c.stage) << c.name;
    EXPECT_EQ(sim.error().error.chain_text(), c.text) << c.name;
    // factory_asked is true exactly when at least one build call was recorded, whether or not that
    // call succeeded.
    EXPECT_EQ(!calls->empty(), c.factory_asked) << c.name;
  }
}

TEST(SimulatorAssembly, ABacktestDocumentPassesTheBacktestFlag) {
  auto calls = std::make_shared<std::vector<FactoryCall>>();
  auto doc = std::make_shared<const config::ConfigFile>(read(
      R"({"version": "1.0.0", "common": {"timestamp_start": 1700000000, "timestamp_end": 1700120000, "numeraire": "USDC"},
          "backtest_environment": {"token_addresses": {}, "protocols_to_replay": {"fake": {}}}})"));
  SimulatorParts parts;
  parts.shared_state.spot_oracle_builder = engine::Opaque<spot::SpotOracleBuilder>::make(spot::SpotOracleBuilder{});
  // This adds a constructor to the parts. The factory is reached when that constructor is called
  // with a time and a shared state, as the next lines do by hand.
  parts = push_protocol_constructor(std::move(parts), doc, {std::make_shared<FakeFactory>("fake", calls)});
  ASSERT_EQ(parts.protocol_constructors.size(), 1u);
  ASSERT_TRUE(parts.protocol_constructors[0](parts.time, parts.shared_state).ok());
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_TRUE((*calls)[0].backtest);
}

// Parts without a document: the listed protocols and generators only.
SimulatorParts bare_parts() {
  SimulatorParts parts;
  spot::SpotOracleBuilder b;
  // Sets USDC as numeraire, the same one the test documents name, so parts made here and
  // simulators built from a document agree on it.
  b.numeraire = TokenSymbol::literal("USDC");
  parts.shared_state.spot_oracle_builder = engine::Opaque<spot::SpotOracleBuilder>::make(std::move(b));
  return parts;
}

TEST(SimulatorAssembly, ObserversAreFiledUnderEveryProtocolTheyNameByIdOrPosition) {
  auto calls = std::make_shared<Calls>();
  SimulatorParts parts = bare_parts();
  // Protocol a's observable names b as well, so it is filed under both, ahead of b's own because a
  // comes first in the list.
  parts.protocols.push_back(std::make_unique<DescribedProtocol>("a", Texts{{"a", "b"}, {}, {}}, calls));
  parts.protocols.push_back(std::make_unique<DescribedProtocol>("b", Texts{{"b"}, {}, {}}, calls));
  // Without texts this generator is no observable. It takes position 0 in the generator list all
  // the same, which is why the watcher appears as G:1.
  parts.generators.push_back(std::make_unique<DescribedGenerator>("plain", std::nullopt, calls));
  parts.generators.push_back(std::make_unique<DescribedGenerator>("watcher", Texts{{"b", "b"}, {}, {}}, calls));
  auto sim = assemble_simulator(std::move(parts));
  ASSERT_TRUE(sim.ok()) << sim.error().chain_text();
  EXPECT_EQ(mapping_text(*sim, "a"), "P:a ");
  // Protocols are filed before generators. A name listed twice is filed twice, which gives the
  // repeated G:1.
  EXPECT_EQ(mapping_text(*sim, "b"), "P:a P:b G:1 G:1 ");
  // Four objects share the counter but only three are observables: a, b and the watcher. Each is
  // registered once and described twice, which makes six descriptions.
  EXPECT_EQ(calls->registered, 3);
  EXPECT_EQ(calls->described, 6) << "twice each: the mapping, then the aggregations";
  // Of the three observables the watcher alone is also a consumer, so one initialize call is
  // expected.
  EXPECT_EQ(calls->initialised, 1);
}

// Three agents registered by the observable of protocol p.
std::unique_ptr<DescribedProtocol> agents_protocol(Texts texts) {
  auto p = std::make_unique<DescribedProtocol>("p", std::move(texts));
  p->agents = {"x", "y", "z"};
  return p;
}

std::string sources_text(const Simulator& sim, std::string_view target) {
  const auto& params = *sim.shared_state.parameters;
  const auto f = params.parse_simulation_field(target);
  // Three outcomes must stay apart: text that is no valid field, a field that is no aggregation
  // target ("none"), and a declared target without sources, which gives an empty string.
  if (!f) return "bad target";
  const std::vector<SimulationField>* sources = sim.aggregations.get(f.value());
  if (sources == nullptr) return "none";
  std::string out;
  for (const SimulationField& s : *sources) out += params.metric_to_str(s).value() + " ";
  return out;
}

TEST(SimulatorAssembly, AggregationOutputsExpandOverTheAgentsInOneOrder) {
  // Protocol p carries the first description and registers agents x, y and z; each further
  // description becomes a generator named g0, g1 and so on, so its rules are added after those of
  // p.
  auto sim = [](Texts texts, std::vector<Texts> others = {}) {
    SimulatorParts parts = bare_parts();
    parts.protocols.push_back(agents_protocol(std::move(texts)));
    for (std::size_t i = 0; i < others.size(); ++i) {
      std::string name = "g";
      parts.generators.push_back(std::make_unique<DescribedGenerator>(name.append(std::to_string(i)), others[i]));
    }
    auto s = assemble_simulator(std::move(parts));
    if (!s) dva::stop("assembly failed: " + s.error().chain_text());
    return std::move(s).value();
  };
  // "*" on the source side alone gathers the field of every agent into one target, in the order x,
  // y, z.
  const Simulator many_to_one = sim(Texts{{"p"}, {"p.total"}, {"*.p.m -> p.total"}});
  EXPECT_EQ(sources_text(many_to_one, "p.total"), "x.p.m y.p.m z.p.m ");

  // "*" on both sides pairs each agent with itself: x feeds x and z feeds z, with no crossing
  // between agents.
  const Simulator pairwise = sim(Texts{{"p"}, {"*.p.n"}, {"*.p.m -> *.p.n"}});
  EXPECT_EQ(sources_text(pairwise, "x.p.n"), "x.p.m ");
  EXPECT_EQ(sources_text(pairwise, "z.p.n"), "z.p.m ");

  // "*" on the target side alone gives the same single source to every agent's target.
  const Simulator one_to_many = sim(Texts{{"p"}, {"*.p.n"}, {"p.m -> *.p.n"}});
  EXPECT_EQ(sources_text(one_to_many, "y.p.n"), "p.m ");

  // A target declared twice is one entry; outputs of both descriptions
  // accumulate in it, and an output may feed another observable's target.
  const Simulator shared = sim(Texts{{"p"}, {"p.total"}, {"p.a -> p.total"}},
                               {Texts{{"p"}, {"p.total"}, {"p.b -> p.total"}}, Texts{{"p"}, {}, {"p.c -> p.total"}}});
  EXPECT_EQ(sources_text(shared, "p.total"), "p.a p.b p.c ");

  // A declared target with no rule still has an entry, so the result is an empty list and not
  // "none".
  const Simulator unfed = sim(Texts{{"p"}, {"p.total"}, {}});
  EXPECT_EQ(sources_text(unfed, "p.total"), "");
}

TEST(SimulatorAssembly, AggregationRulesOutsideTheDescriptionFail) {
  struct Case {
    const char* name;
    Texts texts;
    std::string expected_end;
  };
  // In the first two cases p's observable describes q while its target belongs to p, so the
  // ownership rule fails. In the third the ids are right, but the rule writes to a target that no
  // observable declares.
  const Case cases[] = {
      {"target of a protocol not listed", Texts{{"q"}, {"p.total"}, {}},
       "aggregation target p.total of protocol p is invalid, aggregation targets must be owned by the observable, "
       "which describes q"},
      {"target of every agent of another protocol", Texts{{"q"}, {"*.p.total"}, {}},
       "aggregation target *.p.total of protocol p is invalid, aggregation targets must be owned by the observable, "
       "which describes q"},
      {"output into an undeclared target", Texts{{"p"}, {}, {"p.m -> p.total"}},
       "expected p.total to exist as aggregation target (the target of a rule in aggregation_outputs, which none of "
       "aggregation_targets declares)"},
  };
  // Protocol q describes itself; p's observable may name it.
  const auto with_q = [](Texts texts) {
    SimulatorParts parts = bare_parts();
    parts.protocols.push_back(agents_protocol(std::move(texts)));
    // q has to exist; otherwise naming it in protocol_ids would already be refused, and the
    // aggregation rules would not be reached.
    parts.protocols.push_back(std::make_unique<DescribedProtocol>("q", Texts{{"q"}, {}, {}}));
    return parts;
  };
  for (const Case& c : cases) {
    auto sim = assemble_simulator(with_q(c.texts));
    ASSERT_FALSE(sim.ok()) << c.name;
    const std::string text = sim.error().chain_text();
    // Keeps the subtraction below from wrapping around, which would make substr throw instead of
    // reporting the short text. Only the end is compared, so outer messages of the error chain may
    // precede it.
    ASSERT_GE(text.size(), c.expected_end.size()) << text;
    EXPECT_EQ(text.substr(text.size() - c.expected_end.size()), c.expected_end) << c.name;
  }
  // The target is named as written, with no dump of the whole description.
  SimulatorParts parts = with_q(Texts{{"q"}, {"p.total"}, {}});
  EXPECT_EQ(assemble_simulator(std::move(parts)).error().chain_text().find("ObservableDescription"), std::string::npos);
}

// An observable publishes under the protocols it describes: it describes at
// least one, each a protocol of the simulation or a name its metrics are
// registered under (the core observables' "all", a generator's own name).
TEST(SimulatorAssembly, AnObservableDescribesOnlyProtocolsTheSimulationHas) {
  struct Case {
    const char* name;
    Texts protocol;                // of protocol a
    std::optional<Texts> watcher;  // of generator watcher, which registers nothing
    std::string refusal;           // empty: built
  };
  // "all", "common" and "variables" are accepted because the registry holds them, although no
  // protocol object carries those names. The watcher's own name is refused because its
  // register_parameters adds nothing.
  const Case cases[] = {
      {"its own id", Texts{{"a"}, {}, {}}, Texts{{"a"}, {}, {}}, ""},
      {"a name of the registry", Texts{{"a", "all"}, {}, {}}, Texts{{"common", "variables"}, {}, {}}, ""},
      {"none", Texts{}, std::nullopt, "the observable of protocol a describes no protocol: its protocol_ids are empty"},
      {"one of two unknown", Texts{{"a", "nonexistent"}, {}, {}}, std::nullopt,
       "the observable of protocol a: protocol_ids names nonexistent, which is no protocol of the simulation; it has "
       "a, all, variables, common"},
      {"a generator's", Texts{{"a"}, {}, {}}, Texts{{"watcher"}, {}, {}},
       "the observable of generator watcher: protocol_ids names watcher, which is no protocol of the simulation; it "
       "has a, all, variables, common"},
      {"a generator's empty list", Texts{{"a"}, {}, {}}, Texts{},
       "the observable of generator watcher describes no protocol: its protocol_ids are empty"},
  };
  for (const Case& c : cases) {
    SimulatorParts parts = bare_parts();
    parts.protocols.push_back(std::make_unique<DescribedProtocol>("a", c.protocol));
    // No texts means that no generator is added, while empty Texts add a generator that describes
    // nothing, and that is refused.
    if (c.watcher) parts.generators.push_back(std::make_unique<DescribedGenerator>("watcher", c.watcher));
    auto sim = assemble_simulator(std::move(parts));
    EXPECT_EQ(sim.ok() ? std::string() : sim.error().chain_text(), c.refusal) << c.name;
  }
}

// An action is built for a protocol of the simulation or refused, naming
// where it stands and what the simulation has; the agents are checked
// before any of them is built.
TEST(SimulatorAssembly, AnActionWhoseProtocolIdNamesNoProtocolIsRefused) {
  const std::string alice = R"({"name": "alice", "wallet": {}, "strategy": {"timed_events": [
      {"block_number": 1, "name": "open", "actions": [{"action_name": "own", "protocol_id": "a"}]}]}})";
  // Bob's first action always targets a and the second the given protocol. With only b in the
  // simulation the error must therefore name "own", the first action that fails, and not "poke".
  const auto bob = [](std::string_view protocol) {
    std::string out = R"({"name": "bob", "wallet": {}, "strategy": {"continuous_events": [
        {"block_number": 1, "name": "every block", "frequency": 1, "actions": [
         {"action_name": "own", "protocol_id": "a"}, {"action_name": "poke", "protocol_id": ")";
    out.append(protocol).append(R"("}]}]}})");
    return out;
  };
  // The condition does not postpone the check: a conditional action with an unknown protocol is
  // refused at assembly, before the condition is ever evaluated.
  const std::string carol = R"({"name": "carol", "wallet": {}, "strategy": {"timed_events": [
      {"block_number": 1, "name": "watch", "actions": [{"action_name": "maybe", "protocol_id": "zz",
       "condition": "true"}]}]}})";
  const auto list = [](std::initializer_list<std::string> agents) {
    std::string out = "[";
    // The text starts as "[", one character long, so the separator is left out before the first
    // agent only.
    for (const std::string& a : agents) out.append(out.size() > 1 ? ", " : "").append(a);
    return out.append("]");
  };
  struct Case {
    const char* name;
    std::vector<const char*> protocols;
    std::string agents;
    std::string refusal;  // empty: built
  };
  const Case cases[] = {
      {"every protocol there", {"a", "b"}, list({alice, bob("b")}), ""},
      {"a misspelt id", {"a", "b"}, list({alice, bob("bb")}),
       "agent bob, event every block, action poke: protocol_id bb names no protocol; the simulation has a, b"},
      {"an address", {"a"}, list({bob("0x0000000000000000000000000000000000000001")}),
       "agent bob, event every block, action poke: protocol_id 0x0000000000000000000000000000000000000001 names "
       "no protocol; the simulation has a"},
      {"a simulation without protocols", {}, list({alice}),
       "agent alice, event open, action own: protocol_id a names no protocol; the simulation has none"},
      {"the first of an event's actions that names none", {"b"}, list({bob("bb")}),
       "agent bob, event every block, action own: protocol_id a names no protocol; the simulation has b"},
      {"a conditional action", {"a"}, list({alice, carol}),
       "agent carol, event watch, action maybe: protocol_id zz names no protocol; the simulation has a"},
  };
  for (const Case& c : cases) {
    SimulatorParts parts = bare_parts();
    for (const char* p : c.protocols) parts.protocols.push_back(std::make_unique<DescribedProtocol>(p, Texts{{p}, {}, {}}));
    // The document itself lists no protocols. Those the actions may name come from the parts
    // filled above, so each case sets them independently of its agents.
    auto config = std::make_shared<const config::ConfigFile>(read(document("{}", c.agents)));
    auto sim = assemble_simulator(push_generator_constructor(std::move(parts), config));
    EXPECT_EQ(sim.ok() ? std::string() : sim.error().chain_text(), c.refusal) << c.name;
  }
}

// A builder holding protocol "a" and a spot-oracle builder for USDC.
engine::BuilderSharedState builder_with_protocol_a(std::vector<TokenSymbol> mandatory = {}) {
  engine::BuilderSharedState b = bare_parts().shared_state;
  b.spot_oracle_builder->mandatory_tokens = std::move(mandatory);
  auto a = std::make_unique<DescribedProtocol>("a", Texts{{"a"}, {}, {}});
  // The state is taken before the protocol is moved into the map on the next line; afterwards the
  // pointer a is null. State and protocol are stored under the same key.
  b.protocol_states.insert_unrecorded(key("a"), a->state());
  b.protocols.insert_unrecorded(key("a"), std::move(a));
  return b;
}

std::vector<config::Agent> agent_entries(const std::string& agents) {
  // std::get throws if the document was read as another kind, so this works for simulation
  // documents like those document() makes, not for backtests.
  return std::get<config::ConfigVersion>(read(document("{}", agents))).agents;
}

TEST(BuildAgents, EventsWalletsAndActionsComeFromTheEntries) {
  const clock::SimulationTime time;
  // Seventy 12-second blocks after genesis.
  const std::int64_t at_block_70 = genesis_time().unix_seconds() + 70 * 12;
  // Covers the ways to place an event: block_number is used as it is, the timestamp 840 seconds
  // after genesis becomes block 70, and a continuous event takes its frequency as repeat.
  const auto entries = agent_entries(R"([{"name": "alice", "wallet": {"USDC": 100, "WETH": "1.5"}, "strategy": {
      "timed_events": [
        {"block_number": 100, "name": "by_block", "actions": [{"action_name": "own", "protocol_id": "a"}]},
        {"timestamp": )" + std::to_string(at_block_70) + R"(, "name": "by_time",
         "actions": [{"action_name": "gen", "protocol_id": "elsewhere", "name": "do", "args": {"k": 1}}]}],
      "continuous_events": [{"block_number": 50, "name": "again", "frequency": 10, "actions": []}]}}])");
  engine::BuilderSharedState builder = builder_with_protocol_a();
  auto agents = build_agents(builder, time, entries);
  ASSERT_TRUE(agents.ok()) << agents.error().chain_text();
  ASSERT_EQ(agents->size(), 1u);
  const Agent& alice = (*agents)[0];
  EXPECT_EQ(alice.name.as_str(), "alice");
  // A token counts as the agent's by being in the wallet, whether its amount is written as a
  // number or as a string.
  EXPECT_EQ(serial::debug_text(alice.tokens), serial::debug_text(std::vector<TokenSymbol>{
                                                   TokenSymbol::literal("USDC"), TokenSymbol::literal("WETH")}));
  struct Expected {
    const char* name;
    std::uint64_t at;
    std::optional<std::uint64_t> repeat;
  };
  // Schedule order: descending by block.
  const Expected expected[] = {{"by_block", 100, std::nullopt}, {"by_time", 70, std::nullopt}, {"again", 50, 10}};
  ASSERT_EQ(alice.events.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(alice.events[i].name.as_str(), expected[i].name);
    EXPECT_EQ(alice.events[i].execute_at.value, expected[i].at) << expected[i].name;
    EXPECT_EQ(alice.events[i].repeat, expected[i].repeat) << expected[i].name;
    // build_agents leaves the expected fields empty; they are filled in when the generator is
    // initialized with the sealed parameters.
    EXPECT_TRUE(alice.events[i].expected_data.empty());
  }
  // A known protocol makes its own request; any other gets a generic one.
  const engine::TxRequest& own = alice.events[0].actions.at(0).request;
  EXPECT_EQ(own.order, 7.0);
  // The source joins the agent, event and action names with dots, so a request can be traced back
  // to the entry it came from.
  EXPECT_EQ(own.source.as_str(), "alice.by_block.own");
  const engine::TxRequest& generic = alice.events[1].actions.at(0).request;
  // build_agents accepts an id that no protocol has and makes a generic request from the entry's
  // name and args. Refusing such ids is left to the check that runs before it during assembly.
  EXPECT_EQ(generic.protocol.as_str(), "elsewhere");
  EXPECT_EQ(generic.order, 0.0);
  EXPECT_EQ(generic.sender, alice.wallet);
  EXPECT_EQ(generic.payload->kind_name(), "GenericPayload");

  // The wallet is the builder's; its protocols and oracle settings are untouched.
  const wallet::Wallet* w = builder.address_book.wallets.get(alice.wallet);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->agent_name.as_str(), "alice");
  EXPECT_EQ(builder.protocols.size(), 1u);
  EXPECT_EQ(builder.protocol_states.size(), 1u);
  EXPECT_EQ(builder.spot_oracle_builder->numeraire.as_str(), "USDC");
}

TEST(BuildAgents, FailuresKeepTheWalletsAlreadyMadeAndNothingElse) {
  const clock::SimulationTime time;
  struct Case {
    const char* name;
    std::string agents;
    std::vector<TokenSymbol> mandatory;
    std::string text;
    std::size_t wallets_after;
  };
  // The wallet counts show the order of work. The oracle is built before any agent, so its failure
  // leaves 0 wallets even for an empty list. Bob's wallet is made before his events are read, so
  // his bad action leaves 2. An unknown token fails before the wallet is stored, leaving 0.
  const Case cases[] = {
      {"an oracle that cannot be built, even without agents", "[]", {TokenSymbol::literal("WBTC")},
       "Missing mandatory token WBTC", 0},
      {"a generic action without a name", R"([{"name": "alice", "wallet": {}, "strategy": {}},
          {"name": "bob", "wallet": {}, "strategy": {"timed_events": [{"block_number": 1, "name": "e",
           "actions": [{"action_name": "x", "protocol_id": "elsewhere"}]}]}}])",
       {}, "Generic request payload could not be parsed: missing field `name`", 2},
      {"a token nobody knows", R"([{"name": "alice", "wallet": {"NOPE": 1}, "strategy": {}}])", {},
       "Unknown token symbol NOPE", 0},
  };
  for (const Case& c : cases) {
    // A fresh builder for each case, because a failed build leaves its wallets behind and they
    // would add to the next count.
    engine::BuilderSharedState builder = builder_with_protocol_a(c.mandatory);
    auto agents = build_agents(builder, time, agent_entries(c.agents));
    ASSERT_FALSE(agents.ok()) << c.name;
    EXPECT_EQ(agents.error().chain_text(), c.text) << c.name;
    EXPECT_EQ(builder.address_book.wallets.size(), c.wallets_after) << c.name;
    // The protocols lent to the build must be back in the builder after a failure too.
    EXPECT_EQ(builder.protocols.size(), 1u) << c.name;
  }
}

TEST(SimulatorAssembly, TheCoreObservablesCarryTheAgentsAndTheirSums) {
  Offline offline;
  const config::ConfigFile doc = read(document("{}", R"([{"name": "alice", "wallet": {"USDC": 1}, "strategy": {}},
      {"name": "bob", "wallet": {}, "strategy": {}}])"));
  auto sim = build_simulator(doc, {}, offline.sources());
  ASSERT_TRUE(sim.ok()) << sim.error().error.chain_text();
  // The core observables are the last generator; the cast gives access to their agents, which the
  // generator interface does not show.
  const auto* core = dynamic_cast<const CoreObservables*>(sim->generators.back().get());
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(core->agents.size(), 2u);
  EXPECT_EQ(core->agents[1].name.as_str(), "bob");
  EXPECT_EQ(sources_text(*sim, "alice.all.total_holding"), "alice.all.net_position ");
  // With no protocol in the document nothing feeds the fees. The empty string rather than "none"
  // shows that the target is declared for bob all the same.
  EXPECT_EQ(sources_text(*sim, "bob.all.total_fees"), "");
  // Bob's wallet holds no tokens but is still entered in the address book.
  EXPECT_EQ(sim->shared_state.address_book.wallets.size(), 2u);
}

}  // namespace assembly_test
}  // namespace dva::simulator
