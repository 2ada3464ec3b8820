// The pool's settlement with real wallets: what a pool action takes is taken
// from the acting address's wallet and what it pays goes into the receiving
// wallet, each change recorded in the transaction; an address without a
// wallet pays and receives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/token_symbol.hpp"
#include "uniswap_v3/pool/hooks.hpp"
#include "uniswap_v3/pool/pair_and_range.hpp"
#include "wallet/settlement.hpp"

namespace dva::uv3 {

class WalletSettlement final : public PoolWallets {
 public:
  // token0 and token1: the pool's tokens, in the pool's order, with their
  // decimals. Given as two lvalues (the pool's own record, which outlives the
  // settlement of one action) they are read where they are, so that a swap
  // copies no symbol; otherwise both are kept here.
  template <class T0, class T1>
    requires std::is_same_v<std::remove_cvref_t<T0>, TokenSymbol> && std::is_same_v<std::remove_cvref_t<T1>, TokenSymbol>
  WalletSettlement(wallet::WalletLookup& wallets, T0&& token0, T1&& token1, Pair<std::uint8_t> decimals)
      : wallets_(wallets), decimals_(decimals) {
    if constexpr (std::is_lvalue_reference_v<T0> && std::is_lvalue_reference_v<T1>) {
      token0_ = &token0;
      token1_ = &token1;
    } else {
      kept_.emplace(std::forward<T0>(token0), std::forward<T1>(token1));
      token0_ = &kept_->first;
      token1_ = &kept_->second;
    }
  }
  WalletSettlement(const WalletSettlement&) = delete;
  WalletSettlement& operator=(const WalletSettlement&) = delete;

  bool has_wallet(const Address& address) const override { return wallets_.has_wallet(address); }
  // pay_to_address: credits both amounts (zero ones too).
  Result<void, PoolError> pay(const Address& to, const U256& amount0, const U256& amount1) override;
  // take_from_address: "Wallet <address> (<symbol>) is depleted, needed <n> more !"
  // when the wallet cannot pay.
  // Both write a balance of each token, and give the wallet the metadata of
  // either token it had none of (named after the symbol, with the pool's
  // decimals), so that a token it comes to hold reads as one it was given at
  // the start.
  Result<void, PoolError> take(const Address& from, const U256& amount0, const U256& amount1) override;

 private:
  // The wallet at the address, looked up once for as long as the settlement
  // lives (one pool action, in which a swap pays and takes at one address and
  // no wallet is added or removed, and only the settlement changes the
  // wallet's holdings); nullptr when the address holds none.
  const wallet::WalletRef* wallet_at(const Address& address);
  // Gives the resolved wallet the metadata of the tokens it lacks, once.
  void know_tokens(const wallet::WalletRef& wallet);

  wallet::WalletLookup& wallets_;
  std::optional<std::pair<TokenSymbol, TokenSymbol>> kept_;
  const TokenSymbol* token0_ = nullptr;
  const TokenSymbol* token1_ = nullptr;
  Pair<std::uint8_t> decimals_;
  // The resolved wallet has metadata of both tokens.
  bool tokens_known_ = false;
  std::optional<Address> resolved_address_;
  std::optional<wallet::WalletRef> resolved_;
  // The resolved wallet's entries of the two tokens, kept between its calls.
  wallet::TokenEntries entries_;
};

}  // namespace dva::uv3
