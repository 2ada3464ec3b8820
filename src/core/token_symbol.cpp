/*
 * Checks token symbols and splits "BASE/QUOTE" texts into pairs. TokenSymbolPair::parse returns
 * either a pair or a SymbolParseError holding the first failure met, which message() words for
 * readers and debug() by its alternative's name. The validate functions instead add to a report
 * the caller passes in.
 */
#include "core/token_symbol.hpp"

#include <cstring>

#include "base/cut_short.hpp"
#include "base/fault.hpp"
#include "base/siphash.hpp"
#include "core/debug_text.hpp"

namespace dva {

bool is_token_symbol_text(std::string_view text) noexcept {
  // The empty test runs first, so memchr never gets the null pointer of a default string_view.
  return !text.empty() && std::memchr(text.data(), '/', text.size()) == nullptr;
}

void validate_token_symbol(const TokenSymbol& s, const ValidationPath& path, ValidationReport& report) {
  validate_text(s, path, report);
}

std::string SymbolParseError::message() const {
  if (const auto* f = std::get_if<InvalidFormat>(&v))
    return cut_short_quoted(f->text) + " is not a valid token pair";
  if (const auto* s = std::get_if<TokensCannotBeTheSame>(&v)) {
    std::string sym(s->symbol.as_str());
    return "Tokens in token pair " + sym + "/" + sym + " cannot be the same";
  }
  // The two tests above leave only InvalidToken, so this get cannot throw.
  return std::get<InvalidToken>(v).report.text();
}

std::string SymbolParseError::debug() const {
  if (const auto* f = std::get_if<InvalidFormat>(&v)) return "InvalidFormat(" + debug_quoted(f->text) + ")";
  if (const auto* s = std::get_if<TokensCannotBeTheSame>(&v))
    return "TokensCannotBeTheSame(" + s->symbol.debug() + ")";
  return "InvalidToken(" + std::get<InvalidToken>(v).report.debug() + ")";
}

Result<TokenSymbolPair, SymbolParseError> TokenSymbolPair::parse(std::string_view text) {
  // Splitting at the first slash leaves later ones in the quote: "A/B/C" gives "A" and "B/C", and
  // the quote is refused. "/B" is refused for its empty base before the quote is looked at.
  auto slash = text.find('/');
  if (slash == std::string_view::npos)
    return err(SymbolParseError{SymbolParseError::InvalidFormat{std::string(text)}});
  auto base = TokenSymbol::parse(text.substr(0, slash));
  if (!base) return err(SymbolParseError{SymbolParseError::InvalidToken{std::move(base).error()}});
  auto quote = TokenSymbol::parse(text.substr(slash + 1));
  if (!quote) return err(SymbolParseError{SymbolParseError::InvalidToken{std::move(quote).error()}});
  if (base->as_str() == quote->as_str())
    return err(SymbolParseError{SymbolParseError::TokensCannotBeTheSame{std::move(base).value()}});
  // The symbols are moved out only here, after the comparison has read both.
  return TokenSymbolPair{std::move(base).value(), std::move(quote).value()};
}

std::string TokenSymbolPair::text() const {
  std::string out(base.as_str());
  out += '/';
  out += quote.as_str();
  return out;
}

std::string TokenSymbolPair::debug() const {
  return "TokenSymbolPair { base: " + base.debug() + ", quote: " + quote.debug() + " }";
}

std::uint64_t TokenSymbolPair::hash() const noexcept {
  SipHasher13 h;
  hash_into(h);
  return h.finish();
}

void validate_token_symbol_pair(const TokenSymbolPair& p, const ValidationPath& path, ValidationReport& report) {
  // Both sides are checked whatever the first finds, each under its own key, so one report can
  // hold entries for base and quote.
  validate_token_symbol(p.base, path.key("base"), report);
  validate_token_symbol(p.quote, path.key("quote"), report);
}

}  // namespace dva
