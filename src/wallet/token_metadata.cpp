/*
 * Finds a token's name, symbol and decimals, asking an installed source first and a small built-in
 * table when the source gives no row. The source is a process-wide shared pointer behind a mutex;
 * a lookup copies the pointer and then calls the source without the lock. The single-token lookup
 * decides which failures end the search and which fall through to the table, and the lookup for a
 * set of holdings repeats it per token until one fails.
 */
#include "wallet/token_metadata.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/cut_short.hpp"
#include "base/log.hpp"

namespace dva::wallet {

namespace {

// Guards installed_source and is held only while that pointer is copied or replaced, not during
// calls into the source.
std::mutex source_mutex;
std::shared_ptr<TokenInfoSource> installed_source;

}  // namespace

bool names_token(const TokenSymbol& symbol, const TokenSymbol& key) noexcept {
  const std::string_view a = symbol.as_str();
  const std::string_view b = key.as_str();
  // The size test comes first so that std::equal cannot run past the end of `b`. The casts are
  // needed because std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

TokenMetadata named_token_metadata(TokenSymbol symbol, std::uint8_t decimals) {
  // The text is copied before `symbol` is moved into the result.
  std::string name(symbol.as_str());
  name += " coin";
  return TokenMetadata{ArcStr(name), std::move(symbol), decimals};
}

void set_token_info_source(std::shared_ptr<TokenInfoSource> source) {
  std::lock_guard<std::mutex> lock(source_mutex);
  installed_source = std::move(source);
}

std::shared_ptr<TokenInfoSource> token_info_source() {
  std::lock_guard<std::mutex> lock(source_mutex);
  // The caller gets a share of its own, so a source replaced meanwhile by another thread lives on
  // until that caller lets go.
  return installed_source;
}

std::optional<std::uint8_t> builtin_decimals(std::string_view symbol) noexcept {
  if (symbol == "USDC" || symbol == "USDT") return 6;
  if (symbol == "WBTC") return 8;
  if (symbol == "WETH" || symbol == "ETH" || symbol == "DAI") return 18;
  return std::nullopt;
}

Result<TokenMetadata, ChainedError> lookup_token_metadata(const TokenSymbol& symbol) {
  // This local share keeps the source alive for the whole lookup, which works on a bare pointer.
  const std::shared_ptr<TokenInfoSource> source = token_info_source();
  return lookup_token_metadata(symbol, source.get());
}

Result<TokenMetadata, ChainedError> lookup_token_metadata(const TokenSymbol& symbol, TokenInfoSource* source,
                                                          std::optional<TokenInfoRow>* answered) {
  std::optional<TokenInfoRow> row;
  // Why the data library gave no answer, for a symbol the built-in table
  // lacks too: a cache file missing or unreadable is named there.
  std::optional<ChainedError> unanswered;
  if (source != nullptr) {
    // A runtime failure ends the lookup even for a symbol the built-in table knows.
    auto runtime = source->runtime();
    if (!runtime) return err(ChainedError("Failed to get StateRuntime instance", std::move(runtime).error()));
    // A successful answer may still hold no row. A failure carrying TokenInfoRefused is returned
    // at once; another failure is kept for the message in case the table has no entry either.
    auto answer = source->token_info(symbol.as_str());
    if (answer)
      row = std::move(answer).value();
    else if (answer.error().find<TokenInfoRefused>() != nullptr)
      return err(std::move(answer).error());
    else
      unanswered = std::move(answer).error();
  }
  if (row) {
    // A row without a symbol is taken to be for the symbol asked.
    const std::string_view s = row->symbol ? std::string_view(*row->symbol) : symbol.as_str();
    auto parsed = TokenSymbol::parse(s);
    if (!parsed) {
      ValidationReport report = std::move(parsed).error();
      // Taken before the report is moved into the error.
      std::string text = report.text();
      return err(ChainedError::carrying(std::move(report), std::move(text)));
    }
    // A wallet keeps a token's metadata under the token's symbol.
    if (!names_token(parsed.value(), symbol)) {
      return err(ChainedError("token_info for " + std::string(symbol.as_str()) + " answered the symbol " +
                              std::string(parsed.value().as_str()) + ": a token's metadata is its own symbol's"));
    }
    // The source's spelling wins: asked for "USDC" and answered "Usdc", the name becomes "Usdc
    // coin".
    TokenMetadata meta = named_token_metadata(std::move(parsed).value(), row->decimals);
    // Moved out last, since the decimals are read from the row just above.
    if (answered != nullptr) *answered = std::move(row);
    return meta;
  }
  DVA_DEBUG("simulator::wallet",
            {"message", "Failed to fetch token info for " + std::string(symbol.as_str()) + ", using default values"});
  // This match is case-sensitive, so "usdc" without a row ends as unknown.
  const std::optional<std::uint8_t> decimals = builtin_decimals(symbol.as_str());
  if (!decimals) {
    std::string text = "Unknown token symbol " + cut_short(symbol.as_str());
    if (unanswered) text += " (token_info failed: " + unanswered->chain_text() + ")";
    return err(ChainedError(std::move(text)));
  }
  return named_token_metadata(symbol, *decimals);
}

// Asks the source afresh. No source, a failed runtime, a failed call and a missing row all give
// the built-in text.
std::string token_decimals_place(const TokenSymbol& symbol, TokenInfoSource* source) {
  if (source != nullptr && source->runtime()) {
    auto answer = source->token_info(symbol.as_str());
    if (answer && answer.value()) {
      std::string place = std::move(answer.value()->place);
      return place.empty() ? "the token's information" : place;
    }
  }
  return "the built-in decimals";
}

Result<TokensMetadata, ChainedError> lookup_tokens_metadata(const WholeTokenHoldings& holdings,
                                                            AnsweredTokens* answered) {
  const std::shared_ptr<TokenInfoSource> source = token_info_source();
  return lookup_tokens_metadata(holdings, source.get(), answered);
}

Result<TokensMetadata, ChainedError> lookup_tokens_metadata(const WholeTokenHoldings& holdings,
                                                            TokenInfoSource* source, AnsweredTokens* answered) {
  TokensMetadata out;
  out.reserve(holdings.size());
  for (const auto& [token, amount] : holdings) {
    std::optional<TokenInfoRow> row;
    // A row is requested only when the caller passed `answered`, so a filled `row` below implies
    // that the pointer is not null.
    DVA_TRY(TokenMetadata meta, lookup_token_metadata(token, source, answered != nullptr ? &row : nullptr));
    if (row) answered->emplace_back(token, std::move(*row));
    // Keyed by the symbol asked for, not by the source's spelling, so holdings find their metadata
    // under their own key.
    out.insert_unrecorded(token, std::move(meta));
  }
  return out;
}

}  // namespace dva::wallet
