// The stored form of a runtime handle: written as the text "StateRuntime";
// read from any text (its content dropped) as a new handle on the
// process-wide runtime, whose failure to start is the read's error. Any other
// JSON type is refused.
#pragma once

#include "engine/shared_state.hpp"
#include "serial/codec.hpp"

template <>
struct dva::serial::Codec<dva::engine::StateRuntime> {
  static Status read(const Decoder& d, dva::engine::StateRuntime& out);
  static void write(Encoder& e, const dva::engine::StateRuntime&) { e.string("StateRuntime"); }
  static const TypeInfo& type();
};
