// The whole simulation as one record: clock settings, transaction
// generators, the pending pool, where each protocol's observations come from,
// the shared state, the block being processed and the fields computed as
// sums of others. Only the run loop advances current_block.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "clock/simulation_time.hpp"
#include "core/identifier.hpp"
#include "engine/interfaces.hpp"
#include "engine/keys.hpp"
#include "engine/shared_state.hpp"
#include "engine/tx_request.hpp"
#include "fields/field.hpp"
#include "revertible/map.hpp"
#include "spot/process.hpp"

namespace dva::simulator {

// The last block there is: a run without a stop block goes on to it.
inline constexpr std::uint64_t kLastBlock = std::numeric_limits<std::uint64_t>::max();

using engine::ObserverOutputs;
using engine::SingleStepObservables;
using fields::SimulationField;

// Where the observations of one protocol key come from: a protocol of the
// shared state, a generator by its index, or the base fields (no source).
// Stored as {"Protocol": "<id>"}, {"Generator": <index>} or "BaseField".
struct SourceProtocol {
  IdentifierOrAddress id = Identifier::literal("_");
};

struct ObservableSource {
  enum : std::size_t { kBaseField = 0, kProtocol = 1, kGenerator = 2 };
  using Variant = std::variant<Unit, SourceProtocol, std::uint64_t>;
  Variant v;

  static ObservableSource protocol(IdentifierOrAddress id) {
    return {Variant(std::in_place_index<kProtocol>, SourceProtocol{std::move(id)})};
  }
  static ObservableSource generator(std::uint64_t index) { return {Variant(std::in_place_index<kGenerator>, index)}; }
};

using ObservableMapping = rev::HashMap<IdentifierOrAddress, std::vector<ObservableSource>, engine::IdOrAddrKeyHash>;
// Output field to the input fields whose values it sums. Its own key hash
// (the fields' own) gives the map a stored form of its own.
struct AggregationKeyHash : rev::KeyHash<SimulationField> {};
using Aggregations = rev::HashMap<SimulationField, std::vector<SimulationField>, AggregationKeyHash>;

// What the run loop keeps of the block at hand, so that a block that fails
// is redone as it would have run unbroken. Before its transactions, a failed
// block is put back as it started: the state below is taken at the start of
// every visited block. Once its transactions have run, only the observation
// can fail: the block's end is kept, and the redo observes again without
// running the block's transactions twice. Another piece of state that a
// block changes is one member here, taken in take_block_start and put back
// in restore_block_start (run_loop.cpp). Only the executed and interrupted
// marks are stored ("executed_block", "interrupted_block", saved_state.hpp):
// the rest lives within one call.
struct BlockStart {
  std::uint64_t block = 0;
  // The stochastic spot pairs' levels and generators.
  std::vector<spot::ProcessMark> spot_processes;
  // Whether the block's transactions have run and its observation failed,
  // and then the next block due after it.
  bool executed = false;
  std::optional<std::uint64_t> next;
  // Whether an interrupt broke the block's transactions off: the requests
  // left, the broken one first, are in the pending pool, and the block is
  // taken up again at them (the next block due in `next`). Stored as
  // "interrupted_block".
  bool interrupted = false;
};

struct Simulator {
  std::uint64_t observe_all_interval = 0;
  bool collect_all_observables = false;
  clock::SimulationTime time;
  std::vector<std::unique_ptr<engine::TxGenerator>> generators;
  engine::LegacySimulatorMemPool mem_pool;
  ObservableMapping observable_mapping;
  engine::SharedState shared_state;
  std::uint64_t current_block = 0;
  Aggregations aggregations;

  // Set once the largest block number has been processed as the stop block:
  // no later block can be named, so the end is kept here.
  bool past_last_block = false;

  BlockStart block_start;
};

}  // namespace dva::simulator
