// Wallet amounts: decimals that carry their unit. Balances count the token's
// smallest unit (Unscaled); configured holdings count whole tokens and are
// converted with the token's decimals when a wallet is made.
#pragma once

#include <cstdint>
#include <string>

#include "core/decimal.hpp"

namespace dva::wallet {

using Amount = TypedDecimal<Unscaled>;

inline Amount unscaled(Decimal d) noexcept { return Amount{d}; }

// ⌊whole_tokens × 10^decimals⌋ (toward 0): digits finer than a smallest unit
// are cut, as an action's amounts are. NaN for a NaN amount and for a count
// of smallest units of 2^96 or more (any amount but 0 of a token of 29
// decimals or more is at least 10^29). A product that needs no cut keeps the
// scale the amount was written with ("1.5" of 6 decimals is 1500000.0).
Amount to_unscaled(Decimal whole_tokens, std::uint8_t decimals) noexcept;

// The largest whole-token amount to_unscaled holds for these decimals,
// (2^96 − 1) / 10^decimals written exactly: "79228162514.264337593543950335"
// for 18.
std::string largest_whole_amount(std::uint8_t decimals);

// amount / 10^decimals as the nearest double; NaN where to_unscaled gives NaN
// or the division fails.
double to_whole_token_float(const Amount& amount, std::uint8_t decimals) noexcept;

// "1500000(unscaled)", "NaN(unscaled)".
std::string amount_text(const Amount& amount);
void append_amount_text(std::string& out, const Amount& amount);

}  // namespace dva::wallet
