// Standard normal draws by the ziggurat method (Marsaglia and Tsang) with 256
// layers, bit-exact with the reference streams: the layer index, the uniform
// conversions, the wedge test and the tail follow one fixed recipe, and the
// layer tables are compiled in (ziggurat_tables.cpp).
#pragma once

#include <bit>
#include <cstdint>

#include "base/random.hpp"

namespace dva {

namespace ziggurat {

// X[0] is the base layer's pseudo-width v / f(R), X[1] = R, X[256] = 0;
// F[i] = exp(-X[i]^2 / 2), F[256] = 1.
extern const double kX[257];
extern const double kF[257];
inline constexpr double kR = 3.654152885361009;

// u in [-1, 1): the top 52 bits of b as the mantissa of a number in [2, 4).
inline double symmetric_unit(std::uint64_t b) noexcept {
  return std::bit_cast<double>((b >> 12) | 0x4000000000000000ULL) - 3.0;
}
// [0, 1) with 53 bits.
inline double unit_closed_open(std::uint64_t b) noexcept {
  return static_cast<double>(b >> 11) * 0x1.0p-53;
}
// (0, 1): the top 52 bits as the mantissa of a number in [1, 2), shifted down
// by 1 - 2^-53 so that neither end can occur.
inline double unit_open(std::uint64_t b) noexcept {
  return std::bit_cast<double>((b >> 12) | 0x3ff0000000000000ULL) - (1.0 - 0x1.0p-53);
}

// The rare part of a draw: the wedge test of layer i > 0 (restarting the draw
// when rejected) or the tail beyond R for the base layer.
double sample_slow(Pcg64& rng, unsigned layer, double u, double x) noexcept;

}  // namespace ziggurat

// One standard normal value; advances rng by one output in about 98.5% of
// the draws and by more only for wedge tests, rejections and the tail.
inline double sample_standard_normal(Pcg64& rng) noexcept {
  const std::uint64_t b = rng.next_u64();
  const unsigned i = static_cast<unsigned>(b & 0xff);
  const double u = ziggurat::symmetric_unit(b);
  const double x = u * ziggurat::kX[i];
  if (__builtin_fabs(x) < ziggurat::kX[i + 1]) return x;
  return ziggurat::sample_slow(rng, i, u, x);
}

}  // namespace dva
