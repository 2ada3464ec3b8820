// The collector's updates after each pool action, as the pool's PoolMetrics
// (made per request with the clock, the block and the spot oracle):
//
//   swap:       the fee the swap's steps charged, volume and fee of the
//               input token, the mirror taken
//               from the pool, the LVR accrual at the new tick, the price
//               update;
//   mint/burn:  the tick's net liquidity, the in-range liquidity, the owner's
//               position metrics, the LVR accrual and price update, then the
//               label of a mint;
//   collect:    the owner's position books what was paid.
//
// The positions a swap crossed are refreshed by the pool core, which picks
// them from its own table and the slot0 tick; while the collector mirrors the
// pool both choices agree. Every change is recorded in the request's log; a
// swap's booking (totals, mirror, price record) is one record, each
// position's accrual or refresh one more, except that a position the swap
// went through gets one record for its accrual and its refresh together.
#pragma once

#include <optional>
#include <string_view>

#include "uniswap_v3/metrics/position_metrics.hpp"
#include "uniswap_v3/pool/hooks.hpp"

namespace dva::uv3 {

// The collector after a liquidity change of delta over range: net liquidity
// of both ticks (entries created at 0, wrapping), the in-range liquidity if
// the range holds the last tick ("LA"/"LS"), the owner's position metrics when
// the pool keeps a position for the owner, the LVR of every position and the
// pool's price record, then the label.
// `freed`: the tokens a burn moved into what the position is owed. A refresh
// (delta 0) of a position the cover covers records nothing of the position's
// own.
Result<void, PoolError> collector_liquidity_changed(const CollectorRef& collector, const MetricsContext& ctx,
                                                    const TickRange& range, const I128& delta,
                                                    const std::optional<Address>& owner, const Position* pool_position,
                                                    std::optional<std::string_view> label,
                                                    const Pair<U128>& freed = {},
                                                    const SwapRefreshCover* cover = nullptr);

// The collector after a swap: "Initial amount must be positive" for a
// negative input, volume and fee of the input token in whole tokens (the fee
// the swap's steps charged), the mirror, the LVR of every position at the new
// tick, the price record. With a cover, each position the swap's refreshes
// will write is recorded once for its accrual and its refresh together
// (CollectorPositionSwapped), and the cover is armed for those refreshes;
// without, each position's accrual is recorded alone.
Result<void, PoolError> collector_swapped(const CollectorRef& collector, const MetricsContext& ctx,
                                          const SwapResult& result, const SwapSteps& steps,
                                          SwapRefreshCover* cover = nullptr);

class CollectorMetrics final : public PoolMetrics {
 public:
  explicit CollectorMetrics(const MetricsContext& ctx) : ctx_(ctx) {}

  Result<void, PoolError> position_minted(const StateRef& state, const LiquidityChange& change,
                                          const Position* position, std::optional<std::string_view> label) override;
  Result<void, PoolError> position_burned(const StateRef& state, const BurnResult& burn,
                                          const Position* position) override;
  void position_collected(const StateRef& state, const CollectResult& collect) override;
  Result<void, PoolError> swapped(const StateRef& state, const SwapRequest& request, const SwapResult& result,
                                  const SwapSteps& steps) override;
  Result<void, PoolError> position_refreshed(const StateRef& state, const Address& owner, const TickRange& range,
                                             const Position& position) override;

 private:
  MetricsContext ctx_;
  // Armed by the last swap for its own refreshes; any other update drops it.
  SwapRefreshCover cover_;
};

}  // namespace dva::uv3
