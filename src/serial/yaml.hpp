// YAML text to value tree (through libyaml), for reading with Source::Yaml.
//
// The text must hold exactly one document: none is "EOF while parsing a
// value", a second one "deserializing from YAML containing more than one
// document is not supported" (reported only once the first was read). Plain
// scalars stay text in the tree (flag kPlain) and are resolved when a reader
// asks for a number, a boolean or null (YAML 1.2 core schema); quoted scalars
// are always text. Aliases are replaced by copies of their anchored node; an
// alias to an unknown anchor is "unknown anchor at line L column C", and
// copies taking more than 8 bytes of memory per byte of text, plus 256 KiB,
// are "repetition limit exceeded". Sequences and mappings nest at most 128
// deep, copies included ("recursion limit exceeded at line L column C", at
// the container or the alias that would go deeper), so that the tree can be
// walked recursively. Parser errors read
// "<problem> at line L column C[, <context> at line L column C]".
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "serial/error.hpp"
#include "serial/value.hpp"

namespace dva::serial {

struct YamlDocument {
  Value root;               // truncated at an Error node on a fault
  std::string after_error;  // set when more than one document follows
};

YamlDocument parse_yaml_document(std::string_view text);
// The value or the first fault.
Result<Value, Error> parse_yaml(std::string_view text);

}  // namespace dva::serial
