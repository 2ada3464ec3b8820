// The spot oracle: the price of any of its tokens in any other at a block.
// Configured pairs are priced directly by their own per-pair oracle (custom
// points, recorded rates or a stochastic process); every other pair of its
// tokens by multiplying direct prices along the path fixed at build time.
//
// Pricing assumes no relation between the oracle's parts (a read-back oracle
// is not checked): a path naming a token without a direct price, or custom
// points out of order, give the errors below, never undefined behaviour.
// Direct prices and path products allocate nothing unless they fail.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "clock/errors.hpp"
#include "clock/simulation_time.hpp"
#include "core/token_symbol.hpp"
#include "engine/shared_state.hpp"
#include "spot/historical.hpp"
#include "spot/pair_map.hpp"
#include "spot/pool_info.hpp"
#include "spot/process.hpp"

namespace dva::spot {

enum class ExecutionMode : std::uint8_t { Simulation, Backtest };

// Custom points: (Unix seconds, value), in the order held.
struct SpotPoints {
  std::vector<clock::SeriesRow> rows;
  // Values compared bit for bit.
  friend bool operator==(const SpotPoints& a, const SpotPoints& b);
};

// What a custom path must be for every time to fall between two of its
// points one way only, priced by a number: at least one point (checked where
// the pair is known, SpotOracle's reader), times that rise and finite
// prices. Nothing when it is; else the point at fault and why: "time
// 1704110400 is not after 1704110400, the time of the point before it: the
// times of a custom price path rise", "price null is no number: a custom
// price path prices every time" (a NaN, which a saved state writes null).
struct CustomPathFault {
  std::size_t point = 0;
  std::string message;
};
std::optional<CustomPathFault> custom_path_fault(const SpotPoints& points);

struct CustomSpotOracle {
  TokenSymbolPair tokens = placeholder_pair();
  SpotPoints spots_data;
  friend bool operator==(const CustomSpotOracle&, const CustomSpotOracle&) = default;
};

struct StochasticSpotOracle {
  PoolInfo info;
  engine::StateRuntime runtime;
  RandomProcess process;
  NormalProcess normal_process;
  // Not the runtime handle.
  friend bool operator==(const StochasticSpotOracle& a, const StochasticSpotOracle& b) {
    return a.info == b.info && a.process == b.process && a.normal_process == b.normal_process;
  }
};

using PairSpotOracle = std::variant<CustomSpotOracle, HistoricalSpotOracle, StochasticSpotOracle>;

// Points sorted stably by time; "Timestamps length (3) and path length (2)
// do not match" (Spot) when the counts differ.
Result<CustomSpotOracle, clock::DataAccessError> new_custom_oracle(TokenSymbolPair pair,
                                                                   std::span<const std::int64_t> times,
                                                                   std::span<const double> values);
// With a fresh normal process and the process-wide runtime (its failure
// Generic with its text).
Result<StochasticSpotOracle, clock::DataAccessError> new_stochastic_oracle(PoolInfo info, RandomProcess process);

// The pair a per-pair oracle prices: a custom oracle's tokens, the pool
// information's tokens otherwise.
const TokenSymbolPair& pair_of(const PairSpotOracle& oracle) noexcept;

// The oracle's own price at the block: a process's level, the recorded rate
// at or before the block, or the custom points interpolated at the block's
// time (straight line through the first two before them, last value after).
Result<double, clock::DataAccessError> pair_oracle_spot(const PairSpotOracle& oracle,
                                                        const clock::SimulationTime& time, std::uint64_t block);

// A number no other oracle's state shares: taken afresh when an oracle is
// made, copied or assigned, and whenever its prices may change. Prices
// asked at one block are kept under it (see SpotOracle::get_spot); two
// oracles compare equal whatever their stamps.
class SpotStamp {
 public:
  SpotStamp() noexcept : value_(next()) {}
  SpotStamp(const SpotStamp&) noexcept : value_(next()) {}
  SpotStamp(SpotStamp&& o) noexcept : value_(next()) { o.renew(); }
  SpotStamp& operator=(const SpotStamp&) noexcept {
    value_ = next();
    return *this;
  }
  SpotStamp& operator=(SpotStamp&& o) noexcept {
    value_ = next();
    o.renew();
    return *this;
  }
  ~SpotStamp() = default;
  void renew() noexcept { value_ = next(); }
  std::uint64_t value() const noexcept { return value_; }
  friend bool operator==(const SpotStamp&, const SpotStamp&) noexcept { return true; }

 private:
  static std::uint64_t next() noexcept;
  std::uint64_t value_;
};

class SpotOracle {
 public:
  TokenSymbol numeraire = TokenSymbol::literal("?");
  ExecutionMode execution_mode = ExecutionMode::Simulation;
  std::vector<TokenSymbol> tokens;
  PairMap<PairSpotOracle> processes;
  PairMap<std::vector<TokenSymbol>> paths;

  // One unit of base in quote: 1.0 for a token in itself; the direct price
  // (or its inverse) when the pair is configured; else the product along the
  // pair's path (or the reverse path), the first failing factor's error
  // ending it; else NoDataSourceForThisPair(base/quote). A failed direct
  // attempt's own error is dropped.
  //
  // A block asks the same price several times (the wallets' values, the
  // pools' metrics, each swap's): this thread keeps the last few found,
  // under the oracle's stamp and the block (and the block's time for a price
  // read from custom points), so that the
  // same question is answered with the same bits without the search. The
  // stamp changes with every step or restore of the processes; whoever
  // changes the members above of an oracle already asked calls
  // forget_prices().
  Result<double, clock::DataAccessError> get_spot(const TokenSymbol& base, const TokenSymbol& quote,
                                                  const clock::SimulationTime& time, std::uint64_t block) const;
  Result<double, clock::DataAccessError> spot_in_numeraire(const TokenSymbol& token, const clock::SimulationTime& time,
                                                           std::uint64_t block) const {
    return get_spot(token, numeraire, time, block);
  }
  // The price from the per-pair oracles alone, an entry's error unchanged.
  Result<double, clock::DataAccessError> direct_spot(const TokenSymbol& base, const TokenSymbol& quote,
                                                     const clock::SimulationTime& time, std::uint64_t block) const;

  // Steps every stochastic pair and brings every historical pair's rates up
  // to the block, in insertion order; the first error stops the walk (pairs
  // already visited keep their new state).
  Result<void, clock::DataAccessError> advance_block_processes(const clock::SimulationTime& time, std::uint64_t block);
  // The two halves of advance_block_processes, each walk in insertion order
  // (the first error stops the rates' walk). A run reads the prices of the
  // block before between them: a stochastic level holds the last step's
  // value until the next step, so it must not have moved yet, while the
  // recorded rates of the block before may arrive only with the block's.
  Result<void, clock::DataAccessError> update_block_rates(const clock::SimulationTime& time, std::uint64_t block);
  void step_block_processes(const clock::SimulationTime& time, std::uint64_t block);

  // The prices this thread keeps for the oracle are not given again.
  void forget_prices() noexcept { stamp_.renew(); }

  friend bool operator==(const SpotOracle&, const SpotOracle&) = default;

 private:
  SpotStamp stamp_;
};

}  // namespace dva::spot
