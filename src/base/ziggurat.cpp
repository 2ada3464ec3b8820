#include "base/ziggurat.hpp"

#include <cmath>

// The wedge test compares a*b+c against exp(); a fused multiply-add would
// round differently and could flip a decision, so contraction stays off.
#pragma GCC optimize("fp-contract=off")

namespace dva::ziggurat {

double sample_slow(Pcg64& rng, unsigned layer, double u, double x) noexcept {
  for (;;) {
    if (layer == 0) {
      double t;
      double y;
      do {
        t = std::log(unit_open(rng.next_u64())) / kR;
        y = std::log(unit_open(rng.next_u64()));
      } while (-2.0 * y < t * t);
      return u < 0.0 ? t - kR : kR - t;
    }
    const double v = unit_closed_open(rng.next_u64());
    if (kF[layer + 1] + v * (kF[layer] - kF[layer + 1]) < std::exp(-x * x / 2.0)) return x;

    const std::uint64_t b = rng.next_u64();
    layer = static_cast<unsigned>(b & 0xff);
    u = symmetric_unit(b);
    x = u * kX[layer];
    if (std::fabs(x) < kX[layer + 1]) return x;
  }
}

}  // namespace dva::ziggurat
