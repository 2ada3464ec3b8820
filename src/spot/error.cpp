/*
 * Turns a failure kind and its payload into the texts shown for it. The named constructors fill
 * the payload slot that their kind uses, and message() and debug() later switch on the kind to
 * read that same slot back, so both sides must agree on which slot belongs to which kind.
 * message() gives a sentence for the user, debug() the variant name with its payload. into_error()
 * carries the whole error along with its message, and into_data_error() wraps that result for
 * callers that deal in data-access errors.
 */
#include "spot/error.hpp"

#include "base/cut_short.hpp"

namespace dva::spot {

namespace {

// Indexed by the numeric value of SpotOracleError::Kind in debug(), so the order and number of
// names must follow the enum exactly. A kind inserted in the enum alone shifts the later names and
// makes the last kind read past the end.
constexpr const char* kKindNames[] = {
    "MissingMandatoryToken", "MissingAsset",   "MissingTokenSymbol",      "DuplicateProcesses",
    "BadGraph",              "DecodeTokenError", "MissingEndTimestamp",   "ProcessMisConfigured",
    "SpotOracleMisConfigured", "NoDataSourceForThisPair", "TimestampLengthsNotEqualPathsLength",
    "TimestampOutOfBounds",
};

// The same index rule holds here for RandomProcessError::Kind.
constexpr const char* kRandomKindNames[] = {
    "InitializationError", "CalibrationError", "NotInitialized", "InvalidParameters",
    "WeightedError",       "WrongType",        "MetricsError",
};

// Keeps repeats and both orientations, unlike pairs_written; an empty list gives "[]".
std::string pairs_debug(const std::vector<TokenSymbolPair>& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ", ";
    out += pairs[i].debug();
  }
  return out + "]";
}

// Each pair once, whichever way round it was listed first.
std::string pairs_written(const std::vector<TokenSymbolPair>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    bool seen = false;
    // Looks back at the earlier pairs in both orientations and stops at the first match. For A/B,
    // B/A, C/D the second pair matches the reversed first one and is skipped, which leaves "A/B,
    // C/D".
    for (std::size_t j = 0; j < i && !seen; ++j)
      seen = pairs[j] == pairs[i] || (pairs[j].base == pairs[i].quote && pairs[j].quote == pairs[i].base);
    if (seen) continue;
    if (!out.empty()) out += ", ";
    out += cut_short(pairs[i].text());
  }
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // The backslash is escaped as well as the quote, so an escaped quote inside the text can't be
    // confused with the closing one. Other characters, line breaks included, pass through
    // unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string asset_debug(const Address& address) { return "Asset { address: " + address.lower_text() + " }"; }

// The symbol stored here is what lets message() and debug() call symbol_.front() unchecked for the
// kinds that name a token.
SpotOracleError SpotOracleError::with_symbol(Kind k, TokenSymbol s) {
  SpotOracleError e(k);
  e.symbol_.push_back(std::move(s));
  return e;
}

SpotOracleError SpotOracleError::with_text(Kind k, std::string text) {
  SpotOracleError e(k);
  e.text_ = std::move(text);
  return e;
}

SpotOracleError SpotOracleError::missing_asset(Address pool) {
  SpotOracleError e(Kind::MissingAsset);
  e.address_ = pool;
  return e;
}

SpotOracleError SpotOracleError::duplicate_processes(std::vector<TokenSymbolPair> pairs) {
  SpotOracleError e(Kind::DuplicateProcesses);
  e.pairs_ = std::move(pairs);
  return e;
}

// Held as a one-element list, because both texts read pairs_.front() for this kind without a
// check.
SpotOracleError SpotOracleError::no_data_source(TokenSymbolPair pair) {
  SpotOracleError e(Kind::NoDataSourceForThisPair);
  e.pairs_.push_back(std::move(pair));
  return e;
}

// Slot 0 is the timestamp count and slot 1 the path length. Both texts print them in that order,
// so 3 timestamps and 5 path values show as "(3, 5)" in the debug form.
SpotOracleError SpotOracleError::lengths_differ(std::uint64_t timestamps, std::uint64_t path) {
  SpotOracleError e(Kind::TimestampLengthsNotEqualPathsLength);
  e.counts_[0] = timestamps;
  e.counts_[1] = path;
  return e;
}

std::string SpotOracleError::message() const {
  switch (kind_) {
    case Kind::MissingMandatoryToken:
      return "Missing mandatory token " + cut_short(symbol_.front().as_str());
    case Kind::MissingAsset:
      return "Pool info missing token symbol: " + asset_debug(address_);
    case Kind::MissingTokenSymbol:
      return "Pool info missing token symbol: " + cut_short(symbol_.front().debug());
    case Kind::DuplicateProcesses:
      return "Duplicate processes: " + pairs_written(pairs_) + " configured more than once, in either orientation";
    case Kind::BadGraph:
      // The colon is added only with a reason, so an empty text leaves the fixed sentence without
      // a dangling separator.
      return "Spot Oracle pairs do not form a single acyclic graph" + (text_.empty() ? "" : ": " + text_);
    case Kind::DecodeTokenError:
      return "failed to convert &str into the expected type";
    case Kind::MissingEndTimestamp:
      return "Missing end timestamp";
    case Kind::ProcessMisConfigured:
      return "Process misconfigured " + text_;
    case Kind::SpotOracleMisConfigured:
      return "SpotOracle misconfigured " + text_;
    case Kind::NoDataSourceForThisPair:
      return "No data source found for pair " + cut_short(pairs_.front().text());
    case Kind::TimestampLengthsNotEqualPathsLength:
      return "Timestamps length (" + std::to_string(counts_[0]) + ") and path length (" +
             std::to_string(counts_[1]) + ") do not match";
    case Kind::TimestampOutOfBounds:
      return "Timestamp out of bounds for interpolation";
  }
  // Reached only when kind_ holds a value outside the enum, since each enumerator returns above. A
  // new kind without its own case would end here with an empty message.
  return {};
}

std::string SpotOracleError::debug() const {
  std::string out = kKindNames[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case Kind::MissingMandatoryToken:
    case Kind::MissingTokenSymbol:
      return out + "(" + symbol_.front().debug() + ")";
    case Kind::MissingAsset:
      return out + "(" + asset_debug(address_) + ")";
    case Kind::DuplicateProcesses:
      return out + "(" + pairs_debug(pairs_) + ")";
    case Kind::ProcessMisConfigured:
    case Kind::SpotOracleMisConfigured:
      return out + "(" + quoted(text_) + ")";
    case Kind::NoDataSourceForThisPair:
      return out + "(" + pairs_.front().debug() + ")";
    case Kind::TimestampLengthsNotEqualPathsLength:
      return out + "(" + std::to_string(counts_[0]) + ", " + std::to_string(counts_[1]) + ")";
    // Kinds without a payload end here, and so does BadGraph, whose reason appears in message()
    // but not in this form.
    default:
      return out;
  }
}

ChainedError SpotOracleError::into_error() const { return ChainedError::carrying(*this, message()); }

clock::DataAccessError SpotOracleError::into_data_error() const {
  return clock::DataAccessError(clock::DataAccessError::Spot{into_error()});
}

std::string RandomProcessError::message() const {
  switch (kind_) {
    case Kind::InitializationError:
      return "InitializationError: " + text_;
    case Kind::CalibrationError:
      return "CalibrationError: " + text_;
    case Kind::NotInitialized:
      return "Not initialized";
    case Kind::InvalidParameters:
      return "Invalid parameters";
    case Kind::WeightedError:
      return "WeightedError: " + text_;
    case Kind::WrongType:
      return "Wrong type requested for the process";
    case Kind::MetricsError:
      return "MetricsError: " + text_;
  }
  return {};
}

std::string RandomProcessError::debug() const {
  std::string out = kRandomKindNames[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case Kind::NotInitialized:
    case Kind::InvalidParameters:
    case Kind::WrongType:
      return out;
    // The kinds left over carry a text, which is printed even when empty, as in
    // CalibrationError("").
    default:
      return out + "(" + quoted(text_) + ")";
  }
}

ChainedError RandomProcessError::into_error() const { return ChainedError::carrying(*this, message()); }

}  // namespace dva::spot
