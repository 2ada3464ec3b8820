// A wallet token's decimals against those of the pools that trade it: the
// wallet counts a whole token as 10^decimals of its smallest units, and a
// pool reads the same units with its own decimals, so two counts of one
// token would hand the agent another amount than its document wrote. Its
// address likewise against the symbols a pool's data gives the pool's
// tokens: a pool that names a token by another's symbol would run and settle
// as that other token's pool.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "engine/shared_state.hpp"
#include "wallet/token_metadata.hpp"
#include "wallet/wallet.hpp"

namespace dva::simulator {

// The first token of `holdings` (in their order) whose decimals in
// `metadata` differ from a protocol's (in table order) fails: "Agent
// <agent>: token <T> has <d> decimals by <place>, and <e> by the pool <id>
// (<place>); a wallet and the pools that trade its token must count it in
// one unit". The places are the cache files read, or the calls when no file
// gave the answers (wallet::token_decimals_place through `source`,
// engine::Protocol::token_decimals_place; the pool's is left out when it
// has none).
Result<void, ChainedError> check_wallet_decimals(std::string_view agent, const wallet::WholeTokenHoldings& holdings,
                                                 const wallet::TokensMetadata& metadata,
                                                 const engine::Protocols& protocols, wallet::TokenInfoSource* source);

// The first token of `answered` (the data library's rows for the wallet,
// with the symbol asked for) whose row gives an address that a protocol's
// data (engine::Protocol::data_tokens) names by another symbol, or gives
// the symbol another address (symbols compared whole, letter case
// included), fails: "<Place>, field `token0_symbol`: the
// pool's token0 <address> is named DAI, and <row place> gives that address
// the symbol USDC; a pool's information names each token by its own symbol"
// (", the symbol of the token <address> by <row place>" for the second);
// the place is "Cache file '<path>'" or "The answer of <call>". Rows without
// an address are passed over.
Result<void, ChainedError> check_wallet_token_addresses(const wallet::AnsweredTokens& answered,
                                                        const engine::Protocols& protocols);

}  // namespace dva::simulator
