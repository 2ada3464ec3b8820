#include <benchmark/benchmark.h>

#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace {

using namespace dva;
using namespace dva::uv3;

// Ticks across the range, never one asked in the last few thousand calls: the
// arithmetic, not the per-thread memory of recent prices.
void BM_GetSqrtRatioAtTick(benchmark::State& state) {
  std::int32_t t = -887272;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_sqrt_ratio_at_tick(I24(t)));
    t += 7919;
    if (t > 887272) t -= 2 * 887272 - 1;  // each lap one tick further
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSqrtRatioAtTick);

// The bounds of the current tick and the next initialised ticks, as a swap
// asks them again and again: prices the thread remembers.
void BM_GetSqrtRatioAtTickAgain(benchmark::State& state) {
  static constexpr std::int32_t kTicks[] = {0, 1, -60, 60, -6000, 6000, 15300, -15360};
  unsigned i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_sqrt_ratio_at_tick(I24(kTicks[i++ & 7])));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSqrtRatioAtTickAgain);

void BM_GetTickAtSqrtRatio(benchmark::State& state) {
  std::vector<U160> prices;
  for (std::int32_t t = -887000; t < 887000; t += 17737) {
    prices.push_back(get_sqrt_ratio_at_tick(I24(t)).value() + U160(12345u));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_tick_at_sqrt_ratio(prices[i]));
    if (++i == prices.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetTickAtSqrtRatio);

// A step that ends short of its target (the price follows the input) and one
// that reaches it.
void BM_ComputeSwapStep(benchmark::State& state) {
  const U160 price = U160::parse("79228162514264337593543950336").value();
  const U160 target = U160::parse(state.range(0) ? "79623317895830914510639640423"
                                                 : "250541448375047931186413801569")
                          .value();
  const U128 liquidity(2000000000000000000ull);
  const I256 amount(1000000000000000000ll);
  for (auto _ : state) {
    benchmark::DoNotOptimize(compute_swap_step(price, target, liquidity, amount, U24(600u)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComputeSwapStep)->Arg(0)->Arg(1);

}  // namespace
