#include "uniswap_v3/metrics/position_metrics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "spot/oracle.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/price_float.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace dva::uv3 {

namespace {

using C = UniswapV3MetricsCollector;

constexpr const char* kNoNumerairePrice = "numeraire price must be provided if sender is provided";

// The value in token1, marked at price P, of one unit of human liquidity
// whose amounts were fixed at price q: with s = clamp(√q, a, b),
// P/s + s - (P/b + a).
double tranche_value(double price, double q, double a, double b) {
  const double s = std::min(b, std::max(a, std::sqrt(q)));
  return price / s + s - (price / b + a);
}

// The fees the pool has credited the position since the record was last
// written: what it owes beyond what the record holds, less the tokens the
// change itself freed. The pool rounds each share down once, when the
// position is touched, and shows the position to a refresh as that touch
// would leave it, so this is the pool's own figure to the unit; a record
// ahead of the pool (nothing the pool does leaves one) takes nothing.
Pair<U128> fees_credited(const PositionMetrics& m, const Position& pool_position, const Pair<U128>& freed) {
  const auto part = [](const U128& owed, const U128& freed_now, const U128& held) {
    if (owed < freed_now) return U128{};
    const U128 earned = owed - freed_now;
    return earned > held ? earned - held : U128{};
  };
  return {part(pool_position.tokens_owed.token0, freed.token0, m.tokens_owed.token0),
          part(pool_position.tokens_owed.token1, freed.token1, m.tokens_owed.token1)};
}

// update_position_metrics of a refresh (delta 0) of a record that is there:
// its tranches and liquidity stay, so only the fees and owed tokens are
// written in place, recorded as one CollectorPositionOwed unless `recorded`
// (a swap's accrual has recorded them already).
Result<void, PoolError> refresh_position_metrics(const CollectorRef& collector, const MetricsContext& ctx,
                                                 const Address& owner, const TickRange& range, PositionMetrics& m,
                                                 const Position& pool_position, bool recorded);

}  // namespace

Result<double, ChainedError> token1_numeraire_price(const MetricsContext& ctx, const UniswapV3MetricsCollector& c) {
  if (ctx.oracle == nullptr) return err(ChainedError(kNoNumerairePrice));
  auto price = ctx.oracle->spot_in_numeraire(c.tokens.token1, ctx.time, ctx.block);
  if (!price.ok()) return err(ChainedError(kNoNumerairePrice, std::move(price).error().into_error()));
  return price.value();
}

PositionMetrics make_position_metrics(const UniswapV3MetricsCollector& c, const TickRange& range, UtcTime block_time) {
  const std::uint8_t d0 = c.token_decimals.token0;
  const std::uint8_t d1 = c.token_decimals.token1;
  PositionMetrics m;
  m.price_range = {tick_to_price(tick_of(range.lower), d0, d1), tick_to_price(tick_of(range.upper), d0, d1)};
  m.sqrt_price_range = {std::sqrt(m.price_range.token0), std::sqrt(m.price_range.token1)};
  m.initial_sqrt_price = collector_sqrt_price(c);
  m.last_lvr_update = block_time;
  return m;
}

Result<void, PoolError> update_position_metrics(const CollectorRef& collector, const MetricsContext& ctx,
                                                const Address& owner, const TickRange& range, const I128& delta,
                                                const Position& pool_position, const Pair<U128>& freed,
                                                const SwapRefreshCover* cover) {
  C& c = collector.untracked();
  auto* owned = c.positions.empty() ? nullptr : c.positions.find_entry_unrecorded(owner);
  auto* found = owned == nullptr ? nullptr : owned->value.find_entry_unrecorded(range);
  const PositionMetrics* existing = found == nullptr ? nullptr : &found->value;
  if (found != nullptr && delta.is_zero()) {
    const bool recorded = cover != nullptr && cover->covers(range, found->value);
    return refresh_position_metrics(collector, ctx, owner, range, found->value, pool_position, recorded);
  }
  PositionMetrics m;
  if (existing != nullptr) {
    m = *existing;
  } else {
    m = make_position_metrics(c, range, ctx.time.timestamp_at_block(ctx.block));
  }

  // A record made now starts with no fees, whatever the pool owed before.
  if (existing != nullptr) {
    const Pair<U128> fees = fees_credited(m, pool_position, freed);
    m.fees_owed.token0 += fees.token0;
    m.fees_owed.token1 += fees.token1;
  }
  m.fee_growth_inside_last_x128 = pool_position.fee_growth_inside_last_x128;
  m.tokens_owed = pool_position.tokens_owed;
  auto liquidity = add_liquidity_delta(m.liquidity, delta);
  if (!liquidity.ok()) return err(PoolError(liquidity.error()));
  m.liquidity = liquidity.value();

  const double price = collector_price(c);
  auto n1 = token1_numeraire_price(ctx, c);
  if (!n1.ok()) return err(PoolError(std::move(n1).error()));
  const double numeraire = n1.value();

  if (!delta.is_negative()) {
    // A refresh (delta 0), which every swap makes of the positions it
    // crosses, opens no tranche: an empty tranche adds 0 to every figure,
    // and one per swap per position would grow the list without bound.
    if (!delta.is_zero()) {
      // A range opened again after it was emptied holds what it takes now:
      // its first tranche is valued from the price it opens at.
      if (m.il_open_positions.empty()) m.initial_sqrt_price = collector_sqrt_price(c);
      m.il_open_positions.push_back(ImpermanentLossOpenPosition{price, wrapping_cast<U128>(delta)});
    }
  } else {
    const double a = m.sqrt_price_range.token0;
    const double b = m.sqrt_price_range.token1;
    const double scale = liquidity_scale(c.token_decimals.token0, c.token_decimals.token1);
    const double value_now = tranche_value(price, price, a, b);
    // -delta: the minimum -2^127 gives 2^127 through the wrap.
    U128 remaining = wrapping_cast<U128>(-delta);
    while (!remaining.is_zero()) {
      if (m.il_open_positions.empty()) return err(PoolError::reason("expected liquidity position but was missing"));
      ImpermanentLossOpenPosition& newest = m.il_open_positions.back();
      const U128 taken = std::min(newest.liquidity, remaining);
      m.abs_pl_num += limbs_to_double(taken) * scale * (value_now - tranche_value(price, newest.price, a, b)) * numeraire;
      newest.liquidity -= taken;
      if (newest.liquidity.is_zero()) m.il_open_positions.pop_back();
      remaining -= taken;
    }
  }

  const auto positions = collector.member<&C::positions>();
  positions.update_or_insert(owner, OwnerPositionMetrics{}, [&](const rev::RevertibleRef<OwnerPositionMetrics>& table) {
    table.insert(range, std::move(m));
  });
  return {};
}

namespace {

Result<void, PoolError> refresh_position_metrics(const CollectorRef& collector, const MetricsContext& ctx,
                                                 const Address& owner, const TickRange& range, PositionMetrics& m,
                                                 const Position& pool_position, bool recorded) {
  const C& c = collector.get();
  const Pair<U128> fees = fees_credited(m, pool_position, Pair<U128>{});
  // Asked for its failure alone: a refresh books no loss. Token1 as the
  // numeraire is priced 1 by any oracle, so the oracle is asked only for
  // another token.
  if (ctx.oracle == nullptr || !(c.tokens.token1 == ctx.oracle->numeraire)) {
    auto n1 = token1_numeraire_price(ctx, c);
    if (!n1.ok()) return err(PoolError(std::move(n1).error()));
  }

  if (!recorded) {
    collector.recorder().emplace(std::in_place_type<CollectorPositionOwed>, owner, range, m.tokens_owed, m.fees_owed,
                                 m.fee_growth_inside_last_x128);
  }
  m.fees_owed.token0 += fees.token0;
  m.fees_owed.token1 += fees.token1;
  m.fee_growth_inside_last_x128 = pool_position.fee_growth_inside_last_x128;
  m.tokens_owed = pool_position.tokens_owed;
  return {};
}

}  // namespace

void book_collect(const CollectorRef& collector, const Address& owner, const TickRange& range, const U128& amount0,
                  const U128& amount1) {
  const C& c = collector.get();
  const OwnerPositionMetrics* owned = c.positions.empty() ? nullptr : c.positions.get(owner);
  if (owned == nullptr || owned->get(range) == nullptr) return;
  PositionMetrics m = *owned->get(range);
  const auto book = [](const U128& collected, U128& tokens_owed, U128& fees_owed, U128& fees_collected,
                       U128& tokens_collected) {
    const U128 taken = std::min(collected, tokens_owed);
    tokens_owed -= taken;
    const U128 fees_left = std::min(fees_owed, tokens_owed);
    const U128 fees_taken = fees_owed - fees_left;
    fees_owed = fees_left;
    fees_collected += fees_taken;
    tokens_collected += taken - fees_taken;
  };
  book(amount0, m.tokens_owed.token0, m.fees_owed.token0, m.fees_collected.token0, m.tokens_collected.token0);
  book(amount1, m.tokens_owed.token1, m.fees_owed.token1, m.fees_collected.token1, m.tokens_collected.token1);
  collector.member<&C::positions>().get_mut(owner)->insert(range, std::move(m));
}

Result<void, PoolError> register_position_label(const CollectorRef& collector, const Address& owner,
                                                std::string_view label, const TickRange& range) {
  const std::string text(label);
  if (label.find('"') != std::string_view::npos) {
    return err(PoolError::text("position label " + text + " cannot contain a double quote"));
  }
  const C& c = collector.get();
  const OwnerPositionMetrics* owned = c.positions.empty() ? nullptr : c.positions.get(owner);
  if (owned == nullptr || owned->get(range) == nullptr) {
    return err(PoolError::text("position " + text + " cannot be registered on inexistent position ()"));
  }
  const ArcStr name(label);
  collector.member<&C::positions>().get_mut(owner)->get_mut(range)->set<&PositionMetrics::label>(
      std::optional<ArcStr>(name));
  std::optional<TickRange> before;
  collector.member<&C::labeled_positions>().update_or_insert(
      owner, OwnerLabels{}, [&](const rev::RevertibleRef<OwnerLabels>& labels) {
        if (const TickRange* held = labels->get(name)) before = *held;
        labels.insert(name, range);
      });
  if (before && !(*before == range)) {
    return err(PoolError::text("position " + text + " already exists and is not identical: is " + debug(range) +
                               ", was " + debug(*before)));
  }
  return {};
}

}  // namespace dva::uv3
