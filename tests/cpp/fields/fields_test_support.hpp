// Helpers of the field tests: names resolved from their text, outcomes as
// texts ("ok: <printed name>" or the error's text).
#pragma once

#include <string>
#include <string_view>

#include "core/composed_identifier.hpp"
#include "fields/registry.hpp"

namespace dva::fields::test {

inline Result<SimulationField, std::string> resolve(const SimulatorRegistry& r, std::string_view text) {
  auto id = parse_composed_identifier(text);
  if (!id.ok()) return err(id.error().message());
  auto f = r.parse_field(id.value());
  if (!f.ok()) return err(f.error().message());
  return std::move(f).value();
}

// "ok: <the key printed back>" or the resolution's error text.
inline std::string outcome(const SimulatorRegistry& r, std::string_view text) {
  auto f = resolve(r, text);
  if (!f.ok()) return f.error();
  auto printed = r.field_to_string(f.value());
  if (!printed.ok()) return "print failed: " + printed.error().message();
  return "ok: " + printed.value();
}

// The error's text with its causes (", " after the message and each cause).
inline std::string chain(const ChainedError& e) { return e.chain_text(); }

}  // namespace dva::fields::test
