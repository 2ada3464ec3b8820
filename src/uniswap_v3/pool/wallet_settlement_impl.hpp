// The pool's settlement with real wallets: what a pool action takes is taken
// from the acting address's wallet and what it pays goes into the receiving
// wallet, each change recorded in the transaction; an address without a
// wallet pays and receives nothing.
#pragma once

#include <optional>

#include "core/token_symbol.hpp"
#include "uniswap_v3/pool/hooks.hpp"
#include "wallet/settlement.hpp"

namespace dva::uv3 {

class WalletSettlement final : public PoolWallets {
 public:
  // token0 and token1: the pool's tokens, in the pool's order.
  WalletSettlement(wallet::WalletLookup& wallets, TokenSymbol token0, TokenSymbol token1)
      : wallets_(wallets), token0_(std::move(token0)), token1_(std::move(token1)) {}

  bool has_wallet(const Address& address) const override { return wallets_.has_wallet(address); }
  // pay_to_address: credits both amounts (zero ones too).
  Result<void, PoolError> pay(const Address& to, const U256& amount0, const U256& amount1) override;
  // take_from_address: "Wallet <address> (<symbol>) is depleted, needed <n> more !"
  // when the wallet cannot pay.
  Result<void, PoolError> take(const Address& from, const U256& amount0, const U256& amount1) override;

 private:
  // The wallet at the address, looked up once for as long as the settlement
  // lives (one pool action, in which a swap pays and takes at one address and
  // no wallet is added or removed); nullptr when the address holds none.
  const wallet::WalletRef* wallet_at(const Address& address);

  wallet::WalletLookup& wallets_;
  TokenSymbol token0_;
  TokenSymbol token1_;
  std::optional<Address> resolved_address_;
  std::optional<wallet::WalletRef> resolved_;
};

}  // namespace dva::uv3
