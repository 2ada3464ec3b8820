// The tick bitmap's search and flip, and the fee replay that searches an
// ordered map of ticks instead.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unordered_map>

#include "base/fault.hpp"
#include "uniswap_v3/math/fees_calculator.hpp"
#include "uniswap_v3/math/tick_bitmap.hpp"
#include "test_support.hpp"

namespace tick_search_test {

using dva::test_support::expect_stop;

using namespace dva;
using namespace dva::uv3;

struct Bitmap {
  std::unordered_map<std::int16_t, U256> words;
  Result<void, PoolError> flip(int tick, int spacing) {
    auto pos = flip_position(I24(tick), I24(spacing));
    if (!pos.ok()) return err(pos.error());
    U256& w = words[pos->word];
    w = toggle_bit(w, pos->bit);
    return {};
  }
  NextTick next(int tick, int spacing, bool lte) const {
    auto word_at = [this](std::int16_t p) {
      const auto it = words.find(p);
      return it == words.end() ? U256() : it->second;
    };
    return next_initialized_tick_within_one_word(word_at, I24(tick), I24(spacing), lte);
  }
};

TEST(TickBitmap, SearchWithinOneWord) {
  Bitmap bm;
  for (int t : {-200, -55, -4, 70, 78, 84, 139, 240, 535}) ASSERT_TRUE(bm.flip(t, 1).ok());
  struct Case {
    int tick;
    bool lte;
    int next;
    bool initialized;
  };
  const Case cases[] = {
      {78, false, 84, true},    {-55, false, -4, true},  {77, false, 78, true},   {255, false, 511, false},
      {383, false, 511, false}, {78, true, 78, true},    {79, true, 78, true},    {258, true, 256, false},
      {256, true, 256, false},  {-257, true, -512, false}, {1023, true, 768, false},
  };
  for (const auto& c : cases) {
    const NextTick got = bm.next(c.tick, 1, c.lte);
    EXPECT_EQ(got, (NextTick{I24(c.next), c.initialized})) << c.tick << (c.lte ? " lte" : " gt");
  }
}

TEST(TickBitmap, FlipOffTheSpacing) {
  Bitmap bm;
  auto r = bm.flip(61, 60);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Condition failed: `tick % tick_spacing == Signed::ZERO` (1 vs 0)");
  r = bm.flip(-61, 60);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Condition failed: `tick % tick_spacing == Signed::ZERO` (-1 vs 0)");
  EXPECT_TRUE(bm.words.empty());

  ASSERT_TRUE(bm.flip(-60, 60).ok());
  EXPECT_EQ(bm.words.at(-1), U256::pow2(255));
  EXPECT_EQ(bm.next(-1, 60, true), (NextTick{I24(-60), true}));
  EXPECT_EQ(bm.next(-120, 60, false), (NextTick{I24(-60), true}));
  ASSERT_TRUE(bm.flip(-60, 60).ok());
  EXPECT_TRUE(bm.words.at(-1).is_zero());

  expect_stop([] { (void)flip_position(I24(5), I24(0)); }, "attempt to divide by zero");
}

// For keys on the spacing, the ordered-map search stops where the bitmap
// search does.
TEST(TickBitmap, MapSearchAgreesWithBitmap) {
  std::mt19937 rng(7);
  for (int spacing : {1, 10, 60, 200}) {
    Bitmap bm;
    std::map<I24, I128> ticks;
    for (int i = 0; i < 60; ++i) {
      const int t = (static_cast<int>(rng() % 4001) - 2000) * spacing / (spacing == 1 ? 1 : 4);
      const int on_spacing = (t / spacing) * spacing;
      if (ticks.emplace(I24(on_spacing), I128(1)).second) {
        ASSERT_TRUE(bm.flip(on_spacing, spacing).ok());
      }
    }
    for (int i = 0; i < 2000; ++i) {
      const int tick = static_cast<int>(rng() % 60001) - 30000;
      for (bool lte : {true, false}) {
        EXPECT_EQ(next_initialized_tick_in_map(ticks, I24(tick), I24(spacing), lte), bm.next(tick, spacing, lte))
            << "spacing " << spacing << " tick " << tick << " lte " << lte;
      }
    }
  }
}

TEST(FeesCalculator, ReplaysTheSwapLoop) {
  const U160 one = U160(Q96.low_u128());
  const U160 limit = U160::parse("79623317895830914510639640423").value();
  FeeReplayStart start{U24(600u), I24(1), I24(0), U128(2000000000000000000ull), one};
  std::map<I24, I128> empty;
  const I256 amount(1000000000000000000ll);

  EXPECT_EQ(next_initialized_tick_in_map(empty, I24(0), I24(1), false), (NextTick{I24(255), false}));
  EXPECT_EQ(calculate_swap_fees(start, empty, false, amount, limit).value(), U256(5988667735148ull));
  EXPECT_EQ(calculate_swap_fees(start, empty, false, I256(), limit).value(), U256());
  EXPECT_EQ(calculate_swap_fees(start, empty, false, amount, one).value(), U256());

  // A key between the tick and the limit ends a step there; its net
  // liquidity changes the next step, so the total differs from one step.
  std::map<I24, I128> with_tick{{I24(50), I128(1000000000000000000ll)}};
  const auto split = calculate_swap_fees(start, with_tick, false, amount, limit);
  ASSERT_TRUE(split.ok());
  EXPECT_NE(split.value(), U256(5988667735148ull));
  // Net 0 (an initial tick without gross liquidity) ends a step but leaves the
  // liquidity; the fee may round differently per step but stays close.
  std::map<I24, I128> zero_net{{I24(50), I128()}};
  const auto same = calculate_swap_fees(start, zero_net, false, amount, limit);
  ASSERT_TRUE(same.ok());
  EXPECT_LE(same.value() - U256(5988667735148ull), U256(2u));

  // Removing more liquidity than is active at a crossed tick fails with "LS".
  std::map<I24, I128> too_much{{I24(50), I128(-3000000000000000000ll)}};
  EXPECT_EQ(calculate_swap_fees(start, too_much, false, amount, limit).error().message(), "LS");
  // Keys given as plain integers work the same.
  std::map<std::int32_t, I128> plain{{50, I128(1000000000000000000ll)}};
  EXPECT_EQ(calculate_swap_fees(start, plain, false, amount, limit).value(), split.value());
}

TEST(FeesCalculator, DecimalAdjustedPrice) {
  const U160 one = U160(Q96.low_u128());
  EXPECT_EQ(decimal_adjusted_price(one, 18, 6), 1e12);
  EXPECT_EQ(decimal_adjusted_price(one, 6, 18), 1e-12);
  EXPECT_EQ(decimal_adjusted_price(U160(Q96.low_u128() * 2), 0, 0), 4.0);
  // The highest price: sqrt about 2^64 * 0.99991, so about 3.4e38.
  EXPECT_NEAR(decimal_adjusted_price(MAX_SQRT_RATIO, 0, 0) / 3.4025678683e38, 1.0, 1e-9);
}

TEST(FeesCalculator, FeeGrowthInside) {
  const U256 g(1000u), lo(300u), up(100u);
  // Current tick inside the range: global - below - above.
  EXPECT_EQ(fee_growth_inside(I24(-10), I24(10), I24(0), lo, up, g), U256(600u));
  // Below the range: growth below is global - outside(lower); wraps modulo 2^256.
  EXPECT_EQ(fee_growth_inside(I24(-10), I24(10), I24(-20), lo, up, g), lo - up);
  EXPECT_EQ(fee_growth_inside(I24(-10), I24(10), I24(-20), up, lo, g), up - lo);
  // Above the range.
  EXPECT_EQ(fee_growth_inside(I24(-10), I24(10), I24(10), lo, up, g), up - lo);
}

}  // namespace tick_search_test
