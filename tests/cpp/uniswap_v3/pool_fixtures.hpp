// Small values shared by the pool tests.
#pragma once

#include <cstdint>

#include "core/address.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3::test {

// The address 0x00…00<last>.
inline Address addr(std::uint8_t last) {
  Address20 a{};
  a[19] = last;
  return Address(a);
}

inline TickRange range(int lower, int upper) { return {I24(lower), I24(upper)}; }

inline const U128 kE18 = U128(1000000000000000000ull);
inline const U160 kPrice1 = U160::pow2(96);  // price 1, tick 0

}  // namespace dva::uv3::test
