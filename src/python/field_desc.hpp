// `FieldDesc`: the description of one field of a data-library row class
// (name, documentation, type as text), handed out by the row classes'
// describe operations with make_instance(FieldDesc{...}).
#pragma once

#include <optional>
#include <string>

#include "python/class_layer.hpp"

namespace dva::py {

struct FieldDesc {
  std::string name;
  std::optional<std::string> doc;
  std::optional<std::string> type;
};

template <>
const ClassSpec& class_spec<FieldDesc>();

}  // namespace dva::py
