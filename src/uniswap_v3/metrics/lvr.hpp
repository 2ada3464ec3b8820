// Loss versus rebalancing: the pool-wide price and volatility record
// (ProtocolLvr) and each position's accrued loss (PositionLvr). A position
// in range accrues √P · L / 4 times the elapsed years times the smoothed
// variance, block interval by block interval; the variance is the
// exponentially weighted average (λ = 0.94) of each block's squared relative
// price change per year.
//
// The variance walk adds Δt · v: `current_vol_delta` is already a variance
// per year, so the closed form's σ² per year is v itself (squaring it again
// would give the wrong dimension). A block interval of zero length (block 0,
// equal block times, a data-backed clock's first block) leaves
// `current_vol_delta` as it was instead of dividing by zero, which would
// poison every later figure.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "clock/simulation_time.hpp"
#include "uniswap_v3/pool/collector.hpp"

namespace dva::uv3 {

inline constexpr double kLvrDecay = 0.94;
// 1 - 0.94 as a double.
inline constexpr double kLvrWeight = 0.06000000000000005;
inline constexpr double kSecondsPerYear = 3.1536e7;

// A block's time in whole seconds, the clock's with its first-row fallback
// (a block the clock cannot place stops, as SimulationTime::timestamp_at_block
// does). The last few blocks asked for are kept: one update asks for the
// same two blocks several times, and the clock's lookup is not free. A
// caller that has already asked the clock for a block's time hands it over
// instead of asking again: the run loop takes the times of the block and of
// the block before once per block, and the collector of a swap on a new
// block asks for just those two.
class BlockSeconds {
 public:
  explicit BlockSeconds(const clock::SimulationTime& time) : time_(&time) {}
  // `seconds` must be what the clock gives for `block`.
  BlockSeconds(const clock::SimulationTime& time, std::uint64_t block, std::int64_t seconds)
      : time_(&time), handed_{block, seconds, seconds}, handed_count_(1) {}
  // `times` must be time.block_times of its block.
  BlockSeconds(const clock::SimulationTime& time, const clock::BlockTimes& times)
      : time_(&time), handed_(times), handed_count_(times.block == 0 ? 1 : 2) {}
  // The times the clock holds of its current block (and of the block
  // before), else the current block's asked from its time.
  explicit BlockSeconds(const clock::SimulationClock& clock)
      : BlockSeconds(clock.times ? BlockSeconds(clock.time, *clock.times) : asking_current(clock)) {}

  const clock::SimulationTime& time() const noexcept { return *time_; }

  // Inline: an update asks for the two handed-over blocks several times.
  std::int64_t at(std::uint64_t block) const {
    if (handed_count_ != 0 && block == handed_.block) return handed_.seconds;
    if (handed_count_ == 2 && block + 1 == handed_.block) return handed_.seconds_before;
    return asked(block);
  }

 private:
  struct Seen {
    std::uint64_t block = 0;
    std::int64_t seconds = 0;
  };
  // Beside the handed-over times, the blocks an update asks for again are
  // the block and the block before.
  static constexpr std::uint8_t kKept = 2;

  static BlockSeconds asking_current(const clock::SimulationClock& clock);
  // A block not handed over: from the blocks kept, else from the clock.
  std::int64_t asked(std::uint64_t block) const;

  const clock::SimulationTime* time_;
  // The handed-over times: none, the block's only, or also the block before's.
  clock::BlockTimes handed_{};
  std::uint8_t handed_count_ = 0;
  mutable std::uint8_t count_ = 0;
  mutable std::uint8_t next_ = 0;
  mutable std::array<Seen, kKept> seen_{};
};

// |time(b) - time(a)| in years.
double years_between(const BlockSeconds& seconds, std::uint64_t a, std::uint64_t b);
double years_between(const clock::SimulationTime& time, std::uint64_t a, std::uint64_t b);

// The record after a price update with price P at block B: on a new block
// the previous price becomes the reference and the volatility takes the
// last observation and decays over the blocks skipped; then the price, the
// squared relative change per year of block B's interval, and the block.
ProtocolLvr updated_protocol_lvr(const ProtocolLvr& lvr, const BlockSeconds& seconds, std::uint64_t block,
                                 double price);

// Σ elapsed years × smoothed variance from the record's block up to end
// block E (n + 1 intervals, n = |E - last_block|; the first folds in the
// latest observation, the rest only decay it).
double variance_walk(const ProtocolLvr& lvr, const BlockSeconds& seconds, std::uint64_t end_block);
double variance_walk(const ProtocolLvr& lvr, const clock::SimulationTime& time, std::uint64_t end_block);

// The variance walk of a pool as last taken, so that the next walk of the
// same record goes on from where that one stopped: a quiet pool observed
// every block then costs one clock look-up a block, not one for every block
// since its price last moved. The running sum extended in the same order
// is the sum a walk taken afresh gives, bit for bit (a closed form would
// not be). The walk is keyed by all it reads: the record's block,
// volatility and latest observation (as bits, so that a NaN finds itself)
// and the clock; a walk of anything else, or one ending before the last
// two taken, starts afresh and is kept instead. Derived state, never
// stored: a record put back by a revert, a redone block or a state read
// back costs one walk afresh.
class VarianceWalkCache {
 public:
  double walk(const ProtocolLvr& lvr, const BlockSeconds& seconds, std::uint64_t end_block);

  // The walk part-way: the intervals walked, the smoothed variance and the
  // sum after the last, and the time it ended at.
  struct Walk {
    std::uint64_t intervals = 0;
    double v = 0.0;
    double sum = 0.0;
    std::int64_t t_prev = 0;
  };

 private:
  struct Key {
    const clock::SimulationTime* time = nullptr;
    std::uint64_t start = 0;
    std::uint64_t volatility = 0;
    std::uint64_t vol_delta = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  bool taken_ = false;
  Key key_;
  Walk walk_;
  // The sum one interval short of walk_'s: an accrual asks for the block
  // before the one an observation asked for.
  double sum_before_ = 0.0;
};

// The walk from the cache when there is one, else afresh.
inline double variance_walk(const ProtocolLvr& lvr, const BlockSeconds& seconds, std::uint64_t end_block,
                            VarianceWalkCache* walks) {
  return walks != nullptr ? walks->walk(lvr, seconds, end_block) : variance_walk(lvr, seconds, end_block);
}

// One position's LVR accrued up to the walk S: lvr + √(last price) · S ·
// active liquidity / 4.
inline double accrued_lvr(const PositionLvr& p, double last_price, double walk) {
  return std::sqrt(last_price) * walk * p.active_liquidity * 0.25 + p.lvr;
}

// The positions whose refresh a swap's accrual has recorded with their LVR
// (CollectorPositionSwapped): those in the collector's table when the swap
// was booked whose range meets [low, high], the ticks the price went
// through, and that hold liquidity. These are the positions the pool core
// refreshes after the swap while the collector mirrors the pool. A refresh
// of such a position in the same swap records nothing more: the accrual's
// record gives back what the refresh changes. The same test at the accrual
// and at the refresh picks the same positions, since the refreshes of a
// swap change no position's liquidity.
struct SwapRefreshCover {
  bool armed = false;
  std::int32_t low = 0;
  std::int32_t high = 0;

  bool covers(const TickRange& range, const PositionMetrics& m) const {
    return armed && tick_of(range.lower) <= high && tick_of(range.upper) >= low && !m.liquidity.is_zero();
  }
};

// Accrues every tracked position of the collector at block B with the
// current tick: on a new block each adds the walk to B - 1 from the record
// as it stood before this action, then takes as its active liquidity its
// human liquidity if its range holds the tick (lower <= tick < upper), else
// 0. A position the cover covers is recorded with what its refresh changes,
// whether its LVR changes or not (CollectorPositionSwapped); any other only
// when it changes (CollectorPositionLvr).
// The walk is taken from `walks` when given.
void accrue_all_positions(const rev::RevertibleRef<UniswapV3MetricsCollector>& collector, const ProtocolLvr& lvr,
                          const BlockSeconds& seconds, std::uint64_t block, std::int32_t tick,
                          double liquidity_scale, VarianceWalkCache* walks = nullptr);
void accrue_all_positions(const rev::RevertibleRef<UniswapV3MetricsCollector>& collector, const ProtocolLvr& lvr,
                          const BlockSeconds& seconds, std::uint64_t block, std::int32_t tick, double liquidity_scale,
                          const SwapRefreshCover& cover, VarianceWalkCache* walks = nullptr);

}  // namespace dva::uv3
