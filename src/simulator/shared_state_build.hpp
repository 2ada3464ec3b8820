// The shared state of a new simulator from the builder's form: the spot
// oracle built, its tokens added to the whitelists of the core field
// parsers, the parameter set sealed.
#pragma once

#include "base/error.hpp"
#include "base/result.hpp"
#include "engine/shared_state.hpp"
#include "microlang/parameters.hpp"

namespace dva::simulator {

// The oracle's build failure, "AgentAnyProtocolFieldParser cannot be missing,
// big bug happened", "CommonFieldParser cannot be missing, big bug happened"
// or an oracle token that is not a valid symbol; nothing of the inputs
// survives a failure.
Result<engine::SharedState, ChainedError> into_shared_state(engine::BuilderSharedState builder,
                                                            microlang::Parameters parameters);

}  // namespace dva::simulator
