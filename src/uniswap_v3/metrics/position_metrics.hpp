// The metrics the collector keeps per (owner, range): created on the first
// liquidity change with an owner that the pool knows, updated at each mint,
// burn, swap refresh and collect, never removed. Open tranches record the
// liquidity added at each price; a burn consumes the newest first and books
// the impermanent loss it realises, in the numeraire.
//
// Every change goes through the collector's handle and is recorded, so a
// failed transaction leaves no trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/simulation_time.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/metrics/lvr.hpp"
#include "uniswap_v3/pool/collector.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::spot {
class SpotOracle;
}

namespace dva::uv3 {

using CollectorRef = rev::RevertibleRef<UniswapV3MetricsCollector>;

// What a collector update needs beside the pool: the run's clock, the block
// and the spot oracle (none: every price asked of it fails); the block times
// the request's updates asked for are kept in `seconds`, which the engine
// starts with the current block's time it has already taken from the clock;
// the accrual's variance walk goes on from the pool's `walks` when given.
struct MetricsContext {
  const clock::SimulationTime& time;
  std::uint64_t block = 0;
  const spot::SpotOracle* oracle = nullptr;
  BlockSeconds seconds{time};
  VarianceWalkCache* walks = nullptr;
};

// The price of token1 in the oracle's numeraire at the block; a failure is
// "numeraire price must be provided if sender is provided" with the
// oracle's error as its cause.
Result<double, ChainedError> token1_numeraire_price(const MetricsContext& ctx, const UniswapV3MetricsCollector& c);

// A new record for the range: price bounds 10^(d0 - d1) · 1.0001^tick and
// their square roots, the collector's current human square-root price, the
// block's time; everything else zero or empty.
PositionMetrics make_position_metrics(const UniswapV3MetricsCollector& c, const TickRange& range, UtcTime block_time);

// The owner's record for the range after a liquidity change of delta, the
// pool's position record already updated (for a swap's refresh, as a burn of
// 0 would leave it): the fees the pool credited since the record was last
// written (what the pool owes beyond the record's owed tokens, less the
// tokens `freed` by a burn; none for a new record), the pool's fee growth and
// owed tokens, the new liquidity ("LA"/"LS" outside 128 bits), then a tranche
// at the current price (delta > 0) or the newest tranches consumed ("expected
// liquidity position but was missing" when they hold too little). A refresh
// (delta 0) of a position the cover covers writes no record.
Result<void, PoolError> update_position_metrics(const CollectorRef& collector, const MetricsContext& ctx,
                                                const Address& owner, const TickRange& range, const I128& delta,
                                                const Position& pool_position, const Pair<U128>& freed = {},
                                                const SwapRefreshCover* cover = nullptr);

// Books a collect of (amount0, amount1) on the owner's record, if there is
// one: what remains owed counts as fees first.
void book_collect(const CollectorRef& collector, const Address& owner, const TickRange& range, const U128& amount0,
                  const U128& amount1);

// Names the owner's position over range by label. Fails (each change already
// recorded) with "position label <label> cannot contain a double quote" (a
// quoted option value has no escape, so the name could never be written),
// "position <label> cannot be registered on inexistent position ()", or
// "position <label> already exists and is not identical: is <range>, was
// <range>".
Result<void, PoolError> register_position_label(const CollectorRef& collector, const Address& owner,
                                                std::string_view label, const TickRange& range);

}  // namespace dva::uv3
