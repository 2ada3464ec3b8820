#include <benchmark/benchmark.h>

#include <memory>

#include "base/log.hpp"
#include "base/log_subscriber.hpp"
#include "base/random.hpp"
#include "base/xoshiro.hpp"
#include "base/ziggurat.hpp"

static void BM_Pcg64NextU64(benchmark::State& state) {
  dva::Pcg64 g = dva::seed_generator(42);
  for (auto _ : state) benchmark::DoNotOptimize(g.next_u64());
}
BENCHMARK(BM_Pcg64NextU64);

static void BM_StandardNormal(benchmark::State& state) {
  dva::Pcg64 g = dva::seed_generator(42);
  for (auto _ : state) benchmark::DoNotOptimize(dva::sample_standard_normal(g));
}
BENCHMARK(BM_StandardNormal);

static void BM_Xoshiro256ppNextU64(benchmark::State& state) {
  dva::Xoshiro256pp g = dva::Xoshiro256pp::seed_from_u64(42);
  for (auto _ : state) benchmark::DoNotOptimize(g.next_u64());
}
BENCHMARK(BM_Xoshiro256ppNextU64);

static void BM_AddressFromName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dva::address_bytes_from_name("agent_0"));
}
BENCHMARK(BM_AddressFromName);

// No subscriber installed: one comparison with the global maximum level.
static void BM_DisabledLogEvent(benchmark::State& state) {
  int block = 0;
  for (auto _ : state) {
    DVA_TRACE("dur_avivez::simulator", {"message", "step"}, {"block", block});
    benchmark::DoNotOptimize(++block);
  }
}
BENCHMARK(BM_DisabledLogEvent);

static void BM_DisabledSpan(benchmark::State& state) {
  for (auto _ : state) {
    dva::log::Span span(dva::log::Level::Trace, "dur_avivez::simulator", "run");
    auto entered = span.entered();
    benchmark::DoNotOptimize(&span);
  }
}
BENCHMARK(BM_DisabledSpan);

// Installed subscriber that lets TRACE through for another target: the level
// check passes and the callsite's cached verdict rejects the event. Runs last,
// since the installation stays for the rest of the process.
static void BM_FilteredLogEventWithSubscriber(benchmark::State& state) {
  static const bool installed = [] {
    auto sub = std::make_unique<dva::log::Subscriber>();
    sub->filter = dva::log::Filter::parse("other=trace", nullptr);
    return dva::log::set_global_default(std::move(sub)).ok();
  }();
  if (!installed) state.SkipWithError("subscriber already installed");
  int block = 0;
  for (auto _ : state) {
    DVA_TRACE("dur_avivez::simulator", {"message", "step"}, {"block", block});
    benchmark::DoNotOptimize(++block);
  }
}
BENCHMARK(BM_FilteredLogEventWithSubscriber);
