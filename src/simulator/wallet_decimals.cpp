/*
 * Compares what a wallet and the pools say about one token, first its decimals and then the
 * pairing of its address with its symbol. Both checks are nested scans that return at the first
 * disagreement, so the order of the holdings or answered rows, and within it that of the protocol
 * table, decides which one is reported. They share no state. An empty protocol table passes at
 * once, and a table entry with a null value is skipped.
 */
#include "simulator/wallet_decimals.hpp"

#include <string>

#include "base/cut_short.hpp"

namespace dva::simulator {

Result<void, ChainedError> check_wallet_decimals(std::string_view agent, const wallet::WholeTokenHoldings& holdings,
                                                 const wallet::TokensMetadata& metadata,
                                                 const engine::Protocols& protocols, wallet::TokenInfoSource* source) {
  if (protocols.empty()) return {};
  for (const auto& [token, amount] : holdings) {
    const wallet::TokenMetadata* held = metadata.get(token);
    // A holding without metadata has no decimals to compare, so it passes here instead of failing.
    if (held == nullptr) continue;
    for (const auto& entry : protocols) {
      if (entry.value == nullptr) continue;
      for (const auto& [traded, decimals] : entry.value->sender_tokens()) {
        // With 18 decimals in the wallet and 6 in the pool, one whole token is 10^18 units, which
        // the pool would read as 10^12 tokens; that is why any difference is refused.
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

namespace {

// A place as messages name it ("cache file '<path>'" or a quoted call) at the
// head of a message.
std::string place_at_head(const std::string& place) {
  constexpr std::string_view kFile = "cache file ";
  // The prefix is cut off and written again with a capital, so "cache file 'x'" becomes "Cache
  // file 'x'".
  if (place.starts_with(kFile)) return "Cache file " + place.substr(kFile.size());
  return "The answer of " + place;
}

}  // namespace

Result<void, ChainedError> check_wallet_token_addresses(const wallet::AnsweredTokens& answered,
                                                        const engine::Protocols& protocols) {
  if (protocols.empty()) return {};
  for (const auto& [asked, row] : answered) {
    if (!row.address) continue;
    const std::string row_place = row.place.empty() ? "the token's information" : row.place;
    for (const auto& entry : protocols) {
      if (entry.value == nullptr) continue;
      for (const engine::Protocol::DataToken& token : entry.value->data_tokens()) {
        const bool same_address = token.address == *row.address;
        // The run finds a pool's token by its symbol's exact text (a pair of
        // the spot oracle, a wallet's holding): another letter case names
        // another token there.
        const bool same_symbol = token.symbol == asked;
        // Both true means the same token, both false an unrelated one; exactly one true is the
        // conflict. The message below then tells which half agreed.
        if (same_address == same_symbol) continue;
        // "token0_symbol" gives "token0". A field without an underscore is kept whole, as find
        // then returns npos.
        const std::string side(token.field.substr(0, token.field.find('_')));
        std::string text = place_at_head(entry.value->token_decimals_place()) + ", field `" +
                           std::string(token.field) + "`: the pool's " + side + " " + token.address.lower_text() +
                           " is named " + cut_short(token.symbol.as_str());
        text += same_address ? ", and " + row_place + " gives that address the symbol " + cut_short(asked.as_str())
                             : ", the symbol of the token " + row.address->lower_text() + " by " + row_place;
        return err(ChainedError(text + "; a pool's information names each token by its own symbol"));
      }
    }
  }
  return {};
}

}  // namespace dva::simulator
