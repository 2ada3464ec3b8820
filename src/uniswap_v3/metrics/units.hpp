// The metrics' human units: a raw amount over 10^decimals, the price of
// token0 in token1 from a Q64.96 square-root price (limb by limb), human
// liquidity (raw times 10^(-(d0 + d1) / 2)), and whether a range holds a tick.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/wide_int.hpp"
#include "core/decimal.hpp"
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

// A raw token amount in whole tokens: the double nearest amount /
// 10^decimals, rounded once, so that an amount the metrics publish reads as
// its exact figure does (679290590938318402 wei: 0.6792905909383185;
// 6521740 units of a 6-decimal token: 6.52174). The fast roads cover the
// amounts of real tokens (below 2^96 units, at most 28 decimals); any other
// goes through its decimal text, whose reading rounds once too.
double amount_to_whole_by_text(const U256& amount, std::uint8_t decimals) noexcept;
template <unsigned Bits>
double human_amount(const WideInt<Bits, false>& amount, std::uint8_t decimals) noexcept {
  static_assert(Bits <= 256);
  static constexpr double kExact[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const unsigned bits = amount.bit_length();
  // Both operands exact doubles: one correctly rounded division.
  if (bits <= 53 && decimals <= 22) return static_cast<double>(amount.limb(0)) / kExact[decimals];
  if (bits <= 96 && decimals <= Decimal::kMaxScale) {
    const unsigned __int128 m = static_cast<unsigned __int128>(amount.limb(1)) << 64 | amount.limb(0);
    return Decimal::from_parts(m, decimals, false)->to_f64();
  }
  return amount_to_whole_by_text(wrapping_cast<U256>(amount), decimals);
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
