// The LVR variance walk taken on from where it was last taken gives, bit for
// bit, the walk taken afresh from the record's block, whatever the order of
// the end blocks asked for and whichever records and clocks come between.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "metrics_fixture.hpp"
#include "uniswap_v3/metrics/lvr.hpp"

namespace dva::uv3 {
namespace variance_walk_cache_test {

ProtocolLvr record(std::uint64_t block, double volatility, double vol_delta) {
  ProtocolLvr r;
  r.last_block = clock::BlockNumber(block);
  r.last_price = 2300.0;
  r.last_price_before = 2299.0;
  r.volatility = volatility;
  r.current_vol_delta = vol_delta;
  return r;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct Ask {
  const ProtocolLvr* lvr;
  const clock::SimulationTime* time;
  std::uint64_t end;
};

TEST(VarianceWalkCache, EveryWalkIsTheWalkAfreshBitForBit) {
  const clock::SimulationTime twelve;
  // Every kind of time the clock gives: rows, a gap, past the last row.
  const clock::SimulationTime chain = test::uneven_cached_chain();
  // Smoothing that leaves a value in the last bits of every sum.
  const ProtocolLvr quiet = record(90, 0.37, 1.9e-3);
  const ProtocolLvr moved = record(103, 0.41, 7.3e-2);
  const ProtocolLvr poisoned = record(95, std::numeric_limits<double>::quiet_NaN(), 0.0);
  const ProtocolLvr at_zero = record(0, 0.2, 0.1);
  // The quiet record's block with another volatility, another observation.
  const ProtocolLvr louder = record(90, 0.38, 1.9e-3);
  const ProtocolLvr observed_again = record(90, 0.37, 2.1e-3);
  struct Case {
    std::string name;
    std::vector<Ask> asks;
  };
  std::vector<Case> cases{
      {"block by block, each block as the accrual and then the observation",
       {{&quiet, &twelve, 90}, {&quiet, &twelve, 91}, {&quiet, &twelve, 91}, {&quiet, &twelve, 92},
        {&quiet, &twelve, 92}, {&quiet, &twelve, 93}}},
      {"a jump ahead, one block back, the same again, then on",
       {{&quiet, &twelve, 95}, {&quiet, &twelve, 400}, {&quiet, &twelve, 399}, {&quiet, &twelve, 400},
        {&quiet, &twelve, 401}}},
      {"further back than one block, then on from there",
       {{&quiet, &twelve, 300}, {&quiet, &twelve, 120}, {&quiet, &twelve, 121}, {&quiet, &twelve, 300}}},
      {"a record put back by a revert, and the new one again",
       {{&quiet, &twelve, 110}, {&moved, &twelve, 110}, {&quiet, &twelve, 111}, {&moved, &twelve, 111},
        {&moved, &twelve, 112}}},
      {"another clock for the same record",
       {{&quiet, &twelve, 104}, {&quiet, &chain, 104}, {&quiet, &chain, 108}, {&quiet, &twelve, 108}}},
      {"through the rows, the gap and past the last row of a cached chain",
       {{&moved, &chain, 103}, {&moved, &chain, 104}, {&moved, &chain, 105}, {&moved, &chain, 106},
        {&moved, &chain, 107}, {&moved, &chain, 140}}},
      {"an end block before the record's block",
       {{&moved, &twelve, 100}, {&moved, &twelve, 99}, {&moved, &twelve, 103}, {&moved, &twelve, 106}}},
      {"a volatility that is not a number finds itself",
       {{&poisoned, &twelve, 96}, {&poisoned, &twelve, 97}, {&poisoned, &twelve, 97}}},
      {"the same block with another volatility or another latest observation",
       {{&quiet, &twelve, 95}, {&louder, &twelve, 95}, {&louder, &twelve, 96}, {&observed_again, &twelve, 96},
        {&observed_again, &twelve, 95}, {&quiet, &twelve, 96}}},
      {"block 0", {{&at_zero, &twelve, 0}, {&at_zero, &twelve, 1}, {&at_zero, &twelve, 0}}},
  };
  for (const Case& c : cases) {
    VarianceWalkCache walks;
    for (std::size_t i = 0; i < c.asks.size(); ++i) {
      const Ask& a = c.asks[i];
      const double afresh = variance_walk(*a.lvr, BlockSeconds(*a.time), a.end);
      const double taken_on = walks.walk(*a.lvr, BlockSeconds(*a.time), a.end);
      EXPECT_EQ(bits(taken_on), bits(afresh)) << c.name << ", ask " << i << ": " << taken_on << " for " << afresh;
    }
  }
}

// The last block the clock can place.
std::uint64_t last_placed(const clock::SimulationTime& time) {
  std::uint64_t placed = 0;
  std::uint64_t beyond = std::numeric_limits<std::uint64_t>::max();
  while (placed + 1 < beyond) {
    const std::uint64_t mid = placed + (beyond - placed) / 2;
    (time.try_timestamp_at_block(mid).ok() ? placed : beyond) = mid;
  }
  return placed;
}

// The walk's bits, or none where it stops.
template <class Walk>
std::optional<std::uint64_t> outcome(Walk walk) {
  try {
    return bits(walk());
  } catch (const InternalFault&) {
    return std::nullopt;
  }
}

TEST(VarianceWalkCache, AWalkThatStopsPartWayLeavesWhatIsKeptAWalkOfItsRecord) {
  // A walk reads the block after its end block: at the end of the clock's
  // range it stops after walking part of the way, and a record past that
  // end stops at its first look-up.
  const clock::SimulationTime twelve;
  const std::uint64_t last = last_placed(twelve);
  const ProtocolLvr near_end = record(last - 10, 0.37, 1.9e-3);
  const ProtocolLvr beyond = record(last + 5, 0.41, 7.3e-2);
  const std::vector<std::pair<const ProtocolLvr*, std::uint64_t>> asks{
      {&near_end, last - 5}, {&near_end, last},     {&near_end, last - 2}, {&near_end, last - 1},
      {&beyond, last - 4},   {&beyond, last - 4},   {&near_end, last - 1}, {&near_end, last - 2},
      {&near_end, last - 3}};
  VarianceWalkCache walks;
  int stops = 0;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const auto [lvr, end] = asks[i];
    const auto afresh = outcome([&] { return variance_walk(*lvr, BlockSeconds(twelve), end); });
    const auto taken_on = outcome([&] { return walks.walk(*lvr, BlockSeconds(twelve), end); });
    EXPECT_EQ(taken_on, afresh) << "ask " << i;
    if (!afresh) ++stops;
  }
  EXPECT_EQ(stops, 3);
}

TEST(VarianceWalkCache, AWalkOfOneIntervalIsTheLatestObservationFoldedInOverOneBlock) {
  // Hand computation: one 12-second interval, v = 0.94 · 0.5 + 0.06 · 0.25.
  const clock::SimulationTime twelve;
  const ProtocolLvr r = record(10, 0.5, 0.25);
  const double v = 0.94 * 0.5 + 0.06000000000000005 * 0.25;
  VarianceWalkCache walks;
  EXPECT_EQ(walks.walk(r, BlockSeconds(twelve), 10), 12.0 / 3.1536e7 * v);
  // One more interval only decays it.
  EXPECT_EQ(walks.walk(r, BlockSeconds(twelve), 11), 12.0 / 3.1536e7 * v + 12.0 / 3.1536e7 * (0.94 * v + -0.0));
}

}  // namespace variance_walk_cache_test
}  // namespace dva::uv3
