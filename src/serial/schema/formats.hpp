// The "format" values the validator checks; every other format name is
// ignored.
#pragma once

#include <cstdint>
#include <string_view>

namespace dva::serial {

enum class SchemaFormat : std::uint8_t {
  Unknown,
  DateTime,
  Date,
  Time,
  Ipv4,
  Ipv6,
  Email,
  Hostname,
  JsonPointer,
  RelativeJsonPointer,
  Regex,
};

SchemaFormat schema_format(std::string_view name);
bool format_matches(SchemaFormat f, std::string_view text);

}  // namespace dva::serial
