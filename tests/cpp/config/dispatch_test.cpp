// Dispatching the environment's protocol sections to factories: document
// order, the common section as written back, the missing-factory text, the
// first error ending the dispatch, and YAML sections arriving as the JSON
// values the same JSON document gives. The factory's shared create step
// checks both sections against its schemas first.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock/simulation_time.hpp"
#include "config/dispatch.hpp"
#include "config/document.hpp"
#include "config/schemas.hpp"
#include "engine/shared_state.hpp"
#include "serial/json.hpp"

namespace dispatch_test {

using namespace dva;
using config::ProtocolFactories;

// Checks how the protocol sections of a configuration reach their factories, in what order and
// with what values. A document is read, run passes its environment and common section to the
// dispatcher, and RecordingFactory notes what its build receives as Call records in a vector owned
// by the test. A factory's create step validates the common section and then the protocol's own
// before build, so an empty vector means that no section got that far. The tests compare these
// records, or the error that ended the dispatch.
struct Call {
  std::string factory;
  bool backtest;
  std::string common;
  serial::Value section;
};

// Records every build it is asked for; fails when its section says so.
class RecordingFactory final : public engine::ProtocolFactory {
 public:
  // The vector is borrowed and must outlive the factory. Several factories may share one, which is
  // how the order of builds across them becomes visible.
  RecordingFactory(std::string id, std::vector<Call>& calls) : id_(std::move(id)), calls_(&calls) {}
  std::string debug() const override { return "RecordingFactory { id: " + id_ + " }"; }
  Identifier id() const override { return Identifier::literal(id_); }
  // Borrows the schemas of a real protocol, so test sections must satisfy them to reach build,
  // whatever id the factory carries.
  serial::Value simulation_schema() const override { return config::uniswap_v3_simulation_schema(); }
  serial::Value backtest_schema() const override { return config::uniswap_v3_backtest_schema(); }
  serial::Value common_schema() const override { return config::common_config_schema(); }
  Result<engine::ProtocolBuild, ChainedError> build(const clock::SimulationTime&, const engine::SharedState&,
                                                    serial::Value common, bool backtest,
                                                    serial::Value section) const override {
    // Recorded before the failure check, so a build that fails still counts as a call. The common
    // section is kept as text, which makes its key order and nulls comparable.
    calls_->push_back(Call{id_, backtest, serial::to_json(common), section});
    // A section fails the build on request through a string under "fail", which becomes the
    // error's message. Without that key, or with a value of another kind, the build succeeds.
    if (const serial::Value* fail = section.find("fail"); fail && fail->kind() == serial::Kind::String)
      return err(ChainedError(fail->text()));
    return engine::ProtocolBuild{};
  }

 private:
  std::string id_;
  // A pointer to a vector the factory does not own; build is const and can still append through
  // it.
  std::vector<Call>* calls_;
};

// "second" stands before "first", the reverse of the order in which the tests list the factories,
// so document order and factory order cannot be confused. The same text is also given to the YAML
// reader.
const char* kDoc = R"({"version": "1.0.0",
  "common": {"block_number_start": 10, "block_number_end": 20, "numeraire": "USDC"},
  "simulation_environment": {"protocols_to_simulate": {
    "second": {"initial_state": {"custom_state": {"pools": []}}},
    "first": {"initial_state": {}, "random_generation_params": {"pools": [{"pool_name": "p", "swap": {"frequency": {"poisson": {"nb_of_users_to_simulate": 1.5}}}}]}}}}})";

Result<engine::ProtocolBuild, ChainedError> run(const config::ConfigFile& doc, const ProtocolFactories& factories) {
  // Takes the first alternative of the parsed document; std::get throws if it holds another. The
  // reference points into doc, which therefore has to live through the dispatch.
  const auto& v = std::get<0>(doc);
  clock::SimulationTime time;
  engine::BuilderSharedState builder;
  engine::SharedState state;
  return config::dispatch_protocol_sections(v.simulation_or_backtest_environment, v.common, factories, time, builder,
                                            state);
}

TEST(ProtocolDispatch, HandsSectionsToTheirFactoriesInDocumentOrder) {
  std::vector<Call> calls;
  // "unused" has no section in the document. A factory without a section is not an error and is
  // not built, hence two calls from three factories.
  ProtocolFactories factories{std::make_shared<RecordingFactory>("first", calls),
                              std::make_shared<RecordingFactory>("second", calls),
                              std::make_shared<RecordingFactory>("unused", calls)};
  auto doc = config::read_config_json(kDoc);
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  auto r = run(doc.value(), factories);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].factory, "second");
  EXPECT_EQ(calls[1].factory, "first");
  EXPECT_FALSE(calls[0].backtest);
  // Written from the parsed section and not copied from the input, so gas_fee_ccy appears as null
  // although the document leaves it out.
  EXPECT_EQ(calls[0].common, R"({"block_number_start":10,"block_number_end":20,"numeraire":"USDC","gas_fee_ccy":null})");
}

TEST(ProtocolDispatch, YamlSectionsArriveAsTheEqualJsonValues) {
  std::vector<Call> from_json, from_yaml;
  auto j = config::read_config_json(kDoc);
  auto y = config::read_config_yaml(kDoc);
  ASSERT_TRUE(j.ok() && y.ok());
  // Makes a new set of factories for each run, bound to that run's vector, so the two recordings
  // stay apart.
  auto factories = [](std::vector<Call>& calls) {
    return ProtocolFactories{std::make_shared<RecordingFactory>("first", calls),
                             std::make_shared<RecordingFactory>("second", calls)};
  };
  ASSERT_TRUE(run(j.value(), factories(from_json)).ok());
  ASSERT_TRUE(run(y.value(), factories(from_yaml)).ok());
  // Stops the test on a difference in length, since the loop below indexes both vectors by the
  // size of the first.
  ASSERT_EQ(from_json.size(), from_yaml.size());
  for (std::size_t i = 0; i < from_json.size(); ++i) {
    EXPECT_EQ(serial::to_json(from_json[i].section), serial::to_json(from_yaml[i].section));
    EXPECT_EQ(from_json[i].common, from_yaml[i].common);
  }
}

TEST(ProtocolDispatch, AKeyWithoutAFactoryEndsTheBuild) {
  std::vector<Call> calls;
  auto doc = config::read_config_json(kDoc);
  ASSERT_TRUE(doc.ok());
  // "second" comes first in the document and has no factory. The dispatch ends there, so "first"
  // is not built although its factory is present.
  auto r = run(doc.value(), {std::make_shared<RecordingFactory>("first", calls)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Expected protocol kind second which does not exist");
  EXPECT_TRUE(calls.empty());
}

TEST(ProtocolDispatch, TheFirstErrorStopsTheFactoriesAfterIt) {
  std::vector<Call> calls;
  // The test relies on the backtest schema letting the "fail" key through, so that the error comes
  // from build and not from validation.
  auto doc = config::read_config_json(R"({"version": "1.0.0",
    "common": {"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"},
    "backtest_environment": {"protocols_to_replay": {"a": {"fail": "no pools here"}, "b": {}}}})");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  auto r = run(doc.value(), {std::make_shared<RecordingFactory>("a", calls),
                             std::make_shared<RecordingFactory>("b", calls)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no pools here");
  // "a" was recorded before it failed. "b" is a good section with a factory of its own, so its
  // absence shows that the dispatch stopped.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].backtest);
}

TEST(ProtocolDispatch, ASectionFailingItsSchemaNamesTheFactory) {
  std::vector<Call> calls;
  // "pools" sits directly in the section, beside initial_state, where the simulation schema allows
  // no such key. In kDoc it is nested under custom_state and passes.
  auto doc = config::read_config_json(R"({"version": "1.0.0",
    "common": {"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"},
    "simulation_environment": {"protocols_to_simulate": {"a": {"initial_state": {}, "pools": []}}}})");
  ASSERT_TRUE(doc.ok());
  auto r = run(doc.value(), {std::make_shared<RecordingFactory>("a", calls)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Protocol provided an invalid config for a");
  // The message names the factory, and what the schema found is kept as the single cause below it.
  // The test looks for a part of that text, so other wording around it may change.
  ASSERT_EQ(r.error().cause_count(), 1u);
  EXPECT_NE(std::string(r.error().causes()[0]).find("Additional property 'pools' is not allowed"), std::string::npos) << r.error().causes()[0];
  EXPECT_TRUE(calls.empty());
}

TEST(ProtocolDispatch, SchemasCompiledOnceJudgeAsValidatingAfresh) {
  std::vector<Call> calls;
  RecordingFactory factory("a", calls);
  clock::SimulationTime time;
  engine::SharedState state;
  auto common = serial::parse_json(R"({"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"})").value();
  auto section = serial::parse_json(R"({"initial_state": {"custom_state": {"pools": [{"pool_name": 5}]}}})").value();
  // The reference answer: the same section judged directly against the simulation schema, the one
  // that a backtest flag of false selects in the calls below.
  auto fresh = serial::validate_json_with_schema(section, factory.simulation_schema());
  ASSERT_FALSE(fresh.ok());
  // Both rounds use one factory, so the second meets whatever the first left behind and must still
  // give the fresh validation's text.
  for (int round = 0; round < 2; ++round) {
    auto r = factory.create_from_json(time, state, common, false, section);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Protocol provided an invalid config for a");
    EXPECT_EQ(r.error().source().message(), fresh.error().message());
  }
  // The common section is judged first.
  auto bad_common = factory.create_from_json(time, state, serial::parse_json("{}").value(), false, section);
  // The section passed here is the invalid one from above, so both inputs are bad. The cause
  // matching the common schema's error is what shows which was judged first.
  ASSERT_FALSE(bad_common.ok());
  EXPECT_EQ(bad_common.error().source().message(),
            serial::validate_json_with_schema(serial::parse_json("{}").value(), factory.common_schema()).error().message());
  // Three create calls were made on this factory and none reached build, so a refused section
  // leaves no record.
  EXPECT_TRUE(calls.empty());
}

}  // namespace dispatch_test
