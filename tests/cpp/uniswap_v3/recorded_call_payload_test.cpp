// A raw pool action that replays a recorded call: it names the call by its
// kind, block and trace index for the engine's failure text, and the place
// travels with its copies without touching its stored form, its debug text
// or its equality.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "engine/stored_forms.hpp"
#include "engine/tx_request.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/actions/payload.hpp"

namespace recorded_call_payload_test {

using namespace dva;
using namespace dva::uv3;

RawSwap a_swap() {
  RawSwap s;
  s.zero_for_one = true;
  s.amount_specified = SimInt<256>{I256(1000)};
  return s;
}

TEST(RecordedCallPayload, EachKindNamesItsCallAtItsPlace) {
  const struct {
    RawUniswapV3Action action;
    const char* name;
  } cases[] = {{RawMint{}, "Mint"}, {RawBurn{}, "Burn"}, {a_swap(), "Swap"}, {RawCollect{}, "Collect"}};
  for (const auto& c : cases) {
    const RawPoolAction placed(c.action, ChainPlace{22150135, 1});
    const std::optional<engine::RecordedCall> call = placed.recorded_call();
    ASSERT_TRUE(call.has_value()) << c.name;
    EXPECT_EQ(call->name, c.name);
    EXPECT_EQ(call->block, 22150135u) << c.name;
    EXPECT_EQ(call->trace_index, 1u) << c.name;
    EXPECT_FALSE(RawPoolAction(c.action).recorded_call().has_value()) << c.name;
  }
}

TEST(RecordedCallPayload, ThePlaceIsCopiedButNeitherStoredShownNorCompared) {
  register_pool_action_kinds();
  const auto request_of = [](std::optional<ChainPlace> place) {
    engine::TxRequest r;
    r.protocol = Identifier::literal("usdc_weth");
    r.source = ArcStr("0x00000000000000000000000000000000000000a1");
    r.payload = std::make_unique<RawPoolAction>(a_swap(), place);
    return r;
  };
  const engine::TxRequest placed = request_of(ChainPlace{22150011, 3});
  const engine::TxRequest plain = request_of(std::nullopt);

  EXPECT_TRUE(static_cast<const RawPoolAction&>(*placed.payload) == static_cast<const RawPoolAction&>(*plain.payload));
  EXPECT_EQ(engine::request_debug(placed), engine::request_debug(plain));
  EXPECT_EQ(engine::request_to_json(placed), engine::request_to_json(plain));
  EXPECT_EQ(serial::to_json_text(placed.payload->to_json_value()), serial::to_json_text(plain.payload->to_json_value()));

  // A copy names the same call; one read back from the stored form names none.
  const engine::TxRequest copy = engine::clone_request(placed);
  ASSERT_TRUE(copy.payload->recorded_call().has_value());
  EXPECT_EQ(copy.payload->recorded_call()->block, 22150011u);
  EXPECT_EQ(copy.payload->recorded_call()->trace_index, 3u);
  auto back = engine::request_from_json(engine::request_to_json(placed));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value().payload->kind(), typeid(RawPoolAction));
  EXPECT_FALSE(back.value().payload->recorded_call().has_value());
}

}  // namespace recorded_call_payload_test
