// The pool-call data set's per-row costs on one core.
// BM_DecodePoolCall: decoding recorded call inputs (a mix of mint, burn,
// swap and collect with random words) into the call kind and the JSON
// object of decimal texts; the target is 1 M inputs/s.
// BM_ReadPoolCallChunk: reading a 50,000-row MessagePack data section (the
// form cache files hold) back into rows. BM_ReadPoolCallChunkAsRawActions:
// what a back-test does with one chunk of 50,000 blocks: the cache file read
// and checked, its rows read, each row's arguments read into the typed call
// and turned into its raw pool action, the rows read in the replay's form as
// the engine reads them (vediduzo/datasets/pool_call_replay.hpp), from a
// MessagePack file (argument 0) and a JSON one (1); the target is under 100
// ms a chunk, and JSON's as near MessagePack's as its text, twice as long,
// allows. BM_ReadPoolCallChunkAsRawActionsFromDataSetRows
// does the same through the data set's own rows (each row's arguments a map,
// then one object): the baseline of the replay's form.
// BM_ReadPoolCallChunkThroughTheTree reads the chunk's rows through the
// value tree, the road of every document the direct reader does not take:
// the baseline of BM_ReadPoolCallChunk.
// BM_DecodePoolCallRows: the rows of that chunk, read already, each turned
// into its raw pool action by decode_pool_call_row, whose plain road reads
// the arguments straight (0), and by the call's reader alone (1), the
// baseline; each row's arguments are copied in both.
// BM_PackPoolCallChunk writes the same chunk, the other half of a cache round
// trip, as a baseline. Each figure is the latency of one whole chunk, the
// freeing of what the iteration made included.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "serial/serial.hpp"
#include "uniswap_v3/generators/pool_call.hpp"
#include "vediduzo/cache/cached_result.hpp"
#include "vediduzo/datasets/engine_pool_data.hpp"
#include "vediduzo/datasets/pool_call_decoder.hpp"
#include "vediduzo/datasets/pool_call_replay.hpp"
#include "vediduzo/datasets/pool_calls.hpp"

namespace {

using dva::vediduzo::PoolCallRows;

std::vector<std::vector<std::uint8_t>> inputs(std::size_t n) {
  std::mt19937_64 rng(31);
  const std::array<std::array<std::uint8_t, 4>, 4> selectors{{{0x3c, 0x8a, 0x7d, 0x8d},
                                                               {0xa3, 0x41, 0x23, 0xa7},
                                                               {0x12, 0x8a, 0xcb, 0x08},
                                                               {0x4f, 0x1e, 0xb3, 0xd8}}};
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint8_t> in(selectors[i % 4].begin(), selectors[i % 4].end());
    for (int b = 0; b < 5 * 32; ++b) in.push_back(static_cast<std::uint8_t>(rng()));
    out.push_back(std::move(in));
  }
  return out;
}

void BM_DecodePoolCall(benchmark::State& state) {
  const auto calls = inputs(4096);
  for (auto _ : state) {
    for (const auto& c : calls) benchmark::DoNotOptimize(dva::vediduzo::decode_pool_call(c));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(calls.size()));
}
BENCHMARK(BM_DecodePoolCall);

PoolCallRows chunk() {
  const auto calls = inputs(50000);
  PoolCallRows rows;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto d = dva::vediduzo::decode_pool_call(calls[i]).value();
    dva::vediduzo::UniswapV3PoolCallsRowData r;
    r.timestamp = dva::UtcTime::from_unix(1620000000 + static_cast<std::int64_t>(i)).value();
    r.block_number = 12370000 + i / 3;
    r.trace_index = static_cast<std::uint32_t>(i % 200);
    r.call_name = std::string(dva::vediduzo::pool_call_name(d.kind));
    r.data = std::move(d.data);
    rows.push_back(std::move(r));
  }
  return rows;
}

void BM_ReadPoolCallChunk(benchmark::State& state) {
  const std::string packed = dva::serial::to_msgpack(chunk(), true);
  for (auto _ : state) benchmark::DoNotOptimize(dva::serial::from_msgpack<PoolCallRows>(packed));
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_ReadPoolCallChunk)->Unit(benchmark::kMillisecond);

void BM_ReadPoolCallChunkThroughTheTree(benchmark::State& state) {
  const std::string packed = dva::serial::to_msgpack(chunk(), true);
  for (auto _ : state) benchmark::DoNotOptimize(dva::serial::from_msgpack_tree<PoolCallRows>(packed));
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_ReadPoolCallChunkThroughTheTree)->Unit(benchmark::kMillisecond);

// A 50,000-row chunk read from its cache file as rows of the given kind and
// made into pool actions, as the back-test does, from a file of the
// benchmark's format argument (0 MessagePack, 1 JSON).
template <typename Rows>
void read_chunk_as_raw_actions(benchmark::State& state, const std::string& file_stem) {
  const auto format =
      state.range(0) == 0 ? dva::vediduzo::CacheFormat::MessagePack : dva::vediduzo::CacheFormat::JSON;
  namespace fs = std::filesystem;
  const std::string call = "uniswap_v3_pool_calls(bench)";
  const fs::path path = fs::temp_directory_path() / (file_stem + std::to_string(::getpid()));
  fs::remove(path);
  auto written = dva::vediduzo::write_cached_result(call, path.string(), 50000, chunk(), format);
  if (!written) state.SkipWithError(written.error().message().c_str());
  for (auto _ : state) {
    auto rows = dva::vediduzo::read_cached_result<Rows>(call, path.string());
    if (!rows) state.SkipWithError(rows.error().message().c_str());
    std::vector<dva::uv3::RawUniswapV3Action> actions;
    actions.reserve(50000);
    for (auto& row : dva::vediduzo::replay_rows(std::move(rows).value())) {
      auto action = dva::uv3::decode_pool_call_row(std::move(row));
      if (!action) state.SkipWithError(action.error().message.c_str());
      actions.push_back(std::move(action).value());
    }
    benchmark::DoNotOptimize(actions);
  }
  state.SetItemsProcessed(state.iterations() * 50000);
  fs::remove(path);
}

void BM_ReadPoolCallChunkAsRawActions(benchmark::State& state) {
  read_chunk_as_raw_actions<dva::vediduzo::ReplayPoolCallRows>(state, "dva_bench_pool_calls_");
}
BENCHMARK(BM_ReadPoolCallChunkAsRawActions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadPoolCallChunkAsRawActionsFromDataSetRows(benchmark::State& state) {
  read_chunk_as_raw_actions<PoolCallRows>(state, "dva_bench_pool_call_rows_");
}
BENCHMARK(BM_ReadPoolCallChunkAsRawActionsFromDataSetRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodePoolCallRows(benchmark::State& state) {
  const std::vector<dva::uv3::PoolCallRow> rows = dva::vediduzo::replay_rows(chunk());
  const bool plain_road = state.range(0) == 0;
  for (auto _ : state) {
    std::vector<dva::uv3::RawUniswapV3Action> actions;
    actions.reserve(rows.size());
    for (const auto& row : rows) {
      if (plain_road) {
        auto action = dva::uv3::decode_pool_call_row(row.call_name, row.data);
        if (!action) {
          state.SkipWithError(action.error().message.c_str());
          break;
        }
        actions.push_back(std::move(action).value());
        continue;
      }
      dva::serial::Value call = dva::serial::Value::object();
      call.insert("name", dva::serial::Value::string(row.call_name));
      call.insert("data", row.data);
      auto typed = dva::uv3::read_pool_call(call);
      if (!typed) {
        state.SkipWithError(typed.error().message.c_str());
        break;
      }
      actions.push_back(dva::uv3::pool_call_to_raw_action(typed.value()));
    }
    benchmark::DoNotOptimize(actions);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}
BENCHMARK(BM_DecodePoolCallRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PackPoolCallChunk(benchmark::State& state) {
  const PoolCallRows rows = chunk();
  for (auto _ : state) benchmark::DoNotOptimize(dva::serial::to_msgpack(rows, true));
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_PackPoolCallChunk)->Unit(benchmark::kMillisecond);

}  // namespace
