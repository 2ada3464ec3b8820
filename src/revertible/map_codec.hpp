// Stored forms of the revertible maps. A HashMap is a map of its entries in
// their order; rev::OrderedMap (std::map) takes the serial library's map
// codec, written in key order. Both read and write their keys and values the
// same way (serial/codec.hpp: text keys as object members, integer keys as
// digits, composite keys as their compact JSON text), fail on a map cut short
// with the fault where reading stopped, and keep the later value of a key
// given twice (a HashMap at the key's first place).
#pragma once

#include "revertible/map.hpp"
#include "serial/codec.hpp"

template <class K, class V, class H, class E>
struct dva::serial::Codec<dva::rev::HashMap<K, V, H, E>> {
  using Map = dva::rev::HashMap<K, V, H, E>;

  static Status read(const Decoder& d, Map& out) {
    DVA_TRY(MapView m, MapView::of(d));
    out.clear_unrecorded();
    out.reserve(m.size());
    return read_map_entries<K, V>(m, [&out](K&& k, V&& v) { out.insert_unrecorded(std::move(k), std::move(v)); });
  }
  static void write(Encoder& e, const Map& m) {
    e.begin_map(m.size());
    for (const auto& entry : m) {
      write_map_key(e, entry.key);
      Codec<V>::write(e, entry.value);
    }
    e.end_map();
  }
  static const TypeInfo& type() { return map_type_info<K, V>(); }
};
