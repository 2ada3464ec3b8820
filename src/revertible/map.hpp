// Revertible maps: HashMap (keyed tables) and std::map (tables that must stay
// sorted, such as tick-keyed ones). Reading goes straight to the map; changes
// go through a RevertibleRef over it and record one KeyChange per step:
//
//   rev::HashMap<std::string, std::int64_t> balances;
//   rev::ChangeLog<rev::KeyChange<std::string, std::int64_t>> log;
//   rev::RevertibleRef<decltype(balances)> ref(balances, log.recorder());
//   ref.insert("alice", 10);                                  // Set{"alice", absent}
//   ref.update_or_insert("bob", 0, [](auto v) { v.set(*v + 5); });  // Set, then Update
//   if (auto v = ref.get_mut("alice")) v->set(3);             // Update{"alice", 10}
//   std::move(log).revert(balances);                          // balances is empty again
//
// HashMap iterates in an order made by the insertion history alone (never by
// hashes): entries sit in one dense array in insertion order, and removing an
// entry moves the last one into its place. The records remember where an
// entry stood, so reverting a transaction gives back the exact order as well
// as the content.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "revertible/hash.hpp"
#include "revertible/revertible.hpp"

namespace dva::rev {

namespace detail {
[[noreturn]] void stop_missing_key();
}

inline constexpr std::uint32_t kNoPosition = 0xffffffffu;

// One change of a map entry: Update (the entry's value changed in place; the
// value's own record) or Set (the entry was inserted, replaced or removed; the
// previous entry, absent or present, and where it stood).
template <class K, class V>
struct KeyChange {
  struct Update {
    K key;
    ChangeOf<V> change;
  };
  struct Set {
    K key;
    std::optional<V> previous;
    std::uint32_t position = kNoPosition;
  };

  KeyChange(Update u) : v(std::in_place_index<0>, std::move(u)) {}  // NOLINT
  KeyChange(Set s) : v(std::in_place_index<1>, std::move(s)) {}     // NOLINT
  // Builds the variant's alternative I from its members.
  template <std::size_t I, class... A>
  KeyChange(std::in_place_index_t<I> index, A&&... members) : v(index, std::forward<A>(members)...) {}

  const K& key() const { return v.index() == 0 ? std::get<0>(v).key : std::get<1>(v).key; }

  std::variant<Update, Set> v;
};

template <class K, class V, class Hash = KeyHash<K>, class Eq = std::equal_to<K>>
class HashMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using Change = KeyChange<K, V>;

  struct Entry {
    K key;
    V value;
  };
  using const_iterator = typename std::vector<Entry>::const_iterator;

  // What an unrecorded insertion or removal displaced.
  struct Displaced {
    std::optional<V> previous;
    std::uint32_t position = kNoPosition;
  };

  HashMap() = default;
  HashMap(std::initializer_list<std::pair<K, V>> init) {
    reserve(init.size());
    for (const auto& [k, v] : init) insert_unrecorded(k, v);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  const V* get(const K& key) const {
    const std::uint32_t i = index_of(key);
    return i == kNoPosition ? nullptr : &entries_[i].value;
  }
  // Looks up by a query of another type that Hash and Eq both take (such as
  // borrowed parts of a composite key), so that no key is built to look.
  template <class Q>
  const V* find_by(const Q& query) const {
    const std::uint32_t i = index_of(query);
    return i == kNoPosition ? nullptr : &entries_[i].value;
  }
  bool contains(const K& key) const { return index_of(key) != kNoPosition; }

  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (n > capacity_limit()) rehash(table_size_for(n));
  }

  // Same entries, whatever their order.
  friend bool operator==(const HashMap& a, const HashMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& e : a.entries_) {
      const V* other = b.get(e.key);
      if (other == nullptr || !(*other == e.value)) return false;
    }
    return true;
  }

  // Unrecorded changes, for building a map outside any transaction (reading a
  // stored state, scratch tables).
  Displaced insert_unrecorded(K key, V value) {
    Displaced out;
    out.position = insert_into(std::move(key), std::move(value), out.previous);
    return out;
  }

  Displaced remove_unrecorded(const K& key) {
    Displaced out;
    out.position = remove_into(key, out.previous);
    return out;
  }

  // As above, leaving the displaced value in previous (which must be empty);
  // returns the entry's position (kNoPosition when nothing was removed).
  std::uint32_t insert_into(K key, V value, std::optional<V>& previous) {
    if (entries_.size() + 1 > capacity_limit()) rehash(table_size_for(entries_.size() + 1));
    const std::uint32_t frag = frag_of(key);
    const auto [pos, found] = find_slot(key, frag);
    if (found) {
      const std::uint32_t i = table_[pos].index_plus1 - 1;
      previous.emplace(std::exchange(entries_[i].value, std::move(value)));
      return i;
    }
    const auto i = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(Entry{std::move(key), std::move(value)});
    table_[pos] = Slot{i + 1, frag};
    return i;
  }

  std::uint32_t remove_into(const K& key, std::optional<V>& previous) {
    if (entries_.empty()) return kNoPosition;
    const auto [pos, found] = find_slot(key, frag_of(key));
    if (!found) return kNoPosition;
    const std::uint32_t i = table_[pos].index_plus1 - 1;
    erase_slot(pos);
    previous.emplace(std::move(entries_[i].value));
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (i != last) {
      slot_of_index(entries_[last].key, last).index_plus1 = i + 1;
      entries_[i] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return i;
  }

  void clear_unrecorded() {
    entries_.clear();
    for (auto& s : table_) s = Slot{};
  }

  void revert(Change&& change) {
    if (change.v.index() == 0) {
      auto& u = std::get<0>(change.v);
      const std::uint32_t i = index_of(u.key);
      if (i == kNoPosition) detail::stop_missing_key();
      rev::revert(entries_[i].value, std::move(u.change));
      return;
    }
    auto& s = std::get<1>(change.v);
    if (!s.previous) {
      remove_unrecorded(s.key);
    } else {
      restore(std::move(s.key), std::move(*s.previous), s.position);
    }
  }

  // The value of the entry at `index` in iteration order, rewritten in place
  // without looking its key up.
  V& value_at_unrecorded(std::size_t index) { return entries_[index].value; }

  // The entry of the key, its key as the map keeps it; nullptr when absent.
  const Entry* find_entry(const K& key) const {
    const std::uint32_t i = index_of(key);
    return i == kNoPosition ? nullptr : &entries_[i];
  }

  // Location of an entry for a handle; nullptr when absent.
  Entry* find_entry_unrecorded(const K& key) {
    const std::uint32_t i = index_of(key);
    return i == kNoPosition ? nullptr : &entries_[i];
  }

 private:
  struct Slot {
    std::uint32_t index_plus1 = 0;  // 0: empty
    std::uint32_t frag = 0;         // high bits of the mixed hash; its top bits are the home slot
  };

  template <class Q>
  static std::uint32_t frag_of(const Q& key) {
    // One multiply spreads identity-hashed integers (often multiples of a
    // tick spacing) over the table; the hash itself stays the key.
    return static_cast<std::uint32_t>((Hash{}(key) * 0x9e3779b97f4a7c15ull) >> 32);
  }
  std::size_t home(std::uint32_t frag) const { return frag >> shift_; }
  std::size_t capacity_limit() const { return table_.size() - table_.size() / 4; }
  static std::size_t table_size_for(std::size_t n) {
    std::size_t cap = 8;
    while (cap - cap / 4 < n) cap *= 2;
    return cap;
  }

  struct Probe {
    std::size_t pos;
    bool found;
  };
  template <class Q>
  Probe find_slot(const Q& key, std::uint32_t frag) const {
    const std::size_t mask = table_.size() - 1;
    std::size_t pos = home(frag);
    for (;;) {
      const Slot s = table_[pos];
      if (s.index_plus1 == 0) return Probe{pos, false};
      if (s.frag == frag && Eq{}(entries_[s.index_plus1 - 1].key, key)) return Probe{pos, true};
      pos = (pos + 1) & mask;
    }
  }

  template <class Q>
  std::uint32_t index_of(const Q& key) const {
    if (entries_.empty()) return kNoPosition;
    const auto [pos, found] = find_slot(key, frag_of(key));
    return found ? table_[pos].index_plus1 - 1 : kNoPosition;
  }

  Slot& slot_of_index(const K& key, std::uint32_t index) {
    const std::size_t mask = table_.size() - 1;
    std::size_t pos = home(frag_of(key));
    while (table_[pos].index_plus1 != index + 1) pos = (pos + 1) & mask;
    return table_[pos];
  }

  // Linear probing without tombstones: later members of the cluster move back.
  void erase_slot(std::size_t pos) {
    const std::size_t mask = table_.size() - 1;
    std::size_t hole = pos;
    table_[hole] = Slot{};
    std::size_t i = hole;
    for (;;) {
      i = (i + 1) & mask;
      if (table_[i].index_plus1 == 0) return;
      const std::size_t ideal = home(table_[i].frag);
      if (((i - ideal) & mask) >= ((i - hole) & mask)) {
        table_[hole] = table_[i];
        table_[i] = Slot{};
        hole = i;
      }
    }
  }

  void rehash(std::size_t new_size) {
    std::vector<Slot> old = std::move(table_);
    table_.assign(new_size, Slot{});
    shift_ = 32 - static_cast<unsigned>(std::countr_zero(new_size));
    const std::size_t mask = new_size - 1;
    for (const Slot& s : old) {
      if (s.index_plus1 == 0) continue;
      std::size_t pos = home(s.frag);
      while (table_[pos].index_plus1 != 0) pos = (pos + 1) & mask;
      table_[pos] = s;
    }
  }

  // Puts a removed entry back where it stood: the entry now there (the one
  // that filled the gap) goes back to the end.
  void restore(K key, V value, std::uint32_t position) {
    if (entries_.size() + 1 > capacity_limit()) rehash(table_size_for(entries_.size() + 1));
    const std::uint32_t frag = frag_of(key);
    const auto [pos, found] = find_slot(key, frag);
    if (found) {
      entries_[table_[pos].index_plus1 - 1].value = std::move(value);
      return;
    }
    const auto n = static_cast<std::uint32_t>(entries_.size());
    if (position < n) {
      entries_.reserve(n + 1);
      slot_of_index(entries_[position].key, position).index_plus1 = n + 1;
      entries_.push_back(std::move(entries_[position]));
      entries_[position] = Entry{std::move(key), std::move(value)};
      table_[pos] = Slot{position + 1, frag};
    } else {
      entries_.push_back(Entry{std::move(key), std::move(value)});
      table_[pos] = Slot{n + 1, frag};
    }
  }

  std::vector<Entry> entries_;
  std::vector<Slot> table_;
  unsigned shift_ = 32;
};

// std::map as a revertible ordered map (keys kept in ascending order).
template <class K, class V, class Compare = std::less<K>>
using OrderedMap = std::map<K, V, Compare>;

template <class K, class V, class C, class A>
struct Traits<std::map<K, V, C, A>> {
  using Change = KeyChange<K, V>;
  static void revert(std::map<K, V, C, A>& target, Change&& change) {
    if (change.v.index() == 0) {
      auto& u = std::get<0>(change.v);
      auto it = target.find(u.key);
      if (it == target.end()) detail::stop_missing_key();
      rev::revert(it->second, std::move(u.change));
      return;
    }
    auto& s = std::get<1>(change.v);
    if (!s.previous) {
      target.erase(s.key);
    } else {
      target.insert_or_assign(std::move(s.key), std::move(*s.previous));
    }
  }
};

namespace detail {

// What the shared map operations need of a backing map.
template <class M>
struct MapAccess;

template <class K, class V, class H, class E>
struct MapAccess<HashMap<K, V, H, E>> {
  using Map = HashMap<K, V, H, E>;
  static std::pair<const K*, V*> find(Map& m, const K& key) {
    auto* e = m.find_entry_unrecorded(key);
    return e ? std::pair<const K*, V*>(&e->key, &e->value) : std::pair<const K*, V*>(nullptr, nullptr);
  }
  static std::uint32_t put(Map& m, K key, V value, std::optional<V>& previous) {
    return m.insert_into(std::move(key), std::move(value), previous);
  }
  static std::uint32_t take(Map& m, const K& key, std::optional<V>& previous) {
    return m.remove_into(key, previous);
  }
};

template <class K, class V, class C, class A>
struct MapAccess<std::map<K, V, C, A>> {
  using Map = std::map<K, V, C, A>;
  static std::pair<const K*, V*> find(Map& m, const K& key) {
    auto it = m.find(key);
    return it == m.end() ? std::pair<const K*, V*>(nullptr, nullptr)
                         : std::pair<const K*, V*>(&it->first, &it->second);
  }
  static std::uint32_t put(Map& m, K key, V value, std::optional<V>& previous) {
    auto [it, inserted] = m.try_emplace(std::move(key), std::move(value));
    // try_emplace leaves value untouched when the key existed.
    if (!inserted) previous.emplace(std::exchange(it->second, std::move(value)));
    return kNoPosition;
  }
  static std::uint32_t take(Map& m, const K& key, std::optional<V>& previous) {
    auto it = m.find(key);
    if (it == m.end()) return kNoPosition;
    previous.emplace(std::move(it->second));
    m.erase(it);
    return kNoPosition;
  }
};

template <class K, class V>
struct KeyUpdateWrap {
  using Parent = KeyChange<K, V>;
  using Child = ChangeOf<V>;
  static Parent wrap(std::uintptr_t key, Child&& change) {
    return Parent(std::in_place_index<0>, *reinterpret_cast<const K*>(key), std::move(change));
  }
};

}  // namespace detail

// Recorded operations of a map handle.
template <class M>
class MapRefOps {
 public:
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  using Change = KeyChange<K, V>;

  // Stores value under key; records Set with the previous entry. True when
  // an entry was replaced.
  bool insert(K key, V value) const {
    K copy = key;
    std::optional<V> previous;
    const std::uint32_t position = Access::put(map(), std::move(key), std::move(value), previous);
    const bool replaced = previous.has_value();
    self().recorder().emplace(std::in_place_index<1>, std::move(copy), std::move(previous), position);
    return replaced;
  }

  // Removes key's entry; records Set with the previous entry, also when there
  // was none. True when an entry was removed.
  bool remove(const K& key) const {
    std::optional<V> previous;
    const std::uint32_t position = Access::take(map(), key, previous);
    const bool removed = previous.has_value();
    self().recorder().emplace(std::in_place_index<1>, key, std::move(previous), position);
    return removed;
  }

  // A handle to key's value whose records become Update{key, record};
  // nothing when the key is absent. Valid until the map's next insertion or
  // removal.
  std::optional<RevertibleRef<V>> get_mut(const K& key) const {
    auto [k, v] = Access::find(map(), key);
    if (v == nullptr) return std::nullopt;
    return std::optional<RevertibleRef<V>>(std::in_place, *v, self().recorder(), entry_wrap(k));
  }

  // Inserts value_if_absent when key is absent (recording Set), then calls
  // f with the entry's handle (its changes recorded as Update). Returns what
  // f returns.
  template <class F>
  decltype(auto) update_or_insert(const K& key, V value_if_absent, F&& f) const {
    auto [k, v] = Access::find(map(), key);
    if (v == nullptr) {
      std::optional<V> previous;
      const std::uint32_t position = Access::put(map(), key, std::move(value_if_absent), previous);
      self().recorder().emplace(std::in_place_index<1>, key, std::move(previous), position);
      std::tie(k, v) = Access::find(map(), key);
      if (v == nullptr) detail::stop_missing_key();
    }
    return std::forward<F>(f)(RevertibleRef<V>(*v, self().recorder(), entry_wrap(k)));
  }

 private:
  using Access = detail::MapAccess<M>;
  const RevertibleRef<M>& self() const { return static_cast<const RevertibleRef<M>&>(*this); }
  M& map() const { return self().untracked(); }
  void record(Change&& c) const { self().record(std::move(c)); }
  static WrapWith<detail::KeyUpdateWrap<K, V>> entry_wrap(const K* key) {
    return WrapWith<detail::KeyUpdateWrap<K, V>>{reinterpret_cast<std::uintptr_t>(key)};
  }
};

template <class K, class V, class H, class E>
class RefOps<HashMap<K, V, H, E>> : public MapRefOps<HashMap<K, V, H, E>> {};

template <class K, class V, class C, class A>
class RefOps<std::map<K, V, C, A>> : public MapRefOps<std::map<K, V, C, A>> {};

}  // namespace dva::rev
