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

// Two symbols standing for a pair, borrowed.
struct PairRef {
  const TokenSymbol& base;
  const TokenSymbol& quote;
};

struct PairKeyHash {
  using is_transparent = void;
  static std::size_t of(std::string_view base, std::string_view quote) noexcept {
    rev::FoldHasher h;
    h.write_str(base);
    h.write_str(quote);
    return h.finish();
  }
  std::size_t operator()(const TokenSymbolPair& p) const noexcept { return of(p.base.as_str(), p.quote.as_str()); }
  std::size_t operator()(const PairRef& p) const noexcept { return of(p.base.as_str(), p.quote.as_str()); }
};

struct PairKeyEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return a.base == b.base && a.quote == b.quote;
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
    const std::uint32_t* i = index_.find_by(PairRef{base, quote});
    return i == nullptr ? nullptr : &entries_[*i].value;
  }
  V* find(const TokenSymbol& base, const TokenSymbol& quote) noexcept {
    const std::uint32_t* i = index_.find_by(PairRef{base, quote});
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
