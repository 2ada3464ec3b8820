/*
 * Checks fee text against a small decimal grammar while keeping its characters unchanged, and
 * gives pool records their debug text, their equality and access to their token pair.
 */
#include "spot/pool_info.hpp"

#include <cstring>

#include "base/cut_short.hpp"
#include "base/float_text.hpp"

namespace dva::spot {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits from i on; false when there are none.
bool digits(std::string_view t, std::size_t& i) {
  // On return i rests on the first character that is no digit, so the caller goes on from there.
  const std::size_t from = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  return i > from;
}

}  // namespace

// One index moves left to right through sign, digits, fraction and exponent, and ok turns false
// once a required run of digits is missing. "-0.30e-4" passes; "", ".5", "5." and "+1" fail.
Result<FeeTier, std::string> FeeTier::parse(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  bool ok = digits(text, i);
  if (ok && i < text.size() && text[i] == '.') {
    ++i;
    ok = digits(text, i);
  }
  if (ok && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    ok = digits(text, i);
  }
  // Leftover characters fail too: "0.3%" stops at index 3 of 4.
  if (!ok || i != text.size()) return err("invalid decimal text " + cut_short(text));
  return FeeTier(std::string(text));
}

std::string HistoricalPoolInfo::debug() const {
  std::string out = "HistoricalPoolInfo { tokens: " + tokens.debug();
  out += ", token_addresses: Pair(" + token_addresses.first.debug() + ", " + token_addresses.second.debug() + ")";
  out += ", token_decimals: Pair(" + std::to_string(token_decimals.first) + ", " +
         std::to_string(token_decimals.second) + ")";
  out += ", pool_address: " + pool_address.debug();
  out += ", fee_tier: " + fee_tier.text();
  out += ", tvl: " + float_debug(tvl.value);
  // The calibration name is fixed text, so a second CalibrationParam value would need a change
  // here.
  out += ", calibration_param: MaxTvl, reversed: ";
  out += reversed ? "true" : "false";
  return out + " }";
}

// Fee tiers compare as text, so "0.3" and "0.30" differ, and the bitwise tvl test tells 0.0 from
// -0.0.
bool operator==(const HistoricalPoolInfo& a, const HistoricalPoolInfo& b) {
  return a.tokens == b.tokens && a.token_addresses == b.token_addresses && a.token_decimals == b.token_decimals &&
         a.pool_address == b.pool_address && a.fee_tier == b.fee_tier &&
         std::memcmp(&a.tvl.value, &b.tvl.value, sizeof(double)) == 0 &&
         a.calibration_param == b.calibration_param && a.reversed == b.reversed;
}

const TokenSymbolPair& pool_info_tokens(const PoolInfo& info) noexcept {
  // The explicit return type matters: without it the lambda would return a copy, and the reference
  // would dangle. The result lives only as long as info.
  return std::visit([](const auto& i) -> const TokenSymbolPair& { return i.tokens; }, info);
}

}  // namespace dva::spot
