// Throughput of executing transaction requests with revert: a trivial
// protocol records two changes per request and every tenth request fails, so
// the figure is the engine's own overhead per request (view, two logs, the
// protocol lookup, keeping or undoing the records, the error of a failure).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/execute.hpp"
#include "engine/shared_state.hpp"
#include "revertible/revertible.hpp"

namespace {

using namespace dva;
using namespace dva::engine;

constexpr std::size_t kRequests = 100'000;

struct CounterState;
struct CounterChange;
// CounterChange is only declared at this point, because its Prev entries need pointers to members
// of the complete CounterState.
struct CounterState final : ProtocolState {
  using Change = CounterChange;
  std::int64_t total = 0;
  std::int64_t count = 0;
  std::unique_ptr<ProtocolState> clone_box() const override { return std::make_unique<CounterState>(*this); }
  // The concrete state type is known here, so the type-erased change is handed on together with
  // it; the change is consumed.
  void revert_dyn(rev::AnyChange change) override { rev::revert_dyn_as(*this, std::move(change)); }
  std::string debug() const override { return "CounterState"; }
  void serialize(serial::Encoder& e) const override { e.integer(total); }
  std::string_view type_name() const override { return "CounterState"; }
};
// Holds one Prev entry for each of the two fields that execute sets.
struct CounterChange
    : rev::RecordChange<CounterState, rev::Prev<&CounterState::total>, rev::Prev<&CounterState::count>> {
  using RecordChange::RecordChange;
};

// Adds the request's order to the total and counts it; a request of order
// 1.0 fails after both changes.
class CounterProtocol final : public Protocol {
 public:
  // A new object serves as the clone, since the only member is an id that is the same for every
  // instance.
  std::unique_ptr<Protocol> clone_box() const override { return std::make_unique<CounterProtocol>(); }
  std::string debug() const override { return "CounterProtocol"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  IdentifierOrAddress id() const override { return id_; }
  std::unique_ptr<ProtocolState> state() const override { return std::make_unique<CounterState>(); }
  // The benchmark builds its TxRequest values directly, so this only completes the interface and
  // answers every call with an error.
  Result<TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  std::string_view type_name() const override { return "CounterProtocol"; }
  Result<void, ChainedError> execute(const clock::SimulationClock&, SharedStateCtx& ctx,
                                     TxRequest request) const override {
    auto counter = ctx.get_protocol_state_mut<CounterState>(*this);
    // The cast drops any fraction; the orders used here, 2.0 and 1.0, convert exactly.
    counter.set<&CounterState::total>(counter->total + static_cast<std::int64_t>(request.order));
    counter.set<&CounterState::count>(counter->count + 1);
    // Exact comparison works because the failing requests carry the literal 1.0. Returning only
    // now gives a failed request two records to undo.
    if (request.order == 1.0) return err(ChainedError("refused"));
    return {};
  }

 private:
  IdentifierOrAddress id_{Identifier::literal("counter")};
};

// The shared state is built once and kept for all iterations, so the total grows from pass to
// pass: 90,000 successful requests of order 2.0 add 180,000 each time.
void BM_ExecuteRequests(benchmark::State& state) {
  SharedState shared;
  auto protocol = std::make_unique<CounterProtocol>();
  // The key is copied out first, and the state made next, because the protocol pointer is moved
  // away by the last insertion.
  const IdentifierOrAddress key = protocol->id();
  shared.protocol_states.insert_unrecorded(key, protocol->state());
  shared.protocols.insert_unrecorded(key, std::move(protocol));
  const ArcStr source("agent.event.action");
  const Address sender = agent_address("agent");
  alignas(16) static const unsigned char clock_storage[64] = {};
  const auto& clock = *reinterpret_cast<const clock::SimulationClock*>(clock_storage);

  std::vector<TxRequest> requests;
  requests.reserve(kRequests);
  std::size_t failed = 0;
  for (auto _ : state) {
    // Execution moves from the requests, so each pass needs new ones; they are built with the
    // clock stopped. Clearing keeps the reserved capacity.
    state.PauseTiming();
    requests.clear();
    for (std::size_t i = 0; i < kRequests; ++i) {
      // Requests 3, 13, 23 and so on get order 1.0 and fail: 10,000 of the 100,000.
      requests.push_back(TxRequest{key, source, sender, i % 10 == 3 ? 1.0 : 2.0, nullptr});
    }
    state.ResumeTiming();
    for (auto& r : requests) {
      if (!execute_transactions_reverting(shared, std::move(r), clock).ok()) ++failed;
    }
  }
  benchmark::DoNotOptimize(failed);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRequests));
  // Both the failures and the divisor cover all iterations, so the share should read 0.1 however
  // many are run.
  state.counters["failed_share"] =
      static_cast<double>(failed) / static_cast<double>(state.iterations() * kRequests);
}
BENCHMARK(BM_ExecuteRequests)->Unit(benchmark::kMillisecond);

}  // namespace
