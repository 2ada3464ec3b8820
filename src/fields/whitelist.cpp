/*
 * Keeps token symbols in a list whose positions serve as compact ids, and translates between texts
 * and those ids. Parsing validates a text first and then looks its symbol up, while printing goes
 * from position to symbol and has to allow for positions past the end. The codecs store the list
 * and the positions separately, so the list is read back entry for entry to keep the positions
 * meaningful.
 */
#include "fields/whitelist.hpp"

#include "core/codecs.hpp"
#include "core/refused_text.hpp"
#include "serial/record.hpp"

namespace dva::fields {

std::string WhitelistIndex::debug() const {
  return "WhitelistIndex(" + std::to_string(position) + ", PhantomData<TokenSymbol>)";
}

std::string TokenIdPair::debug() const {
  return "TokenIdPair { base: " + base.debug() + ", quote: " + quote.debug() + " }";
}

std::string WhitelistError::message() const { return "Symbol " + std::string(symbol.as_str()) + " is not allowed here"; }

// Goes through extend on an empty list, which is what removes the repeats.
Whitelist::Whitelist(std::vector<TokenSymbol> symbols) { extend(std::move(symbols)); }

// Bypasses extend on purpose. In a stored list A, A, B the symbol B has position 2; dropping the
// repeat would move it to 1 and leave a stored 2 past the end.
Whitelist Whitelist::stored(std::vector<TokenSymbol> symbols) {
  Whitelist w;
  w.symbols_ = std::move(symbols);
  return w;
}

// Each lookup also sees the symbols appended earlier in the same call. Extending A, B with B, C, C
// gives A, B, C, with C at position 2. Every new symbol costs a scan of the whole list.
void Whitelist::extend(std::vector<TokenSymbol> symbols) {
  for (auto& s : symbols) {
    if (!find(s)) symbols_.push_back(std::move(s));
  }
}

// A list read from storage may hold repeats; the scan from the front then settles on the lowest
// position.
std::optional<WhitelistIndex> Whitelist::find(const TokenSymbol& s) const noexcept {
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    if (symbols_[i] == s) return WhitelistIndex{i};
  }
  return std::nullopt;
}

// The two failures stay apart in the error: a text that is no symbol keeps its validation report,
// and a valid symbol that is not listed becomes a WhitelistError.
Result<WhitelistIndex, WhitelistParseError<ValidationReport>> Whitelist::parse_index(std::string_view text) const {
  using E = WhitelistParseError<ValidationReport>;
  auto symbol = TokenSymbol::parse(text);
  if (!symbol.ok()) return err(E{std::move(symbol).error()});
  if (auto i = find(symbol.value())) return *i;
  return err(E{WhitelistError{std::move(symbol).value()}});
}

Result<TokenIdPair, WhitelistParseError<SymbolParseError>> Whitelist::parse_pair(std::string_view text) const {
  using E = WhitelistParseError<SymbolParseError>;
  auto pair = TokenSymbolPair::parse(text);
  if (!pair.ok()) return err(E{std::move(pair).error()});
  // The base is looked up before the quote, so when neither is listed the error names the base.
  const auto base = find(pair.value().base);
  if (!base) return err(E{WhitelistError{pair.value().base}});
  const auto quote = find(pair.value().quote);
  if (!quote) return err(E{WhitelistError{pair.value().quote}});
  return TokenIdPair{*base, *quote};
}

// With WETH and USDC listed, positions 0 and 1 give WETH/USDC. Both positions are tested before
// any text is built.
std::optional<std::string> Whitelist::pair_text(const TokenIdPair& p) const {
  const TokenSymbol* base = symbol_at(p.base);
  const TokenSymbol* quote = symbol_at(p.quote);
  if (base == nullptr || quote == nullptr) return std::nullopt;
  std::string out(base->as_str());
  out += '/';
  out += quote->as_str();
  return out;
}

std::string Whitelist::debug() const {
  std::string out = "Whitelist([";
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    if (i > 0) out += ", ";
    out += symbols_[i].debug();
  }
  return out + "])";
}

// The view borrows the symbol's text, so it must not outlive the symbol. With two symbols held,
// positions 0 and 1 succeed and 2 is out of range.
Result<std::string_view, ChainedError> index_text(const Whitelist& w, WhitelistIndex i) {
  const TokenSymbol* s = w.symbol_at(i);
  if (s == nullptr) return err(ChainedError("whitelist index " + std::to_string(i.position) + " out of range"));
  return s->as_str();
}

// All or nothing: the first bad text discards the symbols gathered so far. The place reported
// counts from zero.
Result<std::vector<TokenSymbol>, ChainedError> token_symbols(const std::vector<std::string>& texts) {
  std::vector<TokenSymbol> out;
  out.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto s = TokenSymbol::parse(texts[i]);
    if (!s.ok()) {
      return err(ChainedError(refused_text(s.error(), texts[i]) + " (tokens[" + std::to_string(i) +
                              "], a token symbol the metrics may name)"));
    }
    out.push_back(std::move(s).value());
  }
  return out;
}

}  // namespace dva::fields

namespace dva::serial {

using fields::Whitelist;
using fields::WhitelistIndex;

Status Codec<Whitelist>::read(const Decoder& d, Whitelist& out) {
  std::vector<TokenSymbol> symbols;
  DVA_CHECK(Codec<std::vector<TokenSymbol>>::read(d, symbols));
  // Uses stored rather than the constructor, which would drop repeats and shift positions. The
  // target is assigned only after the whole array has decoded.
  out = Whitelist::stored(std::move(symbols));
  return {};
}

void Codec<Whitelist>::write(Encoder& e, const Whitelist& v) {
  // The announced length must equal the number of strings written by the loop below.
  e.begin_array(v.size());
  for (const auto& s : v.symbols()) e.string(s.as_str());
  e.end_array();
}

const TypeInfo& Codec<Whitelist>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Sequence;
    i.name = "Whitelist";
    i.elements = {&Codec<TokenSymbol>::type};
    return i;
  }();
  return t;
}

// Each length test comes just before the element it guards. An empty array fails with length 0; an
// array of one has its position read first, so a bad position is reported ahead of the missing
// second element. The position goes straight into the target, which may therefore have changed
// when a later step fails.
Status Codec<WhitelistIndex>::read(const Decoder& d, WhitelistIndex& out) {
  static const std::string what = expect::tuple_struct("WhitelistIndex");
  static const std::string what_len = expect::tuple_struct_with("WhitelistIndex", 2);
  DVA_TRY(SeqView seq, SeqView::of(d, what));
  if (seq.size() < 1) return err(d.invalid_length(0, what_len));
  Decoder pd = seq.at(0);
  Status st = Codec<std::uint64_t>::read(pd, out.position);
  if (!st) return err(place_after(d, pd.value(), ']', std::move(st).error()));
  if (seq.size() < 2) return err(d.invalid_length(1, what_len));
  // The second element carries no data but must be present and read as a unit.
  Decoder md = seq.at(1);
  st = md.read_unit();
  if (!st) return err(place_after(d, md.value(), ']', std::move(st).error()));
  // Elements beyond the second are handed to extra_elements, whose status becomes the result.
  return extra_elements(d, 2, seq.size(), what_len);
}

void Codec<WhitelistIndex>::write(Encoder& e, const WhitelistIndex& v) {
  e.begin_array(2);
  e.uinteger(v.position);
  // Fills the second place that the reader insists on.
  e.null();
  e.end_array();
}

const TypeInfo& Codec<WhitelistIndex>::type() {
  static const TypeInfo& t = tuple_type_info("WhitelistIndex", {&Codec<std::uint64_t>::type});
  return t;
}

}  // namespace dva::serial

// Both members are stored as index tuples, so positions 0 and 1 become {"base": [0, null],
// "quote": [1, null]}.
const dva::serial::Record<dva::fields::TokenIdPair>& dva::serial::Codec<dva::fields::TokenIdPair>::describe() {
  static const Record<fields::TokenIdPair> r = Record<fields::TokenIdPair>("TokenIdPair")
                                                   .field("base", &fields::TokenIdPair::base)
                                                   .field("quote", &fields::TokenIdPair::quote);
  return r;
}
