// TOML text into the serial value tree, so that the connection file is read
// by the same record descriptions (and the same error texts) as every other
// document. Members keep their order in the text; each value and key carries
// its line and column (serial::Source::Toml).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "serial/value.hpp"

namespace dva::vediduzo {

// Nesting of a document, the root table at level 0 and each key segment,
// array or inline table one level deeper, stays below this.
inline constexpr std::size_t kTomlDepthLimit = 128;

// The document's root table, or the reader's syntax error as
// "<description> at line L column C". Texts that stand after a key
// `password` or `api-key` on the faulty line are never quoted. A document
// that may nest kTomlDepthLimit levels or more (each table-header segment
// counted twice) is refused before it is read: "recursion limit exceeded:
// the document may nest 128 levels or more at line L column C".
Result<serial::Value, std::string> parse_toml_tree(std::string_view text);

}  // namespace dva::vediduzo
