// The tick bitmap's bit arithmetic: where a tick's bit lives, the check and
// the toggle of a flip, and the search for the next initialised tick within
// one 256-bit word. The storage is the caller's: any lookup from a word
// position to its word (0 when absent) plugs in, so the pool can keep its
// words in a map that records every change.
#pragma once

#include <cstdint>
#include <utility>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "uniswap_v3/math/error.hpp"

namespace dva::uv3 {

struct BitPosition {
  std::int16_t word;
  std::uint8_t bit;
  friend bool operator==(const BitPosition&, const BitPosition&) = default;
};

// The word and bit of a compressed tick (tick / spacing): word = c >> 8
// (arithmetic), bit = c mod 256.
BitPosition bit_position(const I24& compressed);

// tick / spacing rounded toward negative infinity. A spacing of 0 stops the
// program ("attempt to divide by zero").
I24 compress_tick(const I24& tick, const I24& tick_spacing);

// The bit to toggle for a tick, or the error of a tick off the spacing:
// "Condition failed: `tick % tick_spacing == Signed::ZERO` (<remainder> vs 0)".
Result<BitPosition, PoolError> flip_position(const I24& tick, const I24& tick_spacing);

inline U256 toggle_bit(const U256& word, std::uint8_t bit) noexcept { return word ^ (U256(1u) << bit); }

struct NextTick {
  I24 tick;
  bool initialized;
  friend bool operator==(const NextTick&, const NextTick&) = default;
};

// The search of the swap loop, within the word of the tick (lte: at or below
// the tick) or of the tick above (not lte). word_at(std::int16_t) gives the
// word at a position. The result may lie beyond MIN_TICK / MAX_TICK.
template <class WordAt>
NextTick next_initialized_tick_within_one_word(WordAt&& word_at, const I24& tick, const I24& tick_spacing,
                                               bool lte);

// ---- implementation ------------------------------------------------------------

namespace detail {
std::uint8_t msb(const U256& x);
std::uint8_t lsb(const U256& x);
}  // namespace detail

template <class WordAt>
NextTick next_initialized_tick_within_one_word(WordAt&& word_at, const I24& tick, const I24& tick_spacing,
                                               bool lte) {
  const I24 compressed = compress_tick(tick, tick_spacing);
  // Tick arithmetic wraps at 24 bits, as in the published contract.
  if (lte) {
    const BitPosition pos = bit_position(compressed);
    const U256 mask = (U256(1u) << pos.bit) - U256(1u) + (U256(1u) << pos.bit);
    const U256 masked = static_cast<U256>(word_at(pos.word)) & mask;
    if (!masked.is_zero()) {
      const I24 back(static_cast<std::int32_t>(pos.bit) - detail::msb(masked));
      return {(compressed - back) * tick_spacing, true};
    }
    return {(compressed - I24(static_cast<std::int32_t>(pos.bit))) * tick_spacing, false};
  }
  const I24 above = compressed + I24(1);
  const BitPosition pos = bit_position(above);
  const U256 mask = ~((U256(1u) << pos.bit) - U256(1u));
  const U256 masked = static_cast<U256>(word_at(pos.word)) & mask;
  if (!masked.is_zero()) {
    const I24 forward(static_cast<std::int32_t>(detail::lsb(masked)) - pos.bit);
    return {(above + forward) * tick_spacing, true};
  }
  return {(above + I24(255 - static_cast<std::int32_t>(pos.bit))) * tick_spacing, false};
}

}  // namespace dva::uv3
