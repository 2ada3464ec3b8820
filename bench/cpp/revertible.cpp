// Cost of recording changes of a revertible map against the bare map, and of
// reverting a transaction's log.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "revertible/revertible.hpp"

namespace {

using namespace dva::rev;
using Map = HashMap<std::uint64_t, std::uint64_t>;
using Log = ChangeLog<KeyChange<std::uint64_t, std::uint64_t>>;
// 7919 shares no factor with this size, so key_at reaches each of the 10,000 entries once in any
// 10,000 consecutive indices. A size divisible by 7919 would make it revisit only a few.
constexpr std::uint64_t kEntries = 10'000;
constexpr std::uint64_t kBatch = 1'000;

// Keys are multiples of 60, from 0 to 599,940. The benchmarks rely on the gaps: a key of the form
// i * 60 + 1 is never present here.
Map filled_map() {
  Map m;
  for (std::uint64_t i = 0; i < kEntries; ++i) m.insert_unrecorded(i * 60, i);
  return m;
}

// Keys visited in a scattered but fixed order.
std::uint64_t key_at(std::uint64_t i) { return ((i * 7919) % kEntries) * 60; }

// n carries on across iterations, so ten batches touch every entry once before the order repeats.
// The keys all exist, so the map keeps its size.
void BM_BareUpdate(benchmark::State& state) {
  Map m = filled_map();
  std::uint64_t n = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < kBatch; ++i, ++n) m.insert_unrecorded(key_at(n), n);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_BareUpdate);

void BM_RecordedUpdate(benchmark::State& state) {
  Map m = filled_map();
  std::vector<Log::Change> storage;
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The change vector moves into the log and comes back through into_changes, so one buffer can
    // serve every iteration instead of a new one being grown inside the timed loop.
    Log log(std::move(storage));
    RevertibleRef<Map> ref(m, log.recorder());
    for (std::uint64_t i = 0; i < kBatch; ++i, ++n) ref.insert(key_at(n), n);
    storage = std::move(log).into_changes();
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_RecordedUpdate);

// In-place change of an entry's value through its handle (an Update record).
void BM_RecordedGetMutSet(benchmark::State& state) {
  Map m = filled_map();
  std::vector<Log::Change> storage;
  std::uint64_t n = 0;
  for (auto _ : state) {
    Log log(std::move(storage));
    RevertibleRef<Map> ref(m, log.recorder());
    // The handle is dereferenced unchecked, which holds because key_at yields only keys that
    // filled_map inserted.
    for (std::uint64_t i = 0; i < kBatch; ++i, ++n) ref.get_mut(key_at(n))->set(n);
    storage = std::move(log).into_changes();
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_RecordedGetMutSet);

// New keys: kBatch insertions into the full map, then the same removals
// (unrecorded on both sides) to keep the size.
void BM_BareInsertNew(benchmark::State& state) {
  Map m = filled_map();
  for (auto _ : state) {
    // Keys 1, 61, ... 59,941 fall between the existing multiples of 60. An item counted below is
    // therefore one insertion plus one removal.
    for (std::uint64_t i = 0; i < kBatch; ++i) m.insert_unrecorded(i * 60 + 1, i);
    for (std::uint64_t i = 0; i < kBatch; ++i) m.remove_unrecorded(i * 60 + 1);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_BareInsertNew);

void BM_RecordedInsertNew(benchmark::State& state) {
  Map m = filled_map();
  std::vector<Log::Change> storage;
  for (auto _ : state) {
    Log log(std::move(storage));
    RevertibleRef<Map> ref(m, log.recorder());
    for (std::uint64_t i = 0; i < kBatch; ++i) ref.insert(i * 60 + 1, i);
    // Removal goes straight to the map, past the log, whose records then no longer match the map's
    // contents. That is fine only because this log is never reverted.
    for (std::uint64_t i = 0; i < kBatch; ++i) m.remove_unrecorded(i * 60 + 1);
    storage = std::move(log).into_changes();
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_RecordedInsertNew);

// Revert of a log of kBatch changes (updates and insertions of new keys).
void BM_Revert1000(benchmark::State& state) {
  Map m = filled_map();
  for (auto _ : state) {
    Log log;
    RevertibleRef<Map> ref(m, log.recorder());
    for (std::uint64_t i = 0; i < kBatch; ++i) {
      // Even i overwrites an existing entry, odd i adds one: i = 2 gives index 15,838 % 10,000 =
      // 5,838 and key 350,280, while i = 3 gives the new key 181.
      if (i % 2 == 0) {
        ref.insert(key_at(i), i);
      } else {
        ref.insert(i * 60 + 1, i);
      }
    }
    // Only the revert lies between the clock reads. It also restores the map, so the odd keys are
    // new again in the next iteration without a refill.
    const auto start = std::chrono::steady_clock::now();
    std::move(log).revert(m);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
// Manual time makes the reported figure come from SetIterationTime, leaving out the recording that
// precedes each revert.
BENCHMARK(BM_Revert1000)->UseManualTime();

// The engine's shape: a state behind the dynamic interface, kept in a map of
// states; its changes travel as AnyChange inside the outer map's records.
struct Ticked;
// Declared ahead because the two types refer to each other: Ticked names its change type, while
// TickedChange takes pointers to Ticked's members and so must follow its definition.
struct TickedChange;
struct Ticked : DynRevertible {
  using Change = TickedChange;
  Map ticks;
  std::uint64_t liquidity = 0;
  void revert_dyn(AnyChange change) override { revert_dyn_as(*this, std::move(change)); }
};
struct TickedChange : RecordChange<Ticked, Prev<&Ticked::liquidity>, Nested<&Ticked::ticks>> {
  using RecordChange::RecordChange;
};

using States = HashMap<std::string, std::unique_ptr<DynRevertible>>;

void BM_RevertNested1000(benchmark::State& state) {
  States states;
  auto t = std::make_unique<Ticked>();
  t->ticks = filled_map();
  states.insert_unrecorded("pool", std::move(t));
  for (auto _ : state) {
    ChangeLog<States::Change> log;
    RevertibleRef<States> ref(states, log.recorder());
    // The handles hang off this iteration's log, so they are fetched anew each time. The chain
    // runs from the outer map through the downcast state to its inner map, and "pool" was inserted
    // during setup.
    auto pool = downcast<Ticked>(*ref.get_mut("pool"));
    auto ticks = pool->member<&Ticked::ticks>();
    for (std::uint64_t i = 0; i < kBatch; ++i) ticks.get_mut(key_at(i))->set(i);
    const auto start = std::chrono::steady_clock::now();
    std::move(log).revert(states);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_RevertNested1000)->UseManualTime();

// Recording without a revert: the new values stay in the inner map, and the time includes reaching
// it through the outer map once per batch of 1,000 changes.
void BM_RecordNested(benchmark::State& state) {
  States states;
  auto t = std::make_unique<Ticked>();
  t->ticks = filled_map();
  states.insert_unrecorded("pool", std::move(t));
  std::vector<States::Change> storage;
  std::uint64_t n = 0;
  for (auto _ : state) {
    ChangeLog<States::Change> log(std::move(storage));
    RevertibleRef<States> ref(states, log.recorder());
    auto pool = downcast<Ticked>(*ref.get_mut("pool"));
    auto ticks = pool->member<&Ticked::ticks>();
    for (std::uint64_t i = 0; i < kBatch; ++i, ++n) ticks.get_mut(key_at(n))->set(n);
    storage = std::move(log).into_changes();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_RecordNested);

}  // namespace
