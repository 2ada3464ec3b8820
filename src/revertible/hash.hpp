// Key hashing of the revertible hash map. Fixed seeds only: no per-process
// randomness anywhere.
//
// Integer and enumeration keys hash to themselves (sign-extended to 64 bits):
// a lookup by tick, word position or observation index computes nothing.
// Other keys are fed as bytes to FoldHasher, a fast non-cryptographic hash
// built on folded 64x64->128-bit products with seeds from the fractional
// digits of pi. A key type takes part by offering
//     friend void hash_append(dva::rev::FoldHasher& h, const Key& k);
// (found by argument-dependent lookup); texts are hashed as their bytes
// (FoldHasher::hash_str).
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
    tail(p, n, a, b);
    state_ = fold(a ^ state_, b ^ kSeed1 ^ static_cast<std::uint64_t>(len));
  }

  void write_str(std::string_view s) { write(s.data(), s.size()); }

  std::uint64_t finish() const { return fold(state_, kSeed2); }

  // The hash of one text in one step. Texts of up to 16 bytes (symbols,
  // names) are read as two overlapping words and folded once; longer ones
  // are hashed as write_str then finish.
  static std::uint64_t hash_str(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    if (n > 16) {
      FoldHasher h;
      h.write(p, n);
      return h.finish();
    }
    std::uint64_t a = 0, b = 0;
    tail(p, n, a, b);
    return fold(a ^ kSeed0, b ^ kSeed1 ^ static_cast<std::uint64_t>(n));
  }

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
  static std::uint64_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  // Up to 16 bytes as two words, read with overlapping fixed-size loads (no
  // byte-wise copy for the fold to wait on).
  static void tail(const unsigned char* p, std::size_t n, std::uint64_t& a, std::uint64_t& b) {
    if (n >= 8) {
      a = load(p);
      b = load(p + n - 8);
    } else if (n >= 4) {
      a = load32(p);
      b = load32(p + n - 4);
    } else if (n > 0) {
      a = static_cast<std::uint64_t>(p[0]) << 16 | static_cast<std::uint64_t>(p[n / 2]) << 8 | p[n - 1];
    }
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
  std::uint64_t operator()(const K& k) const { return FoldHasher::hash_str(std::string_view(k)); }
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
