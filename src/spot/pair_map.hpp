// PairMap<V>: values keyed by token pair, kept in insertion order (so that
// iteration, advancing and writing depend only on how the map was filled),
// with a hash index that is looked up by two symbols without building a pair.
// Inserting a key again replaces the value in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/token_symbol.hpp"
#include "revertible/hash.hpp"
#include "revertible/map.hpp"

namespace dva::spot {

// A pair's hash is built from its two symbols' own hashes, so that a caller
// asking for a pair and its reverse, or walking a path, hashes each symbol
// once.
inline std::uint64_t symbol_hash(const TokenSymbol& s) noexcept { return rev::FoldHasher::hash_str(s.as_str()); }
inline std::size_t pair_hash(std::uint64_t base, std::uint64_t quote) noexcept {
  // Not symmetric: a pair and its reverse are different keys.
  return static_cast<std::size_t>(base * 0x9e3779b97f4a7c15ull ^ ((quote << 29) | (quote >> 35)));
}

// Two symbols standing for a pair, borrowed, with their hashes.
struct PairRef {
  const TokenSymbol& base;
  const TokenSymbol& quote;
  std::uint64_t base_hash;
  std::uint64_t quote_hash;
};

struct PairKeyHash {
  using is_transparent = void;
  std::size_t operator()(const TokenSymbolPair& p) const noexcept {
    return pair_hash(symbol_hash(p.base), symbol_hash(p.quote));
  }
  std::size_t operator()(const PairRef& p) const noexcept { return pair_hash(p.base_hash, p.quote_hash); }
};

// Short texts such as symbols are compared inline by the shared string itself.
inline bool same_symbol_text(const TokenSymbol& a, const TokenSymbol& b) noexcept { return a.text() == b.text(); }

struct PairKeyEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return same_symbol_text(a.base, b.base) && same_symbol_text(a.quote, b.quote);
  }
};

template <class V>
class PairMap {
 public:
  struct Entry {
    TokenSymbolPair key;
    V value;
  };

  void insert_or_assign(TokenSymbolPair key, V value) {
    if (const std::uint32_t* i = index_.get(key)) {
      entries_[*i].value = std::move(value);
      return;
    }
    index_.insert_unrecorded(key, static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back(Entry{std::move(key), std::move(value)});
  }

  const V* find(const TokenSymbol& base, const TokenSymbol& quote) const noexcept {
    return find(PairRef{base, quote, symbol_hash(base), symbol_hash(quote)});
  }
  V* find(const TokenSymbol& base, const TokenSymbol& quote) noexcept {
    const std::uint32_t* i = index_.find_by(PairRef{base, quote, symbol_hash(base), symbol_hash(quote)});
    return i == nullptr ? nullptr : &entries_[*i].value;
  }
  // With the symbols' hashes already known (symbol_hash).
  const V* find(const PairRef& pair) const noexcept {
    const std::uint32_t* i = index_.find_by(pair);
    return i == nullptr ? nullptr : &entries_[*i].value;
  }
  bool contains(const TokenSymbol& base, const TokenSymbol& quote) const noexcept {
    return find(base, quote) != nullptr;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  auto begin() noexcept { return entries_.begin(); }
  auto end() noexcept { return entries_.end(); }

  friend bool operator==(const PairMap& a, const PairMap& b) {
    if (a.size() != b.size()) return false;
    for (const Entry& e : a.entries_) {
      const V* other = b.find(e.key.base, e.key.quote);
      if (other == nullptr || !(*other == e.value)) return false;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
  // Open addressing, probed by two borrowed symbols.
  rev::HashMap<TokenSymbolPair, std::uint32_t, PairKeyHash, PairKeyEqual> index_;
};

}  // namespace dva::spot
