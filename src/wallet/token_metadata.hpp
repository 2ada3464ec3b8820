// Token metadata lookup: the name, symbol and decimals of a token, asked of
// the data library by symbol; when it has no answer, six well-known symbols
// fall back to built-in decimals. The data library installs the source of
// answers; until it does, every lookup takes the fallback.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/address.hpp"
#include "core/token_symbol.hpp"
#include "wallet/wallet.hpp"

namespace dva::wallet {

// What the data library knows of a token (the fields the lookup uses).
struct TokenInfoRow {
  std::optional<std::string> symbol;
  std::uint8_t decimals = 0;
  // Where the row was read from, as messages name it (a cache file or the
  // call); empty when the source does not say.
  std::string place = {};
  // The token's address, where the source gives one.
  std::optional<Address> address = {};
};

// Carried by a failure of the token-information call that had an answer, but
// a wrong one (a cache file there that cannot be read, a row of another
// symbol): the built-in decimals stand in for no answer, not for that one.
struct TokenInfoRefused {};

class TokenInfoSource {
 public:
  virtual ~TokenInfoSource() = default;
  // The process-wide runtime the call runs on, created on first use; its
  // creation failure (remembered, the same for every later call) otherwise.
  virtual Result<void, ChainedError> runtime() = 0;
  // The cached token-information call for (Ethereum, symbol), run to its
  // end on that runtime: a row, no row, or the call's failure.
  virtual Result<std::optional<TokenInfoRow>, ChainedError> token_info(std::string_view symbol) = 0;
};

// The process-wide source (nullptr removes it).
void set_token_info_source(std::shared_ptr<TokenInfoSource> source);
std::shared_ptr<TokenInfoSource> token_info_source();

// Whether `symbol` names the token kept under `key`: the same letters, in
// any case, as the data library may answer a symbol asked for ("Usdc" for
// "USDC").
bool names_token(const TokenSymbol& symbol, const TokenSymbol& key) noexcept;

// The metadata the lookup gives a token known by its symbol and decimals:
// named "<symbol> coin".
TokenMetadata named_token_metadata(TokenSymbol symbol, std::uint8_t decimals);

// Decimals of the built-in symbols USDC, USDT (6), WBTC (8), WETH, ETH, DAI
// (18); exact, case-sensitive match.
std::optional<std::uint8_t> builtin_decimals(std::string_view symbol) noexcept;

// Errors: "Failed to get StateRuntime instance" (the runtime's failure as its
// cause), the token symbol's validation error for a row whose symbol is not
// one, "token_info for <symbol> answered the symbol <other>: a token's
// metadata is its own symbol's" for a row of another token (names_token),
// and "Unknown
// token symbol <symbol>" when neither the data library nor
// the built-in table knows the symbol, followed by " (token_info failed:
// <its error>)" when the data library's call failed (a cache file missing
// or unreadable, say) rather than answered that it knows no such token. A
// failure carrying TokenInfoRefused is the lookup's, whatever the symbol.
Result<TokenMetadata, ChainedError> lookup_token_metadata(const TokenSymbol& symbol);
// With `answered`, the data library's row is kept there (left as it was
// when the built-in table answered).
Result<TokenMetadata, ChainedError> lookup_token_metadata(const TokenSymbol& symbol, TokenInfoSource* source,
                                                          std::optional<TokenInfoRow>* answered = nullptr);

// Where the decimals the lookup gives a token come from, as messages name
// them: the place of the data library's row, else "the built-in decimals"
// (a failed lookup is not asked about: it has no decimals to name).
std::string token_decimals_place(const TokenSymbol& symbol, TokenInfoSource* source);

// The metadata of every held token, keyed by the symbol asked for, looked up
// in the holdings' order; the first failure is the result. With `answered`,
// each row the data library gave is kept there with the symbol asked for, so
// that what the rows say is checked without asking again.
using AnsweredTokens = std::vector<std::pair<TokenSymbol, TokenInfoRow>>;
Result<TokensMetadata, ChainedError> lookup_tokens_metadata(const WholeTokenHoldings& holdings,
                                                            AnsweredTokens* answered = nullptr);
Result<TokensMetadata, ChainedError> lookup_tokens_metadata(const WholeTokenHoldings& holdings,
                                                            TokenInfoSource* source,
                                                            AnsweredTokens* answered = nullptr);

}  // namespace dva::wallet
