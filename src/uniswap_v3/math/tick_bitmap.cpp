/*
 * Finds where a tick lives in a bitmap of 256-bit words by dividing it by the spacing and
 * splitting the quotient into word and bit. compress_tick accepts a tick between multiples, while
 * flip_position refuses one.
 */
#include "uniswap_v3/math/tick_bitmap.hpp"

#include "base/fault.hpp"
#include "uniswap_v3/math/full_math.hpp"

namespace dva::uv3 {

namespace detail {
std::uint8_t msb(const U256& x) { return most_significant_bit(x); }
std::uint8_t lsb(const U256& x) { return least_significant_bit(x); }
}  // namespace detail

BitPosition bit_position(const I24& compressed) {
  const std::int64_t c = compressed.low_i64();
  // A 24-bit value shifted by 8 fits 16 bits; -1 gives word -1, bit 255.
  return {cast_or_stop<std::int16_t>(I64(c >> 8)), static_cast<std::uint8_t>(c & 0xff)};
}

I24 compress_tick(const I24& tick, const I24& tick_spacing) {
  if (tick_spacing.is_zero()) stop("attempt to divide by zero");
  const std::int64_t t = tick.low_i64(), s = tick_spacing.low_i64();
  std::int64_t c = t / s;
  // Division truncates toward zero: tick -5 at spacing 10 gives 0, corrected to -1.
  if (t < 0 && t % s != 0) --c;
  return wrapping_cast<I24>(I64(c));
}

Result<BitPosition, PoolError> flip_position(const I24& tick, const I24& tick_spacing) {
  if (tick_spacing.is_zero()) stop("attempt to divide by zero");
  const std::int64_t t = tick.low_i64(), s = tick_spacing.low_i64();
  const std::int64_t r = t % s;
  if (r != 0)
    return err(PoolError::text("Condition failed: `tick % tick_spacing == Signed::ZERO` (" + std::to_string(r) +
                               " vs 0)"));
  return bit_position(wrapping_cast<I24>(I64(t / s)));
}

}  // namespace dva::uv3
