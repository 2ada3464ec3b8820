// The run loop's step: works through the blocks at which something is due
// until it has processed an observation block, and returns that block's
// record; nothing once the stop block is passed; or the first error, after
// which current_block is unchanged and a further call goes on with the block
// as it would have run unbroken. Nothing a block has done is put back: the
// answers of the calls it made before the one that failed are kept
// (Simulator::block_start, KeptAnswers: the consumers' fields, the values
// observed, the generators' requests, pending, and what they changed of the
// address book through the shared state), and the further call asks only
// the call that failed and those after it; a generator that fails has what
// it changed of the address book undone first, and the generators after it
// are not asked at that block until it has answered. A block whose
// observation fails after its transactions keeps them, and its observation
// goes on at the call that failed.
//
// In a visited block B: recorded spot rates are brought to B; consumers say
// which fields they need (and which they keep a history of, asked for at
// every visited block); those fields are observed as they stood after block
// B - 1 (recorded as block B - 1, 0 for block 0), before the stochastic spot
// levels are stepped to B, and handed to the generators, in the order of
// their identifiers' bytes; the requests are
// ordered by the total order of their `order` key, then their position in
// their generator's output, and executed one by one, a failed one undone; at
// observation blocks the fields are observed again after the transactions.
//
// A next block asked for at or before B is taken as B + 1, so no block is
// processed twice and a source cannot hold the loop on one block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "engine/forward.hpp"
#include "simulator/simulator.hpp"

namespace dva::simulator {

inline constexpr std::string_view kMissingSource = "Generator went unexpectedly missing during runtime";

// The record of the processed observation block, nothing once the stop block
// has been passed, or the step's error. Errors: "Generator <id> is not an
// observable", "Protocol <id> is not an observable", "expected metric <name>
// which does not exist", "metric <field> is defined twice with values <a>
// and <b>", the generators' errors together ("Generic errors: [...]"), and
// the errors of the spot processes, consumers and observables. The
// generators' error lists the one generator that failed: those after it
// are asked once it has answered.
//
// `stop_between_blocks`, when given, is asked after every completed block
// that returns no record; true ends the step there with kRunInterrupted
// (current_block already at the next block), so that a caller can honour an
// interrupt during a long stretch without observations.
//
// `interrupted_in_transaction`, when given, is asked after every failed
// transaction to a protocol that runs host code (Protocol::runs_host_code):
// true ends the step there with kTransactionsInterrupted, the failed request
// and those after it back in the pending pool (BlockStart::interrupted), so
// that the next step takes the block up at that request, as the unbroken run
// would have run it.
Result<std::optional<SingleStepObservables>, ChainedError> simulation_run_loop(
    Simulator& sim, const std::function<bool()>& stop_between_blocks = {},
    const std::function<bool()>& interrupted_in_transaction = {});

inline constexpr std::string_view kRunInterrupted = "the run was interrupted between blocks";
inline constexpr std::string_view kTransactionsInterrupted = "the run was interrupted in a block's transactions";

// The fields grouped by the protocol they belong to (none for base fields),
// in the order the groups were first met.
struct FieldGroup {
  std::optional<IdentifierOrAddress> protocol;
  engine::FieldSet fields;
};
using FieldGroups = std::vector<FieldGroup>;

// The required fields at `block` observed from their sources, with the
// aggregations whose output is required summed over them.
Result<SingleStepObservables, ChainedError> observe_required_fields(const Simulator& sim, const engine::FieldSet& required,
                                                                    const FieldGroups& groups, std::uint64_t block);

// Where `block` stands among the observation blocks (every
// observe_all_interval-th block counted from the start block): whether it is
// one, and the next one after it (the last block there is when none
// follows). Nothing when the interval is 0: no block is observed.
struct ObservationStep {
  bool observation_block = false;
  std::uint64_t next = 0;
};
std::optional<ObservationStep> observation_step(const Simulator& sim, std::uint64_t block);

// The key by which requests are ordered: the total order of doubles as an
// unsigned number (-NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN).
std::uint64_t order_key(double order) noexcept;

}  // namespace dva::simulator
