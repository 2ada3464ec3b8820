#include "spot/process.hpp"

#include <cmath>
#include <string>

#include "base/fault.hpp"
#include "base/ziggurat.hpp"

namespace dva::spot {

TokenSymbolPair placeholder_pair() {
  static const TokenSymbolPair p{TokenSymbol::literal("?"), TokenSymbol::literal("?!")};
  return p;
}

WGNProcess new_wgn_process(std::uint64_t seed, WGNProcessConfigCalibrated config, std::int64_t start_time) {
  return WGNProcess{seed_generator(seed), std::move(config), start_time};
}

GBMProcess new_gbm_process(std::uint64_t seed, GBMProcessConfigCalibrated config, std::int64_t start_time) {
  return GBMProcess{seed_generator(seed), std::move(config), start_time};
}

NormalProcess new_normal_process() { return NormalProcess{}; }

double process_level(const RandomProcess& p) noexcept {
  return std::visit([](const auto& x) { return x.config.s0.value; }, p);
}

const TokenSymbolPair& process_pair(const RandomProcess& p) noexcept {
  return std::visit([](const auto& x) -> const TokenSymbolPair& { return x.config.pair; }, p);
}

double next_shock(NormalProcess& normal) {
  const double std_dev = normal.config.std.value;
  if (!std::isfinite(std_dev)) dva::stop("the normal process's standard deviation is not finite");
  const double z = sample_standard_normal(normal.rng);
  double e = std_dev * z;
  if (normal.use_antithetic_variates) e = -e;
  return normal.config.mean.value + e;
}

namespace {

// The years from `since` to `t`. The seconds are subtracted exactly: a read-back
// state may hold any 64-bit time, and its distance to the block's time need
// not fit 64 bits.
double years_between(std::int64_t since, std::int64_t t) noexcept {
  return static_cast<double>(static_cast<__int128>(t) - since) / kSecondsPerYear;
}

}  // namespace

void step_process(RandomProcess& process, std::int64_t t, double r) noexcept {
  // A time before the last step's is met where a new oracle is priced at the
  // block before a run's start (the pool factory's custom pools), its
  // processes starting at the run's start. No time runs backwards: the time
  // stays, and so does a level that follows time, as when no time has
  // passed. A white-noise level follows no time and is drawn all the same.
  switch (process.index()) {
    case 0: {
      auto& p = std::get<0>(process);
      const double mean = p.config.mean.value;
      const double vol = p.config.vol.value;
      p.config.s0.value = mean * (1.0 + vol * r);
      if (t > p.current_timestamp) p.current_timestamp = t;
      return;
    }
    case 1: {
      auto& p = std::get<1>(process);
      if (t < p.current_timestamp) return;
      const double delta = years_between(p.current_timestamp, t);
      const double s0 = p.config.s0.value;
      const double mean = p.config.mean.value;
      const double vol = p.config.vol.value;
      p.config.s0.value = s0 * std::exp((mean - vol * vol / 2.0) * delta + vol * std::sqrt(delta) * r);
      p.current_timestamp = t;
      return;
    }
    default: {
      auto& p = std::get<2>(process);
      if (t < p.current_timestamp) return;
      const double delta = years_between(p.current_timestamp, t);
      const double s0 = p.config.s0.value;
      const double mean = p.config.mean.value;
      const double vol = p.config.vol.value;
      p.config.s0.value = s0 + mean * (mean - s0) * delta + vol * std::sqrt(delta) * r;
      p.current_timestamp = t;
      return;
    }
  }
}

void step_price_process(RandomProcess& process, NormalProcess& normal, const clock::SimulationTime& time,
                        std::uint64_t block) {
  const std::int64_t t = time.timestamp_at_block(block).unix_seconds();
  step_process(process, t, next_shock(normal));
}

}  // namespace dva::spot
