// The whole simulation as one record: clock settings, transaction
// generators, the pending pool, where each protocol's observations come from,
// the shared state, the block being processed and the fields computed as
// sums of others. Only the run loop advances current_block.
#pragma once

#include <cstdint>
#include <memory>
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

namespace dva::simulator {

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
};

}  // namespace dva::simulator
