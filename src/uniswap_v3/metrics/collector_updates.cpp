#include "uniswap_v3/metrics/collector_updates.hpp"

#include <algorithm>
#include <utility>

#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/metrics/lvr.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace dva::uv3 {

// The collector's records never make the pool state's records larger than a
// tick's own record does.
static_assert(sizeof(rev::Nested<&UniswapV3State::metrics_collector>) <= sizeof(rev::Nested<&UniswapV3State::ticks>));

namespace {

using C = UniswapV3MetricsCollector;
using S = UniswapV3State;

CollectorRef collector_of(const StateRef& state) { return state.member<&S::metrics_collector>(); }

// Every position's LVR at the tick, then the pool's price record at the
// collector's price.
void update_lvr(const CollectorRef& collector, const MetricsContext& ctx, std::int32_t tick) {
  const C& c = collector.get();
  const ProtocolLvr before = c.lvr;
  accrue_all_positions(collector, before, ctx.seconds, ctx.block, tick,
                       liquidity_scale(c.token_decimals.token0, c.token_decimals.token1), ctx.walks);
  const ProtocolLvr after = updated_protocol_lvr(before, ctx.seconds, ctx.block, collector_price(c));
  if (!(after == before)) collector.set<&C::lvr>(after);
}

void add_net(const rev::RevertibleRef<TicksLiquidityNet>& ticks, const I24& tick, const I128& delta) {
  // A refresh, or a mint or burn of nothing, changes no entry and makes none.
  if (delta.is_zero()) return;
  ticks.update_or_insert(tick, I128{}, [&](const rev::RevertibleRef<I128>& net) { net.set(*net + delta); });
}

// A tick the burn cleared from the pool leaves the mirror too: the mirror
// holds the pool's initialised ticks and nothing else, so that a saved state
// rebuilds it from the pool's ticks alone.
void drop_cleared_ticks(const CollectorRef& collector, const TicksMap& pool_ticks, const TickRange& range) {
  const auto ticks = collector.member<&C::ticks_liquidity_net>();
  for (const I24& tick : {range.lower, range.upper}) {
    if (!pool_ticks.contains(tick_of(tick)) && ticks->contains(tick)) ticks.remove(tick);
  }
}

}  // namespace

Result<void, PoolError> collector_liquidity_changed(const CollectorRef& collector, const MetricsContext& ctx,
                                                    const TickRange& range, const I128& delta,
                                                    const std::optional<Address>& owner, const Position* pool_position,
                                                    std::optional<std::string_view> label,
                                                    const Pair<U128>& freed, const SwapRefreshCover* cover) {
  const auto ticks = collector.member<&C::ticks_liquidity_net>();
  add_net(ticks, range.lower, delta);
  add_net(ticks, range.upper, -delta);
  const C& c = collector.get();
  const std::int32_t tick = tick_of(c.last_tick);
  // A refresh (delta 0) leaves the in-range liquidity as it is.
  if (!delta.is_zero() && in_range(range, tick)) {
    auto liquidity = add_liquidity_delta(c.last_liquidity, delta);
    if (!liquidity.ok()) return err(PoolError(liquidity.error()));
    collector.set<&C::last_liquidity>(liquidity.value());
  }
  if (owner && pool_position != nullptr) {
    DVA_CHECK(update_position_metrics(collector, ctx, *owner, range, delta, *pool_position, freed, cover));
  }
  // A refresh in the block of the last price update changes no liquidity,
  // tick or price: the accrual and the price update would write what is
  // there already.
  if (!delta.is_zero() || ctx.block != c.lvr.last_block.value) update_lvr(collector, ctx, tick);
  if (owner && label) DVA_CHECK(register_position_label(collector, *owner, *label, range));
  return {};
}

Result<void, PoolError> collector_swapped(const CollectorRef& collector, const MetricsContext& ctx,
                                          const SwapResult& result, const SwapSteps& steps,
                                          SwapRefreshCover* cover) {
  const C& c = collector.get();
  const bool zero_for_one = result.zero_for_one;
  const I256& amount_in = zero_for_one ? result.amount0 : result.amount1;
  if (amount_in.is_negative()) return err(PoolError::reason("Initial amount must be positive"));
  // What the swap's own steps charged: a replay on the mirror can part from
  // them where the mirror holds a tick the pool has not initialised, and
  // then splits a step and rounds its fee up once more.
  const U256& fee = steps.fee;

  const U256 volume_in = wrapping_cast<U256>(amount_in) - fee;

  // The positions accrue from the price record as it stood before the swap;
  // the record then moves on at the pool's new price.
  const ProtocolLvr lvr = updated_protocol_lvr(c.lvr, ctx.seconds, ctx.block, collector_price(c, result.sqrt_price_x96));
  const double scale = liquidity_scale(c.token_decimals.token0, c.token_decimals.token1);
  if (cover == nullptr) {
    accrue_all_positions(collector, c.lvr, ctx.seconds, ctx.block, result.tick, scale, ctx.walks);
  } else {
    // The ticks the pool core's refreshes will take: from the tick the swap
    // started at to the tick it ended at.
    *cover = SwapRefreshCover{true, std::min(steps.start_tick, result.tick), std::max(steps.start_tick, result.tick)};
    accrue_all_positions(collector, c.lvr, ctx.seconds, ctx.block, result.tick, scale, *cover, ctx.walks);
  }

  // One record for the totals, the mirror and the price record together,
  // made straight from the collector as it stands, which is then written.
  C& written = collector.untracked();
  collector.recorder().emplace(std::in_place_type<CollectorSwapBooked>, volume_in, fee, zero_for_one,
                               written.last_tick, written.last_liquidity, written.last_sqrt_price_x96, written.lvr);
  (zero_for_one ? written.total_volume.token0 : written.total_volume.token1) += volume_in;
  (zero_for_one ? written.total_fee.token0 : written.total_fee.token1) += fee;
  written.last_tick = I24(result.tick);
  written.last_liquidity = result.liquidity;
  written.last_sqrt_price_x96 = result.sqrt_price_x96;
  written.lvr = lvr;
  return {};
}

Result<void, PoolError> CollectorMetrics::position_minted(const StateRef& state, const LiquidityChange& change,
                                                          const Position* position,
                                                          std::optional<std::string_view> label) {
  cover_.armed = false;
  return collector_liquidity_changed(collector_of(state), ctx_, change.range, wrapping_cast<I128>(change.liquidity),
                                     change.owner, position, label);
}

Result<void, PoolError> CollectorMetrics::position_burned(const StateRef& state, const BurnResult& burn,
                                                          const Position* position) {
  cover_.armed = false;
  // The pool has refused burns above 2^127; -2^127 is the wrapped 2^127.
  // The pool has put both freed amounts into 128-bit owed tokens already.
  DVA_CHECK(collector_liquidity_changed(collector_of(state), ctx_, burn.range, -wrapping_cast<I128>(burn.liquidity),
                                        burn.owner, position, std::nullopt,
                                        Pair<U128>{wrapping_cast<U128>(burn.amount0), wrapping_cast<U128>(burn.amount1)}));
  drop_cleared_ticks(collector_of(state), state->ticks, burn.range);
  return {};
}

void CollectorMetrics::position_collected(const StateRef& state, const CollectResult& collect) {
  cover_.armed = false;
  book_collect(collector_of(state), collect.owner, collect.range, collect.amount0, collect.amount1);
}

Result<void, PoolError> CollectorMetrics::swapped(const StateRef& state, const SwapRequest&,
                                                  const SwapResult& result, const SwapSteps& steps) {
  // Armed again only once this swap's accrual has recorded what it covers.
  cover_.armed = false;
  return collector_swapped(collector_of(state), ctx_, result, steps, &cover_);
}

Result<void, PoolError> CollectorMetrics::position_refreshed(const StateRef& state, const Address& owner,
                                                             const TickRange& range, const Position& position) {
  return collector_liquidity_changed(collector_of(state), ctx_, range, I128{}, owner, &position, std::nullopt,
                                     Pair<U128>{}, &cover_);
}

}  // namespace dva::uv3
