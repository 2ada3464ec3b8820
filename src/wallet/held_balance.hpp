// The one rule of a balance a wallet holds, on every road a balance comes in
// by: a new wallet's holdings (a document's wallet, the Python constructor)
// and a stored wallet read back (a saved state, a pickle, a copy).
#pragma once

#include "wallet/holdings_decimals.hpp"

namespace dva::wallet {

// A zero with a minus sign ("-0", "-0.0", "-0E5", or a negative figure cut
// to nothing) is held as 0, its scale kept ("-0.0" as "0.0"): a balance is
// never below 0, its integer reads as 0, and a saved state writes the fact
// in one form.
Amount held_balance(Amount amount) noexcept;

}  // namespace dva::wallet
