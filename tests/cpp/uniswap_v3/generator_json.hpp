// A transaction generator written as the simulator stores it ({"<type
// name>": <own form>}, JSON) and read back through the generator registry.
#pragma once

#include <memory>
#include <string>

#include "engine/interfaces.hpp"
#include "serial/encode.hpp"
#include "serial/json.hpp"

namespace dva::uv3::test {

inline std::string generator_to_json(const engine::TxGenerator& g) {
  std::string text;
  serial::JsonEncoder w(text);
  serial::write_boxed(w, g);
  return text;
}

inline Result<std::unique_ptr<engine::TxGenerator>, serial::Error> generator_from_json(const std::string& text) {
  const serial::JsonDocument doc = serial::parse_json_document(text);
  const serial::ReadContext ctx{serial::Source::JsonText, text, serial::NullText::UnitValue, false};
  return serial::read_boxed<engine::TxGenerator>(serial::Decoder(doc.root, ctx));
}

}  // namespace dva::uv3::test
