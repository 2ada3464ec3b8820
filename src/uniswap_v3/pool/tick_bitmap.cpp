#include "uniswap_v3/pool/tick_bitmap.hpp"

#include "base/fault.hpp"

namespace dva::uv3 {

Result<void, PoolError> flip_tick(const rev::RevertibleRef<TickBitmap>& bitmap, std::int32_t tick,
                                  std::int32_t tick_spacing) {
  DVA_TRY(const BitPosition p, flip_position(I24(tick), I24(tick_spacing)));
  const U256* word = bitmap->get(p.word);
  const U256 flipped = toggle_bit(word == nullptr ? U256{} : *word, p.bit);
  // A word holds a set bit or is not kept: the bitmap is then a function of
  // the ticks alone, which a saved state rebuilds it from.
  if (flipped.is_zero()) {
    bitmap.remove(p.word);
  } else if (word == nullptr) {
    bitmap.insert(p.word, flipped);
  } else {
    bitmap.get_mut(p.word)->modify([&flipped](U256& w) { w = flipped; });
  }
  return {};
}

namespace {

// The 24-bit two's complement value of x: tick arithmetic wraps as I24 does,
// and wrapping each step or only the end gives the same value.
inline std::int64_t wrap24(std::int64_t x) noexcept {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(x) & 0xffffffu) ^ 0x800000u) - 0x800000;
}

}  // namespace

// The search of math/tick_bitmap on plain integers and the word's limbs: the
// swap loop runs it once per step.
NextTick next_initialized_tick(const TickBitmap& bitmap, std::int32_t tick, std::int32_t tick_spacing, bool lte) {
  const std::int64_t t = wrap24(tick), s = wrap24(tick_spacing);
  if (s == 0) stop("attempt to divide by zero");
  std::int64_t compressed = t / s;
  if (t < 0 && t % s != 0) --compressed;
  compressed = wrap24(compressed);
  if (!lte) compressed = wrap24(compressed + 1);
  // The word position c >> 8 of a 24-bit c always fits 16 bits.
  const auto word_pos = static_cast<std::int16_t>(compressed >> 8);
  const unsigned bit = static_cast<unsigned>(compressed & 0xff);
  const U256* word = bitmap.get(word_pos);
  const unsigned limb = bit / 64, shift = bit % 64;
  if (lte) {
    // The highest set bit at or below `bit`.
    if (word != nullptr) {
      const std::uint64_t* w = word->limbs().data();
      std::uint64_t m = w[limb] & (shift == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << shift) - 1);
      for (unsigned i = limb + 1; i-- > 0;) {
        if (i != limb) m = w[i];
        if (m != 0) {
          const unsigned msb = i * 64 + 63 - static_cast<unsigned>(__builtin_clzll(m));
          return {I24(static_cast<std::int32_t>(wrap24((compressed - (bit - msb)) * s))), true};
        }
      }
    }
    return {I24(static_cast<std::int32_t>(wrap24((compressed - bit) * s))), false};
  }
  // The lowest set bit at or above `bit`.
  if (word != nullptr) {
    const std::uint64_t* w = word->limbs().data();
    std::uint64_t m = w[limb] & (~std::uint64_t{0} << shift);
    for (unsigned i = limb; i < 4; ++i) {
      if (i != limb) m = w[i];
      if (m != 0) {
        const unsigned lsb = i * 64 + static_cast<unsigned>(__builtin_ctzll(m));
        return {I24(static_cast<std::int32_t>(wrap24((compressed + (lsb - bit)) * s))), true};
      }
    }
  }
  return {I24(static_cast<std::int32_t>(wrap24((compressed + (255 - bit)) * s))), false};
}

}  // namespace dva::uv3
