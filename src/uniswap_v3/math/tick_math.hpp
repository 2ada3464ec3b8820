// Conversion between ticks and square-root prices (Q64.96), bit for bit with
// the published tick math.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "uniswap_v3/math/error.hpp"

namespace dva::uv3 {

inline constexpr std::int32_t kMinTick = -887272;
inline constexpr std::int32_t kMaxTick = 887272;
inline constexpr I24 MIN_TICK{kMinTick};
inline constexpr I24 MAX_TICK{kMaxTick};
inline constexpr U160 MIN_SQRT_RATIO{4295128739ull};
inline constexpr U160 MAX_SQRT_RATIO =
    U160::from_limbs({0x5d951d5263988d26ull, 0xefd1fc6a50648849ull, 0xfffd8963ull});
inline constexpr U256 Q96 = U256::pow2(96);
inline constexpr U256 Q128 = U256::pow2(128);

// The square-root price of a tick; "T" when |tick| > 887272.
Result<U160, PoolError> get_sqrt_ratio_at_tick(const I24& tick);
// The same for a tick known to lie in the range (the swap loop's clamped
// ticks), without a result to unwrap. A tick out of range stops.
U160 sqrt_ratio_at_tick_in_range(std::int32_t tick);
// The greatest tick whose price is at or below sqrt_price_x96; "R" outside
// [MIN_SQRT_RATIO, MAX_SQRT_RATIO).
Result<I24, PoolError> get_tick_at_sqrt_ratio(const U160& sqrt_price_x96);

// The same tick, found faster when the price lies in the range of the tick
// `near` (from its price up to the next tick's): a swap step that stays in
// its tick costs two tick prices, remembered ones mostly, and no search.
Result<I24, PoolError> get_tick_at_sqrt_ratio_near(const U160& sqrt_price_x96, std::int32_t near);

// The cap on the gross liquidity of one tick for a tick spacing. A spacing of
// 0 stops the program ("attempt to divide by zero").
U128 tick_spacing_to_max_liquidity_per_tick(const I24& tick_spacing);

}  // namespace dva::uv3
