#include "spot/config_entries.hpp"

#include <vector>

namespace dva::spot {

namespace {

double to_float(const Amount& a) { return a.value.to_f64(); }

ProcessParams mean_params(const config::SpotMeanProps& p) { return {to_float(p.s0), to_float(p.mean), to_float(p.vol)}; }

Result<PairSpotOracle, ChainedError> build_entry(const config::Spot& entry, const clock::SimulationTime& time) {
  switch (entry.index()) {
    case 0: {
      const auto& e = std::get<config::WgnSpot>(entry);
      if (const auto* props = std::get_if<config::SpotMeanProps>(&e.wgn))
        return build_wgn_oracle(e.name, mean_params(*props), time);
      // The calibration marker, whatever the value of `calibrate`.
      return build_wgn_oracle(e.name, std::nullopt, time);
    }
    case 1: {
      const auto& e = std::get<config::GbmSpot>(entry);
      return build_gbm_oracle(e.name, {to_float(e.gbm.s0), to_float(e.gbm.mu), to_float(e.gbm.vol)}, time);
    }
    case 2: {
      const auto& e = std::get<config::OuSpot>(entry);
      return build_ou_oracle(e.name, mean_params(e.ou), time);
    }
    case 3: {
      const auto& e = std::get<config::CustomSpotEntry>(entry);
      std::vector<std::int64_t> times;
      times.reserve(e.custom.timestamps.size());
      for (const Timestamp& t : e.custom.timestamps) times.push_back(t.seconds);
      std::vector<double> values;
      values.reserve(e.custom.path.size());
      for (const Amount& a : e.custom.path) values.push_back(to_float(a));
      return build_custom_oracle(e.name, times, values);
    }
    default:
      // process_start_timestamp is not used here.
      return build_historical_oracle(std::get<config::HistoricalSpotEntry>(entry).name, time);
  }
}

}  // namespace

Result<std::vector<PairSpotOracle>, ChainedError> build_pair_oracles(std::span<const config::Spot> entries,
                                                                     const clock::SimulationTime& time) {
  std::vector<PairSpotOracle> out;
  out.reserve(entries.size());
  for (const config::Spot& entry : entries) {
    DVA_TRY(PairSpotOracle oracle, build_entry(entry, time));
    out.push_back(std::move(oracle));
  }
  return out;
}

SpotOracleBuilder spot_oracle_builder(const config::CommonConfigParams& common, ExecutionMode mode,
                                      std::vector<PairSpotOracle> processes) {
  SpotOracleBuilder b;
  b.numeraire = common.numeraire;
  b.execution_mode = mode;
  b.mandatory_tokens = common.mandatory_tokens;
  b.processes = std::move(processes);
  return b;
}

}  // namespace dva::spot
