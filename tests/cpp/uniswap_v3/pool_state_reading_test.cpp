// A stored pool state is read only where a pool could stand so between
// transactions: its price inside the contract's range, its tick the tick of
// that price (or, after a swap down onto a tick's price, the tick below),
// unlocked, with an observation, its active liquidity the sum of the net
// liquidity of the initialised ticks at or below its tick, the prices of its
// LVR walk and the squared moves its volatility weighs not negative, and its
// protocol fee one the contract can be set to. Anything else is refused
// naming the member, on the tree, JSON and MessagePack roads alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "serial/serial.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "uniswap_v3/pool/stored_forms.hpp"

namespace dva::uv3 {
namespace pool_state_reading_test {

const U160 kPrice1 = U160(1u) << 96;  // tick 0

// Liquidity 1000 over [-120, 120) at tick 0.
UniswapV3State sound_state() {
  TicksMap ticks;
  ticks.insert_unrecorded(-120, Tick{U128(1000u), I128(1000), {}, {}, {}, {}, true});
  ticks.insert_unrecorded(120, Tick{U128(1000u), I128(-1000), {}, {}, {}, {}, true});
  const PoolConfig config = make_pool_config(U24(3000u), I24(60)).value();
  return make_initial_state(config, kPrice1, U128(1000u), std::move(ticks), 1000).value();
}

TEST(PoolStateReading, AStateNoPoolCouldStandInIsRefusedNamingTheMember) {
  const std::string max = MAX_SQRT_RATIO.to_dec();
  struct Case {
    const char* name;
    std::function<void(UniswapV3State&)> change;
    std::string refusal;  // empty where it reads
  };
  const Case cases[] = {
      {"as made", [](UniswapV3State&) {}, ""},
      {"the price one below tick 0's", [](UniswapV3State& s) { s.slot0.sqrt_price_x96 = kPrice1 - U160(1u); },
       "slot0.tick 0 is not the tick -1 of slot0.sqrt_price_x96 79228162514264337593543950335"},
      {"the tick one above its price's", [](UniswapV3State& s) { s.slot0.tick = I24(1); },
       "slot0.tick 1 is not the tick 0 of slot0.sqrt_price_x96 79228162514264337593543950336"},
      // A swap down that ends on tick 60's price crosses it and stands at 59.
      {"below the tick whose price it stands on",
       [](UniswapV3State& s) {
         s.slot0.sqrt_price_x96 = get_sqrt_ratio_at_tick(I24(60)).value();
         s.slot0.tick = I24(59);
       },
       ""},
      {"two below the tick whose price it stands on",
       [](UniswapV3State& s) {
         s.slot0.sqrt_price_x96 = get_sqrt_ratio_at_tick(I24(60)).value();
         s.slot0.tick = I24(58);
       },
       "slot0.tick 58 is not the tick 60 of slot0.sqrt_price_x96 "},
      {"the least price", [](UniswapV3State& s) {
         s.slot0.sqrt_price_x96 = MIN_SQRT_RATIO;
         s.slot0.tick = MIN_TICK;
         s.liquidity = U128{};
       }, ""},
      {"below the least price", [](UniswapV3State& s) { s.slot0.sqrt_price_x96 = MIN_SQRT_RATIO - U160(1u); },
       "slot0.sqrt_price_x96 4295128738 is outside the pool's range [4295128739, " + max + ")"},
      {"the greatest price, which no pool reaches", [](UniswapV3State& s) { s.slot0.sqrt_price_x96 = MAX_SQRT_RATIO; },
       "slot0.sqrt_price_x96 " + max + " is outside the pool's range [4295128739, " + max + ")"},
      {"no price", [](UniswapV3State& s) { s.slot0.sqrt_price_x96 = U160{}; },
       "slot0.sqrt_price_x96 0 is outside the pool's range"},
      {"locked", [](UniswapV3State& s) { s.slot0.unlocked = false; },
       "slot0.unlocked is false: a pool is unlocked between transactions"},
      {"no observation", [](UniswapV3State& s) { s.slot0.observation_cardinality = U16(0u); },
       "slot0.observation_cardinality is 0: a pool holds at least one observation"},
      {"liquidity one more", [](UniswapV3State& s) { s.liquidity = U128(1001u); },
       "liquidity 1001 is not 1000, the sum of liquidity_net of the initialised ticks at or below slot0.tick 0"},
      {"above the range, its liquidity kept",
       [](UniswapV3State& s) {
         s.slot0.sqrt_price_x96 = get_sqrt_ratio_at_tick(I24(120)).value();
         s.slot0.tick = I24(120);
       },
       "liquidity 1000 is not 0, the sum of liquidity_net of the initialised ticks at or below slot0.tick 120"},
      {"above the range, no liquidity",
       [](UniswapV3State& s) {
         s.slot0.sqrt_price_x96 = get_sqrt_ratio_at_tick(I24(120)).value();
         s.slot0.tick = I24(120);
         s.liquidity = U128{};
       },
       ""},
      {"a tick not initialised counts nothing",
       [](UniswapV3State& s) { s.ticks.insert_unrecorded(-60, Tick{U128{}, I128(7), {}, {}, {}, {}, false}); }, ""},
      {"a negative price of the LVR walk", [](UniswapV3State& s) { s.metrics_collector.lvr.last_price = -2300.5; },
       "metrics_collector.lvr.last_price -2300.5 is negative"},
      {"a negative earlier price of the LVR walk",
       [](UniswapV3State& s) { s.metrics_collector.lvr.last_price_before = -1.0; },
       "metrics_collector.lvr.last_price_before -1.0 is negative"},
      // A volatility is a weighted sum of squared moves.
      {"a negative volatility of the LVR walk", [](UniswapV3State& s) { s.metrics_collector.lvr.volatility = -0.5; },
       "metrics_collector.lvr.volatility -0.5 is negative"},
      {"a negative squared move of the LVR walk",
       [](UniswapV3State& s) { s.metrics_collector.lvr.current_vol_delta = -2.0; },
       "metrics_collector.lvr.current_vol_delta -2.0 is negative"},
      // The contract's setFeeProtocol takes 0 or 4 to 10 for each token's half.
      {"a protocol fee of 4 and 10", [](UniswapV3State& s) { s.slot0.fee_protocol = U8(0xa4u); }, ""},
      {"a protocol fee of 10 on token0 only", [](UniswapV3State& s) { s.slot0.fee_protocol = U8(0x0au); }, ""},
      {"a protocol fee of 255", [](UniswapV3State& s) { s.slot0.fee_protocol = U8(0xffu); },
       "slot0.fee_protocol 255 is no protocol fee a pool takes: each of its two 4-bit halves is 0 or 4 to 10"},
      {"a protocol fee of 3 on token0", [](UniswapV3State& s) { s.slot0.fee_protocol = U8(0x03u); },
       "slot0.fee_protocol 3 is no protocol fee a pool takes"},
      {"a protocol fee of 11 on token1", [](UniswapV3State& s) { s.slot0.fee_protocol = U8(0xb0u); },
       "slot0.fee_protocol 176 is no protocol fee a pool takes"},
  };
  for (const Case& c : cases) {
    UniswapV3State s = sound_state();
    c.change(s);
    const std::string json = serial::to_json_text(s);
    const auto from_text = serial::from_json<UniswapV3State>(json);
    const auto from_tree = serial::from_value<UniswapV3State>(serial::from_json<serial::Value>(json).value());
    const auto from_msgpack = serial::from_msgpack<UniswapV3State>(serial::to_msgpack(s));
    for (const auto* r : {&from_text, &from_tree, &from_msgpack}) {
      if (c.refusal.empty()) {
        ASSERT_TRUE(r->ok()) << c.name << ": " << r->error().message;
        EXPECT_EQ(r->value(), s) << c.name;
        continue;
      }
      ASSERT_FALSE(r->ok()) << c.name;
      EXPECT_EQ(r->error().message.rfind(c.refusal, 0), 0u) << c.name << ": " << r->error().message;
    }
  }
}

}  // namespace pool_state_reading_test
}  // namespace dva::uv3
