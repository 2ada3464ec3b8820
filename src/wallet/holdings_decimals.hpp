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

// whole_tokens × 10^decimals; NaN for a NaN amount, decimals above 28 or a
// product beyond the decimal's range.
Amount to_unscaled(Decimal whole_tokens, std::uint8_t decimals) noexcept;

// amount / 10^decimals as the nearest double; NaN where to_unscaled gives NaN
// or the division fails.
double to_whole_token_float(const Amount& amount, std::uint8_t decimals) noexcept;

// "1500000(unscaled)", "NaN(unscaled)".
std::string amount_text(const Amount& amount);
void append_amount_text(std::string& out, const Amount& amount);

}  // namespace dva::wallet
