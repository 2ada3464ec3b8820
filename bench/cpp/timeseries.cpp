// Throughput of resampling a block-by-block history to daily points, and the
// latency of each rolling measure over one year-long window, as a condition
// evaluated on every block would call them.
//
// Resampling: 1,000,000 points 12 s apart (about 139 days) to one point a day;
// items are input points (goal: at least 100 M/s). Its baseline is one
// integrity check of the same series, a single pass that every input needs.
// Ratios: 366 daily values, a window of 365 days (one value); the reported
// time is the latency of one call (goal: under 5 us). Their baseline is the
// simple returns of the same series, which every ratio builds at least once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "timeseries/ratios.hpp"
#include "timeseries/resample.hpp"

namespace {

using dva::Duration;
using dva::UtcTime;
using namespace dva::timeseries;

constexpr std::int64_t kStart = 1'704'067'200;

SingleTimeseries block_history() {
  constexpr std::size_t kPoints = 1'000'000;
  std::vector<UtcTime> times;
  std::vector<double> values;
  times.reserve(kPoints);
  values.reserve(kPoints);
  for (std::size_t k = 0; k < kPoints; ++k) {
    times.push_back(UtcTime::from_unix(kStart + 12 * static_cast<std::int64_t>(k)).value());
    values.push_back(1000.0 + std::sin(static_cast<double>(k) * 1e-3) * 50.0);
  }
  return SingleTimeseries::make(std::move(times), std::move(values), std::nullopt).value();
}

SingleTimeseries daily_year() {
  std::vector<UtcTime> times;
  std::vector<double> values;
  double v = 100.0;
  for (std::int64_t k = 0; k <= 365; ++k) {
    times.push_back(UtcTime::from_unix(kStart + 86'400 * k).value());
    values.push_back(v);
    v *= 1.0 + 0.02 * std::sin(static_cast<double>(k) * 0.7);
  }
  return SingleTimeseries::make(std::move(times), std::move(values), Duration::days(1)).value();
}

void BM_CheckIntegrity(benchmark::State& state) {
  const SingleTimeseries history = block_history();
  for (auto _ : state) benchmark::DoNotOptimize(history.check_integrity());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * history.len()));
}
BENCHMARK(BM_CheckIntegrity)->Unit(benchmark::kMillisecond);

void BM_ResampleToDaily(benchmark::State& state) {
  const SingleTimeseries history = block_history();
  for (auto _ : state) benchmark::DoNotOptimize(resample_timeseries(history, Duration::days(1)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * history.len()));
}
BENCHMARK(BM_ResampleToDaily)->Unit(benchmark::kMillisecond);

void BM_SimpleReturns(benchmark::State& state) {
  const SingleTimeseries year = daily_year();
  for (auto _ : state) benchmark::DoNotOptimize(year.simple_returns());
}
BENCHMARK(BM_SimpleReturns);

// Arg: 0 annualised return, 1 volatility, 2 Sharpe, 3 Sortino, 4 Calmar, 5 maximum drawdown.
void BM_RollingMeasure(benchmark::State& state) {
  const SingleTimeseries year = daily_year();
  const Duration day = Duration::days(1);
  const Duration window = Duration::days(365);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(rolling_annualized_return(year, day, window)); break;
      case 1: benchmark::DoNotOptimize(rolling_volatility(year, day, window)); break;
      case 2: benchmark::DoNotOptimize(rolling_sharpe_ratio(year, day, window, 0.0)); break;
      case 3: benchmark::DoNotOptimize(rolling_sortino_ratio(year, day, window, 0.0)); break;
      case 4: benchmark::DoNotOptimize(rolling_calmar_ratio(year, day, window, 0.0)); break;
      default: benchmark::DoNotOptimize(rolling_max_drawdown(year, day, Duration::days(366))); break;
    }
  }
}
BENCHMARK(BM_RollingMeasure)->DenseRange(0, 5);

}  // namespace
