/*
 * Translates the configuration's spot entries into calls of the per-pair build functions and
 * gathers what build_spot_oracle needs. build_pair_oracles walks the entries in order, and
 * build_entry picks the build function by the entry's kind, turning amounts into floats on the
 * way. Errors that name no place are completed here, because the entry's index is known at this
 * level and not in the build functions.
 */
#include "spot/config_entries.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/refused_text.hpp"

namespace dva::spot {

namespace {

double to_float(const Amount& a) { return a.value.to_f64(); }

// Filled by position, so the order must stay that of ProcessParams: s0, mean, vol.
ProcessParams mean_params(const config::SpotMeanProps& p) { return {to_float(p.s0), to_float(p.mean), to_float(p.vol)}; }

// "negative values" says what is wrong, not where: the entry's kind, pair and
// place, and each amount below zero, are added after it.
ChainedError named_negatives(ChainedError e, std::size_t index, std::string_view kind, const TokenSymbolPair& pair,
                             std::initializer_list<std::pair<std::string_view, const Amount*>> amounts) {
  // The error is recognised by its text, so the build functions must return exactly
  // kNegativeValues with nothing added; other errors pass through unchanged.
  if (e.message() != kNegativeValues) return e;
  std::string below;
  for (const auto& [name, amount] : amounts) {
    // Tests the same float that the build function tested, so at least one amount is listed when
    // that check failed. With s0 -1 and vol -2 the text ends in "has s0 -1, vol -2".
    if (!(to_float(*amount) < 0.0)) continue;
    below += below.empty() ? " " : ", ";
    below += std::string(name) + " " + amount->value.to_string();
  }
  return ChainedError(std::string(kNegativeValues) + ": spot_list[" + std::to_string(index) + "], the " +
                      std::string(kind) + " entry of " + pair.text() + ", has" + below);
}

Result<PairSpotOracle, ChainedError> build_entry(const config::Spot& entry, std::size_t index,
                                                 const clock::SimulationTime& time) {
  // The case numbers are the positions of the alternatives in config::Spot. If these are
  // reordered, the std::get calls throw, so both must change together.
  switch (entry.index()) {
    case 0: {
      const auto& e = std::get<config::WgnSpot>(entry);
      if (const auto* props = std::get_if<config::SpotMeanProps>(&e.wgn)) {
        auto built = build_wgn_oracle(e.name, mean_params(*props), time);
        if (!built)
          return err(named_negatives(std::move(built).error(), index, "wgn", e.name,
                                     {{"s0", &props->s0}, {"mean", &props->mean}, {"vol", &props->vol}}));
        return built;
      }
      // The calibration marker, whatever the value of `calibrate`.
      return build_wgn_oracle(e.name, std::nullopt, time);
    }
    case 1: {
      const auto& e = std::get<config::GbmSpot>(entry);
      // `mu` goes into the `mean` slot of ProcessParams, but the message below keeps the name the
      // document uses.
      auto built = build_gbm_oracle(e.name, {to_float(e.gbm.s0), to_float(e.gbm.mu), to_float(e.gbm.vol)}, time);
      if (!built)
        return err(named_negatives(std::move(built).error(), index, "gbm", e.name,
                                   {{"s0", &e.gbm.s0}, {"mu", &e.gbm.mu}, {"vol", &e.gbm.vol}}));
      return built;
    }
    case 2: {
      const auto& e = std::get<config::OuSpot>(entry);
      // The build function for this kind makes no sign check, so there is no error to complete.
      return build_ou_oracle(e.name, mean_params(e.ou), time);
    }
    case 3: {
      const auto& e = std::get<config::CustomSpotEntry>(entry);
      // Times and values are copied separately and their lengths are not compared here; a mismatch
      // is left for the oracle's creation to refuse.
      std::vector<std::int64_t> times;
      times.reserve(e.custom.timestamps.size());
      for (const Timestamp& t : e.custom.timestamps) times.push_back(t.seconds);
      std::vector<double> values;
      values.reserve(e.custom.path.size());
      for (const Amount& a : e.custom.path) values.push_back(to_float(a));
      auto built = build_custom_oracle(e.name, times, values);
      // The whole error chain is flattened to text so that the key path can be added to it.
      if (!built) return err(ChainedError(refused_at(built.error().chain_text(), {"spot", "spot_list", index, "custom"})));
      return built;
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
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The index goes along because the messages name the entry by its place in spot_list.
    DVA_TRY(PairSpotOracle oracle, build_entry(entries[i], i, time));
    out.push_back(std::move(oracle));
  }
  return out;
}

// Only gathers the parts and takes over the processes; nothing is checked until build_spot_oracle
// runs.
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
