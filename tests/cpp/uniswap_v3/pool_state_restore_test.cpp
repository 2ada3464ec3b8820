// A saved pool state holds each fact once: what it copies (the tick bitmap
// of its ticks, the collector's pool parameters and net liquidity by tick)
// is rebuilt on load whatever was written for it, so it equals what the
// pool's own flips and the pool object give; what its own records must
// agree on (the positions against their ticks and the collector's records,
// the ticks' net liquidity against the initial ticks') is refused naming the
// member.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "uniswap_v3/pool/pool.hpp"
#include "uniswap_v3/pool/restore.hpp"

namespace dva::uv3 {
namespace pool_state_restore_test {

// The square root of price 1 in fixed point with 96 fractional bits. Both states below stand here,
// at tick 0, so the ticks at -120 and -60 count towards active liquidity and those at 60 and 120
// do not.
const U160 kPrice1 = U160(1u) << 96;  // tick 0
const Address kOwner = Address::parse_hex("0x1111111111111111111111111111111111111111").value();
// Holds tick 0, so the position's 500 is active. Both ends are multiples of the spacing 60, and
// refusals print the range as -60:60.
const TickRange kRange{I24(-60), I24(60)};
// Must spell the same address as kOwner, since the expected refusals are built from this text
// while the states are keyed by kOwner.
const std::string kOwnerText = "0x1111111111111111111111111111111111111111";

// Net is passed apart from gross because its sign tells the ends of a range apart: positive at the
// lower tick, where liquidity starts going up in price, negative at the upper.
Tick tick_of_liquidity(std::uint64_t gross, std::int64_t net) {
  return Tick{U128(gross), I128(net), {}, {}, {}, {}, true};
}

// The fee and spacing must stay equal to those given to make_pool_config below, and the collector
// in state_with_position is filled from here. Otherwise even the unchanged case would come back
// different from what was made.
PoolFacts facts() {
  return PoolFacts{ArcStr("weth_usdc"), {TokenSymbol::literal("WETH"), TokenSymbol::literal("USDC")},
                   {18, 6}, U24(3000u), I24(60)};
}

// Liquidity 1000 over [-120, 120) that no position holds, as a pool's
// initial ticks give it.
UniswapV3State initial_state() {
  // The nets 1000 and -1000 sum to 0, the sum that a restored state's ticks are held to.
  TicksMap ticks;
  ticks.insert_unrecorded(-120, tick_of_liquidity(1000, 1000));
  ticks.insert_unrecorded(120, tick_of_liquidity(1000, -1000));
  const PoolConfig config = make_pool_config(U24(3000u), I24(60)).value();
  return make_initial_state(config, kPrice1, U128(1000u), std::move(ticks), 1000).value();
}

// The initial liquidity and the owner's position of 500 over [-60, 60),
// its bitmap set by the pool's own flips, the collector's parameters and
// net liquidity by tick those of the pool, and its record of the position.
UniswapV3State state_with_position() {
  TicksMap ticks;
  ticks.insert_unrecorded(-120, tick_of_liquidity(1000, 1000));
  ticks.insert_unrecorded(120, tick_of_liquidity(1000, -1000));
  ticks.insert_unrecorded(-60, tick_of_liquidity(500, 500));
  ticks.insert_unrecorded(60, tick_of_liquidity(500, -500));
  const PoolConfig config = make_pool_config(U24(3000u), I24(60)).value();
  // Active liquidity is the sum of the nets at or below tick 0: 1000 from -120 and 500 from -60
  // give 1500.
  UniswapV3State s = make_initial_state(config, kPrice1, U128(1500u), std::move(ticks), 1000).value();
  OwnerPositions owned;
  owned.insert_unrecorded(kRange, Position{U128(500u), {}, {}});
  s.positions.insert_unrecorded(kOwner, std::move(owned));
  // The collector's record sits under the same owner and range as the position and must carry the
  // same liquidity, or the restore refuses the state.
  PositionMetrics record;
  record.liquidity = U128(500u);
  OwnerPositionMetrics records;
  records.insert_unrecorded(kRange, record);
  s.metrics_collector.positions.insert_unrecorded(kOwner, std::move(records));
  const PoolFacts f = facts();
  UniswapV3MetricsCollector& c = s.metrics_collector;
  c.id = f.id;
  c.tokens = f.tokens;
  c.token_decimals = f.token_decimals;
  c.fee = f.fee;
  c.tick_spacing = f.tick_spacing;
  // Gives -120: 1000, -60: 500, 60: -500 and 120: -1000. It runs after the ticks are in place, as
  // it copies from them.
  for (const auto& entry : s.ticks) c.ticks_liquidity_net.emplace(I24(entry.key), entry.value.liquidity_net);
  return s;
}

// Each case spoils a copy that can be derived from the ticks or the pool's facts. The restore must
// accept the state and mend it in place until the whole of it equals the one made.
TEST(PoolStateRestore, ACopyWrittenOtherwiseIsRebuiltAsThePoolMakesIt) {
  struct Case {
    const char* name;
    std::function<void(UniswapV3State&)> change;
  };
  // With spacing 60, ticks 60 and 120 are bits 1 and 2 of word 0, which makes 6, and ticks -120
  // and -60 are bits 254 and 255 of word -1. A word of 5 therefore matches neither, and words 7,
  // -3 and 5 cover no tick held here.
  const Case cases[] = {
      {"as made", [](UniswapV3State&) {}},
      {"a bitmap word dropped", [](UniswapV3State& s) { s.tick_bitmap.clear_unrecorded(); }},
      {"a bitmap word of other bits", [](UniswapV3State& s) { s.tick_bitmap.value_at_unrecorded(0) = U256(5u); }},
      // A word or an entry written beside the copies goes, whatever it holds.
      {"a bitmap word added", [](UniswapV3State& s) { s.tick_bitmap.insert_unrecorded(7, U256(1u)); }},
      {"a bitmap word of no bits added", [](UniswapV3State& s) { s.tick_bitmap.insert_unrecorded(-3, U256{}); }},
      {"a bitmap word added before the ticks' word",
       [](UniswapV3State& s) {
         // The words are built anew so that the stray one goes in ahead of the real ones, where
         // the cases above add theirs after them.
         TickBitmap words;
         words.insert_unrecorded(5, U256(9u));
         for (const auto& entry : s.tick_bitmap) words.insert_unrecorded(entry.key, entry.value);
         s.tick_bitmap = std::move(words);
       }},
      {"a collector entry of a tick the pool does not hold",
       [](UniswapV3State& s) { s.metrics_collector.ticks_liquidity_net.emplace(I24(180), I128(42)); }},
      {"a collector entry at 0 of a tick the pool does not hold",
       [](UniswapV3State& s) { s.metrics_collector.ticks_liquidity_net.emplace(I24(-180), I128{}); }},
      {"the collector's net liquidity x5",
       [](UniswapV3State& s) {
         // The scaled nets 5000, 2500, -2500 and -5000 still sum to 0, so a check of the sum alone
         // would not notice them.
         for (auto& [tick, net] : s.metrics_collector.ticks_liquidity_net) net = net * I128(5);
       }},
      {"the collector's net liquidity emptied", [](UniswapV3State& s) { s.metrics_collector.ticks_liquidity_net.clear(); }},
      {"the collector's decimals swapped", [](UniswapV3State& s) { s.metrics_collector.token_decimals = {6, 18}; }},
      {"the collector's parameters changed",
       [](UniswapV3State& s) {
         // These differences are overwritten from the facts passed in, whereas pool_facts_fault,
         // tested last, refuses a difference between the facts and the initial collector.
         s.metrics_collector.tick_spacing = I24(10);
         s.metrics_collector.fee = U24(100u);
         s.metrics_collector.id = ArcStr("other");
         s.metrics_collector.tokens = {TokenSymbol::literal("USDC"), TokenSymbol::literal("WETH")};
       }},
  };
  const UniswapV3State made = state_with_position();
  const UniswapV3State initial = initial_state();
  for (const Case& c : cases) {
    UniswapV3State s = made;
    c.change(s);
    const std::optional<std::string> fault = restore_pool_state(s, facts(), &initial);
    // An empty result means the state was accepted. The message may dereference it because gtest
    // evaluates the streamed part only when the assertion fails.
    ASSERT_FALSE(fault) << c.name << ": " << *fault;
    EXPECT_EQ(s, made) << c.name;
  }
}

// Here two records contradict each other or a value is out of bounds, so nothing tells which to
// rebuild from, and the restore must refuse with the exact message.
TEST(PoolStateRestore, RecordsThatDisagreeAreRefusedNamingTheMember) {
  struct Case {
    const char* name;
    std::function<void(UniswapV3State&)> change;
    std::string refusal;
  };
  // Neither helper checks that the entry was found, so a case may ask only for a tick or position
  // that state_with_position inserts.
  const auto tick = [](UniswapV3State& s, std::int32_t t) -> Tick& { return s.ticks.find_entry_unrecorded(t)->value; };
  const auto position = [](UniswapV3State& s) -> Position& {
    return s.positions.find_entry_unrecorded(kOwner)->value.find_entry_unrecorded(kRange)->value;
  };
  // A net of -999 at tick 120 stays within the 1000 its gross allows, so only the sum shows it:
  // 1000 + 500 - 500 - 999 = 1. A removed tick counts as gross 0, and an empty tick is still
  // refused beyond the bounds.
  const Case cases[] = {
      {"the position's liquidity doubled", [&](UniswapV3State& s) { position(s).liquidity = U128(1000u); },
       "ticks[-60].liquidity_gross 500 is below 1000, the liquidity of the positions at the tick"},
      // 1000 of other liquidity at 120 gives its net at most 1000 away from 0.
      {"an upper tick's net liquidity tripled", [&](UniswapV3State& s) { tick(s, 120).liquidity_net = I128(-3000); },
       "ticks[120].liquidity_net -3000 is more than 1000 away from 0: the positions at the tick give it 0 and the "
       "tick's other liquidity is 1000"},
      {"an upper tick's net liquidity one less", [&](UniswapV3State& s) { tick(s, 120).liquidity_net = I128(-999); },
       "the ticks' liquidity_net sum to 1, where the pool's initial ticks sum to 0: a position adds at its lower "
       "tick what it takes at its upper"},
      {"a position's tick cleared", [](UniswapV3State& s) { s.ticks.remove_unrecorded(60); },
       "ticks[60].liquidity_gross 0 is below 500, the liquidity of the positions at the tick"},
      {"a tick beyond the least",
       [](UniswapV3State& s) { s.ticks.insert_unrecorded(-887273, Tick{}); },
       "ticks[-887273] is outside the ticks [-887272, 887272]"},
      {"ticks holding liquidity off the spacing",
       [](UniswapV3State& s) {
         // The pair nets to 0 and each gross covers its net, which leaves the spacing as the one
         // rule broken.
         s.ticks.insert_unrecorded(-61, tick_of_liquidity(5, 5));
         s.ticks.insert_unrecorded(61, tick_of_liquidity(5, -5));
       },
       "ticks[-61] holds liquidity but is not a multiple of the tick spacing 60"},
      {"the collector's record of other liquidity",
       [](UniswapV3State& s) {
         s.metrics_collector.positions.find_entry_unrecorded(kOwner)->value.find_entry_unrecorded(kRange)->value.liquidity =
             U128(400u);
       },
       "metrics_collector.positions." + kOwnerText + ".-60:60.liquidity 400 is not 500, the liquidity of the pool's "
       "position"},
      {"the collector's records emptied", [](UniswapV3State& s) { s.metrics_collector.positions.clear_unrecorded(); },
       "metrics_collector.positions holds no record of the pool's position " + kOwnerText + ".-60:60 of liquidity 500"},
      {"a reversed position",
       [](UniswapV3State& s) {
         // Both ends are in bounds and on the spacing and the liquidity is zero, so the order of
         // the ends is what gets refused.
         s.positions.find_entry_unrecorded(kOwner)->value.insert_unrecorded(TickRange{I24(60), I24(-60)}, Position{});
       },
       "positions." + kOwnerText + ".60:-60 lies outside the ticks [-887272, 887272] or is no range"},
      // An emptied position's record, which the pool keeps no position for:
      // its range still prices its bounds.
      {"the collector's record of an emptied range beyond the greatest tick",
       [](UniswapV3State& s) {
         // Both ends are multiples of 60, but 887280 passes the greatest tick 887272 by 8. The
         // record's zero liquidity does not excuse it.
         s.metrics_collector.positions.find_entry_unrecorded(kOwner)->value.insert_unrecorded(
             TickRange{I24(887220), I24(887280)}, PositionMetrics{});
       },
       "metrics_collector.positions." + kOwnerText + ".887220:887280 lies outside the ticks [-887272, 887272] or is "
       "no range"},
  };
  const UniswapV3State initial = initial_state();
  for (const Case& c : cases) {
    UniswapV3State s = state_with_position();
    c.change(s);
    const std::optional<std::string> fault = restore_pool_state(s, facts(), &initial);
    ASSERT_TRUE(fault) << c.name;
    // The whole text is compared, not a prefix, so rewording a refusal in the restore means
    // changing it here too.
    EXPECT_EQ(*fault, c.refusal) << c.name;
  }
}

TEST(PoolStateRestore, APoolParameterItsInitialCollectorWasNotMadeWithIsRefused) {
  // The collector stays fixed as the reference while each case alters one fact, so the message
  // must name that parameter.
  UniswapV3MetricsCollector made = state_with_position().metrics_collector;
  // Guards the cases below: with matching facts there is no fault, so a later refusal comes from
  // the changed parameter.
  EXPECT_FALSE(pool_facts_fault(facts(), made));
  struct Case {
    const char* name;
    std::function<void(PoolFacts&)> change;
    std::string refusal;
  };
  const std::string fixed = ": a pool's parameters are fixed when it is built";
  const Case cases[] = {
      {"id", [](PoolFacts& f) { f.id = ArcStr("weth_dai"); },
       "id weth_dai is not initial_state.metrics_collector.id weth_usdc" + fixed},
      {"token", [](PoolFacts& f) { f.tokens.token1 = TokenSymbol::literal("USDT"); },
       "token [WETH, USDT] is not initial_state.metrics_collector.tokens [WETH, USDC]" + fixed},
      {"token_decimals", [](PoolFacts& f) { f.token_decimals = {6, 18}; },
       "token_decimals [6, 18] is not initial_state.metrics_collector.token_decimals [18, 6]" + fixed},
      {"fee", [](PoolFacts& f) { f.fee = U24(500u); }, "fee 500 is not initial_state.metrics_collector.fee 3000" + fixed},
      {"tick_spacing", [](PoolFacts& f) { f.tick_spacing = I24(10); },
       "tick_spacing 10 is not initial_state.metrics_collector.tick_spacing 60" + fixed},
  };
  for (const Case& c : cases) {
    PoolFacts f = facts();
    c.change(f);
    const std::optional<std::string> fault = pool_facts_fault(f, made);
    ASSERT_TRUE(fault) << c.name;
    EXPECT_EQ(*fault, c.refusal) << c.name;
  }
}

}  // namespace pool_state_restore_test
}  // namespace dva::uv3
