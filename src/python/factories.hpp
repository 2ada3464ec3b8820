// `ProtocolFactoryAdapter`: one shared protocol factory handle, the built-in
// pool factory's or a Python-defined one's. The builder copies the handle.
#pragma once

#include <memory>

#include "engine/protocol_factory.hpp"
#include "python/class_layer.hpp"

namespace dva::py {

struct ProtocolFactoryAdapter {
  std::shared_ptr<const engine::ProtocolFactory> factory;
};

template <>
const ClassSpec& class_spec<ProtocolFactoryAdapter>();

}  // namespace dva::py
