// The errors of the spot oracle, its builder and the historical oracle
// (SpotOracleError), and of the random processes (RandomProcessError). Price
// queries hand a SpotOracleError out inside DataAccessError::Spot, whose text
// is "Spot error: " and the error's own text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "clock/errors.hpp"
#include "core/address.hpp"
#include "core/token_symbol.hpp"

namespace dva::spot {

class SpotOracleError {
 public:
  enum class Kind : std::uint8_t {
    MissingMandatoryToken,
    MissingAsset,
    MissingTokenSymbol,
    DuplicateProcesses,
    BadGraph,
    DecodeTokenError,
    MissingEndTimestamp,
    ProcessMisConfigured,
    SpotOracleMisConfigured,
    NoDataSourceForThisPair,
    TimestampLengthsNotEqualPathsLength,
    TimestampOutOfBounds,
  };

  static SpotOracleError missing_mandatory_token(TokenSymbol s) { return with_symbol(Kind::MissingMandatoryToken, std::move(s)); }
  static SpotOracleError missing_asset(Address pool);
  static SpotOracleError missing_token_symbol(TokenSymbol s) { return with_symbol(Kind::MissingTokenSymbol, std::move(s)); }
  static SpotOracleError duplicate_processes(std::vector<TokenSymbolPair> pairs);
  // `why`, when given, follows the fixed text after ": " ("no pair prices
  // EUR, the numeraire"); the debug form stays "BadGraph".
  static SpotOracleError bad_graph(std::string why = {}) { return with_text(Kind::BadGraph, std::move(why)); }
  static SpotOracleError spot_oracle_misconfigured(std::string text) {
    return with_text(Kind::SpotOracleMisConfigured, std::move(text));
  }
  static SpotOracleError no_data_source(TokenSymbolPair pair);
  static SpotOracleError lengths_differ(std::uint64_t timestamps, std::uint64_t path);

  Kind kind() const noexcept { return kind_; }
  const std::vector<TokenSymbolPair>& pairs() const noexcept { return pairs_; }
  // The token a MissingMandatoryToken or MissingTokenSymbol names.
  const TokenSymbol* symbol() const noexcept { return symbol_.empty() ? nullptr : &symbol_.front(); }

  // "No data source found for pair A/B", "Spot Oracle pairs do not form a
  // single acyclic graph: no pair prices EUR, the numeraire", ... Duplicate
  // processes are listed as a user writes them, each pair once (the debug
  // form lists both orientations): "Duplicate processes: A/B configured
  // more than once, in either orientation".
  std::string message() const;
  // The variant name and its payload in parentheses: "BadGraph",
  // "NoDataSourceForThisPair(TokenSymbolPair { ... })".
  std::string debug() const;

  // As the general error value (this error carried whole) and as the data
  // adapters' Spot variant.
  ChainedError into_error() const;
  clock::DataAccessError into_data_error() const;

  friend bool operator==(const SpotOracleError&, const SpotOracleError&) = default;

 private:
  explicit SpotOracleError(Kind k) : kind_(k) {}
  static SpotOracleError with_symbol(Kind k, TokenSymbol s);
  static SpotOracleError with_text(Kind k, std::string text);

  Kind kind_;
  std::vector<TokenSymbol> symbol_;  // zero or one
  Address address_;
  std::vector<TokenSymbolPair> pairs_;
  std::string text_;
  std::uint64_t counts_[2] = {0, 0};
};

class RandomProcessError {
 public:
  enum class Kind : std::uint8_t {
    InitializationError,
    CalibrationError,
    NotInitialized,
    InvalidParameters,
    WeightedError,
    WrongType,
    MetricsError,
  };

  static RandomProcessError calibration(std::string text) { return RandomProcessError(Kind::CalibrationError, std::move(text)); }
  // Carries a time-series error; its text is that error's message.
  static RandomProcessError metrics(const ChainedError& e) { return RandomProcessError(Kind::MetricsError, e.message()); }

  Kind kind() const noexcept { return kind_; }
  // "CalibrationError: no volatility computed", "MetricsError: Incompatible sampling", ...
  std::string message() const;
  std::string debug() const;
  ChainedError into_error() const;

  friend bool operator==(const RandomProcessError&, const RandomProcessError&) = default;

 private:
  RandomProcessError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// "Asset { address: 0x<40 lower-case digits> }": how the data library's asset
// record shows in messages.
std::string asset_debug(const Address& address);

}  // namespace dva::spot
