// The metrics' human units: a raw amount over 10^decimals, the price of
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

// Human liquidity as the double nearest its exact figure, liquidity *
// 10^(-(d0 + d1) / 2) (the root of liquidity^2 / 10^(d0 + d1) at odd sums):
// the published `liquidity` and `active_liquidity` metrics. A sum of
// positions' liquidities is rounded here once, whole (its width is that of
// the sum, which several positions' liquidities may take past 128 bits).
double exact_human_liquidity(const U128& liquidity, std::uint8_t d0, std::uint8_t d1) noexcept;
double exact_human_liquidity(const U256& liquidity, std::uint8_t d0, std::uint8_t d1) noexcept;

// A raw token amount in whole tokens: the double nearest amount /
// 10^decimals, rounded once, so that an amount the metrics publish reads as
// its exact figure does (679290590938318402 wei: 0.6792905909383185;
// 6521740 units of a 6-decimal token: 6.52174).
double exact_whole_amount(const U256& amount, std::uint8_t decimals) noexcept;
template <unsigned Bits>
double human_amount(const WideInt<Bits, false>& amount, std::uint8_t decimals) noexcept {
  static_assert(Bits <= 256);
  static constexpr double kExact[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Both operands exact doubles: one correctly rounded division.
  if (amount.bit_length() <= 53 && decimals <= 22) return static_cast<double>(amount.limb(0)) / kExact[decimals];
  return exact_whole_amount(wrapping_cast<U256>(amount), decimals);
}

// The price of token0 in token1, (sqrt_price_x96 / 2^96)^2 * 10^(d0 - d1),
// as the double nearest its exact figure: the published `dex_spot`.
double exact_price(const U160& sqrt_price_x96, std::uint8_t d0, std::uint8_t d1) noexcept;

// The price of token0 in token1 at a tick, as `dex_spot` reads a pool that
// stands there: exact_price of the tick's square-root price, so that a pool
// at a range's lower tick reads its `dex_spot` equal to the range's
// `lower_bound_price`. The published bounds of a range; the position record's
// price_range (10^(d0 - d1) * 1.0001^tick in doubles) stays what the
// computations over the range read. A tick beyond +-887272 stops: no pool
// and no loaded state keeps a range there.
double exact_tick_price(std::int32_t tick, std::uint8_t d0, std::uint8_t d1);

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
