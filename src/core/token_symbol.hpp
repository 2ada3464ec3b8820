// TokenSymbol: any non-empty text without "/"; TokenSymbolPair: base and quote
// written "BASE/QUOTE".
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/validated_text.hpp"
#include "core/validation.hpp"

namespace dva {

// Looks at single bytes: in UTF-8 a "/" byte is never part of a longer character, so no decoding
// is needed.
bool is_token_symbol_text(std::string_view text) noexcept;

// What a text that is no token symbol lacks, for messages naming one that a
// data source gave.
inline constexpr std::string_view kNoTokenSymbol = "a token symbol is a text of at least one character without \"/\"";

// The rule type that ValidatedText is instantiated with. accepts does not consult kPattern, so a
// change to what counts as a symbol has to be made in both.
struct TokenSymbolRule {
  static constexpr std::string_view kName = "TokenSymbol";
  static constexpr std::string_view kPattern = kTokenSymbolPattern;
  static constexpr std::string_view kWhat = "token symbol";
  static bool accepts(std::string_view text) noexcept { return is_token_symbol_text(text); }
};

using TokenSymbol = ValidatedText<TokenSymbolRule>;

void validate_token_symbol(const TokenSymbol& s, const ValidationPath& path, ValidationReport& report);

// Holds exactly one of three failures. message() and debug() test for the first two and take the
// third by std::get, so a new alternative needs its own branch in both.
struct SymbolParseError {
  struct InvalidFormat {
    std::string text;
    friend bool operator==(const InvalidFormat&, const InvalidFormat&) = default;
  };
  // One symbol is enough here, since both sides have the same text.
  struct TokensCannotBeTheSame {
    TokenSymbol symbol;
    friend bool operator==(const TokensCannotBeTheSame&, const TokensCannotBeTheSame&) = default;
  };
  // The report of the side that failed, the base being tried first; it does not record which side
  // that was.
  struct InvalidToken {
    ValidationReport report;
    friend bool operator==(const InvalidToken&, const InvalidToken&) = default;
  };
  std::variant<InvalidFormat, TokensCannotBeTheSame, InvalidToken> v;

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const SymbolParseError&, const SymbolParseError&) = default;
};

// parse is where the two sides are compared; a pair built directly from two symbols does not go
// through that check.
struct TokenSymbolPair {
  TokenSymbol base;
  TokenSymbol quote;

  // Split at the first "/"; both sides must be symbols and differ.
  static Result<TokenSymbolPair, SymbolParseError> parse(std::string_view text);

  // "BASE/QUOTE": also the stored form.
  std::string text() const;
  std::string debug() const;

  friend bool operator==(const TokenSymbolPair&, const TokenSymbolPair&) = default;
  // Compares base first and quote only between equal bases, so the order of the two fields decides
  // how pairs sort.
  friend std::strong_ordering operator<=>(const TokenSymbolPair&, const TokenSymbolPair&) = default;
  // Feeds the same two fields that equality compares, base before quote, so "A/B" and "B/A" reach
  // the hasher in different orders.
  void hash_into(SipHasher13& h) const noexcept {
    base.hash_into(h);
    quote.hash_into(h);
  }
  std::uint64_t hash() const noexcept;
};

void validate_token_symbol_pair(const TokenSymbolPair& p, const ValidationPath& path, ValidationReport& report);

}  // namespace dva

template <>
struct std::hash<dva::TokenSymbol> {
  std::size_t operator()(const dva::TokenSymbol& s) const noexcept { return s.hash(); }
};
// Lets pairs be keys of unordered containers, which need equal pairs to hash alike.
template <>
struct std::hash<dva::TokenSymbolPair> {
  std::size_t operator()(const dva::TokenSymbolPair& p) const noexcept { return p.hash(); }
};
