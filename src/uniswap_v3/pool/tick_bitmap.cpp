#include "uniswap_v3/pool/tick_bitmap.hpp"

namespace dva::uv3 {

Result<void, PoolError> flip_tick(const rev::RevertibleRef<TickBitmap>& bitmap, std::int32_t tick,
                                  std::int32_t tick_spacing) {
  DVA_TRY(const BitPosition p, flip_position(I24(tick), I24(tick_spacing)));
  if (!bitmap->contains(p.word)) bitmap.insert(p.word, U256{});
  bitmap.get_mut(p.word)->modify([&p](U256& w) { w = toggle_bit(w, p.bit); });
  return {};
}

NextTick next_initialized_tick(const TickBitmap& bitmap, std::int32_t tick, std::int32_t tick_spacing, bool lte) {
  const auto word_at = [&bitmap](std::int16_t position) -> const U256& {
    static const U256 zero{};
    const U256* w = bitmap.get(position);
    return w != nullptr ? *w : zero;
  };
  return next_initialized_tick_within_one_word(word_at, I24(tick), I24(tick_spacing), lte);
}

}  // namespace dva::uv3
