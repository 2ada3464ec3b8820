// The token metadata a simulation knows, given to a wallet that comes back
// into the engine (put in by Python code, read from a saved state) holding a
// token it has no metadata of. One rule on every such road: the token takes
// the metadata a token of the simulation takes when an agent's document
// wallet names it, named "<symbol> coin", with the decimals of a protocol
// that trades it (a pool's, the first in table order), else those the token
// lookup gives (the data library's, or the built-in ones). So a token a
// protocol pays out reads as one the wallet held from the start. A token
// nothing knows stays without metadata, and the log says so at WARN once per
// wallet owner and token.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "wallet/token_metadata.hpp"
#include "wallet/wallet.hpp"

namespace dva::engine {

class KnownTokens {
 public:
  // Gives `w` the metadata of every token its holdings name that its
  // tokens_metadata lacks, where the simulation knows one (`protocols`:
  // the simulation's table, engine::Protocols); metadata the wallet has
  // stays as it is. Changes the record in place without recording: the
  // caller puts the whole wallet in. A wallet that has all its metadata
  // costs one lookup per holding and nothing else.
  // For a token nothing knows it logs, once per owner and token: "Wallet of
  // <agent>: token <T> is held without metadata, and the simulation knows
  // none to give it (no pool trades it; <the lookup's failure>): it reads as
  // 0 whole tokens".
  template <class Protocols>
  void give_metadata(wallet::Wallet& w, const Protocols& protocols);

 private:
  struct Answer {
    std::optional<wallet::TokenMetadata> metadata;
    std::string unknown_why;  // the lookup's failure, when nothing knows the token
  };
  // The answer for a token, found once per simulation (a second finder's
  // answer, the same, is dropped). No lock is held while it is found: the
  // data library's call may let go of the interpreter's lock.
  template <class Protocols>
  Answer answer(const TokenSymbol& token, const Protocols& protocols);
  void warn_once(const wallet::Wallet& w, const TokenSymbol& token, const Answer& a);
  static Answer looked_up(const TokenSymbol& token);

  std::mutex mutex_;
  std::map<std::string, Answer, std::less<>> answers_;
  std::set<std::pair<std::string, std::string>, std::less<>> warned_;
};

template <class Protocols>
KnownTokens::Answer KnownTokens::answer(const TokenSymbol& token, const Protocols& protocols) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = answers_.find(token.as_str()); it != answers_.end()) return it->second;
  }
  std::optional<Answer> found;
  for (const auto& entry : protocols) {
    if (entry.value == nullptr) continue;
    for (auto& [traded, decimals] : entry.value->sender_tokens()) {
      if (traded == token) {
        found = Answer{wallet::named_token_metadata(token, decimals), {}};
        break;
      }
    }
    if (found) break;
  }
  if (!found) found = looked_up(token);
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_.emplace(std::string(token.as_str()), std::move(*found)).first->second;
}

template <class Protocols>
void KnownTokens::give_metadata(wallet::Wallet& w, const Protocols& protocols) {
  for (const auto& e : w.holdings) {
    if (!w.tokens_metadata.empty() && w.tokens_metadata.contains(e.key)) continue;
    const Answer a = answer(e.key, protocols);
    if (a.metadata) {
      w.tokens_metadata.insert_unrecorded(e.key, *a.metadata);
    } else {
      warn_once(w, e.key, a);
    }
  }
}

// A token of a wallet's metadata that a protocol trades in other decimals:
// the wallet would count it in another unit than the pool pays it in, so no
// wallet holding it is taken in (a build refuses it; a saved state holding
// it is refused on load, and Python code cannot put it in).
struct DecimalsClash {
  TokenSymbol token;
  std::uint8_t wallet_decimals;
  std::uint8_t pool_decimals;
  std::string protocol;  // the key of the protocol that trades it
};

// The first clash of `w`'s metadata (in its order) with a protocol of the
// table (in table order), or nothing.
template <class Protocols>
std::optional<DecimalsClash> wallet_decimals_clash(const wallet::Wallet& w, const Protocols& protocols) {
  if (protocols.empty()) return std::nullopt;
  for (const auto& held : w.tokens_metadata) {
    for (const auto& entry : protocols) {
      if (entry.value == nullptr) continue;
      for (const auto& [traded, decimals] : entry.value->sender_tokens()) {
        if (!(traded == held.key) || decimals == held.value.decimals) continue;
        return DecimalsClash{held.key, held.value.decimals, decimals, std::string(entry.key.as_str())};
      }
    }
  }
  return std::nullopt;
}

}  // namespace dva::engine
