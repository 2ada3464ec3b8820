// The spot-oracle builder, in two stages. First each spot entry becomes one
// per-pair oracle (build_*_oracle): a stochastic one with a fresh process
// started at the start block's time and the pool found by discovery, a
// custom one from its points, or a historical one. Then build_spot_oracle
// checks the set and fixes the conversion paths: mandatory tokens present,
// no pair twice in either orientation, the pairs joining all tokens (the
// numeraire included) into one tree, a path for every unconfigured pair.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/simulation_time.hpp"
#include "spot/error.hpp"
#include "spot/oracle.hpp"

namespace dva::spot {

inline constexpr std::string_view kNegativeValues = "negative values";
inline constexpr std::string_view kLogTarget = "simulator::spot";

class SpotOracleBuilder {
 public:
  TokenSymbol numeraire = TokenSymbol::literal("?");
  ExecutionMode execution_mode = ExecutionMode::Simulation;
  std::vector<TokenSymbol> mandatory_tokens;
  std::vector<PairSpotOracle> processes;
};

// The three numbers of a stochastic entry, as floats (NaN for a not-a-number
// amount).
struct ProcessParams {
  double s0 = 0.0;
  double mean = 0.0;
  double vol = 0.0;
};

// Stage one, one entry each. Errors are general values: "negative values"
// (GBM with any of s0, mu, vol below zero; WGN likewise), a calibration's
// RandomProcessError, or a DataAccessError of discovery or creation carried
// whole. `params` absent for WGN means the calibration marker: the fixed
// series 5.0, 5.0, 5.0 over 3 days, with a WARN on "simulator::spot".
Result<PairSpotOracle, ChainedError> build_gbm_oracle(const TokenSymbolPair& pair, ProcessParams params,
                                                      const clock::SimulationTime& time);
Result<PairSpotOracle, ChainedError> build_wgn_oracle(const TokenSymbolPair& pair,
                                                      const std::optional<ProcessParams>& params,
                                                      const clock::SimulationTime& time);
Result<PairSpotOracle, ChainedError> build_ou_oracle(const TokenSymbolPair& pair, ProcessParams params,
                                                     const clock::SimulationTime& time);
Result<PairSpotOracle, ChainedError> build_custom_oracle(const TokenSymbolPair& pair,
                                                         std::span<const std::int64_t> times,
                                                         std::span<const double> values);
Result<PairSpotOracle, ChainedError> build_historical_oracle(const TokenSymbolPair& pair,
                                                             const clock::SimulationTime& time);

// The first mandatory token that is neither the numeraire nor a token of a
// per-pair oracle's pair: MissingMandatoryToken.
Result<void, SpotOracleError> check_mandatory_tokens(const SpotOracleBuilder& builder);

// The configured pairs between positions of the sorted token list.
struct TokenGraph {
  std::vector<std::pair<std::size_t, std::size_t>> edges;
};

// For every ordered pair of different tokens neither of whose orientations is
// configured, the tokens on the way from the first to the second; BadGraph
// when there is no way.
Result<PairMap<std::vector<TokenSymbol>>, SpotOracleError> compute_paths(const std::vector<TokenSymbol>& tokens,
                                                                         const PairMap<PairSpotOracle>& processes,
                                                                         const TokenGraph& graph);

// What stage two checks of the entries alone, before any price: mandatory
// tokens, then duplicates (each repeated pair listed once, in order of
// discovery, both orientations emitted per oracle).
Result<void, SpotOracleError> check_spot_entries(const SpotOracleBuilder& builder);

// The oracle's tokens (the numeraire and the tokens of its pairs, sorted,
// each once) and the paths between them, from its numeraire and pairs: the
// graph of the pairs must be one connected, acyclic whole that prices the
// numeraire (BadGraph), or there are no pairs.
Result<void, SpotOracleError> derive_tokens_and_paths(SpotOracle& oracle);

// Stage two: the entries' checks, then one connected, acyclic graph, then
// the paths.
Result<SpotOracle, SpotOracleError> build_spot_oracle(SpotOracleBuilder builder);

}  // namespace dva::spot
