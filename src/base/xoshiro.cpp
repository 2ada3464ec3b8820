/*
 * Turns a 64-bit value, 32 bytes or a name into a four-word generator state; the name path runs
 * through the byte path and then draws one output per address byte.
 */
#include "base/xoshiro.hpp"

#include <algorithm>

namespace dva {

Xoshiro256pp Xoshiro256pp::seed_from_u64(std::uint64_t seed) noexcept {
  SplitMix64 sm(seed);
  State s;
  for (auto& w : s) w = sm.next_u64();
  return Xoshiro256pp(s);
}

Xoshiro256pp Xoshiro256pp::from_seed(const std::array<std::uint8_t, 32>& seed) noexcept {
  if (std::all_of(seed.begin(), seed.end(), [](std::uint8_t b) { return b == 0; }))
    return seed_from_u64(0);
  State s{};
  // Widening to 64 bits before the shift matters because shifts reach 56. For example, seed[9]
  // lands in s[1], shifted left by 8.
  for (std::size_t i = 0; i < 32; ++i) s[i / 8] |= static_cast<std::uint64_t>(seed[i]) << (8 * (i % 8));
  return Xoshiro256pp(s);
}

std::array<std::uint8_t, 20> address_bytes_from_name(std::string_view name) noexcept {
  std::array<std::uint8_t, 32> seed{};
  const std::size_t n = std::min<std::size_t>(name.size(), seed.size());
  for (std::size_t i = 0; i < n; ++i) seed[i] = static_cast<std::uint8_t>(name[i]);
  Xoshiro256pp rng = Xoshiro256pp::from_seed(seed);
  std::array<std::uint8_t, 20> out{};
  for (auto& b : out) b = static_cast<std::uint8_t>(rng.next_u64() >> 32);
  return out;
}

}  // namespace dva
