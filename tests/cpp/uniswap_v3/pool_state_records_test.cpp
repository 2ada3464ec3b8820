// The pool state's change records for whole members: replacing a table,
// slot0 or the metrics collector as a whole writes one record of that
// member's whole-value kind (beside its own change kind), holding the
// previous value (the collector's boxed, so that no record of the state grows
// with it), and reverting the log gives the state back field for field.
#include <gtest/gtest.h>

#include <variant>

#include "uniswap_v3/protocol/protocol.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {
namespace pool_state_records_test {

UniswapV3State started_state() {
  TicksMap ticks;
  Tick t;
  t.liquidity_gross = U128(5);
  t.liquidity_net = I128(5);
  t.initialized = true;
  ticks.insert_unrecorded(-60, t);
  t.liquidity_net = I128(-5);
  ticks.insert_unrecorded(60, t);
  PoolParams p{Identifier::literal("pool"), Pair<TokenSymbol>{TokenSymbol::literal("A"), TokenSymbol::literal("B")},
               Pair<std::uint8_t>{18, 6}, U24(3000), I24(60), U160::pow2(96), U128(5), std::move(ticks), 3,
               UtcTime::from_unix(1000).value()};
  return UniswapV3::make(std::move(p)).value().record().initial_state;
}

TEST(PoolStateRecords, WholeMembersAreRecordedByTheirOwnKindAndRestored) {
  const UniswapV3State before = started_state();
  UniswapV3State state = before;
  StateLog log;
  const StateRef ref(state, log.recorder());
  ref.set<&UniswapV3State::positions>(Positions{});
  ref.set<&UniswapV3State::ticks>(TicksMap{});
  ref.set<&UniswapV3State::tick_bitmap>(TickBitmap{});
  ref.set<&UniswapV3State::observations>(ObservationArray{});
  ref.set<&UniswapV3State::slot0>(Slot0{});
  ref.set<&UniswapV3State::metrics_collector>(UniswapV3MetricsCollector{});
  EXPECT_NE(state, before);

  ASSERT_EQ(log.size(), 6u);
  const auto& r = log.records();
  EXPECT_TRUE(std::holds_alternative<rev::Prev<&UniswapV3State::positions>>(r[0].v));
  EXPECT_TRUE(std::holds_alternative<rev::Prev<&UniswapV3State::ticks>>(r[1].v));
  EXPECT_TRUE(std::holds_alternative<rev::Prev<&UniswapV3State::tick_bitmap>>(r[2].v));
  EXPECT_TRUE(std::holds_alternative<rev::Prev<&UniswapV3State::observations>>(r[3].v));
  EXPECT_TRUE(std::holds_alternative<rev::Prev<&UniswapV3State::slot0>>(r[4].v));
  const auto& collector = std::get<rev::PrevBoxed<&UniswapV3State::metrics_collector>>(r[5].v);
  EXPECT_EQ(*collector.previous, before.metrics_collector);

  std::move(log).revert(state);
  EXPECT_EQ(state, before);
}

TEST(PoolStateRecords, WholeMemberKindsDoNotEnlargeARecord) {
  // Whole tables and slot0 fit in the room of the largest member change (a
  // tick's previous value with its key); the collector is boxed.
  using S = UniswapV3State;
  using MemberChangesOnly =
      std::variant<rev::Whole<S>, rev::Prev<&S::liquidity>, rev::Prev<&S::fee_growth_global_x128>,
                   rev::Prev<&S::protocol_fees>, rev::Nested<&S::positions>, rev::Nested<&S::ticks>,
                   rev::Nested<&S::tick_bitmap>, rev::Nested<&S::observations>, rev::Nested<&S::slot0>,
                   rev::Nested<&S::metrics_collector>>;
  EXPECT_LE(sizeof(UniswapV3StateChange), sizeof(MemberChangesOnly));
}

}  // namespace pool_state_records_test
}  // namespace dva::uv3
