// Cache hits and writes of a result of 10,000 exchange-rate rows (timestamp,
// block number, float): BM_CacheHit measures open + read + header checks +
// decode of the whole result (Arg 0: MessagePack, Arg 1: JSON), one read
// after another on one thread, so the time per iteration is the latency of
// one hit. BM_CacheWrite measures encode + write + publish of a new file.
// BM_CacheHitThroughTheTree is the MessagePack hit with its data section read
// through the value tree, the road of every document the direct reader does
// not take (and of every fault): its cost against BM_CacheHit/0 is what
// reading rows straight from the bytes saves.
// Baseline: bench/python/cache_decode_baseline.py times Python's
// msgpack.unpackb and json.loads on the same data sections (decode only).
// Goal on one core: MessagePack <= 3 ms, JSON <= 10 ms per hit.
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "serial/common_codecs.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/cached_result.hpp"
#include "vediduzo/cache/value_kinds.hpp"

namespace bench_rows {
struct ExchangeRate {
  dva::UtcTime timestamp;
  std::uint64_t block_number = 0;
  dva::vediduzo::Float64 exchange_rate;
};
}  // namespace bench_rows

DVA_SERIAL_RECORD(bench_rows::ExchangeRate);
const dva::serial::Record<bench_rows::ExchangeRate>& dva::serial::Codec<bench_rows::ExchangeRate>::describe() {
  using R = bench_rows::ExchangeRate;
  static const Record<R> r = Record<R>("UniswapV3PoolExchangeRateRowData")
                                 .field("timestamp", &R::timestamp)
                                 .field("block_number", &R::block_number)
                                 .field("exchange_rate", &R::exchange_rate);
  return r;
}

namespace {

using Rows = std::vector<bench_rows::ExchangeRate>;
const std::string kCall = "uniswap_v3_pool_exchange_rate(pool = 0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8)";

Rows make_rows() {
  Rows rows;
  for (int i = 0; i < 10000; ++i)
    rows.push_back({dva::UtcTime::from_unix(1600000000 + 12 * i, (i % 4) * 250'000'000u).value(),
                    static_cast<std::uint64_t>(17'000'000 + i), 1800.0 + i * 0.123456789});
  return rows;
}

std::filesystem::path bench_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("dva_cache_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_CacheHit(benchmark::State& state) {
  const auto format = state.range(0) == 0 ? dva::vediduzo::CacheFormat::MessagePack : dva::vediduzo::CacheFormat::JSON;
  const std::string path = (bench_dir() / (state.range(0) == 0 ? "hit-msgpack" : "hit-json")).string();
  std::filesystem::remove(path);
  auto written = dva::vediduzo::write_cached_result(kCall, path, 0, make_rows(), format);
  if (!written) state.SkipWithError(written.error().message().c_str());
  for (auto _ : state) {
    auto rows = dva::vediduzo::read_cached_result<Rows>(kCall, path);
    if (!rows) state.SkipWithError(rows.error().message().c_str());
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.SetLabel(state.range(0) == 0 ? "MessagePack" : "JSON");
}
BENCHMARK(BM_CacheHit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CacheHitThroughTheTree(benchmark::State& state) {
  const std::string path = (bench_dir() / "hit-msgpack-tree").string();
  std::filesystem::remove(path);
  auto written = dva::vediduzo::write_cached_result(kCall, path, 0, make_rows(), dva::vediduzo::CacheFormat::MessagePack);
  if (!written) state.SkipWithError(written.error().message().c_str());
  for (auto _ : state) {
    auto file = dva::vediduzo::read_cache_file(kCall, path);
    if (!file) state.SkipWithError(file.error().message().c_str());
    auto rows = dva::serial::from_msgpack_tree<Rows>(file.value().data());
    if (!rows) state.SkipWithError(rows.error().message.c_str());
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CacheHitThroughTheTree)->Unit(benchmark::kMillisecond);

void BM_CacheWrite(benchmark::State& state) {
  const auto format = state.range(0) == 0 ? dva::vediduzo::CacheFormat::MessagePack : dva::vediduzo::CacheFormat::JSON;
  const auto dir = bench_dir();
  const Rows rows = make_rows();
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string path = (dir / ("w-" + std::to_string(state.range(0)) + "-" + std::to_string(n++))).string();
    auto written = dva::vediduzo::write_cached_result(kCall, path, 0, rows, format);
    if (!written) state.SkipWithError(written.error().message().c_str());
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.SetLabel(state.range(0) == 0 ? "MessagePack" : "JSON");
}
BENCHMARK(BM_CacheWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
