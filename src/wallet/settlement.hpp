// The wallet side of a pool's settlement: the pool keeps no balances of its
// own, so what it receives is taken from the paying wallet and what it pays
// is added to the receiving wallet, each change recorded in the transaction.
// The pool finds the wallet (an address without one is not limited by any
// balance) and calls these.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/token_symbol.hpp"
#include "wallet/wallet.hpp"

namespace dva::wallet {

// Where a transaction finds the wallet held at an address (the engine's
// address book).
class WalletLookup {
 public:
  virtual ~WalletLookup() = default;
  virtual bool has_wallet(const Address& address) const = 0;
  // The wallet with its changes recorded in the transaction; nothing when the
  // address holds none.
  virtual std::optional<WalletRef> find_wallet(const Address& address) = 0;
};

struct SettlementError {
  std::string message;
  friend bool operator==(const SettlementError&, const SettlementError&) = default;
};

// The balance entries of a settlement's two tokens in one wallet, kept
// between the settlement's calls (a swap pays and then takes at one wallet)
// so that each call does not look them up again. The calls below keep them
// while no entry is inserted into the wallet's holdings, and forget them when
// one is (an insertion may move the entries); nothing else may insert into
// or remove from those holdings while they are kept.
struct TokenEntries {
  Holdings::Entry* entries[2] = {nullptr, nullptr};
  bool known = false;
};

// A pool amount (token units) as a wallet amount: a whole Normal decimal
// when it fits 96 bits, NaN from 2^96 on. Nothing from 2^127 on, where the
// pool's signed 128-bit reading of the amount fails.
std::optional<Amount> wallet_amount(unsigned __int128 pool_amount) noexcept;

// Adds both amounts, token0 then token1, recording each change; zero amounts
// are credited too (the token gains an entry). Fails, changing nothing, when a
// credit would not be kept: an amount of 2^96 or more, or a balance that is
// NaN or would leave the decimal's range.
// `kept`, when given, holds the wallet's entries of token0 and token1 between
// calls.
Result<void, SettlementError> pay_to_wallet(const WalletRef& wallet, const TokenSymbol& token0,
                                            const TokenSymbol& token1, unsigned __int128 amount0,
                                            unsigned __int128 amount1, TokenEntries* kept = nullptr);

// Takes both amounts when the wallet holds them: both balances are checked
// (token0 first) before either is set, so a short wallet is left unchanged
// and named in "Wallet <address> (<symbol>) is depleted, needed <n> more !".
Result<void, SettlementError> take_from_wallet(const WalletRef& wallet, const TokenSymbol& token0,
                                               const TokenSymbol& token1, unsigned __int128 amount0,
                                               unsigned __int128 amount1, TokenEntries* kept = nullptr);

// "Pair(<amount0>, <amount1>)"
std::string pair_debug(unsigned __int128 amount0, unsigned __int128 amount1);

}  // namespace dva::wallet
