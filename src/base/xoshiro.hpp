// xoshiro256++ with its published seeding rules, and the derivation of a
// 20-byte address from a name that the engine and the bindings share.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dva {

// SplitMix64: the generator that expands one 64-bit value into seeds.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t state) noexcept : state_(state) {}

  std::uint64_t next_u64() noexcept {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

class Xoshiro256pp {
 public:
  using State = std::array<std::uint64_t, 4>;

  // The state as given. An all-zero state would only ever output zeros; the
  // seeding functions below never produce one.
  explicit Xoshiro256pp(const State& s) noexcept : s_(s) {}

  // Four SplitMix64 outputs from the value.
  static Xoshiro256pp seed_from_u64(std::uint64_t seed) noexcept;
  // The 32 bytes as four little-endian words; all zero bytes select
  // seed_from_u64(0) instead.
  static Xoshiro256pp from_seed(const std::array<std::uint8_t, 32>& seed) noexcept;

  std::uint64_t next_u64() noexcept {
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  const State& state() const noexcept { return s_; }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }
  State s_;
};

// The address a name stands for: the first 32 bytes of the text (zero-padded)
// seed xoshiro256++, and byte k is bits 32..39 of output k. Names that agree
// in their first 32 bytes share an address.
std::array<std::uint8_t, 20> address_bytes_from_name(std::string_view name) noexcept;

}  // namespace dva
