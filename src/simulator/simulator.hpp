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

// The answers the calls of a block gave before one of them stopped it (an
// error, an answer that cannot be read, an interrupt): the step that takes
// the block up again asks only the call that stopped and those after it, and
// goes on with these answers as if it had just been given them, so that no
// object is asked twice what it answered once. Before the block's
// transactions the calls come in three stages: the consumers'
// required_observables (in the generators' sequence order), the sources'
// observe of the block before, and the generators' next (in identifier
// order); after them, at an observation block (BlockStart::executed), the
// consumers' required_observables again and the observation's observe.
struct KeptAnswers {
  enum class Stage : std::uint8_t { Consumers, Sources, Generators };
  Stage stage = Stage::Consumers;
  // Consumers: the position in the generators of the one to ask next.
  // Sources: the observe calls answered, in the order they are made.
  // Generators: unused (made.size() counts them).
  std::uint64_t asked = 0;
  // The fields the consumers asked for (before the transactions with those
  // they keep a history of); from the sources stage on, with the inputs of
  // the sums among them.
  engine::FieldSet required;
  std::optional<std::uint64_t> consumers_next;
  // The sources' values answered so far, merged as the observation merges
  // them.
  engine::ObservationMap observed;
  // The requests of each generator answered, counted in the order asked:
  // the requests themselves are pending (mem_pool), in that order.
  std::vector<std::uint64_t> made;
  std::optional<std::uint64_t> generators_next;
};

// What the run loop keeps of the block at hand, so that a block that stops
// part-way goes on as it would have run unbroken: nothing a block has done
// is put back; the step taking it up again starts at the call that stopped
// it (`kept`), at the request an interrupt broke off (`interrupted`), or,
// once its transactions have run, at its observation (`executed`, with
// `kept` for the observation's calls answered). Stored as "executed_block",
// "interrupted_block" and "stopped_block" (saved_state.hpp).
struct BlockStart {
  std::uint64_t block = 0;
  // Whether the block's transactions have run and its observation failed,
  // and then the next block due after it.
  bool executed = false;
  std::optional<std::uint64_t> next;
  // Whether an interrupt broke the block's transactions off: the requests
  // left, the broken one first, are in the pending pool, and the block is
  // taken up again at them (the next block due in `next`).
  bool interrupted = false;
  // The answers of the calls made before the one that stopped the block.
  std::optional<KeptAnswers> kept;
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
