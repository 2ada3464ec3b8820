// The error of the pool's metric evaluation. The pool math's own errors
// (MathError, LiquidityError, math/error.hpp) pass through the metrics
// unchanged; all of them travel in a ChainedError that keeps the typed error.
#pragma once

#include <string>

#include "base/error.hpp"
#include "core/arc_str.hpp"

namespace dva::uv3 {

// An agent metric named a position label the agent has not registered in the
// pool. Displayed "Unknown Position <label>" (an empty label leaves the
// trailing blank).
struct UniswapV3MetricsError {
  ArcStr label;

  std::string message() const { return "Unknown Position " + std::string(label.as_str()); }
  // UnknownPosition { label: "lp1" }
  std::string debug() const { return "UnknownPosition { label: " + label.debug() + " }"; }
  ChainedError into_error() const { return ChainedError::carrying(*this, message()); }
};

}  // namespace dva::uv3
