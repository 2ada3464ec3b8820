// Executing one transaction request so that either every change it causes
// stays, or none does.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "engine/forward.hpp"
#include "engine/shared_state.hpp"
#include "engine/tx_request.hpp"

namespace dva::engine {

inline constexpr std::string_view kSharedStateTarget = "simulator::shared_state";

// Finds the request's protocol and lets it execute the request through a
// SharedStateCtx whose address book and protocol states record into two logs
// made for this request. On success the logs are dropped. A protocol's
// refusal becomes the cause of "Transaction from <sender>@<protocol> could
// not be executed. Reverting to the previous block.", followed by " (the
// recorded <name> call at block <b>, trace index <i>)" when the payload
// replays a recorded call. On failure one ERROR record "Error during
// transaction: <error with its causes>" goes to "simulator::shared_state",
// the address-book log and then the protocol-state log are undone newest
// record first, and the error is returned; the caller goes on with its next
// request.
Result<void, ChainedError> execute_transactions_reverting(SharedState& state, TxRequest request,
                                                          const clock::SimulationClock& clock);

}  // namespace dva::engine
