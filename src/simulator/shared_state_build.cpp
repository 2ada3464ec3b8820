/*
 * Turns the builder's shared state and a parameter set into the engine's form, taking the steps
 * that can return an error first and only then moving the remaining members across.
 */
#include "simulator/shared_state_build.hpp"

#include <utility>

#include "base/fault.hpp"
#include "spot/builder.hpp"
#include "spot/oracle.hpp"

namespace dva::simulator {

Result<engine::SharedState, ChainedError> into_shared_state(engine::BuilderSharedState builder,
                                                            microlang::Parameters parameters) {
  // An absent oracle builder stops here, ahead of the dereference below, and is not returned as an
  // error.
  if (!builder.spot_oracle_builder) dva::stop("the builder's shared state holds no spot-oracle builder");
  auto oracle = spot::build_spot_oracle(std::move(*builder.spot_oracle_builder));
  if (!oracle) return err(oracle.error().into_error());
  // Must come before the two moves below: it edits the parameters while unsealed and reads the
  // tokens while the oracle still holds them.
  DVA_CHECK(microlang::add_whitelist_tokens(parameters, oracle.value().tokens));
  engine::SharedState state;
  state.address_book = std::move(builder.address_book);
  state.protocol_states = std::move(builder.protocol_states);
  state.protocols = std::move(builder.protocols);
  state.runtime = std::move(builder.runtime);
  state.vediduzo_client = std::move(builder.vediduzo_client);
  state.parameters = engine::Opaque<microlang::SealedParameters>::make(microlang::seal_parameters(std::move(parameters)));
  state.spot_oracle = engine::Opaque<spot::SpotOracle>::make(std::move(oracle).value());
  return state;
}

}  // namespace dva::simulator
