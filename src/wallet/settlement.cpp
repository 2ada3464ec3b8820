#include "wallet/settlement.hpp"

#include <optional>


namespace dva::wallet {

namespace {

constexpr unsigned __int128 kSignedLimit = static_cast<unsigned __int128>(1) << 127;

std::string u128_text(unsigned __int128 v) {
  char buf[40];
  int i = 40;
  do {
    buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(buf + i, buf + 40);
}

SettlementError beyond_signed(unsigned __int128 amount) {
  return SettlementError{"Uint conversion error: the pool amount " + u128_text(amount) +
                         " does not fit a signed 128-bit integer"};
}

// The entries of both tokens: the kept ones, else looked up.
void find_entries(const WalletRef& wallet, const TokenSymbol& token0, const TokenSymbol& token1,
                  const TokenEntries* kept, Holdings::Entry* (&entries)[2]) {
  if (kept != nullptr && kept->known) {
    entries[0] = kept->entries[0];
    entries[1] = kept->entries[1];
    return;
  }
  entries[0] = wallet.balance_entry(token0);
  entries[1] = wallet.balance_entry(token1);
}

// After both tokens were changed through `entries` (nullptr: an entry was
// inserted, which may have moved the others).
void keep_entries(TokenEntries* kept, Holdings::Entry* const (&entries)[2]) {
  if (kept == nullptr) return;
  kept->known = entries[0] != nullptr && entries[1] != nullptr;
  kept->entries[0] = entries[0];
  kept->entries[1] = entries[1];
}

}  // namespace

std::optional<Amount> wallet_amount(unsigned __int128 pool_amount) noexcept {
  if (pool_amount >= kSignedLimit) return std::nullopt;
  const auto d = Decimal::from_parts(pool_amount, 0, false);
  return Amount{d ? *d : Decimal::nan()};
}

std::string pair_debug(unsigned __int128 amount0, unsigned __int128 amount1) {
  return "Pair(" + u128_text(amount0) + ", " + u128_text(amount1) + ")";
}

Result<void, SettlementError> pay_to_wallet(const WalletRef& wallet, const TokenSymbol& token0,
                                            const TokenSymbol& token1, unsigned __int128 amount0,
                                            unsigned __int128 amount1, TokenEntries* kept) {
  const std::optional<Amount> a0 = wallet_amount(amount0);
  if (!a0) return err(beyond_signed(amount0));
  const std::optional<Amount> a1 = wallet_amount(amount1);
  if (!a1) return err(beyond_signed(amount1));
  // A NaN credit would leave the wallet a balance that is no number, which no
  // later check can tell from a real one: refuse the payout instead. Each
  // balance is looked up once, for the check and the credit.
  const TokenSymbol* tokens[2] = {&token0, &token1};
  const Amount* amounts[2] = {&*a0, &*a1};
  const unsigned __int128 raw[2] = {amount0, amount1};
  Holdings::Entry* entries[2];
  find_entries(wallet, token0, token1, kept, entries);
  for (int i = 0; i < 2; ++i) {
    const Amount after = credited(entries[i] != nullptr ? entries[i]->value : Amount{}, *amounts[i]);
    if (after.inner.is_nan()) {
      return err(SettlementError{"Wallet " + wallet.address().checksum_text() + " (" +
                                 std::string(tokens[i]->as_str()) + ") cannot be paid " + u128_text(raw[i]) +
                                 ": its balance would not be a number"});
    }
  }
  wallet.transfer_to(token0, entries[0], *a0, "Unswapv3 collect wallet");
  // An entry made for token0 may have moved token1's.
  if (entries[0] == nullptr) entries[1] = wallet.balance_entry(token1);
  wallet.transfer_to(token1, entries[1], *a1, "Unswapv3 collect wallet");
  keep_entries(kept, entries);
  return {};
}

Result<void, SettlementError> take_from_wallet(const WalletRef& wallet, const TokenSymbol& token0,
                                               const TokenSymbol& token1, unsigned __int128 amount0,
                                               unsigned __int128 amount1, TokenEntries* kept) {
  const std::optional<Amount> a0 = wallet_amount(amount0);
  if (!a0) return err(beyond_signed(amount0));
  const std::optional<Amount> a1 = wallet_amount(amount1);
  if (!a1) return err(beyond_signed(amount1));
  Holdings::Entry* entries[2];
  find_entries(wallet, token0, token1, kept, entries);
  const Amount rest0 = debited(entries[0] != nullptr ? entries[0]->value : Amount{}, *a0);
  const Amount rest1 = debited(entries[1] != nullptr ? entries[1]->value : Amount{}, *a1);
  const TokenSymbol* tokens[2] = {&token0, &token1};
  const Amount* rests[2] = {&rest0, &rest1};
  const unsigned __int128 raw[2] = {amount0, amount1};
  for (int i = 0; i < 2; ++i) {
    const Decimal r = rests[i]->inner;
    if (r.is_nan() || (r.is_negative() && !r.is_zero())) {
      std::string needed = (Decimal::zero() - r).to_string();
      std::string why;
      if (r.is_nan()) {
        // A NaN rest is a NaN balance, or a difference past what a decimal
        // holds, worked out here on the integers.
        const Decimal b = entries[i] != nullptr ? entries[i]->value.inner : Decimal::zero();
        needed = u128_text(raw[i]);
        if (b.is_nan()) {
          why = " (its balance is NaN, no number)";
        } else if (b.scale() == 0 && !b.is_negative() && b.mantissa() < raw[i]) {
          needed = u128_text(raw[i] - b.mantissa());
        } else {
          why = " (its balance is " + b.to_string() + ")";
        }
      }
      return err(SettlementError{"Wallet " + wallet.address().checksum_text() + " (" +
                                 std::string(tokens[i]->as_str()) + ") is depleted, needed " + needed + " more !" +
                                 why});
    }
  }
  wallet.set_balance(token0, entries[0], rest0);
  // An entry made for token0 may have moved token1's.
  if (entries[0] == nullptr) entries[1] = wallet.balance_entry(token1);
  wallet.set_balance(token1, entries[1], rest1);
  keep_entries(kept, entries);
  return {};
}

}  // namespace dva::wallet
