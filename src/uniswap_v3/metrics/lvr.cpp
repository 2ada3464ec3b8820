#include "uniswap_v3/metrics/lvr.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "uniswap_v3/metrics/units.hpp"

namespace dva::uv3 {

namespace {

// base^exponent by repeated squaring; an exponent beyond 32 bits saturates
// (the power is 0 long before).
double pow_squaring(double base, std::uint64_t exponent) {
  std::uint64_t n = std::min<std::uint64_t>(exponent, std::numeric_limits<std::uint32_t>::max());
  double result = 1.0;
  while (n != 0) {
    if (n & 1u) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

double seconds_between(std::int64_t a, std::int64_t b) {
  return static_cast<double>(a > b ? a - b : b - a);
}

}  // namespace

BlockSeconds BlockSeconds::asking_current(const clock::SimulationClock& clock) {
  return BlockSeconds(clock.time, clock.current_block, clock.current_time().unix_seconds());
}

std::int64_t BlockSeconds::asked(std::uint64_t block) const {
  for (std::uint8_t i = 0; i < count_; ++i) {
    if (seen_[i].block == block) return seen_[i].seconds;
  }
  // The usual case, a time the clock has, without the fallback's second
  // result; any other case as timestamp_at_block gives it.
  auto found = time_->try_timestamp_at_block(block);
  const std::int64_t seconds =
      found.ok() ? found.value().unix_seconds() : time_->timestamp_at_block(block).unix_seconds();
  seen_[next_] = Seen{block, seconds};
  next_ = static_cast<std::uint8_t>((next_ + 1) % kKept);
  if (count_ < kKept) ++count_;
  return seconds;
}

double years_between(const BlockSeconds& seconds, std::uint64_t a, std::uint64_t b) {
  return seconds_between(seconds.at(a), seconds.at(b)) / kSecondsPerYear;
}

double years_between(const clock::SimulationTime& time, std::uint64_t a, std::uint64_t b) {
  return years_between(BlockSeconds(time), a, b);
}

ProtocolLvr updated_protocol_lvr(const ProtocolLvr& lvr, const BlockSeconds& seconds, std::uint64_t block,
                                 double price) {
  ProtocolLvr out = lvr;
  const double dt = years_between(seconds, block, block == 0 ? 0 : block - 1);
  const std::uint64_t last = lvr.last_block.value;
  if (block != last) {
    out.last_price_before = lvr.last_price;
    out.volatility = (kLvrWeight * lvr.current_vol_delta + kLvrDecay * lvr.volatility) *
                     pow_squaring(kLvrDecay, distance(block, last) - 1);
  }
  out.last_price = price;
  if (dt != 0.0) {
    const double change = price / out.last_price_before - 1.0;
    out.current_vol_delta = change * change / dt;
  }
  out.last_block = clock::BlockNumber(block);
  return out;
}

double variance_walk(const ProtocolLvr& lvr, const clock::SimulationTime& time, std::uint64_t end_block) {
  return variance_walk(lvr, BlockSeconds(time), end_block);
}

namespace {

VarianceWalkCache::Walk walk_start(const ProtocolLvr& lvr, const BlockSeconds& seconds) {
  return VarianceWalkCache::Walk{0, lvr.volatility, 0.0, seconds.at(lvr.last_block.value)};
}

// The walk's next interval, the only road by which a walk moves: a walk
// afresh and one taken on from the cache take the same steps.
void walk_interval(VarianceWalkCache::Walk& w, const ProtocolLvr& lvr, const BlockSeconds& seconds) {
  const std::int64_t t = seconds.at(saturating_add(lvr.last_block.value, saturating_add(w.intervals, 1)));
  w.v = kLvrDecay * w.v + (w.intervals == 0 ? kLvrWeight * lvr.current_vol_delta : -0.0);
  w.sum += seconds_between(t, w.t_prev) / kSecondsPerYear * w.v;
  w.t_prev = t;
  ++w.intervals;
}

}  // namespace

double variance_walk(const ProtocolLvr& lvr, const BlockSeconds& seconds, std::uint64_t end_block) {
  const std::uint64_t n = distance(end_block, lvr.last_block.value);
  VarianceWalkCache::Walk w = walk_start(lvr, seconds);
  do walk_interval(w, lvr, seconds);
  while (w.intervals - 1 != n);
  return w.sum;
}

double VarianceWalkCache::walk(const ProtocolLvr& lvr, const BlockSeconds& seconds, std::uint64_t end_block) {
  const Key key{&seconds.time(), lvr.last_block.value, std::bit_cast<std::uint64_t>(lvr.volatility),
                std::bit_cast<std::uint64_t>(lvr.current_vol_delta)};
  // The walk takes n + 1 intervals.
  const std::uint64_t n = distance(end_block, key.start);
  const bool same = taken_ && key == key_;
  if (same && walk_.intervals - 1 == n) return walk_.sum;
  if (same && walk_.intervals >= 2 && walk_.intervals - 2 == n) return sum_before_;
  // Walked on a copy and kept only once whole: a block the clock cannot
  // place stops the walk part-way, and what is kept must still be a walk
  // of its key with the sum one interval short beside it.
  Walk w = same && n >= walk_.intervals ? walk_ : walk_start(lvr, seconds);
  double before = 0.0;
  do {
    before = w.sum;
    walk_interval(w, lvr, seconds);
  } while (w.intervals - 1 != n);
  taken_ = true;
  key_ = key;
  walk_ = w;
  sum_before_ = before;
  return w.sum;
}

namespace {

struct NoCover {
  static bool covers(const TickRange&, const PositionMetrics&) { return false; }
};

// Both forms of accrue_all_positions: with NoCover the swap's record is not
// in the code at all, which keeps the plain accrual as lean as it was.
template <class Cover>
void accrue(const rev::RevertibleRef<UniswapV3MetricsCollector>& collector, const ProtocolLvr& lvr,
            const BlockSeconds& seconds, std::uint64_t block, std::int32_t tick, double liquidity_scale,
            const Cover& cover, VarianceWalkCache* walks) {
  PositionMetricsTable& positions = collector.untracked().positions;
  const bool new_block = block != lvr.last_block.value;
  // The walk is the pool's, the same for every position: taken once.
  double walk = 0.0;
  if (new_block && block != 0 && !positions.empty()) walk = variance_walk(lvr, seconds, block - 1, walks);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const Address& owner = positions.entries()[i].key;
    OwnerPositionMetrics& table = positions.value_at_unrecorded(i);
    for (std::size_t j = 0; j < table.size(); ++j) {
      PositionMetrics& p = table.value_at_unrecorded(j);
      const TickRange& range = table.entries()[j].key;
      PositionLvr next = p.lvr;
      if (new_block) next.lvr = accrued_lvr(p.lvr, lvr.last_price, walk);
      next.active_liquidity = in_range(range, tick) ? human_liquidity(p.liquidity, liquidity_scale) : 0.0;
      // Each record is made straight from the position as it stands (no
      // copy of it assembled first), before the position is written.
      if (cover.covers(range, p)) {
        collector.recorder().emplace(std::in_place_type<CollectorPositionSwapped>, static_cast<std::uint32_t>(i),
                                     static_cast<std::uint32_t>(j), p.lvr, p.tokens_owed, p.fees_owed,
                                     p.fee_growth_inside_last_x128);
        p.lvr = next;
        continue;
      }
      if (next == p.lvr) continue;
      const PositionLvr previous = std::exchange(p.lvr, next);
      collector.record(CollectorPositionLvr{owner, range, previous});
    }
  }
}

}  // namespace

void accrue_all_positions(const rev::RevertibleRef<UniswapV3MetricsCollector>& collector, const ProtocolLvr& lvr,
                          const BlockSeconds& seconds, std::uint64_t block, std::int32_t tick,
                          double liquidity_scale, VarianceWalkCache* walks) {
  accrue(collector, lvr, seconds, block, tick, liquidity_scale, NoCover{}, walks);
}

void accrue_all_positions(const rev::RevertibleRef<UniswapV3MetricsCollector>& collector, const ProtocolLvr& lvr,
                          const BlockSeconds& seconds, std::uint64_t block, std::int32_t tick, double liquidity_scale,
                          const SwapRefreshCover& cover, VarianceWalkCache* walks) {
  accrue(collector, lvr, seconds, block, tick, liquidity_scale, cover, walks);
}

}  // namespace dva::uv3
