// The pool's tick search on plain integers and word limbs against the wide
// integer search of math/tick_bitmap: random sparse and dense words, ticks
// near word and limb boundaries, and spacings large enough to wrap 24 bits.
#include <gtest/gtest.h>

#include <random>

#include "uniswap_v3/math/tick_bitmap.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"

namespace math_tick_search_fast_test {

using namespace dva;
using namespace dva::uv3;

TEST(TickSearchFast, MatchesTheWideIntegerSearch) {
  std::mt19937_64 rng(4109);
  int failures = 0;
  for (int round = 0; round < 300 && failures < 10; ++round) {
    TickBitmap bitmap;
    const int words = 1 + static_cast<int>(rng() % 6);
    const int base = static_cast<int>(rng() % 200) - 100;
    for (int i = 0; i < words; ++i) {
      U256 w;
      switch (rng() % 4) {
        case 0:  // one bit
          w = U256::pow2(static_cast<unsigned>(rng() % 256));
          break;
        case 1:  // the edges of the limbs
          w = U256::pow2(63) | U256::pow2(64) | U256::pow2(255) | U256::pow2(0);
          break;
        case 2:
          break;  // an all-zero word that is present
        default:
          w = U256::from_limbs({rng() & rng(), rng() & rng(), rng() & rng(), rng() & rng()});
          break;
      }
      bitmap.insert_unrecorded(static_cast<std::int16_t>(base + i), w);
    }
    const auto word_at = [&bitmap](std::int16_t p) {
      const U256* w = bitmap.get(p);
      return w != nullptr ? *w : U256();
    };
    static constexpr std::int32_t kSpacings[] = {1, 10, 60, 200, 16383, 8388607, -60, -1};
    for (int i = 0; i < 400 && failures < 10; ++i) {
      const std::int32_t spacing = kSpacings[rng() % 8];
      // Ticks inside and around the words, and anywhere in (and beyond) 24 bits.
      std::int32_t tick;
      if (rng() % 4 == 0) {
        tick = static_cast<std::int32_t>(rng() % (1u << 26)) - (1 << 25);
      } else {
        const std::int64_t compressed = (base - 1) * 256 + static_cast<std::int64_t>(rng() % ((words + 2) * 256));
        tick = static_cast<std::int32_t>(compressed * spacing + static_cast<std::int64_t>(rng() % 3) - 1);
      }
      for (const bool lte : {true, false}) {
        const NextTick want = next_initialized_tick_within_one_word(word_at, I24(tick), I24(spacing), lte);
        const NextTick got = next_initialized_tick(bitmap, tick, spacing, lte);
        if (!(got == want)) {
          ADD_FAILURE() << "tick " << tick << " spacing " << spacing << " lte " << lte << ": got "
                        << got.tick.to_dec() << " " << got.initialized << ", expected " << want.tick.to_dec() << " "
                        << want.initialized;
          ++failures;
        }
      }
    }
  }
}

}  // namespace math_tick_search_fast_test
