// The price processes of stochastic pairs and the normal process that feeds
// them shocks. Every generator is PCG XSL RR 128/64 from seed_generator: seed
// 0 for a white-noise or geometric process's own generator (never drawn
// from), seed 42 for every normal process, so all stochastic pairs of a run
// receive the same shocks block by block.
//
// A step takes the block's time t (whole Unix seconds), draws one standard
// normal z, forms r = mean + (-)std * z and sets, with D = (t - last time) /
// 31,536,000 s:
//   WGN  S = mean * (1 + vol * r)
//   GBM  S = s0 * exp((mean - vol * vol / 2) * D + vol * sqrt(D) * r)
//   OU   S = s0 + mean * (mean - s0) * D + vol * sqrt(D) * r
// each rounded as written (this library is built without fused
// multiply-add), and stores S and t. A step to a time before the last one
// keeps that time and, for GBM and OU, the level (as D = 0 does); its shock
// is drawn all the same. Stepping allocates nothing and cannot fail; a
// normal process whose std is not finite stops.
#pragma once

#include <cstdint>
#include <variant>

#include "base/random.hpp"
#include "clock/simulation_time.hpp"
#include "core/token_symbol.hpp"
#include "wallet/wallet.hpp"

namespace dva::spot {

using wallet::StoredF64;

// A year of 365 days, the unit of every annualised rate.
inline constexpr double kSecondsPerYear = 31536000.0;
inline constexpr std::uint64_t kProcessSeed = 0;
inline constexpr std::uint64_t kNormalSeed = 42;

// A pair that stands in a record until the record is read.
TokenSymbolPair placeholder_pair();

enum class ProcessKind : std::uint8_t { Wgn, Gbm, Ou };

// A process's level: any float a step gives, an infinity and NaN included
// (a GBM's or an OU's step past the largest float, and a step from there:
// infinity times 0, infinity less infinity), which the run goes on from as
// from any other. Equal to a level of the same value, NaN to NaN.
struct ProcessLevel {
  double value = 0.0;
  constexpr ProcessLevel() noexcept = default;
  constexpr ProcessLevel(double v) noexcept : value(v) {}  // NOLINT: a float in all but its stored form
  constexpr operator double() const noexcept { return value; }
  friend constexpr bool operator==(ProcessLevel a, ProcessLevel b) noexcept {
    return a.value == b.value || (a.value != a.value && b.value != b.value);
  }
};

// The parameters and current level of one process: `pair` as configured,
// `s0` the level (overwritten by every step), `mean` and `vol` as the kind
// reads them.
template <ProcessKind K>
struct ProcessConfig {
  TokenSymbolPair pair = placeholder_pair();
  ProcessLevel s0;
  StoredF64 mean;
  StoredF64 vol;

  friend bool operator==(const ProcessConfig&, const ProcessConfig&) = default;
};
using WGNProcessConfigCalibrated = ProcessConfig<ProcessKind::Wgn>;
using GBMProcessConfigCalibrated = ProcessConfig<ProcessKind::Gbm>;
using OUProcessConfig = ProcessConfig<ProcessKind::Ou>;

struct WGNProcess {
  Pcg64 rng = seed_generator(kProcessSeed);
  WGNProcessConfigCalibrated config;
  std::int64_t current_timestamp = 0;
  friend bool operator==(const WGNProcess&, const WGNProcess&) = default;
};

struct GBMProcess {
  Pcg64 rng = seed_generator(kProcessSeed);
  GBMProcessConfigCalibrated config;
  std::int64_t current_timestamp = 0;
  friend bool operator==(const GBMProcess&, const GBMProcess&) = default;
};

struct OUProcess {
  OUProcessConfig config;
  std::int64_t current_timestamp = 0;
  friend bool operator==(const OUProcess&, const OUProcess&) = default;
};

using RandomProcess = std::variant<WGNProcess, GBMProcess, OUProcess>;

struct NormalProcessConfig {
  StoredF64 mean = 0.0;
  StoredF64 std = 1.0;
  friend bool operator==(const NormalProcessConfig&, const NormalProcessConfig&) = default;
};

struct NormalProcess {
  Pcg64 rng = seed_generator(kNormalSeed);
  NormalProcessConfig config;
  bool use_antithetic_variates = true;
  friend bool operator==(const NormalProcess&, const NormalProcess&) = default;
};

// The stored state of one generator.
struct Word128 {
  u128 value = 0;
  friend bool operator==(Word128, Word128) = default;
};
struct RngState {
  Word128 state;
  Word128 increment;
};

WGNProcess new_wgn_process(std::uint64_t seed, WGNProcessConfigCalibrated config, std::int64_t start_time);
GBMProcess new_gbm_process(std::uint64_t seed, GBMProcessConfigCalibrated config, std::int64_t start_time);
// Seed 42, mean 0, std 1, antithetic.
NormalProcess new_normal_process();

// The process's level (its s0).
double process_level(const RandomProcess& p) noexcept;
// The pair named by the process's configuration.
const TokenSymbolPair& process_pair(const RandomProcess& p) noexcept;

// One shock: mean + std * z, negated std * z when antithetic.
double next_shock(NormalProcess& normal);
// One step of `process` to time t (Unix seconds) with the shock r.
void step_process(RandomProcess& process, std::int64_t t, double r) noexcept;
// Draws one shock and steps the process to the block's time.
void step_price_process(RandomProcess& process, NormalProcess& normal, const clock::SimulationTime& time,
                        std::uint64_t block);

}  // namespace dva::spot
