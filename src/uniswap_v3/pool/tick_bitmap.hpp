// The pool's tick bitmap kept in its state table: flips recorded for undo and
// the swap loop's search, on the bit arithmetic of math/tick_bitmap.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/math/tick_bitmap.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

// Toggles the bit of tick. A tick off the spacing is refused and nothing
// changes; a missing word is first added as 0 (recorded), then changed.
Result<void, PoolError> flip_tick(const rev::RevertibleRef<TickBitmap>& bitmap, std::int32_t tick,
                                  std::int32_t tick_spacing);

// The next initialised tick within one word of the table (see math/tick_bitmap).
NextTick next_initialized_tick(const TickBitmap& bitmap, std::int32_t tick, std::int32_t tick_spacing, bool lte);

}  // namespace dva::uv3
