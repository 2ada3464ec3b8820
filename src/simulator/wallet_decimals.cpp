#include "simulator/wallet_decimals.hpp"

#include <string>

namespace dva::simulator {

Result<void, ChainedError> check_wallet_decimals(std::string_view agent, const wallet::WholeTokenHoldings& holdings,
                                                 const wallet::TokensMetadata& metadata,
                                                 const engine::Protocols& protocols, wallet::TokenInfoSource* source) {
  if (protocols.empty()) return {};
  for (const auto& [token, amount] : holdings) {
    const wallet::TokenMetadata* held = metadata.get(token);
    if (held == nullptr) continue;
    for (const auto& entry : protocols) {
      if (entry.value == nullptr) continue;
      for (const auto& [traded, decimals] : entry.value->sender_tokens()) {
        if (traded != token || decimals == held->decimals) continue;
        // Asked again only here: the lookup that gave the wallet its
        // decimals keeps no place.
        std::string text = "Agent " + std::string(agent) + ": token " + std::string(token.as_str()) + " has " +
                           std::to_string(held->decimals) + " decimals by " +
                           wallet::token_decimals_place(token, source) + ", and " + std::to_string(decimals) +
                           " by the pool " + std::string(entry.key.as_str());
        const std::string place = entry.value->token_decimals_place();
        if (!place.empty()) text += " (" + place + ")";
        return err(ChainedError(text + "; a wallet and the pools that trade its token must count it in one unit"));
      }
    }
  }
  return {};
}

}  // namespace dva::simulator
