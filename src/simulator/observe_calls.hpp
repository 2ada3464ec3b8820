// How many observe calls a block's sources stage makes, counted as the run
// loop makes them, so that a saved count of the calls answered can be held
// against it without calling any of them.
#pragma once

#include <cstdint>

#include "simulator/simulator.hpp"

namespace dva::simulator {

// The observe calls of the required fields' sources (every observable's,
// the protocols' first, where `everything`), up to the first source that
// is no observable, which fails the block there.
std::uint64_t observe_call_count(const Simulator& sim, const engine::FieldSet& required, bool everything);

}  // namespace dva::simulator
