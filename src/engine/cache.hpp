// Cache<Gen>: the per-run data cache that keeps a recorded series flowing
// without stalling the run. It fetches one range of blocks at a time as a
// task on the runtime, lets the run go on meanwhile and hands the fetched
// result to its owner when the run reaches the range; it keeps no rows itself.
//
// A generator type takes part by specialising CacheFetch<Gen> with its result
// type and the fetch of [from, to), which runs on a worker thread with its own
// shared handle on the generator:
//
//   template <> struct dva::engine::CacheFetch<MyGen> {
//     using Output = MyRows;
//     static Result<MyRows, clock::DataAccessError> fetch(const MyGen& g, std::uint64_t from, std::uint64_t to);
//   };
//
// Rules it keeps: at most one fetch in flight; a fetch is started only by a
// call that finds none; `cached_up_to` only grows, and only when a fetch is
// handed over successfully, so after any failure the same range is fetched
// again. Additions saturate at the largest block number. The stored form
// holds ignore_past, chunk_size, max_cache, cached_up_to and gen (in that
// order); the fetch in flight is never stored, and a copy has none either.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "clock/errors.hpp"
#include "clock/runtime.hpp"
#include "clock/simulation_time.hpp"
#include "serial/record.hpp"

namespace dva::engine {

template <class Gen>
struct CacheFetch;

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

template <class Gen>
class Cache {
 public:
  using Output = typename CacheFetch<Gen>::Output;
  using FetchResult = Result<Output, clock::DataAccessError>;

  // The fetch in flight: blocks [start_block, stop_block).
  struct GeneratorTask {
    std::uint64_t start_block = 0;
    std::uint64_t stop_block = 0;
    clock::TaskHandle<FetchResult> handle;
  };

  bool ignore_past = false;
  std::uint64_t chunk_size = 0;
  std::uint64_t max_cache = 0;
  std::uint64_t cached_up_to = 0;
  std::optional<GeneratorTask> current_task;
  std::shared_ptr<const Gen> gen;

  Cache() = default;
  Cache(Cache&&) noexcept = default;
  Cache& operator=(Cache&&) noexcept = default;
  Cache(const Cache& o)
      : ignore_past(o.ignore_past), chunk_size(o.chunk_size), max_cache(o.max_cache), cached_up_to(o.cached_up_to),
        gen(o.gen) {}
  Cache& operator=(const Cache& o) {
    if (this != &o) *this = Cache(o);
    return *this;
  }

  // A cache at `first_block` that starts its first fetch at once.
  static Cache create(std::shared_ptr<const Gen> gen, std::uint64_t chunk_size, std::uint64_t max_cache,
                      bool ignore_past, std::uint64_t first_block, const clock::SimulationTime& time,
                      const clock::RuntimeHandle& runtime) {
    Cache c;
    c.ignore_past = ignore_past;
    c.chunk_size = chunk_size;
    c.max_cache = max_cache;
    c.cached_up_to = first_block;
    c.gen = std::move(gen);
    c.start_fetch(time, first_block, runtime);
    return c;
  }

  // Starts the fetch of [start, end): start = cached_up_to (the block itself
  // with ignore_past when it is not behind), end = max(block, cached_up_to) +
  // chunk_size, cut at the stop block + 1. Nothing for an empty range.
  void start_fetch(const clock::SimulationTime& time, std::uint64_t block, const clock::RuntimeHandle& runtime) {
    std::uint64_t start = cached_up_to;
    if (block >= cached_up_to && ignore_past) start = block;
    std::uint64_t end = saturating_add(std::max(block, cached_up_to), chunk_size);
    if (time.stop_block) end = std::min(end, saturating_add(time.stop_block->value, 1));
    if (start >= end) return;
    std::shared_ptr<const Gen> g = gen;
    auto handle = runtime->spawn([g, start, end]() -> FetchResult { return CacheFetch<Gen>::fetch(*g, start, end); });
    current_task.emplace(GeneratorTask{start, end, std::move(handle)});
  }

  // Brings the cache up to `block`: starts the next fetch when none runs and
  // block + max_cache reaches cached_up_to; takes the fetch in flight when the
  // run has reached its range or it has finished, waiting for it. Gives its
  // result (cached_up_to moving to its end), none, the fetch's own error, or
  // "Async: <text>" for a task that failed to complete.
  Result<std::optional<Output>, clock::DataAccessError> fetch_up_to(const clock::SimulationTime& time,
                                                                    std::uint64_t block,
                                                                    const clock::RuntimeHandle& runtime) {
    if (!current_task && saturating_add(block, max_cache) >= cached_up_to) start_fetch(time, block, runtime);
    if (!current_task) return std::optional<Output>();
    if (block < current_task->start_block && !current_task->handle.is_finished()) return std::optional<Output>();
    GeneratorTask task = std::move(*current_task);
    current_task.reset();
    auto joined = runtime->block_on([&] { return task.handle.join(); });
    if (!joined) return err(clock::DataAccessError(clock::DataAccessError::Async{joined.error().message()}));
    FetchResult fetched = std::move(joined).value();
    if (!fetched) return err(std::move(fetched).error());
    cached_up_to = task.stop_block;
    return std::optional<Output>(std::move(fetched).value());
  }
};

}  // namespace dva::engine

// A shared generator is stored as the generator itself.
template <class Gen>
struct dva::serial::Codec<std::shared_ptr<const Gen>> {
  static Status read(const Decoder& d, std::shared_ptr<const Gen>& out) {
    Gen g;
    DVA_CHECK(Codec<Gen>::read(d, g));
    out = std::make_shared<const Gen>(std::move(g));
    return {};
  }
  static void write(Encoder& e, const std::shared_ptr<const Gen>& v) {
    if (v)
      Codec<Gen>::write(e, *v);
    else
      Codec<Gen>::write(e, Gen{});
  }
  static const TypeInfo& type() { return Codec<Gen>::type(); }
};

template <class Gen>
struct dva::serial::Codec<dva::engine::Cache<Gen>> : dva::serial::RecordCodec<dva::engine::Cache<Gen>> {
  using C = dva::engine::Cache<Gen>;
  static const dva::serial::Record<C>& describe() {
    static const dva::serial::Record<C> r = dva::serial::Record<C>("Cache", "The per-run data cache.")
                                                .field("ignore_past", &C::ignore_past)
                                                .field("chunk_size", &C::chunk_size)
                                                .field("max_cache", &C::max_cache)
                                                .field("cached_up_to", &C::cached_up_to)
                                                .field("gen", &C::gen);
    return r;
  }
};
