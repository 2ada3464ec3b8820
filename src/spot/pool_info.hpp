// The pool information a price source keeps: the historical pool that stands
// for a pair in recorded data (HistoricalPoolInfo, filled by discovery), a
// custom pool's tokens and decimals (CustomPoolInfo), the choice of the two
// held by a stochastic pair (PoolInfo), and the fee tier as the exact
// decimal text it was given in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "core/address.hpp"
#include "core/token_symbol.hpp"
#include "spot/process.hpp"

namespace dva::spot {

// Two values of one type; stored as a two-element array.
template <class T>
struct Pair {
  T first{};
  T second{};
  friend bool operator==(const Pair&, const Pair&) = default;
};

// An arbitrary-precision decimal kept as its text: an optional "-", digits,
// an optional "." and digits, an optional exponent. Written back exactly as
// read, never through a double.
class FeeTier {
 public:
  FeeTier() : text_("0") {}
  // The text, or "invalid decimal text <text>" (the text cut short).
  static Result<FeeTier, std::string> parse(std::string_view text);
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const FeeTier&, const FeeTier&) = default;

 private:
  explicit FeeTier(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The one way a historical pool is chosen: by largest total value locked.
enum class CalibrationParam : std::uint8_t { MaxTvl };

struct HistoricalPoolInfo {
  TokenSymbolPair tokens = placeholder_pair();
  Pair<Address> token_addresses;
  Pair<std::uint8_t> token_decimals;
  Address pool_address;
  FeeTier fee_tier;
  StoredF64 tvl;
  CalibrationParam calibration_param = CalibrationParam::MaxTvl;
  bool reversed = false;

  // "HistoricalPoolInfo { tokens: ..., ..., reversed: false }".
  std::string debug() const;
  // tvl compared bit for bit, so that NaN equals itself.
  friend bool operator==(const HistoricalPoolInfo& a, const HistoricalPoolInfo& b);
};

struct CustomPoolInfo {
  TokenSymbolPair tokens = placeholder_pair();
  Pair<std::uint8_t> tokens_decimals;
  friend bool operator==(const CustomPoolInfo&, const CustomPoolInfo&) = default;
};

using PoolInfo = std::variant<HistoricalPoolInfo, CustomPoolInfo>;

const TokenSymbolPair& pool_info_tokens(const PoolInfo& info) noexcept;

}  // namespace dva::spot
