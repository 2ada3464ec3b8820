// Making an agent's actions from the configuration: the source label, the
// payload object, requests made by a known protocol and generic requests
// for any other.
#include <gtest/gtest.h>

#include "serial/json.hpp"
#include "simulator/agents.hpp"
#include "simulator_test_support.hpp"

namespace dva::simulator {
namespace agent_actions_test {

using namespace testing;

// Makes requests of order 7 whose payload is a generic one named after the
// payload it was given (as compact JSON text).
class EchoProtocol final : public engine::Protocol {
 public:
  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<EchoProtocol>(*this); }
  std::string debug() const override { return "EchoProtocol"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  IdentifierOrAddress id() const override { return key("echo"); }
  std::unique_ptr<engine::ProtocolState> state() const override { return std::make_unique<engine::EmptyState>(); }
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr& source, const Address& sender,
                                                      const serial::Value& payload) const override {
    if (payload.find("refuse") != nullptr) return err(ChainedError("echo refuses"));
    engine::GenericArgs args;
    args.insert_unrecorded(Identifier::literal("json"), serial::Value::string(serial::to_json(payload)));
    return engine::TxRequest{id(), source, sender, 7.0,
                             std::make_unique<engine::GenericPayload>(Identifier::literal("echo"), std::move(args))};
  }
  Result<void, ChainedError> execute(const clock::SimulationClock&, engine::SharedStateCtx&, engine::TxRequest) const override {
    return {};
  }
  std::string_view type_name() const override { return "EchoProtocol"; }
};

config::Action configured(std::string_view protocol, std::string_view call_json,
                          std::optional<std::string_view> condition = std::nullopt) {
  config::Action a;
  a.action_name = Identifier::literal("swap");
  a.protocol_id = IdentifierOrAddress::parse(protocol).value();
  if (condition) a.condition = config::RawCondition{ArcStr(*condition)};
  const serial::Value call = serial::parse_json(call_json).value();
  for (std::size_t i = 0; i < call.children().size() / 2; ++i) a.call.insert_or_assign(call.key(i).text(), call.member(i));
  return a;
}

TEST(AgentActions, AnUnknownProtocolGetsAGenericRequestFromTheWallet) {
  engine::Protocols protocols;
  const Address wallet = Address::from_text("0x00000000000000000000000000000000000000aa").value();
  auto made = make_agent_action("alice", "rebalance", configured("nowhere", R"({"name":"buy","args":{"amount":3}})", "1 < 2"),
                                wallet, protocols);
  ASSERT_TRUE(made.ok()) << made.error().message();
  const AgentAction& a = made.value();
  EXPECT_EQ(a.name.as_str(), "swap");
  EXPECT_EQ(a.request.source.as_str(), "alice.rebalance.swap");
  EXPECT_EQ(a.request.protocol.as_str(), "nowhere");
  EXPECT_EQ(a.request.sender, wallet);
  EXPECT_EQ(a.request.order, 0.0);
  ASSERT_TRUE(a.condition.has_value());
  EXPECT_FALSE(a.condition->is_init());
  EXPECT_EQ(a.request.payload->debug(), R"(GenericPayload { name: Identifier("buy"), args: {Identifier("amount"): Number(3)} })");
}

TEST(AgentActions, APayloadThatIsNotAGenericOneIsRefusedWithTheReadersError) {
  engine::Protocols protocols;
  auto made = make_agent_action("alice", "e", configured("nowhere", R"({"args":{}})"), Address{}, protocols);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "Generic request payload could not be parsed");
  ASSERT_EQ(made.error().cause_count(), 1u);
  EXPECT_EQ(std::string(made.error().causes()[0]).substr(0, 21), "missing field `name`");
}

TEST(AgentActions, AKnownProtocolMakesTheRequestFromTheCallWithMembersInByteOrder) {
  engine::Protocols protocols;
  protocols.insert_unrecorded(key("echo"), std::make_unique<EchoProtocol>());
  auto made = make_agent_action("bob", "e", configured("echo", R"({"b":1,"a":{"y":2,"x":1}})"), Address{}, protocols);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->request.order, 7.0);
  EXPECT_EQ(made->request.source.as_str(), "bob.e.swap");
  EXPECT_NE(made->request.payload->debug().find(R"({\"a\":{\"x\":1,\"y\":2},\"b\":1})"), std::string::npos)
      << made->request.payload->debug();

  auto refused = make_agent_action("bob", "e", configured("echo", R"({"refuse":true})"), Address{}, protocols);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "echo refuses");
}

}  // namespace agent_actions_test
}  // namespace dva::simulator
