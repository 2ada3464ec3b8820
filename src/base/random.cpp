#include "base/random.hpp"

namespace dva {

namespace {

constexpr std::uint64_t kPcg32Multiplier = 6364136223846793005ULL;
constexpr std::uint64_t kPcg32Increment = 11634580027462260723ULL;

std::uint32_t rotr32(std::uint32_t v, unsigned r) noexcept {
  return (v >> (r & 31)) | (v << ((32 - r) & 31));
}

}  // namespace

Pcg64 seed_generator(std::uint64_t seed) noexcept {
  // The 32 seed bytes are the eight words laid out little-endian in emission
  // order, so word k lands in bits 32*(k%4) of the k/4-th 128-bit half.
  u128 halves[2] = {0, 0};
  std::uint64_t w = seed;
  for (unsigned k = 0; k < 8; ++k) {
    w = w * kPcg32Multiplier + kPcg32Increment;
    const auto xorshifted = static_cast<std::uint32_t>(((w >> 45) ^ (w >> 27)));
    const std::uint32_t word = rotr32(xorshifted, static_cast<unsigned>(w >> 59));
    halves[k / 4] |= static_cast<u128>(word) << (32 * (k % 4));
  }
  // Stream halves[1] >> 1 gives the increment halves[1] | 1.
  return Pcg64(halves[0], halves[1] >> 1);
}

}  // namespace dva
