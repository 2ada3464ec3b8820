/*
 * Settles one pool action's two token amounts with the wallet at an address. pay and take run the
 * same steps: resolve the wallet, narrow both amounts to 128 bits, move them, then fill in token
 * metadata. The resolved wallet, its token entries and the metadata flag belong to one address and
 * are reset together when another is asked for.
 */
#include "uniswap_v3/pool/wallet_settlement_impl.hpp"

#include "base/log.hpp"

namespace dva::uv3 {

namespace {

// Amounts the pool hands over are token units; 2^128 or more is beyond any
// amount the pool can owe and fails the action.
Result<unsigned __int128, PoolError> pool_amount(const U256& amount) {
  auto v = checked_cast<unsigned __int128>(amount);
  if (!v) return err(PoolError::text("Uint conversion error: " + v.error().message()));
  return v.value();
}

PoolError settlement_error(wallet::SettlementError&& e) { return PoolError::text(std::move(e.message)); }

}  // namespace

const wallet::WalletRef* WalletSettlement::wallet_at(const Address& address) {
  // A failed lookup is remembered too. Only the last address is kept, so asking for A, B, A looks
  // up three times.
  if (!resolved_address_ || *resolved_address_ != address) {
    resolved_ = wallets_.find_wallet(address);
    resolved_address_ = address;
    entries_ = wallet::TokenEntries{};
    tokens_known_ = false;
  }
  // The pointer is into resolved_, so a call for another address invalidates it.
  return resolved_ ? &*resolved_ : nullptr;
}

void WalletSettlement::know_tokens(const wallet::WalletRef& wallet) {
  if (tokens_known_) return;
  wallet.know_token(*token0_, decimals_.token0);
  wallet.know_token(*token1_, decimals_.token1);
  tokens_known_ = true;
}

Result<void, PoolError> WalletSettlement::pay(const Address& to, const U256& amount0, const U256& amount1) {
  const wallet::WalletRef* w = wallet_at(to);
  if (w == nullptr) return {};
  // Both amounts are narrowed before either moves: an amount1 of 2^128 fails with amount0 still
  // unpaid.
  DVA_TRY(const unsigned __int128 a0, pool_amount(amount0));
  DVA_TRY(const unsigned __int128 a1, pool_amount(amount1));
  if (log::level_enabled(log::Level::Info)) {
    const std::string line = "UniswapV3::do_collect_wallet, amount: " + wallet::pair_debug(a0, a1);
    DVA_INFO("uniswap_v3::pool", {"message", line});
  }
  DVA_CHECK(wallet::pay_to_wallet(*w, *token0_, *token1_, a0, a1, &entries_).map_err(settlement_error));
  know_tokens(*w);
  return {};
}

Result<void, PoolError> WalletSettlement::take(const Address& from, const U256& amount0, const U256& amount1) {
  const wallet::WalletRef* w = wallet_at(from);
  if (w == nullptr) return {};
  DVA_TRY(const unsigned __int128 a0, pool_amount(amount0));
  DVA_TRY(const unsigned __int128 a1, pool_amount(amount1));
  DVA_CHECK(wallet::take_from_wallet(*w, *token0_, *token1_, a0, a1, &entries_).map_err(settlement_error));
  know_tokens(*w);
  return {};
}

}  // namespace dva::uv3
