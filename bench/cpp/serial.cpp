// Reading and writing a 10 MB JSON document of typical rows, and the same rows
// as MessagePack; Python's json.loads/json.dumps on the same document in the
// same run (counter "python_ms" and the ratio "vs_python", above 1 meaning
// faster than Python).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "serial/serial.hpp"

namespace {

struct BenchRow {
  dva::UtcTime timestamp;
  std::uint64_t block_number = 0;
  std::uint32_t trace_index = 0;
  std::string call_name;
  std::string from;
  double price = 0;
  std::optional<std::string> symbol;
  dva::serial::Value data;
};

}  // namespace

DVA_SERIAL_RECORD(BenchRow);
const dva::serial::Record<BenchRow>& dva::serial::Codec<BenchRow>::describe() {
  static const Record<BenchRow> r = Record<BenchRow>("BenchRow")
                                        .field("timestamp", &BenchRow::timestamp)
                                        .field("block_number", &BenchRow::block_number)
                                        .field("trace_index", &BenchRow::trace_index)
                                        .field("call_name", &BenchRow::call_name)
                                        .field("from", &BenchRow::from)
                                        .field("price", &BenchRow::price)
                                        .field("symbol", &BenchRow::symbol)
                                        .field("data", &BenchRow::data);
  return r;
}

namespace {

using namespace dva::serial;

const std::vector<BenchRow>& rows() {
  static const std::vector<BenchRow> r = [] {
    std::mt19937_64 rng(42);
    std::vector<BenchRow> out;
    std::size_t bytes = 0;
    const char* names[] = {"swap", "mint", "burn", "collect"};
    while (bytes < 10'000'000) {
      BenchRow row;
      row.timestamp = dva::UtcTime::from_unix(1600000000 + static_cast<std::int64_t>(out.size()) * 12).value();
      row.block_number = 12'000'000 + out.size();
      row.trace_index = static_cast<std::uint32_t>(rng() % 500);
      row.call_name = names[rng() % 4];
      char hex[41];
      for (int i = 0; i < 40; ++i) hex[i] = "0123456789abcdef"[rng() % 16];
      row.from = "0x" + std::string(hex, 40);
      row.price = static_cast<double>(rng() % 1000000) / 977.0;
      if (rng() % 2) row.symbol = "USDC";
      Value data = Value::object();
      data.insert("amount0", Value::string(std::to_string(rng())));
      data.insert("amount1", Value::integer(-static_cast<std::int64_t>(rng() % 1000000000)));
      data.insert("sqrtPriceX96", Value::string(std::to_string(rng()) + std::to_string(rng())));
      data.insert("tick", Value::integer(-static_cast<std::int64_t>(rng() % 887272)));
      data.insert("liquidity", Value::uinteger(rng()));
      data.insert("zeroForOne", Value::boolean(rng() % 2));
      row.data = std::move(data);
      bytes += to_json_text(row).size() + 1;
      out.push_back(std::move(row));
    }
    return out;
  }();
  return r;
}

const std::string& json_text() {
  static const std::string s = to_json_text(rows());
  return s;
}

const std::string& msgpack_bytes() {
  static const std::string s = to_msgpack(rows(), true);
  return s;
}

void bytes_processed(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_JsonParseTree(benchmark::State& state) {
  const std::string& t = json_text();
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(t));
  bytes_processed(state, t.size());
}
BENCHMARK(BM_JsonParseTree)->Unit(benchmark::kMillisecond);

void BM_JsonReadRows(benchmark::State& state) {
  const std::string& t = json_text();
  for (auto _ : state) benchmark::DoNotOptimize(from_json<std::vector<BenchRow>>(t));
  bytes_processed(state, t.size());
}
BENCHMARK(BM_JsonReadRows)->Unit(benchmark::kMillisecond);

// The same rows read straight from the text, member by member, without the
// text's tree (read_json_value, the way GraphQL answers are read): the time
// per document, a latency, against BM_JsonReadRows's.
void BM_JsonTextReadRows(benchmark::State& state) {
  const std::string& t = json_text();
  for (auto _ : state) {
    JsonReader r(t, NullText::UnitValue);
    std::vector<BenchRow> out;
    const Status st = read_json_value(r, out);
    if (!st || r.cursor.failed() || out.size() != rows().size()) state.SkipWithError("the rows did not read back");
    benchmark::DoNotOptimize(out.data());
  }
  bytes_processed(state, t.size());
}
BENCHMARK(BM_JsonTextReadRows)->Unit(benchmark::kMillisecond);

void BM_JsonWriteTree(benchmark::State& state) {
  Value tree = parse_json(json_text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(to_json(tree));
  bytes_processed(state, json_text().size());
}
BENCHMARK(BM_JsonWriteTree)->Unit(benchmark::kMillisecond);

void BM_JsonWriteRows(benchmark::State& state) {
  const auto& r = rows();
  for (auto _ : state) benchmark::DoNotOptimize(to_json_text(r));
  bytes_processed(state, json_text().size());
}
BENCHMARK(BM_JsonWriteRows)->Unit(benchmark::kMillisecond);

void BM_JsonWriteRowsPretty(benchmark::State& state) {
  const auto& r = rows();
  for (auto _ : state) benchmark::DoNotOptimize(to_json_text(r, Layout::Pretty));
  bytes_processed(state, json_text().size());
}
BENCHMARK(BM_JsonWriteRowsPretty)->Unit(benchmark::kMillisecond);

void BM_MsgpackParseTree(benchmark::State& state) {
  const std::string& b = msgpack_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(parse_msgpack(b));
  bytes_processed(state, b.size());
}
BENCHMARK(BM_MsgpackParseTree)->Unit(benchmark::kMillisecond);

void BM_MsgpackReadRows(benchmark::State& state) {
  const std::string& b = msgpack_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(from_msgpack<std::vector<BenchRow>>(b));
  bytes_processed(state, b.size());
}
BENCHMARK(BM_MsgpackReadRows)->Unit(benchmark::kMillisecond);

void BM_MsgpackWriteRows(benchmark::State& state) {
  const auto& r = rows();
  for (auto _ : state) benchmark::DoNotOptimize(to_msgpack(r, true));
  bytes_processed(state, msgpack_bytes().size());
}
BENCHMARK(BM_MsgpackWriteRows)->Unit(benchmark::kMillisecond);

// Python's json module on the same text: best of five, in milliseconds.
double python_ms(const char* op) {
  const char* tmp = "/tmp/dva_bench_serial.json";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << json_text();
  }
  const char* env = std::getenv("DVA_PYTHON");
  std::string py = env ? env : "python3";
  std::string cmd = py +
                    " -c \"import json,time\n"
                    "t=open('" + tmp + "').read()\n"
                    "v=json.loads(t)\n"
                    "best=1e9\n"
                    "for _ in range(5):\n"
                    "  a=time.perf_counter()\n"
                    "  " + (std::string(op) == "loads" ? "json.loads(t)" : "json.dumps(v,separators=(',',':'))") + "\n"
                    "  best=min(best,time.perf_counter()-a)\n"
                    "print(best*1000)\"";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  double ms = 0;
  if (std::fscanf(p, "%lf", &ms) != 1) ms = 0;
  pclose(p);
  return ms;
}

void compare(benchmark::State& state, const char* op, double ours_ms) {
  double py = python_ms(op);
  state.counters["python_ms"] = py;
  state.counters["ours_ms"] = ours_ms;
  state.counters["vs_python"] = ours_ms > 0 ? py / ours_ms : 0;
}

template <class F>
double best_ms(F f) {
  double best = 1e18;
  for (int i = 0; i < 5; ++i) {
    auto a = std::chrono::steady_clock::now();
    f();
    auto b = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(b - a).count());
  }
  return best;
}

void BM_PythonJsonLoadsRatio(benchmark::State& state) {
  double ours = best_ms([] { benchmark::DoNotOptimize(parse_json(json_text())); });
  for (auto _ : state) compare(state, "loads", ours);
}
BENCHMARK(BM_PythonJsonLoadsRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PythonJsonDumpsRatio(benchmark::State& state) {
  Value tree = parse_json(json_text()).value();
  double ours = best_ms([&] { benchmark::DoNotOptimize(to_json(tree)); });
  for (auto _ : state) compare(state, "dumps", ours);
}
BENCHMARK(BM_PythonJsonDumpsRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The start and length of a document's canonical form written straight from
// its text (canonical_json_excerpt, the quote of a failing GraphQL answer):
// 10 MB of one-digit numbers in an array inside `range(0)` nested objects.
// One pass over the text each: the time per document (a latency) should not
// grow with the nesting, and stays near BM_JsonParseTree's.
void BM_CanonicalJsonExcerpt(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += '[';
  for (int i = 0; i < 5'000'000; ++i) text += i ? ",7" : "7";
  text += ']';
  text.append(depth, '}');
  for (auto _ : state) benchmark::DoNotOptimize(canonical_json_excerpt(text, Layout::Compact, 104));
  bytes_processed(state, text.size());
}
BENCHMARK(BM_CanonicalJsonExcerpt)->Arg(0)->Arg(8)->Arg(32)->Arg(126)->Unit(benchmark::kMillisecond);

// The same for one object of 1,000,000 members named in descending order
// (about 11 MB): its names are sorted once they are all read, and a name's
// repeats are dropped on the way, a cost that should stay in proportion to
// the number of names (a latency per document).
void BM_CanonicalJsonExcerptWideObject(benchmark::State& state) {
  std::string text = "{";
  for (int i = 999'999; i >= 0; --i) text.append(i == 999'999 ? "\"" : ",\"").append(std::to_string(i)).append("\":7");
  text += '}';
  for (auto _ : state) benchmark::DoNotOptimize(canonical_json_excerpt(text, Layout::Compact, 104));
  bytes_processed(state, text.size());
}
BENCHMARK(BM_CanonicalJsonExcerptWideObject)->Unit(benchmark::kMillisecond);

}  // namespace
