// The price oracle: running sums of tick x seconds and of seconds per unit of
// liquidity, in a ring of observation slots whose bookkeeping lives in slot0.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/state.hpp"
#include "uniswap_v3/pool/ticks.hpp"

namespace dva::uv3 {

struct OracleSize {
  std::uint16_t index;
  std::uint16_t cardinality;
};

// Writes slot 0 at time; the ring then has one slot (cardinality and next
// cardinality 1).
void initialize_oracle(const rev::RevertibleRef<ObservationArray>& observations, std::uint32_t time);

// last carried forward to time with the tick and liquidity in force since.
Observation transform(const Observation& last, std::uint32_t time, std::int32_t tick, const U128& liquidity);

// Writes at most one observation per block time, growing the ring to
// cardinality_next when the write reaches its end. Returns the new index and
// cardinality; a ring without slots (cardinality and next cardinality 0) is
// refused with "Divisor is zero".
Result<OracleSize, PoolError> write_observation(const rev::RevertibleRef<ObservationArray>& observations,
                                                std::uint16_t index, std::uint32_t time, std::int32_t tick,
                                                const U128& liquidity, std::uint16_t cardinality,
                                                std::uint16_t cardinality_next);

// The sums at time (seconds ago 0). The reading is stored in the slot at
// index, so a write later in the same block finds it and changes nothing.
Cumulatives observe_now(const rev::RevertibleRef<ObservationArray>& observations, std::uint32_t time,
                        std::int32_t tick, std::uint16_t index, const U128& liquidity);

}  // namespace dva::uv3
