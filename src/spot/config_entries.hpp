// The spot section of the configuration document handed to the builder: each
// entry of `spot_list`, in document order, becomes its per-pair oracle (the
// amounts as floats, each a number its reader let through: a ProcessAmount is
// never NaN; a custom entry's times as whole Unix seconds), and the common section gives the numeraire and the
// mandatory tokens. `correlation` is not used.
#pragma once

#include <span>
#include <vector>

#include "config/common.hpp"
#include "config/spot.hpp"
#include "spot/builder.hpp"

namespace dva::spot {

// One per-pair oracle per entry, or the first failing entry's error (nothing
// is built for the entries after it). "negative values" is followed by the
// entry's place, kind and pair and its amounts below zero:
// "negative values: spot_list[0], the gbm entry of WETH/USDC, has mu -0.1";
// a custom entry's refusal ends with its key path ("Spot error: Timestamps
// length (3) and path length (2) do not match (in spot.spot_list[0].custom)").
Result<std::vector<PairSpotOracle>, ChainedError> build_pair_oracles(std::span<const config::Spot> entries,
                                                                     const clock::SimulationTime& time);

SpotOracleBuilder spot_oracle_builder(const config::CommonConfigParams& common, ExecutionMode mode,
                                      std::vector<PairSpotOracle> processes);

}  // namespace dva::spot
