// The two small value records that the pool state and its metrics collector
// share: a pair of per-token values and a position's tick range.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "base/wide_int.hpp"
#include "core/token_symbol.hpp"
#include "revertible/hash.hpp"

namespace dva::uv3 {

namespace detail {
// What a pair member holds before it is set: the type's empty value, or a
// placeholder symbol for symbols, which have none.
template <class T>
T pair_start() {
  if constexpr (std::is_same_v<T, TokenSymbol>)
    return TokenSymbol::literal("?");
  else
    return T{};
}
}  // namespace detail

// A value per token: token0 first, token1 second.
template <class T>
struct Pair {
  T token0 = detail::pair_start<T>();
  T token1 = detail::pair_start<T>();
  friend bool operator==(const Pair&, const Pair&) = default;
};

// Plain readings of the narrow fields.
inline std::int32_t tick_of(const I24& t) { return static_cast<std::int32_t>(t.low_i64()); }
inline std::uint16_t u16_of(const U16& v) { return static_cast<std::uint16_t>(v.low_u64()); }
inline std::uint32_t u32_of(const U32& v) { return static_cast<std::uint32_t>(v.low_u64()); }

struct TickRange {
  I24 lower;
  I24 upper;
  friend bool operator==(const TickRange&, const TickRange&) = default;
  friend void hash_append(rev::FoldHasher& h, const TickRange& r) {
    h.write_u64((static_cast<std::uint64_t>(r.lower.low_u64() & 0xffffffu) << 24) |
                (r.upper.low_u64() & 0xffffffu));
  }
};

// "TickRange { lower: <lower>, upper: <upper> }", as messages about a range show it.
std::string debug(const TickRange& range);

}  // namespace dva::uv3
