// A wallet token's decimals against those of the pools that trade it: the
// wallet counts a whole token as 10^decimals of its smallest units, and a
// pool reads the same units with its own decimals, so two counts of one
// token would hand the agent another amount than its document wrote.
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

}  // namespace dva::simulator
