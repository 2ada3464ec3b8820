// Per-tick bookkeeping: a position bound changing (update), the price passing
// a tick (cross) and a tick no position uses any more (clear).
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

// The cumulative readings of the oracle at the current time.
struct Cumulatives {
  I56 tick_cumulative;
  U160 seconds_per_liquidity_x128;
};

// Adds liquidity_delta to a bound of a position (upper: the range's upper
// tick). Returns whether the tick went from unused to used or back. Fails with
// "LA"/"LS" (gross liquidity), "LO" (above max_liquidity) or "ovewrflow" (net
// liquidity), changing nothing.
Result<bool, PoolError> update_tick(const rev::RevertibleRef<TicksMap>& ticks, std::int32_t tick,
                                    std::int32_t tick_current, const I128& liquidity_delta,
                                    const Pair<U256>& fee_growth_global_x128, const Cumulatives& now,
                                    std::uint32_t time, bool upper, const U128& max_liquidity);

// Flips the tick's outside values to the other side of the price; returns its
// net liquidity (to be negated by the caller when the price falls). The two
// fee growths come apart: the swap loop keeps its token's running growth
// apart from the pool's, and a pair assembled of them would be copied and
// read back in wider pieces than it was written in, once per crossing.
I128 cross_tick(const rev::RevertibleRef<TicksMap>& ticks, std::int32_t tick, const U256& fee_growth_global0_x128,
                const U256& fee_growth_global1_x128, const Cumulatives& now, std::uint32_t time);

// Removes the tick's record (recorded); returns it, or nothing when absent.
std::optional<Tick> clear_tick(const rev::RevertibleRef<TicksMap>& ticks, std::int32_t tick);

}  // namespace dva::uv3
