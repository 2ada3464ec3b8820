// The shared state of a new simulator: the spot oracle built, its tokens in
// both core whitelists, the parameters sealed; a registry without its core
// parsers is refused.
#include <gtest/gtest.h>

#include "serial/serial.hpp"
#include "simulator/shared_state_build.hpp"
#include "simulator_test_support.hpp"
#include "spot/builder.hpp"
#include "spot/oracle.hpp"

namespace dva::simulator {
namespace shared_state_build_test {

using namespace testing;

// Both tests pass this builder to into_shared_state with different parameters: a default registry
// must give a state whose oracle, protocol and serialized whitelist are checked, a bare registry
// must give an error. The builder holds an oracle builder with just its numeraire set, and one
// protocol stored with its state under the same key.
engine::BuilderSharedState builder_with_numeraire(std::string_view numeraire) {
  engine::BuilderSharedState b;
  spot::SpotOracleBuilder sb;
  sb.numeraire = TokenSymbol::literal(numeraire);
  b.spot_oracle_builder = engine::Opaque<spot::SpotOracleBuilder>::make(std::move(sb));
  auto protocol = std::make_unique<ValuesProtocol>("p");
  // The state is taken before the next line moves the protocol away; in the other order this would
  // call through a null pointer.
  b.protocol_states.insert_unrecorded(key("p"), protocol->state());
  b.protocols.insert_unrecorded(key("p"), std::move(protocol));
  return b;
}

TEST(IntoSharedState, BuildsTheOracleAndAddsItsTokensToTheCoreWhitelists) {
  microlang::Parameters p = microlang::new_default_field_registry(genesis_time());
  ASSERT_TRUE(microlang::add_whitelist_tokens(p, std::vector<std::string>{"WETH"}).ok());
  auto state = into_shared_state(builder_with_numeraire("USDC"), std::move(p));
  ASSERT_TRUE(state.ok()) << state.error().message();
  ASSERT_TRUE(state->spot_oracle);
  EXPECT_EQ(state->spot_oracle->numeraire.as_str(), "USDC");
  EXPECT_NE(state->find_protocol(key("p")), nullptr);
  const std::string params = serial::to_json_text(*state->parameters);
  // WETH was whitelisted before the build and USDC comes from the oracle's numeraire, so the match
  // needs the build to append and keep earlier tokens.
  EXPECT_NE(params.find(R"(["WETH","USDC"])"), std::string::npos) << params;
}

TEST(IntoSharedState, ARegistryWithoutTheCoreParsersIsRefused) {
  microlang::Parameters bare{genesis_time(), {}, fields::SimulatorRegistry()};
  auto state = into_shared_state(builder_with_numeraire("USDC"), std::move(bare));
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message(), "AgentAnyProtocolFieldParser cannot be missing, big bug happened");
}

}  // namespace shared_state_build_test
}  // namespace dva::simulator
