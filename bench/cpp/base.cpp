/*
 * Times compose_build_info alone: the info it takes is made once, before the timed loop.
 */
#include <benchmark/benchmark.h>

#include "base/build_info.hpp"

static void BM_ComposeBuildInfo(benchmark::State& state) {
  const auto info = dva::current_build_info("0.4.0", "simulator-v0.4.0", "default,evm");
  for (auto _ : state) benchmark::DoNotOptimize(dva::compose_build_info(info));
}
BENCHMARK(BM_ComposeBuildInfo);
