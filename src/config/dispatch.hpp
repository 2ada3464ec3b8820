// Handing the environment's protocol sections to their factories when the
// simulator is built: the common section written as JSON, then each entry of
// the environment's map in document order (protocols_to_simulate, or
// protocols_to_replay with the back-test flag set) to the factory whose
// identifier is its key. A key without a factory is "Expected protocol kind
// <key> which does not exist"; the first error ends the dispatch and drops
// whatever was created. Factories without a section are not called. Each
// factory gets the builder's state and the shared state made from it
// (ProtocolFactory::create_for_builder).
#pragma once

#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "config/common.hpp"
#include "config/environment.hpp"
#include "engine/protocol_factory.hpp"
#include "engine/shared_state.hpp"

namespace dva::config {

using ProtocolFactories = std::vector<std::shared_ptr<const engine::ProtocolFactory>>;

Result<engine::ProtocolBuild, ChainedError> dispatch_protocol_sections(const SimulationOrBacktestEnvironment& env,
                                                                        const CommonConfig& common,
                                                                        const ProtocolFactories& factories,
                                                                        const clock::SimulationTime& time,
                                                                        engine::BuilderSharedState& builder,
                                                                        const engine::SharedState& state);

}  // namespace dva::config
