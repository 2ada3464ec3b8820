// The token amounts between two prices, worked on limbs, against the general
// multiply-divide formulation on random and extreme prices and liquidities
// (one- to three-limb prices, so every divisor width is met).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.hpp"

#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace math_amount_fast_test {

using namespace dva;
using namespace dva::uv3;

U256 ref_amount0(U160 a, U160 b, const U128& liquidity, bool round_up) {
  if (a > b) std::swap(a, b);
  const U256 n1 = wrapping_cast<U256>(liquidity) << 96;
  const U256 n2 = wrapping_cast<U256>(b - a);
  const U256 wb = wrapping_cast<U256>(b), wa = wrapping_cast<U256>(a);
  if (round_up) return div_rounding_up(mul_div_512_rounding_up(n1, n2, wb).value(), wa).value();
  return mul_div_512(n1, n2, wb).value() / wa;
}

U256 ref_amount1(U160 a, U160 b, const U128& liquidity, bool round_up) {
  if (a > b) std::swap(a, b);
  const U256 l = wrapping_cast<U256>(liquidity), d = wrapping_cast<U256>(b - a);
  return (round_up ? mul_div_512_rounding_up(l, d, Q96) : mul_div_512(l, d, Q96)).value();
}

// The price after adding or removing token0, with the overflow test of the
// published contract spelled out on wide integers.
Result<U160, MathError> ref_next_from_amount0(const U160& sqrt_px96, const U128& liquidity, const U256& amount,
                                              bool add) {
  if (amount.is_zero()) return sqrt_px96;
  const U256 price = wrapping_cast<U256>(sqrt_px96);
  const U256 numerator1 = wrapping_cast<U256>(liquidity) << 96;
  const U256 product = amount * price;
  const bool exact_product = (product / amount) == price;
  if (add) {
    if (exact_product) {
      const U256 denominator = numerator1 + product;
      if (denominator >= numerator1) {
        DVA_TRY(const U256 q, mul_div_rounding_up(numerator1, price, denominator));
        return cast_or_stop<U160>(q);
      }
    }
    if (price.is_zero()) return err(MathError::division_by_zero());
    const auto divisor = checked_add(numerator1 / price, amount);
    if (!divisor) return err(MathError::overflow());
    DVA_TRY(const U256 q, div_rounding_up(numerator1, *divisor));
    return cast_or_stop<U160>(q);
  }
  if (!(exact_product && numerator1 > product))
    return err(MathError::custom("product / amount == sqrt_px96 && numerator1 > product"));
  DVA_TRY(const U256 q, mul_div_rounding_up(numerator1, price, numerator1 - product));
  return cast_or_stop<U160>(q);
}

template <class F>
std::string outcome(F&& f) {
  try {
    const auto r = f();
    return r.ok() ? r.value().to_dec() : "error: " + r.error().message();
  } catch (const InternalFault& e) {
    return std::string("stop: ") + e.what();
  }
}

class Values {
 public:
  explicit Values(std::uint64_t seed) : rng_(seed) {}
  template <class T>
  T any(unsigned max_bits) {
    switch (rng_() % 6) {
      case 0:
        return T::max() >> (T::kBits - max_bits);
      case 1:
        return T(1u);
      case 2:  // a power of two, or one below or above it
      {
        const T p = T::pow2(static_cast<unsigned>(rng_() % max_bits));
        const unsigned k = static_cast<unsigned>(rng_() % 3);
        return k == 0 ? p : k == 1 ? p - T(1u) : p + T(1u);
      }
      default: {
        const unsigned bits = 1 + static_cast<unsigned>(rng_() % max_bits);
        const U256 v = U256::from_limbs({rng(), rng(), rng(), rng()}) >> (256 - bits);
        return wrapping_cast<T>(v);
      }
    }
  }
  std::uint64_t rng() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

TEST(UniswapV3AmountsFast, MatchTheMultiplyDivideFormulation) {
  Values gen(4108);
  int failures = 0;
  for (int i = 0; i < 100000 && failures < 10; ++i) {
    const U160 a = gen.any<U160>(160), b = gen.any<U160>(160);
    const U128 liquidity = gen.rng() % 8 == 0 ? U128() : gen.any<U128>(128);
    for (const bool up : {false, true}) {
      const auto got0 = get_amount0_delta(a, b, liquidity, up);
      const bool zero_price = a.is_zero() || b.is_zero();
      if (zero_price ? got0.ok() : !got0.ok() || got0.value() != ref_amount0(a, b, liquidity, up)) {
        ADD_FAILURE() << "amount0 " << a.to_dec() << " " << b.to_dec() << " " << liquidity.to_dec() << " " << up;
        ++failures;
      }
      const auto got1 = get_amount1_delta(a, b, liquidity, up);
      if (!got1.ok() || got1.value() != ref_amount1(a, b, liquidity, up)) {
        ADD_FAILURE() << "amount1 " << a.to_dec() << " " << b.to_dec() << " " << liquidity.to_dec() << " " << up;
        ++failures;
      }
    }
  }
  // The extremes: the widest range at the largest liquidity, and a zero price.
  const U160 top = U160::max(), one(1u);
  EXPECT_EQ(get_amount0_delta(one, top, U128::max(), true).value(), ref_amount0(one, top, U128::max(), true));
  EXPECT_EQ(get_amount1_delta(top, U160(), U128::max(), true).value(), ref_amount1(top, U160(), U128::max(), true));
  EXPECT_FALSE(get_amount0_delta(U160(), top, U128(1u), true).ok());
  EXPECT_FALSE(get_amount0_delta(top, U160(), U128(1u), false).ok());
}

// Products liquidity * (b - a) at the limb and 2^96 boundaries the limb forms
// take their quotient and rounding from: exact multiples of 2^96, a remainder
// only in the low limb or only in bits 64 to 95, and the largest carries (the
// liquidity's top 32 bits, the widest difference), each on a low and a high
// base price, in both orders and roundings.
TEST(UniswapV3AmountsFast, MatchTheMultiplyDivideAtLimbBoundaries) {
  const U128 liquidities[] = {U128(),
                              U128(1u),
                              U128::pow2(31),
                              U128::pow2(32),
                              U128::pow2(64) - U128(1u),
                              U128::pow2(64),
                              U128::pow2(96) - U128(1u),
                              U128::pow2(96),
                              U128::pow2(96) + U128(1u),
                              U128::pow2(127),
                              U128::max() - U128(1u),
                              U128::max()};
  const U160 diffs[] = {U160(),
                        U160(1u),
                        U160::pow2(32) - U160(1u),
                        U160::pow2(32),
                        U160::pow2(63),
                        U160::pow2(64),
                        U160::pow2(96) - U160(1u),
                        U160::pow2(96),
                        U160::pow2(128) + U160(3u),
                        U160::pow2(159) - U160(1u)};
  const U160 bases[] = {U160(1u), MIN_SQRT_RATIO, U160::pow2(159) - U160(1u)};
  int failures = 0;
  for (const U128& liquidity : liquidities)
    for (const U160& diff : diffs)
      for (const U160& base : bases)
        for (const bool up : {false, true}) {
          const U160 a = base, b = base + diff;
          for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
            const auto got0 = get_amount0_delta(x, y, liquidity, up);
            const auto got1 = get_amount1_delta(x, y, liquidity, up);
            if (!got0.ok() || got0.value() != ref_amount0(x, y, liquidity, up) || !got1.ok() ||
                got1.value() != ref_amount1(x, y, liquidity, up)) {
              ADD_FAILURE() << x.to_dec() << " " << y.to_dec() << " " << liquidity.to_dec() << " " << up;
              if (++failures == 10) return;
            }
          }
        }
}

TEST(UniswapV3AmountsFast, PriceFromToken0MatchesTheWideIntegerFormulation) {
  Values gen(4110);
  int failures = 0;
  for (int i = 0; i < 100000 && failures < 10; ++i) {
    const U160 price = gen.any<U160>(160);
    const U128 liquidity = gen.any<U128>(128);
    const U256 amount = gen.rng() % 8 == 0 ? U256() : gen.any<U256>(1 + static_cast<unsigned>(gen.rng() % 256));
    const bool add = gen.rng() % 2 == 0;
    const std::string got =
        outcome([&] { return get_next_sqrt_price_from_amount0_rounding_up(price, liquidity, amount, add); });
    const std::string want = outcome([&] { return ref_next_from_amount0(price, liquidity, amount, add); });
    if (got != want) {
      ADD_FAILURE() << price.to_dec() << " " << liquidity.to_dec() << " " << amount.to_dec() << " " << add
                    << ": got " << got << ", expected " << want;
      ++failures;
    }
  }
}

}  // namespace math_amount_fast_test

namespace math_amount_fast_test {

// The fee growth of a step, worked as one short division for fees below
// 2^64, against the multiply-divide it stands for: one table of fees and
// liquidities through both, every liquidity width, and the failures.
TEST(UniswapV3AmountsFast, FeeGrowthMatchesTheMultiplyDivide) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const U256 fees[] = {U256(), U256(1u), U256(999u), U256(kMax - 1), U256(kMax),
                       U256(kMax) + U256(1u),  // two limbs: the multiply-divide itself
                       U256::pow2(200), U256::max()};
  const U128 liquidities[] = {U128(),  // division by zero
                              U128(1u), U128(3u), U128(1000000000000000000ull), U128(kMax),
                              U128::pow2(64), U128::pow2(64) + U128(1u), U128::pow2(100) - U128(7u), U128::max()};
  std::mt19937_64 rng(128);
  std::vector<std::pair<U256, U128>> cases;
  for (const U256& f : fees)
    for (const U128& l : liquidities) cases.emplace_back(f, l);
  for (int i = 0; i < 20000; ++i) {
    const U256 f(rng() >> (rng() % 64));
    const U128 l = U128::from_limbs({rng(), rng() % 2 == 0 ? 0 : rng() >> (rng() % 64)});
    cases.emplace_back(f, l);
  }
  int failures = 0;
  for (const auto& [f, l] : cases) {
    const auto want = mul_div(f, Q128, wrapping_cast<U256>(l));
    const auto got = fee_growth_x128(f, l);
    const bool same = want.ok() ? got.ok() && got.value() == want.value() : !got.ok() && got.error() == want.error();
    if (!same) {
      ADD_FAILURE() << "fee " << f.to_dec() << ", liquidity " << l.to_dec();
      if (++failures == 10) return;
    }
  }
}

}  // namespace math_amount_fast_test
