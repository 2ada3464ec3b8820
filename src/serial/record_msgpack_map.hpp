// A record's MessagePack row written as a map of its fields, read on the
// direct road (msgpack_cursor.hpp): what a general MessagePack writer makes
// of a record (msgpack.packb of a dict, say), where the cache writes an
// array. The rule it keeps is the cursor's: it takes only the plain map the
// value tree reads into the same record, each field once under its own
// name, and answers false on anything else, so that the tree reads that row
// and words its fault ("missing field", "duplicate field", the field's own
// message, "at byte N of the data section") as it always has.
#pragma once

#include <cstddef>
#include <string_view>

#include "serial/msgpack_cursor.hpp"
#include "serial/record.hpp"

namespace dva::serial {

// Whether the next value is a map under the one-byte header (0x80 to 0x8f),
// the one a writer gives up to 15 entries.
inline bool msgpack_fixmap_next(const MsgpackCursor& c) noexcept { return (c.peek() & 0xf0) == 0x80; }

// Every field once under its own name, in any order, under the one-byte
// header. `read_field(i, seen)` reads field i's value where the cursor
// stands, `seen` holding bit j for each field j met before it (so a field
// may ask for another to come first). Any other map (a field missing,
// repeated or unknown, a key that is not UTF-8 text, a wider header)
// answers false.
template <class ReadField>
bool read_record_msgpack_map(const RecordInfo& r, MsgpackCursor& c, ReadField&& read_field) {
  const std::size_t fields = r.fields.size();
  std::size_t n = 0;
  if (!msgpack_fixmap_next(c) || !c.enter_map(n) || n != fields) return false;
  unsigned seen = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::string_view key;
    if (!c.text(key)) return false;
    std::size_t i = 0;
    while (i < fields && r.fields[i].name != key) ++i;
    if (i == fields || ((seen >> i) & 1u) != 0 || !read_field(i, seen)) return false;
    seen |= 1u << i;
  }
  c.leave();
  return true;
}

// A row as the cache writes it (an array of the fields, read_record_msgpack)
// or as a map of them, each field read by its own codec.
inline bool read_record_msgpack_row(const RecordInfo& r, MsgpackCursor& c, void* obj) {
  if (!msgpack_fixmap_next(c)) return read_record_msgpack(r, c, obj);
  return read_record_msgpack_map(r, c, [&](std::size_t i, unsigned) { return r.fields[i].ops->read_msgpack(c, obj); });
}

}  // namespace dva::serial
