/*
 * Reads the empty protocol state back from its stored null, registers that reader for boxed
 * states, and words payload-reading failures.
 */
#include "engine/interfaces.hpp"

#include <utility>

#include "base/fault.hpp"
#include "serial/error.hpp"
#include "serial/serial.hpp"

namespace dva::engine {

Result<std::unique_ptr<ProtocolState>, serial::Error> read_empty_state(const serial::Decoder& d) {
  DVA_CHECK(d.pending());
  if (!d.is_null()) return err(d.invalid_type("unit struct EmptyState"));
  return std::unique_ptr<ProtocolState>(std::make_unique<EmptyState>());
}

ChainedError payload_read_error(const serial::Error& error, const serial::Value& payload) {
  return ChainedError("value: " + serial::shown_json(payload), ChainedError(error.message));
}

}  // namespace dva::engine

void dva::serial::BoxedInterface<dva::engine::ProtocolState>::register_builtin() {
  // The name must match EmptyState::type_name(), under which the state is stored, or saved states
  // would not find this reader.
  register_type<engine::ProtocolState>("EmptyState", &engine::read_empty_state);
}
