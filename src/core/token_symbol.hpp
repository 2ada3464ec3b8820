// TokenSymbol: any non-empty text without "/"; TokenSymbolPair: base and quote
// written "BASE/QUOTE".
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/validation.hpp"

namespace dva {

bool is_token_symbol_text(std::string_view text) noexcept;

class TokenSymbol {
 public:
  // The text as a symbol, or a report with the one entry
  // "[0]: does not match pattern /^[^/]+$/".
  static Result<TokenSymbol, ValidationReport> parse(std::string_view text);
  static Result<TokenSymbol, ValidationReport> parse(const ArcStr& text);
  static TokenSymbol literal(std::string_view text);

  const ArcStr& text() const noexcept { return text_; }
  std::string_view as_str() const noexcept { return text_.as_str(); }
  std::string debug() const { return "TokenSymbol(" + text_.debug() + ")"; }

  friend bool operator==(const TokenSymbol& a, const TokenSymbol& b) noexcept { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const TokenSymbol& a, const TokenSymbol& b) noexcept {
    return a.text_ <=> b.text_;
  }
  void hash_into(SipHasher13& h) const noexcept { text_.hash_into(h); }
  std::uint64_t hash() const noexcept { return text_.hash(); }

 private:
  explicit TokenSymbol(ArcStr t) noexcept : text_(std::move(t)) {}
  ArcStr text_;
};

void validate_token_symbol(const TokenSymbol& s, const ValidationPath& path, ValidationReport& report);

struct SymbolParseError {
  struct InvalidFormat {
    std::string text;
    friend bool operator==(const InvalidFormat&, const InvalidFormat&) = default;
  };
  struct TokensCannotBeTheSame {
    TokenSymbol symbol;
    friend bool operator==(const TokensCannotBeTheSame&, const TokensCannotBeTheSame&) = default;
  };
  struct InvalidToken {
    ValidationReport report;
    friend bool operator==(const InvalidToken&, const InvalidToken&) = default;
  };
  std::variant<InvalidFormat, TokensCannotBeTheSame, InvalidToken> v;

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const SymbolParseError&, const SymbolParseError&) = default;
};

struct TokenSymbolPair {
  TokenSymbol base;
  TokenSymbol quote;

  // Split at the first "/"; both sides must be symbols and differ.
  static Result<TokenSymbolPair, SymbolParseError> parse(std::string_view text);

  // "BASE/QUOTE": also the stored form.
  std::string text() const;
  std::string debug() const;

  friend bool operator==(const TokenSymbolPair&, const TokenSymbolPair&) = default;
  friend std::strong_ordering operator<=>(const TokenSymbolPair&, const TokenSymbolPair&) = default;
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
template <>
struct std::hash<dva::TokenSymbolPair> {
  std::size_t operator()(const dva::TokenSymbolPair& p) const noexcept { return p.hash(); }
};
