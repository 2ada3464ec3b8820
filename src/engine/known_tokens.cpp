/*
 * Asks the token lookup about a token that no protocol trades, and logs once per owner and token
 * when that fails too.
 */
#include "engine/known_tokens.hpp"

#include "base/log.hpp"

namespace dva::engine {

KnownTokens::Answer KnownTokens::looked_up(const TokenSymbol& token) {
  auto found = wallet::lookup_token_metadata(token);
  // A failure is an answer too: answer() stores it, so later calls reuse its text.
  if (!found) return Answer{std::nullopt, found.error().chain_text()};
  return Answer{std::move(found).value(), {}};
}

void KnownTokens::warn_once(const wallet::Wallet& w, const TokenSymbol& token, const Answer& a) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(std::string(w.agent_name.as_str()), std::string(token.as_str()));
    // Insertion tests and marks the pair under one lock, so of two threads racing here just one
    // logs, after unlocking.
    if (!warned_.insert(std::move(key)).second) return;
  }
  DVA_WARN("simulator::wallet", {"message", "Wallet of " + std::string(w.agent_name.as_str()) + ": token " +
                                                std::string(token.as_str()) +
                                                " is held without metadata, and the simulation knows none to give "
                                                "it (no pool trades it; " +
                                                a.unknown_why + "): it reads as 0 whole tokens"});
}

}  // namespace dva::engine
