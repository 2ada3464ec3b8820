/*
 * Undoes recorded changes of a pool's metrics collector and builds the collector of a new pool.
 * Small and boxed records go to the generic revert, while the grouped ones are restored member by
 * member. Records have to be undone newest first, since some hold differences or table places that
 * fit only the state their change left behind.
 */
#include "uniswap_v3/pool/collector.hpp"

#include "uniswap_v3/math/price_float.hpp"

namespace dva::uv3 {

namespace {

// Looks the position up without recording, as an undo must not itself leave a change to undo.
PositionMetrics& position_of(UniswapV3MetricsCollector& c, const Address& owner, const TickRange& range) {
  auto* owned = c.positions.find_entry_unrecorded(owner);
  auto* entry = owned == nullptr ? nullptr : owned->value.find_entry_unrecorded(range);
  if (entry == nullptr) rev::detail::stop_missing_key();
  return entry->value;
}

}  // namespace

void UniswapV3MetricsCollector::revert(UniswapV3MetricsCollectorChange&& change) {
  // The case numbers are the places of the alternatives in Record, so reordering that variant
  // means renumbering here.
  switch (change.record.index()) {
    case 0:
      rev::revert_record(*this, std::move(std::get<0>(change.record)));
      return;
    case 1: {
      // The totals are undone by subtraction, on the input token's side only: a volume of 300 that
      // took token0 from 500 to 800 gives 500 again. The other members return to their stored
      // values.
      CollectorSwapBooked& r = std::get<1>(change.record);
      (r.zero_for_one ? total_volume.token0 : total_volume.token1) -= r.volume;
      (r.zero_for_one ? total_fee.token0 : total_fee.token1) -= r.fee;
      last_tick = r.last_tick;
      last_liquidity = r.last_liquidity;
      last_sqrt_price_x96 = r.last_sqrt_price_x96;
      lvr = r.lvr;
      return;
    }
    case 2: {
      const CollectorPositionLvr& r = std::get<2>(change.record);
      position_of(*this, r.owner, r.range).lvr = r.previous;
      return;
    }
    // Liquidity and tranches are not in the record because a refresh leaves them alone.
    case 3: {
      const CollectorPositionOwed& r = std::get<3>(change.record);
      PositionMetrics& p = position_of(*this, r.owner, r.range);
      p.tokens_owed = r.tokens_owed;
      p.fees_owed = r.fees_owed;
      p.fee_growth_inside_last_x128 = r.fee_growth_inside_last_x128;
      return;
    }
    case 4: {
      const CollectorPositionSwapped& r = std::get<4>(change.record);
      // The size checks catch a place outside the table, not a different position standing at it;
      // that rests on later records having been undone first.
      if (r.owner_index >= positions.size()) rev::detail::stop_missing_key();
      OwnerPositionMetrics& owned = positions.value_at_unrecorded(r.owner_index);
      if (r.range_index >= owned.size()) rev::detail::stop_missing_key();
      PositionMetrics& p = owned.value_at_unrecorded(r.range_index);
      p.lvr = r.lvr;
      p.tokens_owed = r.tokens_owed;
      p.fees_owed = r.fees_owed;
      p.fee_growth_inside_last_x128 = r.fee_growth_inside_last_x128;
      return;
    }
    default:
      rev::revert_record(*this, std::move(*std::get<5>(change.record)));
  }
}

UniswapV3MetricsCollector make_collector(ArcStr id, const Pair<TokenSymbol>& tokens,
                                         const Pair<std::uint8_t>& token_decimals, const U24& fee,
                                         const I24& tick_spacing, const I24& tick, const U128& liquidity,
                                         const U160& sqrt_price_x96, std::uint64_t block,
                                         TicksLiquidityNet ticks_liquidity_net) {
  UniswapV3MetricsCollector c;
  c.id = std::move(id);
  c.fee = fee;
  c.tick_spacing = tick_spacing;
  c.tokens = tokens;
  c.token_decimals = token_decimals;
  c.last_tick = tick;
  c.last_liquidity = liquidity;
  c.last_sqrt_price_x96 = sqrt_price_x96;
  c.ticks_liquidity_net = std::move(ticks_liquidity_net);
  // The float root already carries the decimal shift, so its square is the human price: a root of
  // 50 gives 2500.
  const double s = sqrt_price_to_float(sqrt_price_x96, token_decimals.token0, token_decimals.token1);
  const double price = s * s;
  // The last price and the one before it start equal, so the record opens with no price move, and
  // with zero volatility.
  c.lvr = ProtocolLvr{clock::BlockNumber(block), price, price, 0.0, 0.0};
  return c;
}

}  // namespace dva::uv3
