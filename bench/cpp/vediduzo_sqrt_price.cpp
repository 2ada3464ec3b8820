// The exchange-rate data set's per-row cost: a square-root price's decimal
// text read as an integer of any size, rounded to the nearest double and
// turned into a rate (three float operations). Throughput over a batch of
// 4096 realistic prices (20 to 49 digits); the target is 5 M rows/s on one
// core. BM_TextToDoubleBaseline is strtod on the same texts, which reads
// them straight into a double (correctly rounded, no big integer): the
// floor of any text-to-rate path.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "vediduzo/datasets/sqrt_price.hpp"

namespace {

std::vector<std::string> prices() {
  std::mt19937_64 rng(30);
  std::vector<std::string> out;
  for (int i = 0; i < 4096; ++i) {
    const int digits = 20 + static_cast<int>(rng() % 30);
    std::string s(1, static_cast<char>('1' + rng() % 9));
    while (static_cast<int>(s.size()) < digits) s += static_cast<char>('0' + rng() % 10);
    out.push_back(std::move(s));
  }
  return out;
}

void BM_SqrtPriceTextToRate(benchmark::State& state) {
  const auto texts = prices();
  const double scale = dva::vediduzo::decimal_scale(12);
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto s = dva::vediduzo::parse_unsigned_text(t);
      benchmark::DoNotOptimize(dva::vediduzo::sqrt_price_to_exchange_rate(s.value(), dva::vediduzo::kQ96, scale));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_SqrtPriceTextToRate);

void BM_TextToDoubleBaseline(benchmark::State& state) {
  const auto texts = prices();
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(std::strtod(t.c_str(), nullptr));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_TextToDoubleBaseline);

}  // namespace
