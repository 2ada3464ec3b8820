// The pool's metrics collector as it is kept in the pool state: what the
// pool knew at its last update (tick, liquidity, price, net liquidity by
// tick), volumes and fees per token, the pool-wide loss-versus-rebalancing
// record, and the metrics of every position. These are plain records; the
// rules that update them after each action belong to the metrics.
//
// Every change is recorded like the rest of the state. The collector's large
// change records are boxed, so that the pool state's records stay small on
// the paths that never touch the collector; those of every swap are grouped
// and kept inline.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "base/wide_int.hpp"
#include "core/arc_str.hpp"
#include "core/address.hpp"
#include "clock/data_types.hpp"
#include "core/token_symbol.hpp"
#include "revertible/map.hpp"
#include "revertible/revertible.hpp"
#include "uniswap_v3/pool/pair_and_range.hpp"

namespace dva::uv3 {

struct ProtocolLvrChange;
struct ProtocolLvr {
  using Change = ProtocolLvrChange;
  clock::BlockNumber last_block;
  double last_price = 0;
  double last_price_before = 0;
  double current_vol_delta = 0;
  double volatility = 0;
  friend bool operator==(const ProtocolLvr&, const ProtocolLvr&) = default;
};
struct ProtocolLvrChange
    : rev::RecordChange<ProtocolLvr, rev::Prev<&ProtocolLvr::last_block>, rev::Prev<&ProtocolLvr::last_price>,
                        rev::Prev<&ProtocolLvr::last_price_before>, rev::Prev<&ProtocolLvr::current_vol_delta>,
                        rev::Prev<&ProtocolLvr::volatility>> {
  using RecordChange::RecordChange;
};

struct PositionLvr {
  double active_liquidity = 0;
  double last_delta = 0;
  double lvr = 0;
  friend bool operator==(const PositionLvr&, const PositionLvr&) = default;
};

struct ImpermanentLossOpenPosition {
  double price = 0;
  U128 liquidity;
  friend bool operator==(const ImpermanentLossOpenPosition&, const ImpermanentLossOpenPosition&) = default;
};

struct PositionMetricsChange;
struct PositionMetrics {
  using Change = PositionMetricsChange;
  std::optional<ArcStr> label;
  Pair<U128> tokens_owed;
  Pair<U128> fees_owed;
  Pair<U256> fee_growth_inside_last_x128;
  U128 liquidity;
  Pair<U128> tokens_collected;
  Pair<U128> fees_collected;
  std::vector<ImpermanentLossOpenPosition> il_open_positions;
  double abs_pl_num = 0;
  // 10^(d0 - d1) * 1.0001^tick of the two ticks in doubles, and their roots:
  // what the computations over the range read. The published bounds are the
  // ticks' exact prices instead (exact_tick_price).
  Pair<double> price_range;
  Pair<double> sqrt_price_range;
  double initial_sqrt_price = 0;
  double current_unscaled_lvr = 0;
  PositionLvr lvr;
  UtcTime last_lvr_update;
  friend bool operator==(const PositionMetrics&, const PositionMetrics&) = default;
};
// The members the collector changes one at a time (the rest change with the
// whole record).
struct PositionMetricsChange : rev::RecordChange<PositionMetrics, rev::Prev<&PositionMetrics::label>,
                                                 rev::Prev<&PositionMetrics::lvr>> {
  using RecordChange::RecordChange;
};

// ArcStr keys hash by their text.
struct LabelKeyHash {
  std::uint64_t operator()(const ArcStr& label) const noexcept {
    rev::FoldHasher h;
    h.write_str(label.as_str());
    return h.finish();
  }
};

// Net liquidity by tick, kept in ascending tick order.
using TicksLiquidityNet = rev::OrderedMap<I24, I128>;
using OwnerPositionMetrics = rev::HashMap<TickRange, PositionMetrics>;
using PositionMetricsTable = rev::HashMap<Address, OwnerPositionMetrics>;
using OwnerLabels = rev::HashMap<ArcStr, TickRange, LabelKeyHash>;
using LabeledPositions = rev::HashMap<Address, OwnerLabels>;

struct UniswapV3MetricsCollectorChange;
struct UniswapV3MetricsCollector {
  using Change = UniswapV3MetricsCollectorChange;
  ArcStr id;
  U24 fee;
  I24 tick_spacing;
  Pair<TokenSymbol> tokens;
  Pair<std::uint8_t> token_decimals;
  I24 last_tick;
  U128 last_liquidity;
  U160 last_sqrt_price_x96;
  TicksLiquidityNet ticks_liquidity_net;
  // The swaps' volume (what went in, fees left out) and fees, per token in
  // its smallest units, exactly (modulo 2^256, which no sum of swaps reaches).
  Pair<U256> total_volume;
  Pair<U256> total_fee;
  ProtocolLvr lvr;
  PositionMetricsTable positions;
  LabeledPositions labeled_positions;
  friend bool operator==(const UniswapV3MetricsCollector&, const UniswapV3MetricsCollector&) = default;
  // Undoes one record; a grouped position record whose position is missing
  // stops.
  void revert(UniswapV3MetricsCollectorChange&& change);
};

// One change of the collector: its whole previous value, a plain member's
// previous value, or an entry change of one of its maps or of lvr.
struct CollectorRecord
    : rev::RecordChange<
          UniswapV3MetricsCollector, rev::Prev<&UniswapV3MetricsCollector::id>,
          rev::Prev<&UniswapV3MetricsCollector::fee>, rev::Prev<&UniswapV3MetricsCollector::tick_spacing>,
          rev::Prev<&UniswapV3MetricsCollector::tokens>, rev::Prev<&UniswapV3MetricsCollector::token_decimals>,
          rev::Prev<&UniswapV3MetricsCollector::last_tick>, rev::Prev<&UniswapV3MetricsCollector::last_liquidity>,
          rev::Prev<&UniswapV3MetricsCollector::last_sqrt_price_x96>,
          rev::Nested<&UniswapV3MetricsCollector::ticks_liquidity_net>,
          rev::Prev<&UniswapV3MetricsCollector::total_volume>, rev::Prev<&UniswapV3MetricsCollector::total_fee>,
          rev::Nested<&UniswapV3MetricsCollector::lvr>, rev::Prev<&UniswapV3MetricsCollector::lvr>,
          rev::Nested<&UniswapV3MetricsCollector::positions>,
          rev::Nested<&UniswapV3MetricsCollector::labeled_positions>> {
  using RecordChange::RecordChange;
};

// The collector's small records (parameters, price, tick, liquidity,
// totals, lvr), kept inline in the pool state's records.
struct CollectorSmallRecord
    : rev::RecordChange<UniswapV3MetricsCollector, rev::Prev<&UniswapV3MetricsCollector::fee>,
                        rev::Prev<&UniswapV3MetricsCollector::tick_spacing>,
                        rev::Prev<&UniswapV3MetricsCollector::token_decimals>,
                        rev::Prev<&UniswapV3MetricsCollector::last_tick>,
                        rev::Prev<&UniswapV3MetricsCollector::last_liquidity>,
                        rev::Prev<&UniswapV3MetricsCollector::last_sqrt_price_x96>,
                        rev::Prev<&UniswapV3MetricsCollector::total_volume>,
                        rev::Prev<&UniswapV3MetricsCollector::total_fee>,
                        rev::Nested<&UniswapV3MetricsCollector::lvr>, rev::Prev<&UniswapV3MetricsCollector::lvr>> {
  using RecordChange::RecordChange;
};

// The records of the collector's updates on every swap, each undoing what
// one update changed together, inline and with no box.
//
// A swap's booking: what it added to the totals of the token it took in,
// and the mirror of the pool and the lvr record as they were before it.
struct CollectorSwapBooked {
  U256 volume;
  U256 fee;
  bool zero_for_one = false;
  I24 last_tick;
  U128 last_liquidity;
  U160 last_sqrt_price_x96;
  ProtocolLvr lvr;
};
// One position's LVR as it was before an accrual.
struct CollectorPositionLvr {
  Address owner;
  TickRange range;
  PositionLvr previous;
};
// What a refresh of one position changes (its liquidity unchanged), as it
// was before.
struct CollectorPositionOwed {
  Address owner;
  TickRange range;
  Pair<U128> tokens_owed;
  Pair<U128> fees_owed;
  Pair<U256> fee_growth_inside_last_x128;
};

// A swap's accrual and refresh of one position the price went through, as
// one record: its LVR and what the refresh changes, as they were before the
// swap. The position is kept by its places in the owners' table and in its
// owner's table (the keys would not fit): undoing every later record first
// puts every entry back where it stood, so the places are the position's
// again when this record is undone.
struct CollectorPositionSwapped {
  std::uint32_t owner_index = 0;
  std::uint32_t range_index = 0;
  PositionLvr lvr;
  Pair<U128> tokens_owed;
  Pair<U128> fees_owed;
  Pair<U256> fee_growth_inside_last_x128;
};

// A small or grouped record inline; any other boxed, so that the pool
// state's records stay small.
struct UniswapV3MetricsCollectorChange {
  using Record = std::variant<CollectorSmallRecord, CollectorSwapBooked, CollectorPositionLvr, CollectorPositionOwed,
                              CollectorPositionSwapped, std::unique_ptr<CollectorRecord>>;
  template <class A>
    requires std::is_constructible_v<CollectorRecord, A&&>
  UniswapV3MetricsCollectorChange(A&& alt)  // NOLINT: implicit, as every change record
      : record(held(std::forward<A>(alt))) {}
  UniswapV3MetricsCollectorChange(CollectorSwapBooked r) : record(std::move(r)) {}       // NOLINT
  UniswapV3MetricsCollectorChange(CollectorPositionLvr r) : record(std::move(r)) {}      // NOLINT
  UniswapV3MetricsCollectorChange(CollectorPositionOwed r) : record(std::move(r)) {}     // NOLINT
  UniswapV3MetricsCollectorChange(CollectorPositionSwapped r) : record(std::move(r)) {}  // NOLINT
  // Builds an inline record R from its members where the change lies.
  template <class R, class... A>
    requires std::is_constructible_v<Record, std::in_place_type_t<R>, A&&...>
  explicit UniswapV3MetricsCollectorChange(std::in_place_type_t<R> kind, A&&... members)
      : record(kind, std::forward<A>(members)...) {}
  Record record;

 private:
  template <class A>
  static Record held(A&& alt) {
    if constexpr (std::is_constructible_v<CollectorSmallRecord, A&&>) {
      return CollectorSmallRecord(std::forward<A>(alt));
    } else {
      return std::make_unique<CollectorRecord>(std::forward<A>(alt));
    }
  }
};

// What a new pool's collector holds (the pool's parameters, its starting
// tick, liquidity and price, and the net liquidity of its initial ticks):
// no volume, fees or positions yet; lvr starts at the block with the price
// (s * 10^((d0 - d1) / 2))^2, s = sqrt_price_x96 / 2^96.
UniswapV3MetricsCollector make_collector(ArcStr id, const Pair<TokenSymbol>& tokens,
                                         const Pair<std::uint8_t>& token_decimals, const U24& fee,
                                         const I24& tick_spacing, const I24& tick, const U128& liquidity,
                                         const U160& sqrt_price_x96, std::uint64_t block,
                                         TicksLiquidityNet ticks_liquidity_net);

}  // namespace dva::uv3
