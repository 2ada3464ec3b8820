// Token whitelists: a parser's append-only list of token symbols. Fields keep
// a token as its position in the whitelist of the parser that made them
// (WhitelistIndex), a pair as two positions (TokenIdPair); since a whitelist
// only grows, a position stays valid for that parser.
//
// Stored forms: a whitelist is the array of its symbols (["WETH","USDC"]), an
// index the tuple struct [position, null], a pair {"base": .., "quote": ..}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/token_symbol.hpp"
#include "core/validation.hpp"
#include "fields/field.hpp"
#include "serial/codec.hpp"
#include "serial/record.hpp"

namespace dva::fields {

struct WhitelistIndex {
  std::uint64_t position = 0;

  // WhitelistIndex(1, PhantomData<TokenSymbol>)
  std::string debug() const;
  void hash_feed(FieldHasher& h) const { h.write_u64(position); }
  friend bool operator==(const WhitelistIndex&, const WhitelistIndex&) = default;
};

struct TokenIdPair {
  WhitelistIndex base;
  WhitelistIndex quote;

  std::string debug() const;
  void hash_feed(FieldHasher& h) const {
    base.hash_feed(h);
    quote.hash_feed(h);
  }
  friend bool operator==(const TokenIdPair&, const TokenIdPair&) = default;
};

// The display text of an error: a validation report's text, else message().
inline std::string error_text(const ValidationReport& r) { return r.text(); }
template <class E>
std::string error_text(const E& e) {
  return e.message();
}

// "Symbol <symbol> is not allowed here"
struct WhitelistError {
  TokenSymbol symbol;
  std::string message() const;
  friend bool operator==(const WhitelistError&, const WhitelistError&) = default;
};

// A lookup failure, or the text's own parse failure E (the validation report
// of a symbol, SymbolParseError of a pair); the message is the held one's.
template <class E>
struct WhitelistParseError {
  std::variant<WhitelistError, E> v;
  std::string message() const {
    if (const auto* w = std::get_if<0>(&v)) return w->message();
    return error_text(std::get<1>(v));
  }
  friend bool operator==(const WhitelistParseError&, const WhitelistParseError&) = default;
};

class Whitelist {
 public:
  Whitelist() = default;
  // The symbols with repeats dropped (as extend does).
  explicit Whitelist(std::vector<TokenSymbol> symbols);
  // The symbols exactly as stored, so that stored positions keep naming the
  // same symbols.
  static Whitelist stored(std::vector<TokenSymbol> symbols);

  // Appends each symbol not yet held, in the given order (repeats within the
  // given list too are dropped); positions already handed out stay.
  void extend(std::vector<TokenSymbol> symbols);
  std::size_t size() const noexcept { return symbols_.size(); }
  const std::vector<TokenSymbol>& symbols() const noexcept { return symbols_; }
  // The symbol at the index, or nullptr past the end (an index read back
  // against another whitelist).
  const TokenSymbol* symbol_at(WhitelistIndex i) const noexcept {
    return i.position < symbols_.size() ? &symbols_[i.position] : nullptr;
  }
  // The first position holding the symbol, or nothing.
  std::optional<WhitelistIndex> find(const TokenSymbol& s) const noexcept;

  Result<WhitelistIndex, WhitelistParseError<ValidationReport>> parse_index(std::string_view text) const;
  Result<TokenIdPair, WhitelistParseError<SymbolParseError>> parse_pair(std::string_view text) const;
  // "BASE/QUOTE", or nothing when a position is past the end.
  std::optional<std::string> pair_text(const TokenIdPair& p) const;

  // Whitelist([TokenSymbol(ArcStr("WETH")), ...])
  std::string debug() const;
  friend bool operator==(const Whitelist&, const Whitelist&) = default;

 private:
  std::vector<TokenSymbol> symbols_;
};

// The text of the symbol at i, or "whitelist index <i> out of range" (a
// position read back against another whitelist).
Result<std::string_view, ChainedError> index_text(const Whitelist& w, WhitelistIndex i);

// Token texts to symbols, stopping at the first that fails validation with
// the text quoted, its rule and its place in the list: "\"a/b\" does not
// match pattern /^[^/]+$/ (tokens[1], a token symbol the metrics may name)".
Result<std::vector<TokenSymbol>, ChainedError> token_symbols(const std::vector<std::string>& texts);

}  // namespace dva::fields

// Read from an array of symbol texts.
template <>
struct dva::serial::Codec<dva::fields::Whitelist> {
  static Status read(const Decoder& d, dva::fields::Whitelist& out);
  static void write(Encoder& e, const dva::fields::Whitelist& v);
  static const TypeInfo& type();
};

// [position, null]; shorter: "invalid length n, expected tuple struct
// WhitelistIndex with 2 elements".
template <>
struct dva::serial::Codec<dva::fields::WhitelistIndex> {
  static Status read(const Decoder& d, dva::fields::WhitelistIndex& out);
  static void write(Encoder& e, const dva::fields::WhitelistIndex& v);
  static const TypeInfo& type();
};

DVA_SERIAL_RECORD(dva::fields::TokenIdPair);
