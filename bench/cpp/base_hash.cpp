/*
 * Times single calls of the hashing, address text and timestamp functions, each on one small fixed
 * input. Every result goes to DoNotOptimize, so the call cannot be dropped as unused. The byte
 * arrays and the tag also pass through it on each iteration: the compiler must then assume they
 * changed and cannot work out the hash once for the whole loop.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "base/eip55.hpp"
#include "base/keccak.hpp"
#include "base/siphash.hpp"
#include "base/time.hpp"

namespace {

void BM_Keccak256_32Bytes(benchmark::State& state) {
  std::array<std::uint8_t, 32> msg{};
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(msg);
    benchmark::DoNotOptimize(dva::keccak256(msg.data(), msg.size()));
  }
}
BENCHMARK(BM_Keccak256_32Bytes);

void BM_SipHash13_16Bytes(benchmark::State& state) {
  std::array<std::uint8_t, 16> msg{};
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(msg);
    benchmark::DoNotOptimize(dva::siphash13(msg.data(), msg.size()));
  }
}
BENCHMARK(BM_SipHash13_16Bytes);

// A typical structural hash: a tag, a text with its terminator, an integer.
void BM_SipHasher13_Streaming16Bytes(benchmark::State& state) {
  std::uint64_t tag = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tag);
    // Each iteration needs a new hasher, since writes add to the state it already holds.
    dva::SipHasher13 h;
    h.write_u64(tag);
    h.write_str("Ethereum");
    benchmark::DoNotOptimize(h.finish());
  }
}
BENCHMARK(BM_SipHasher13_Streaming16Bytes);

void BM_Eip55Text(benchmark::State& state) {
  std::array<std::uint8_t, 20> addr{};
  // The largest value is 19 * 13 + 7 = 254, so no byte wraps.
  for (std::size_t i = 0; i < addr.size(); ++i) addr[i] = static_cast<std::uint8_t>(i * 13 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(addr);
    benchmark::DoNotOptimize(dva::eip55_chars(addr));
  }
}
BENCHMARK(BM_Eip55Text);

void BM_ParseRfc3339(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dva::parse_rfc3339("2024-03-01T12:00:00.250+02:00"));
}
BENCHMARK(BM_ParseRfc3339);

void BM_FormatRfc3339(benchmark::State& state) {
  // This is 2024-03-01T12:00:00.250 in UTC.
  const auto t = dva::UtcTime::from_unix(1709294400, 250'000'000).value();
  for (auto _ : state) benchmark::DoNotOptimize(dva::format_rfc3339(t));
}
BENCHMARK(BM_FormatRfc3339);

}  // namespace
