/*
 * Turns stored text back into a live runtime handle.
 */
#include "engine/runtime_codec.hpp"

namespace dva::serial {

Status Codec<engine::StateRuntime>::read(const Decoder& d, engine::StateRuntime& out) {
  std::string_view ignored;
  DVA_CHECK(d.read_str(ignored));
  auto runtime = engine::StateRuntime::instance();
  if (!runtime) return err(d.custom(runtime.error().message()));
  // Assigned only after both steps succeed, so a failed read leaves out as it was.
  out = std::move(runtime).value();
  return {};
}

const TypeInfo& Codec<engine::StateRuntime>::type() { return Codec<std::string>::type(); }

}  // namespace dva::serial
