// The shared-state views lent to Python for one call: RefSharedState (an
// observable's observe), RevertibleSharedState (a protocol's execute_tx, its
// changes recorded in the transaction), MutSharedState (a generator's next),
// and the spot-oracle view MockSpotOracle they hand out. Every access after
// the call raises GuardDroppedError; nothing the views return outlives the
// loan except copies.
#pragma once

#include "core/owned_ref.hpp"
#include "engine/shared_state.hpp"
#include "python/class_layer.hpp"
#include "python/clock_classes.hpp"

namespace dva::spot {
class SpotOracle;
}

namespace dva::py {

struct PyRefSharedState {
  OwnedRef<engine::SharedStateRef> handle;
};

struct PyRevertibleSharedState {
  OwnedRefMut<engine::SharedStateCtx> handle;
};

struct PyMutSharedState {
  OwnedRefMut<engine::SharedState> handle;
};

struct PyMutBuilderSharedState {
  OwnedRefMut<engine::BuilderSharedState> handle;
};

// `BuilderSpotOracle`: the builder state's spot-oracle settings.
struct PyBuilderSpotOracle {
  OwnedRefMut<engine::BuilderSharedState> handle;
};

// `MockSpotOracle`: an oracle (lent through a state view's loan, or owned)
// and the clock it prices at.
struct PyMockSpotOracle {
  OwnedRef<spot::SpotOracle> oracle;
  PySimulationClock clock;
};

template <>
const ClassSpec& class_spec<PyRefSharedState>();
template <>
const ClassSpec& class_spec<PyRevertibleSharedState>();
template <>
const ClassSpec& class_spec<PyMutSharedState>();
template <>
const ClassSpec& class_spec<PyMockSpotOracle>();
template <>
const ClassSpec& class_spec<PyMutBuilderSharedState>();
template <>
const ClassSpec& class_spec<PyBuilderSpotOracle>();

}  // namespace dva::py
