// A key written twice in one map of a document. The tree keeps both members
// (value.hpp), and a map read from it takes the later value: in a document a
// user writes, a repeated key is a typo that would run in silence, and YAML
// itself requires keys to be unique. Records refuse their own repeated
// fields as they read; this finds one in any map, free-form ones included.
#pragma once

#include <string_view>

#include "serial/error.hpp"
#include "serial/value.hpp"

namespace dva::serial {

// The first key, in document order, that its map holds already (keys are
// compared by their text, as every reader takes them): the reader's
// "duplicate field `<key>`", with the path of the map that holds it and, for
// JSON text (`json_text` not empty), the line and column after the repeated
// key. A tree without one gives nothing.
Status refuse_repeated_keys(const Value& root, std::string_view json_text);

}  // namespace dva::serial
