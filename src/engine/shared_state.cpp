/*
 * Deep-copies the maps of protocol states and protocols, so that a copied builder state shares no
 * such object with its source.
 */
#include "engine/shared_state.hpp"

namespace dva::engine {

ProtocolStates clone_states(const ProtocolStates& states) {
  ProtocolStates out;
  out.reserve(states.size());
  for (const auto& [id, state] : states) out.insert_unrecorded(id, state ? state->clone_box() : nullptr);
  return out;
}

Protocols clone_protocols(const Protocols& protocols) {
  Protocols out;
  out.reserve(protocols.size());
  for (const auto& [id, protocol] : protocols) out.insert_unrecorded(id, protocol ? protocol->clone_box() : nullptr);
  return out;
}

// A field added to the struct must be added to this list too, or copies would start with its
// default value.
BuilderSharedState::BuilderSharedState(const BuilderSharedState& o)
    : address_book(o.address_book),
      runtime(o.runtime),
      protocol_states(clone_states(o.protocol_states)),
      protocols(clone_protocols(o.protocols)),
      spot_oracle_builder(o.spot_oracle_builder),
      vediduzo_client(o.vediduzo_client) {}

}  // namespace dva::engine
