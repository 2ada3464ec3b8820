// The fee of a swap, found by replaying the swap loop on the metrics
// collector's mirror of the pool (its price, tick, liquidity and the net
// liquidity of each initialised tick) without changing anything. The mirror's
// tick table is any ordered map keyed by tick (I24 or a built-in integer)
// with signed 128-bit values.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_bitmap.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

// Where the replay starts: the collector's mirror fields.
struct FeeReplayStart {
  U24 fee;
  I24 tick_spacing;
  I24 last_tick;
  U128 last_liquidity;
  U160 last_sqrt_price_x96;
};

// The map-based counterpart of next_initialized_tick_within_one_word: for keys
// that are multiples of the spacing both give the same step boundaries.
template <class OrderedMap>
NextTick next_initialized_tick_in_map(const OrderedMap& ticks, const I24& tick, const I24& tick_spacing, bool lte);

// The total fee, in the input token, of a swap replayed from `start`. An
// amount of 0 gives 0. Errors of the price, step and liquidity math end it.
template <class OrderedMap>
Result<U256, PoolError> calculate_swap_fees(const FeeReplayStart& start, const OrderedMap& ticks_liquidity_net,
                                            bool zero_for_one, const I256& amount_specified,
                                            const U160& sqrt_price_limit_x96);

// Fee growth inside a tick range for one token (all subtractions modulo
// 2^256); a tick without a record has zero growth outside.
U256 fee_growth_inside(const I24& tick_lower, const I24& tick_upper, const I24& tick_current,
                       const U256& lower_outside, const U256& upper_outside, const U256& global) noexcept;

// The price of token0 in token1, adjusted for the decimals, as the metrics
// collector figures it from a square-root price: with the price's three
// limbs (lowest first) s = limb2 * 2^32 + (limb1 * 2^-32 + limb0 * 2^-96),
// x = 10^((decimals0 - decimals1) * 0.5) * s, and the price is x * x.
double decimal_adjusted_price(const U160& sqrt_price_x96, std::uint8_t decimals0, std::uint8_t decimals1) noexcept;

// ---- implementation ------------------------------------------------------------

namespace detail {
template <class Key>
Key map_key(const I24& tick) {
  if constexpr (std::is_same_v<Key, I24>) return tick;
  else return static_cast<Key>(tick.low_i64());
}
template <class Key>
I24 key_tick(const Key& key) {
  if constexpr (std::is_same_v<Key, I24>) return key;
  else return I24(key);
}
}  // namespace detail

template <class OrderedMap>
NextTick next_initialized_tick_in_map(const OrderedMap& ticks, const I24& tick, const I24& tick_spacing,
                                      bool lte) {
  using Key = typename OrderedMap::key_type;
  const std::int64_t c = compress_tick(tick, tick_spacing).low_i64();
  const std::int64_t s = tick_spacing.low_i64();
  if (lte) {
    const I24 start = wrapping_cast<I24>(I64((c & ~std::int64_t{255}) * s));
    // The greatest key at or below the tick, if it is not below the word.
    auto it = ticks.upper_bound(detail::map_key<Key>(tick));
    if (it != ticks.begin()) {
      --it;
      const I24 k = detail::key_tick(it->first);
      if (k >= start) return {k, true};
    }
    return {start, false};
  }
  const I24 end = wrapping_cast<I24>(I64(((c + 1) | 255) * s));
  auto it = ticks.upper_bound(detail::map_key<Key>(tick));
  if (it != ticks.end()) {
    const I24 k = detail::key_tick(it->first);
    if (k <= end) return {k, true};
  }
  return {end, false};
}

template <class OrderedMap>
Result<U256, PoolError> calculate_swap_fees(const FeeReplayStart& start, const OrderedMap& ticks_liquidity_net,
                                            bool zero_for_one, const I256& amount_specified,
                                            const U160& sqrt_price_limit_x96) {
  using Key = typename OrderedMap::key_type;
  if (amount_specified.is_zero()) return U256();
  const bool exact_input = amount_specified > I256(0);
  U160 price = start.last_sqrt_price_x96;
  I24 tick = start.last_tick;
  U128 liquidity = start.last_liquidity;
  I256 remaining = amount_specified;
  U256 total;
  while (!remaining.is_zero() && price != sqrt_price_limit_x96) {
    NextTick next = next_initialized_tick_in_map(ticks_liquidity_net, tick, start.tick_spacing, zero_for_one);
    if (next.tick < MIN_TICK) next.tick = MIN_TICK;
    if (next.tick > MAX_TICK) next.tick = MAX_TICK;
    DVA_TRY(const U160 price_next, get_sqrt_ratio_at_tick(next.tick));
    const bool use_limit = zero_for_one ? price_next < sqrt_price_limit_x96 : price_next > sqrt_price_limit_x96;
    const U160 target = use_limit ? sqrt_price_limit_x96 : price_next;
    DVA_TRY(const SwapStep step, compute_swap_step(price, target, liquidity, remaining, start.fee));
    price = step.sqrt_ratio_next;
    total += step.fee_amount;
    if (exact_input) {
      remaining -= cast_or_stop<I256>(step.amount_in + step.fee_amount);
    } else {
      remaining += cast_or_stop<I256>(step.amount_out);
    }
    if (price == price_next) {
      if (next.initialized) {
        const auto found = ticks_liquidity_net.find(detail::map_key<Key>(next.tick));
        I128 net = found == ticks_liquidity_net.end() ? I128() : I128(found->second);
        if (zero_for_one) net = -net;  // -MIN stays MIN
        auto updated = add_liquidity_delta(liquidity, net);
        if (!updated.ok()) return err(PoolError(updated.error()));
        liquidity = updated.value();
      }
      tick = zero_for_one ? next.tick - I24(1) : next.tick;
    } else {
      DVA_TRY(tick, get_tick_at_sqrt_ratio(price));
    }
  }
  return total;
}

}  // namespace dva::uv3
