// The seeded 128-bit PCG generator behind every price process, and its
// seeding from a 64-bit value. Streams must be reproducible bit for bit, so
// the seeding is fixed here rather than left to a library's seed sequence.
#pragma once

#include <cstdint>

#include <pcg_random.hpp>

namespace dva {

using u128 = unsigned __int128;

// PCG XSL RR 128/64: each output advances the 128-bit LCG state first, then
// returns (high ^ low) rotated right by the state's top six bits.
class Pcg64 : private pcg_engines::setseq_xsl_rr_128_64 {
  using Engine = pcg_engines::setseq_xsl_rr_128_64;

 public:
  // Takes state and increment as they are (a restored generator continues
  // exactly where it stopped, even with an increment that is not odd).
  static Pcg64 from_state(u128 state, u128 increment) noexcept {
    Pcg64 g;
    g.state_ = state;
    g.inc_ = increment;
    return g;
  }

  std::uint64_t next_u64() noexcept { return Engine::operator()(); }

  u128 state() const noexcept { return state_; }
  u128 increment() const noexcept { return inc_; }

  friend bool operator==(const Pcg64& a, const Pcg64& b) noexcept {
    return a.state_ == b.state_ && a.inc_ == b.inc_;
  }

 private:
  friend Pcg64 seed_generator(std::uint64_t seed) noexcept;
  Pcg64() = default;
  // The engine's own seeding: increment = (stream << 1) | 1, then the state
  // is (seed_state + increment) advanced once.
  Pcg64(u128 seed_state, u128 stream) noexcept : Engine(seed_state, stream) {}
};

// Seeds a generator from a 64-bit value: eight words of the PCG32 expansion
// form 32 bytes; the first 16 (little-endian) are the state seed, the last 16
// the increment (forced odd), and the state is stepped once past the seed.
Pcg64 seed_generator(std::uint64_t seed) noexcept;

}  // namespace dva
