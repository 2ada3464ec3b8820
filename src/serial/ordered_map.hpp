// Maps that keep the document order of their keys (configuration maps whose
// order decides what is built first), and the flattened reading of maps: a
// map standing among a record's members takes every member the record left.
//
// OrderedMap<K, V> reads a map key by key; a key written twice keeps its
// first place and takes its last value. It is written back in that order.
// Flattened (Record::flatten), it takes every entry nobody else took, in
// order, reading each key as K (so a key that is not text is refused as K
// refuses it). SortedMap is a std::map (key order, a repeated key takes its
// last value) that flattens the same way.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "serial/codec.hpp"
#include "serial/debug.hpp"
#include "serial/json.hpp"
#include "serial/record.hpp"

namespace dva::serial {

template <class K, class V>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) insert_or_assign(e.first, e.second);
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  const V* find(const K& key) const {
    for (const auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  // A new key goes last; a known one keeps its place and takes the value.
  void insert_or_assign(K key, V value) {
    for (auto& e : entries_)
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  void clear() noexcept { entries_.clear(); }
  // Entries whose keys are known to differ (the reader's own use).
  void assign_unique(std::vector<Entry> entries) noexcept { entries_ = std::move(entries); }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  std::vector<Entry> entries_;
};

// Takes every entry not taken yet, in order: put(key, value) for each.
template <class K, class V, class Put>
Status read_flat_map_entries(const Decoder& d, FlatEntries& entries, Put&& put) {
  for (auto& e : entries) {
    if (e.taken) continue;
    e.taken = true;
    DVA_TRY(K key, parse_map_key<K>(buffered_decoder(d, *e.key)));
    DVA_TRY(V x, parse_value<V>(buffered_decoder(d, *e.value)));
    put(std::move(key), std::move(x));
  }
  return {};
}

template <class K, class V>
struct Codec<OrderedMap<K, V>> {
  static Status read(const Decoder& d, OrderedMap<K, V>& out) {
    out.clear();
    return read_ordered(d, out);
  }
  static Status read_flat(const Decoder& d, FlatEntries& entries, OrderedMap<K, V>& out) {
    out.clear();
    return read_flat_map_entries<K, V>(d, entries, [&](K k, V x) { out.insert_or_assign(std::move(k), std::move(x)); });
  }
  static void write(Encoder& e, const OrderedMap<K, V>& m) {
    e.begin_map(m.size());
    write_flat(e, m);
    e.end_map();
  }
  static std::size_t flat_count(const OrderedMap<K, V>& m) { return m.size(); }
  static void write_flat(Encoder& e, const OrderedMap<K, V>& m) {
    for (const auto& [k, x] : m) {
      write_map_key(e, k);
      Codec<V>::write(e, x);
    }
  }
  static const TypeInfo& type() { return map_type_info<K, V>(); }

 private:
  static Status read_ordered(const Decoder& d, OrderedMap<K, V>& out) {
    // The first place of each key by its document text: reading stays
    // linear for long maps, whose repeated keys are assigned in place. The
    // places are told before any key is read, as reading may move a key's
    // text out of a tree read once.
    DVA_TRY(MapView m, MapView::of(d));
    std::map<std::string, std::size_t> places;
    std::vector<std::size_t> place_of(m.size());
    for (std::size_t j = 0; j < m.size(); ++j) {
      const Value& raw = m.key(j).value();
      place_of[j] = places.emplace(raw.kind() == Kind::String ? raw.text() : to_json(raw), places.size()).first->second;
    }
    std::vector<typename OrderedMap<K, V>::Entry> list;
    std::size_t i = 0;
    DVA_CHECK((read_map_entries<K, V>(m, [&](K&& k, V&& x) {
      const std::size_t place = place_of[i++];
      if (place == list.size())
        list.emplace_back(std::move(k), std::move(x));
      else
        list[place].second = std::move(x);
    })));
    out.assign_unique(std::move(list));
    return {};
  }
};

template <class K, class V>
struct SortedMap : std::map<K, V> {
  using std::map<K, V>::map;
};

template <class K, class V>
struct Codec<SortedMap<K, V>> {
  static Status read(const Decoder& d, SortedMap<K, V>& out) { return Codec<std::map<K, V>>::read(d, out); }
  static Status read_flat(const Decoder& d, FlatEntries& entries, SortedMap<K, V>& out) {
    out.clear();
    return read_flat_map_entries<K, V>(d, entries, [&](K k, V x) { out.insert_or_assign(std::move(k), std::move(x)); });
  }
  static void write(Encoder& e, const SortedMap<K, V>& m) { Codec<std::map<K, V>>::write(e, m); }
  static std::size_t flat_count(const SortedMap<K, V>& m) { return m.size(); }
  static void write_flat(Encoder& e, const SortedMap<K, V>& m) {
    for (const auto& [k, x] : m) {
      write_map_key(e, k);
      Codec<V>::write(e, x);
    }
  }
  static const TypeInfo& type() { return map_type_info<K, V>(); }
};

// Both show as maps: {<key>: <value>, ...} in their own order.
template <class Map>
void append_map_debug(std::string& out, const Map& m) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    append_debug(out, k);
    out += ": ";
    append_debug(out, v);
  }
  out += '}';
}
template <class K, class V>
struct Debug<OrderedMap<K, V>> {
  static void append(std::string& out, const OrderedMap<K, V>& m) { append_map_debug(out, m); }
};
template <class K, class V>
struct Debug<SortedMap<K, V>> {
  static void append(std::string& out, const SortedMap<K, V>& m) { append_map_debug(out, m); }
};

}  // namespace dva::serial
