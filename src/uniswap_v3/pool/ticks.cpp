#include "uniswap_v3/pool/ticks.hpp"

#include "uniswap_v3/math/swap_math.hpp"

namespace dva::uv3 {

Result<bool, PoolError> update_tick(const rev::RevertibleRef<TicksMap>& ticks, std::int32_t tick,
                                    std::int32_t tick_current, const I128& liquidity_delta,
                                    const Pair<U256>& fee_growth_global_x128, const Cumulatives& now,
                                    std::uint32_t time, bool upper, const U128& max_liquidity) {
  const Tick* existing = ticks->get(tick);
  Tick info = existing != nullptr ? *existing : Tick{};
  const U128 gross_before = info.liquidity_gross;
  DVA_TRY(const U128 gross_after, add_liquidity_delta(gross_before, liquidity_delta));
  if (gross_after > max_liquidity) return err(PoolError::reason("LO"));
  const bool flipped = gross_after.is_zero() != gross_before.is_zero();

  if (gross_before.is_zero()) {
    // By convention all growth before a tick is initialised happened below it.
    if (tick <= tick_current) {
      info.fee_growth_outside_x128 = fee_growth_global_x128;
      info.seconds_per_liquidity_outside_x128 = now.seconds_per_liquidity_x128;
      info.tick_cumulative_outside = now.tick_cumulative;
      info.seconds_outside = U32(time);
    }
    info.initialized = true;
  }
  info.liquidity_gross = gross_after;
  const auto net = upper ? checked_sub(info.liquidity_net, liquidity_delta)
                         : checked_add(info.liquidity_net, liquidity_delta);
  if (!net) return err(PoolError(MathError::overflow()));
  info.liquidity_net = *net;
  ticks.insert(tick, info);
  return flipped;
}

I128 cross_tick(const rev::RevertibleRef<TicksMap>& ticks, std::int32_t tick, const U256& fee_growth_global0_x128,
                const U256& fee_growth_global1_x128, const Cumulatives& now, std::uint32_t time) {
  // An existing tick is flipped where it is stored, its previous value
  // recorded first as its entry's update (what a handle to the entry would
  // record, without building the handle's recorder for one record); a tick
  // crossed without a record gets one made from zero.
  const auto flip = [&](Tick& info) {
    info.fee_growth_outside_x128.token0.subtract_from(fee_growth_global0_x128);
    info.fee_growth_outside_x128.token1.subtract_from(fee_growth_global1_x128);
    info.seconds_per_liquidity_outside_x128.subtract_from(now.seconds_per_liquidity_x128);
    info.tick_cumulative_outside.subtract_from(now.tick_cumulative);
    info.seconds_outside.subtract_from(U32(time));
  };
  if (auto* const entry = ticks.untracked().find_entry_unrecorded(tick)) {
    Tick& stored = entry->value;
    ticks.recorder().emplace(std::in_place_index<0>, tick, stored);
    flip(stored);
    return stored.liquidity_net;
  }
  Tick info{};
  flip(info);
  ticks.insert(tick, info);
  return info.liquidity_net;
}

std::optional<Tick> clear_tick(const rev::RevertibleRef<TicksMap>& ticks, std::int32_t tick) {
  const Tick* existing = ticks->get(tick);
  if (existing == nullptr) return std::nullopt;
  Tick removed = *existing;
  ticks.remove(tick);
  return removed;
}

}  // namespace dva::uv3
