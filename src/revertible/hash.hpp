// Key hashing of the revertible hash map. Fixed seeds only: no per-process
// randomness anywhere.
//
// Integer and enumeration keys hash to themselves (sign-extended to 64 bits):
// a lookup by tick, word position or observation index computes nothing.
// Other keys are fed as bytes to FoldHasher, a fast non-cryptographic hash
// built on folded 64x64->128-bit products with seeds from the fractional
// digits of pi. A key type takes part by offering
//     friend void hash_append(dva::rev::FoldHasher& h, const Key& k);
// (found by argument-dependent lookup); texts are hashed as their bytes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace dva::rev {

class FoldHasher {
 public:
  static constexpr std::uint64_t kSeed0 = 0x243f6a8885a308d3ull;
  static constexpr std::uint64_t kSeed1 = 0x13198a2e03707344ull;
  static constexpr std::uint64_t kSeed2 = 0xa4093822299f31d0ull;

  void write_u64(std::uint64_t v) { state_ = fold(state_ ^ v, kSeed1); }

  void write(const void* data, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t n = len;
    while (n >= 16) {
      state_ = fold(load(p) ^ state_, load(p + 8) ^ kSeed1);
      p += 16;
      n -= 16;
    }
    std::uint64_t a = 0, b = 0;
    if (n >= 8) {
      a = load(p);
      b = load(p + n - 8);
    } else if (n > 0) {
      std::memcpy(&a, p, n);
    }
    state_ = fold(a ^ state_, b ^ kSeed1 ^ static_cast<std::uint64_t>(len));
  }

  void write_str(std::string_view s) { write(s.data(), s.size()); }

  std::uint64_t finish() const { return fold(state_, kSeed2); }

 private:
  static std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
  }
  static std::uint64_t load(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }

  std::uint64_t state_ = kSeed0;
};

// Building blocks for composite keys' hash_append.
template <class I>
  requires std::is_integral_v<I> || std::is_enum_v<I>
void hash_append(FoldHasher& h, I v) {
  if constexpr (std::is_enum_v<I>) {
    h.write_u64(static_cast<std::uint64_t>(static_cast<std::underlying_type_t<I>>(v)));
  } else {
    h.write_u64(static_cast<std::uint64_t>(v));
  }
}
inline void hash_append(FoldHasher& h, std::string_view s) { h.write_str(s); }

template <class K>
concept IdentityHashed = std::is_integral_v<K> || std::is_enum_v<K>;

template <class K>
concept HashAppendable = requires(FoldHasher& h, const K& k) { hash_append(h, k); };

template <class K>
struct KeyHash;

template <IdentityHashed K>
struct KeyHash<K> {
  std::uint64_t operator()(K k) const {
    if constexpr (std::is_enum_v<K>) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::underlying_type_t<K>>(k)));
    } else if constexpr (std::is_signed_v<K>) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(k));
    } else {
      return static_cast<std::uint64_t>(k);
    }
  }
};

template <class K>
  requires std::is_convertible_v<const K&, std::string_view> && (!IdentityHashed<K>)
struct KeyHash<K> {
  std::uint64_t operator()(const K& k) const {
    FoldHasher h;
    h.write_str(std::string_view(k));
    return h.finish();
  }
};

template <HashAppendable K>
  requires(!std::is_convertible_v<const K&, std::string_view>) && (!IdentityHashed<K>)
struct KeyHash<K> {
  std::uint64_t operator()(const K& k) const {
    FoldHasher h;
    hash_append(h, k);
    return h.finish();
  }
};

}  // namespace dva::rev
