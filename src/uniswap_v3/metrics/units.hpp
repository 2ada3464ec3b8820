// The metrics' human units: a raw amount times 10^(-decimals), the price of
// token0 in token1 from a Q64.96 square-root price (limb by limb), human
// liquidity (raw times 10^(-(d0 + d1) / 2)), and whether a range holds a tick.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/wide_int.hpp"
#include "uniswap_v3/math/price_float.hpp"
#include "uniswap_v3/pool/pair_and_range.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

// An unsigned integer as a double, limb by limb from the lowest (each 64-bit
// limb times 2^0, 2^64, 2^128, ...).
template <unsigned Bits>
double limbs_to_double(const WideInt<Bits, false>& v) noexcept {
  double out = 0.0;
  double scale = 1.0;
  for (unsigned i = 0; i < WideInt<Bits, false>::kLimbs; ++i) {
    out += static_cast<double>(v.limb(i)) * scale;
    scale *= 0x1p64;
  }
  return out;
}

// 10^(-(d0 + d1) / 2): raw liquidity to human liquidity. Each value is the
// one std::pow gives, taken once per process for every decimal sum.
inline double liquidity_scale(std::uint8_t d0, std::uint8_t d1) noexcept {
  static const std::array<double, 511> table = [] {
    std::array<double, 511> t{};
    for (std::size_t sum = 0; sum < t.size(); ++sum) t[sum] = std::pow(10.0, -(static_cast<double>(sum) / 2.0));
    return t;
  }();
  return table[static_cast<std::size_t>(d0) + d1];
}

inline double human_liquidity(const U128& liquidity, double scale) noexcept {
  return limbs_to_double(liquidity) * scale;
}

// A raw token amount in whole tokens: 10^-decimals, the value std::pow
// gives, taken once per process for every count of decimals.
inline double token_scale(std::uint8_t decimals) noexcept {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (std::size_t d = 0; d < t.size(); ++d) t[d] = std::pow(10.0, -static_cast<double>(d));
    return t;
  }();
  return table[decimals];
}
template <unsigned Bits>
double human_amount(const WideInt<Bits, false>& amount, std::uint8_t decimals) noexcept {
  return limbs_to_double(amount) * token_scale(decimals);
}

// The human square-root price and the price of token0 in token1 of the
// collector's last square-root price (or of another one, with the
// collector's decimals).
inline double collector_sqrt_price(const UniswapV3MetricsCollector& c) noexcept {
  return sqrt_price_to_float(c.last_sqrt_price_x96, c.token_decimals.token0, c.token_decimals.token1);
}
inline double collector_price(const UniswapV3MetricsCollector& c, const U160& sqrt_price_x96) noexcept {
  const double s = sqrt_price_to_float(sqrt_price_x96, c.token_decimals.token0, c.token_decimals.token1);
  return s * s;
}
inline double collector_price(const UniswapV3MetricsCollector& c) noexcept {
  return collector_price(c, c.last_sqrt_price_x96);
}

// lower <= tick < upper.
inline bool in_range(const TickRange& range, std::int32_t tick) noexcept {
  return tick_of(range.lower) <= tick && tick < tick_of(range.upper);
}

}  // namespace dva::uv3
