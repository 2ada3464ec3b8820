// Cost of the clock's conversions, run several times for every block of a
// run: the time of a block and the block at a time, on the 12-second chain and
// on a million-row block cache, against a plain bisection over the same cache
// (the baseline the cache's searches improve on). Goals: under 20 ns on the
// chain and under 100 ns on the cache, with no allocation. Also the building
// of the million-row cache, its guide from time to row included: done once a
// run, but a year's block times are millions of rows.
//
// Each iteration converts one of 4,096 precomputed random blocks or times
// spread over the whole cache; consecutive lookups are independent, so the
// figures are throughput per lookup (the processor may overlap them). The
// "allocs" counter is the number of heap allocations per lookup.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "clock/simulation_time.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

// The counting allocator pairs malloc with free; g++ cannot see that the
// replaced operators are that pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace dva;
using namespace dva::clock;

constexpr std::size_t kRows = 1'000'000;
constexpr std::size_t kQueries = 4096;
constexpr std::uint64_t kFirstBlock = 15'000'000;

// Spacing 12 s apart (the chain since 2022), or 1 to 25 s at random (before).
std::vector<BlockRow> make_rows(bool even) {
  std::mt19937_64 rng(20261213);
  std::vector<BlockRow> rows;
  rows.reserve(kRows);
  UtcTime t = UtcTime::from_unix(1'650'000'000).value();
  for (std::size_t i = 0; i < kRows; ++i) {
    rows.emplace_back(kFirstBlock + i, t);
    t = t.plus_seconds(even ? 12 : 1 + static_cast<std::int64_t>(rng() % 25)).value();
  }
  return rows;
}

SimulationTime cached_time(bool even) {
  SimulationTime time;
  time.block_provider = VediduzoBlockProvider{block_cache_from_rows(make_rows(even)).value()};
  return time;
}

std::vector<std::uint64_t> random_blocks(std::uint64_t first, std::uint64_t count) {
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> out(kQueries);
  for (auto& b : out) b = first + rng() % count;
  return out;
}

std::vector<UtcTime> random_times(UtcTime from, std::int64_t span_millis) {
  std::mt19937_64 rng(11);
  std::vector<UtcTime> out(kQueries);
  for (auto& t : out) t = from.plus(Duration::millis(static_cast<std::int64_t>(rng() % span_millis))).value();
  return out;
}

template <class F>
void run(benchmark::State& state, F lookup) {
  const std::uint64_t before = allocations.load();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(i));
    i = (i + 1) & (kQueries - 1);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before) /
                                                static_cast<double>(state.iterations()));
}

void BM_ChainTimeOfBlock(benchmark::State& state) {
  const SimulationTime time;
  const auto blocks = random_blocks(0, 20'000'000);
  run(state, [&](std::size_t i) { return time.try_timestamp_at_block(blocks[i]).value(); });
}
BENCHMARK(BM_ChainTimeOfBlock);

void BM_ChainBlockAtTime(benchmark::State& state) {
  const SimulationTime time;
  const auto times = random_times(SimulationBlockProvider::genesis(), 240'000'000'000);
  run(state, [&](std::size_t i) { return time.block_at_timestamp(times[i]).value(); });
}
BENCHMARK(BM_ChainBlockAtTime);

// Arg: 1 for blocks 12 s apart, 0 for uneven spacing.
void BM_CacheTimeOfBlock(benchmark::State& state) {
  const SimulationTime time = cached_time(state.range(0) == 1);
  const auto blocks = random_blocks(kFirstBlock, kRows);
  run(state, [&](std::size_t i) { return time.try_timestamp_at_block(blocks[i]).value(); });
}
BENCHMARK(BM_CacheTimeOfBlock)->Arg(1)->Arg(0);

void BM_CacheBlockAtTime(benchmark::State& state) {
  const SimulationTime time = cached_time(state.range(0) == 1);
  const auto rows = std::get<VediduzoBlockProvider>(time.block_provider).cache.rows();
  const auto times = random_times(rows.front().second, rows.back().second.since(rows.front().second).whole_millis());
  run(state, [&](std::size_t i) { return time.block_at_timestamp(times[i]).value(); });
}
BENCHMARK(BM_CacheBlockAtTime)->Arg(1)->Arg(0);

// Arg: 1 for blocks 12 s apart, 0 for uneven spacing (both held as whole
// seconds), 2 for 12 s apart from a first row at a fraction of a second (held
// as they are). The rows' copy is not timed.
void BM_CacheBuild(benchmark::State& state) {
  std::vector<BlockRow> rows = make_rows(state.range(0) != 0);
  if (state.range(0) == 2) rows.front().second = rows.front().second.plus(Duration::millis(-250)).value();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<BlockRow> copy = rows;
    state.ResumeTiming();
    benchmark::DoNotOptimize(block_cache_from_rows(std::move(copy)).value());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_CacheBuild)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// Baseline: std::lower_bound / std::upper_bound over the whole cache.
void BM_PlainBisectionTimeOfBlock(benchmark::State& state) {
  const std::vector<BlockRow> rows = make_rows(state.range(0) == 1);
  const auto blocks = random_blocks(kFirstBlock, kRows);
  run(state, [&](std::size_t i) {
    return std::lower_bound(rows.begin(), rows.end(), blocks[i],
                            [](const BlockRow& r, std::uint64_t b) { return r.first < b; })
        ->second;
  });
}
BENCHMARK(BM_PlainBisectionTimeOfBlock)->Arg(1)->Arg(0);

void BM_PlainBisectionBlockAtTime(benchmark::State& state) {
  const std::vector<BlockRow> rows = make_rows(state.range(0) == 1);
  const auto times = random_times(rows.front().second, rows.back().second.since(rows.front().second).whole_millis());
  run(state, [&](std::size_t i) {
    return (std::upper_bound(rows.begin(), rows.end(), times[i],
                             [](UtcTime t, const BlockRow& r) { return t < r.second; }) -
            1)
        ->first;
  });
}
BENCHMARK(BM_PlainBisectionBlockAtTime)->Arg(1)->Arg(0);

}  // namespace
