// VediduzoHistoricalGenerator: the back-test's transaction generator of one
// pool. It replays the calls the real pool at the same address received, block
// by block, from a queue that its Cache keeps filled in chunks of 50,000
// blocks, up to 1,000,000 blocks ahead of the run, loaded in the background
// on the shared runtime.
//
// Rules it keeps: the queue is in delivery order, so its blocks never go
// down, and every queued block is below the cache's cached_up_to; a block's
// requests are the queue's front entries of that block, nothing beyond them
// is looked at; a failed load changes neither the queue nor cached_up_to. The
// generator publishes and consumes no observables.
//
// Stored form (type name "VediduzoHistoricalGenerator"):
//   {"id": "backtest_<pool>", "cache": {"ignore_past": true, "chunk_size":
//    50000, "max_cache": 1000000, "cached_up_to": 1201, "gen": {"source":
//    "VediduzoDataSource", "name": ..., "pool_address": "0x...", "factor":
//    "1000000000000000000", ...}}, "values": [[block, trace index, request]]}
// A load that was running is not stored; the generator read back attaches the
// process-wide data-library client (its failure is the read's error) and
// loads again from cached_up_to on its first use. Reading refuses a queue
// that breaks the rules above, naming the entry:
//   "values[<k>] (block <b>, trace index <t>) does not follow values[<k-1>] (...): the queue holds each
//    recorded call once, in block and trace-index order"
//   "values[<k>] (...) names protocol <p>, where the calls replay on <name> (cache.gen.name)"
//   "values[<k>] (...) is not below cache.cached_up_to <c>, the block the calls are loaded to"
// and each queued request's payload is a recorded call's raw action whose
// arguments read by the cache's reader of recorded calls (pool_call.hpp):
//   "invalid value: string \"\", expected a 256 bit signed integer (in ...values[<k>].payload.
//    RawUniswapV3Action.args.amount_specified)"
//   "a recorded call is a RawUniswapV3Action, not a <kind> (in ...values[<k>].payload)"
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "clock/data_source.hpp"
#include "clock/errors.hpp"
#include "clock/runtime.hpp"
#include "clock/simulation_time.hpp"
#include "core/identifier.hpp"
#include "engine/interfaces.hpp"
#include "uniswap_v3/generators/historical_loader.hpp"

namespace dva::uv3 {

inline constexpr std::string_view kHistoricalGeneratorTypeName = "VediduzoHistoricalGenerator";
inline constexpr std::string_view kBacktestIdPrefix = "backtest_";
inline constexpr std::string_view kBacktestIdRefusal = "protocol name cannot be used to generate identifier for backtest";

// A block's requests and the next block with something to offer.
struct HistoricalRequests {
  std::vector<engine::TxRequest> now;
  std::uint64_t next_block = 0;
};

class VediduzoHistoricalGenerator final : public engine::TxGenerator {
 public:
  Identifier identifier = Identifier::literal("_");
  CallCache cache;
  std::deque<QueuedCall> values;

  VediduzoHistoricalGenerator() = default;

  // The generator of pool `name` at `pool`: id "backtest_<name>" ("Generic
  // error: protocol name cannot be used to generate identifier for backtest"
  // when that is no identifier), its loader (new_historical_loader's errors),
  // and the first chunk from the start block loaded and queued before it
  // returns (that load's error). Blocks the calling thread on the runtime.
  static Result<VediduzoHistoricalGenerator, clock::DataAccessError> make(const IdentifierOrAddress& name,
                                                                          const Address& pool,
                                                                          const clock::SimulationTime& time,
                                                                          const clock::RuntimeHandle& runtime,
                                                                          const clock::DataSourceHandle& client);

  // The requests of `block`: brings the cache up to the block (waiting only
  // when the block has reached the load in flight), then takes the queue's
  // front entries of that block, each raw action carrying its block and
  // trace index (RawPoolAction::recorded_at, so that a failure names the
  // call). next_block is the new front's block, else
  // cached_up_to. A failed load is returned and nothing is handed out.
  Result<HistoricalRequests, clock::DataAccessError> requests_at(const clock::SimulationTime& time,
                                                                 std::uint64_t block,
                                                                 const clock::RuntimeHandle& runtime);

  // Brings the cache up to the block and queues what a finished load
  // brought; the load's error leaves queue and cache as they were.
  Result<void, clock::DataAccessError> update_cache(const clock::SimulationTime& time, std::uint64_t block,
                                                    const clock::RuntimeHandle& runtime);

  // A copy without the running load, on its own copy of the loader (sharing
  // the client).
  VediduzoHistoricalGenerator clone() const;

  std::unique_ptr<engine::TxGenerator> clone_box() const override;
  // "VediduzoHistoricalGenerator { id: Identifier(..), cache: Cache { .. },
  // values: [(block, trace index, TxRequest { .. }), ..] }".
  std::string debug() const override;
  void serialize(serial::Encoder& e) const override;
  Identifier id() const override { return identifier; }
  // The requests of the block (requests_at on the shared state's runtime).
  Result<engine::GeneratedRequests, ChainedError> next(const clock::SimulationClock& clock, std::uint64_t block,
                                                       engine::SharedState& state,
                                                       engine::LegacySimulatorMemPool& pending,
                                                       const engine::ObserverOutputs& observations) override;
  // A queued call before the current block, which the run has passed and
  // would never hand out: "values[0] (block <b>, trace index <t>) is before
  // the current block <c>".
  std::optional<std::string> block_fault(std::uint64_t current_block) const override;
  std::string_view type_name() const override { return kHistoricalGeneratorTypeName; }
};

// Registers the generator's reader under "VediduzoHistoricalGenerator" (once).
void register_historical_generator_type();

}  // namespace dva::uv3

// The queue is stored as the sequence of its entries, front first.
template <>
struct dva::serial::Codec<std::deque<dva::uv3::QueuedCall>> {
  static Status read(const Decoder& d, std::deque<dva::uv3::QueuedCall>& out);
  static void write(Encoder& e, const std::deque<dva::uv3::QueuedCall>& v);
  static const TypeInfo& type();
};

DVA_SERIAL_RECORD(dva::uv3::VediduzoHistoricalGenerator);
