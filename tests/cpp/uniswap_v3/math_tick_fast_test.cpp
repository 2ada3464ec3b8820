// The tick math's table start, limb-level shifts and 128-bit logarithm
// products against the plain formulation on general wide integers: every tick
// both ways, and prices on and next to every tick boundary plus random prices.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "uniswap_v3/math/tick_math.hpp"

namespace math_tick_fast_test {

using namespace dva;
using namespace dva::uv3;

// The high half is widened before the shift, since shifting a 64-bit value by 64 is undefined.
constexpr u128_t k(std::uint64_t hi, std::uint64_t lo) { return (static_cast<u128_t>(hi) << 64) | lo; }

// Entry i is the multiplier for bit i of the absolute tick, as a fraction of 2^128, so the order
// of the entries matters.
const U256 kFactors[20] = {
    U256(k(0xfffcb933bd6fad37ull, 0xaa2d162d1a594001ull)), U256(k(0xfff97272373d4132ull, 0x59a46990580e213aull)),
    U256(k(0xfff2e50f5f656932ull, 0xef12357cf3c7fdccull)), U256(k(0xffe5caca7e10e4e6ull, 0x1c3624eaa0941cd0ull)),
    U256(k(0xffcb9843d60f6159ull, 0xc9db58835c926644ull)), U256(k(0xff973b41fa98c081ull, 0x472e6896dfb254c0ull)),
    U256(k(0xff2ea16466c96a38ull, 0x43ec78b326b52861ull)), U256(k(0xfe5dee046a99a2a8ull, 0x11c461f1969c3053ull)),
    U256(k(0xfcbe86c7900a88aeull, 0xdcffc83b479aa3a4ull)), U256(k(0xf987a7253ac41317ull, 0x6f2b074cf7815e54ull)),
    U256(k(0xf3392b0822b70005ull, 0x940c7a398e4b70f3ull)), U256(k(0xe7159475a2c29b74ull, 0x43b29c7fa6e889d9ull)),
    U256(k(0xd097f3bdfd2022b8ull, 0x845ad8f792aa5825ull)), U256(k(0xa9f746462d870fdfull, 0x8a65dc1f90e061e5ull)),
    U256(k(0x70d869a156d2a1b8ull, 0x90bb3df62baf32f7ull)), U256(k(0x31be135f97d08fd9ull, 0x81231505542fcfa6ull)),
    U256(k(0x09aa508b5b7a84e1ull, 0xc677de54f3e99bc9ull)), U256(k(0x005d6af8dedb8119ull, 0x6699c329225ee604ull)),
    U256(k(0x00002216e584f5faull, 0x1ea926041bedfe98ull)), U256(k(0x00000000048a1703ull, 0x91f7dc42444e8fa2ull)),
};

// The published formulation, one full-width product per set bit.
U160 ref_sqrt_ratio(std::int32_t tick) {
  const std::uint32_t abs_tick = static_cast<std::uint32_t>(tick < 0 ? -tick : tick);
  // Q128 stands for 1.0. Tick 0 has no bit set, keeps it, and ends as exactly 2^96 after the shift
  // by 32.
  U256 ratio = Q128;
  // Tick 5 takes entries 0 and 2. The ratio never exceeds 2^128 and each factor is below it, so
  // the product fits in 256 bits.
  for (unsigned bit = 0; bit < 20; ++bit)
    if ((abs_tick >> bit) & 1) ratio = (ratio * kFactors[bit]) >> 128;
  // The factors shrink the ratio, which suits negative ticks; a positive tick takes the
  // reciprocal. U256::max() stands in for 2^256, which does not fit.
  if (tick > 0) ratio = U256::max() / ratio;
  U256 result = ratio >> 32;
  // Rounds up when the dropped 32 bits are not all zero. ref_tick compares prices with this
  // rounded value, so both must keep the same rounding.
  if (!(ratio % U256::pow2(32)).is_zero()) result += U256(1u);
  return wrapping_cast<U160>(result);
}

// Finds the highest tick whose price is not above the given one, by way of a binary logarithm. The
// price must not be 0, which has no highest bit.
std::int32_t ref_tick(const U160& price) {
  const U256 ratio = wrapping_cast<U256>(price) << 32;
  const unsigned msb = ratio.bit_length() - 1;
  // Brings the leading bit to position 127, so that r reads as a number from 1 up to 2 with 127
  // fraction bits.
  U256 r = msb >= 128 ? ratio >> (msb - 127) : ratio << (127 - msb);
  // The whole part of the logarithm, with 64 fraction bits: a price of 2^96 gives 0 and 2^95 gives
  // -1. The low 64 bits stay clear for the loop to fill, also when the value is negative.
  I256 log_2 = I256(static_cast<std::int64_t>(msb) - 128) << 64;
  for (int bit = 63; bit >= 50; --bit) {
    // Squaring doubles the logarithm, so its next fraction bit is 1 exactly when the square
    // reaches 2, and r is then halved. From 1.5 the square is 2.25: the bit is 1 and r becomes
    // 1.125.
    r = (r * r) >> 127;
    const U256 f = r >> 128;
    log_2 = log_2 | (wrapping_cast<I256>(f) << static_cast<unsigned>(bit));
    r = r >> static_cast<unsigned>(f.low_u64());
  }
  const I256 log_sqrt10001 = log_2 * I256(k(0x3627ull, 0xa301d71055774c85ull));
  // The logarithm stops after 14 fraction bits, so the tick is bracketed by a low and a high
  // estimate. The shifts have to round toward minus infinity for negative ticks to come out right.
  const I256 low = (log_sqrt10001 - I256(k(0x028f6481ab7f045aull, 0x5af012a19d003aaaull))) >> 128;
  const I256 high = (log_sqrt10001 + I256(k(0xdb2df09e81959a81ull, 0x455e260799a0632full))) >> 128;
  const auto tick_low = static_cast<std::int32_t>(low.low_i64());
  const auto tick_high = static_cast<std::int32_t>(high.low_i64());
  if (tick_low == tick_high) return tick_low;
  // The estimates differ only near a boundary, where the exact price of the higher tick decides.
  // Equality selects it, because a tick includes its lower bound.
  return ref_sqrt_ratio(tick_high) <= price ? tick_high : tick_low;
}

TEST(UniswapV3TickMathFast, EveryTickMatchesThePlainFormulation) {
  int failures = 0;
  for (std::int32_t t = kMinTick; t <= kMaxTick && failures < 10; ++t) {
    const U160 want = ref_sqrt_ratio(t);
    const auto got = get_sqrt_ratio_at_tick(I24(t));
    if (!got.ok() || got.value() != want || sqrt_ratio_at_tick_in_range(t) != want) {
      ADD_FAILURE() << "tick " << t << ": expected " << want.to_dec();
      ++failures;
      // The reverse checks below start from want, so they would only repeat a mismatch already
      // reported.
      continue;
    }
    // The price of a tick maps back to it; one below maps to the tick below.
    if (t < kMaxTick) {
      const auto back = get_tick_at_sqrt_ratio(want);
      if (!back.ok() || back.value() != I24(t) || ref_tick(want) != t) {
        ADD_FAILURE() << "price of tick " << t;
        ++failures;
      }
    }
    // The lowest tick is left out because a price below its own is outside the accepted range.
    if (t > kMinTick) {
      const U160 below = want - U160(1u);
      const auto back = get_tick_at_sqrt_ratio(below);
      if (!back.ok() || back.value() != I24(t - 1) || ref_tick(below) != t - 1) {
        ADD_FAILURE() << "price below tick " << t;
        ++failures;
      }
    }
  }
}

// Recent prices are remembered per thread: ticks asked again, in any order,
// among far more ticks than the memory holds (so many share a place in it),
// each keep their own price.
TEST(UniswapV3TickMathFast, TicksAskedAgainInAnyOrderKeepTheirOwnPrices) {
  std::mt19937_64 rng(52);
  std::vector<std::int32_t> ticks;
  for (int i = 0; i < 3000; ++i) {
    // Covers -kMaxTick to kMaxTick inclusive. The cast to signed comes before the subtraction,
    // which would otherwise wrap for negative ticks.
    const auto t = static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % (2 * kMaxTick + 1)) - kMaxTick);
    ticks.push_back(t);
    if (t < kMaxTick) ticks.push_back(t + 1);  // a tick's two bounds, as a swap asks them
  }
  for (const std::int32_t t : {kMinTick, kMinTick + 1, -1, 0, 1, kMaxTick - 1, kMaxTick}) ticks.push_back(t);
  std::vector<U160> want;
  // The expected prices come from the reference, which remembers nothing, and are fixed before the
  // first query.
  for (const std::int32_t t : ticks) want.push_back(ref_sqrt_ratio(t));
  std::vector<std::size_t> order(ticks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  int failures = 0;
  for (int pass = 0; pass < 3 && failures < 10; ++pass) {
    // Indices are shuffled instead of ticks, so each tick stays paired with its expected price.
    std::shuffle(order.begin(), order.end(), rng);
    for (const std::size_t i : order) {
      const auto got = get_sqrt_ratio_at_tick(I24(ticks[i]));
      if (!got.ok() || got.value() != want[i]) {
        ADD_FAILURE() << "pass " << pass << ", tick " << ticks[i];
        // Leaves only the inner loop; the condition on failures then ends the passes.
        if (++failures == 10) break;
      }
    }
  }
}

// The search from a nearby tick and the plain search: one table of prices and
// nearby ticks through both, including prices on the bounds of the nearby
// tick, ticks at the ends of the range and beyond it, and prices outside it.
TEST(UniswapV3TickMathFast, TheSearchNearATickMatchesThePlainSearch) {
  const auto price = [](std::int32_t t) { return ref_sqrt_ratio(t); };
  struct Case {
    const char* name;
    U160 price;
    std::int32_t near;
  };
  std::vector<Case> cases = {
      {"on the tick's lower bound", price(100), 100},
      {"one below the tick's upper bound", price(101) - U160(1u), 100},
      {"on the tick's upper bound", price(101), 100},
      {"one below the tick's lower bound", price(100) - U160(1u), 100},
      {"far below", price(-5000), 100},
      {"far above", price(5000) + U160(77u), 100},
      {"inside a negative tick", price(-3) + U160(1u), -3},
      {"the lowest tick", MIN_SQRT_RATIO, kMinTick},
      {"the last tick before the highest", MAX_SQRT_RATIO - U160(1u), kMaxTick - 1},
      {"near the highest tick, which has no range", MAX_SQRT_RATIO - U160(1u), kMaxTick},
      {"near a tick below the range", MIN_SQRT_RATIO, kMinTick - 1},
      {"near a tick above the range", price(0), kMaxTick + 5},
      {"below the price range", MIN_SQRT_RATIO - U160(1u), kMinTick},
      {"at the top of the price range", MAX_SQRT_RATIO, kMaxTick - 1},
  };
  std::mt19937_64 rng(77);
  for (int i = 0; i < 20000; ++i) {
    // Stops at kMaxTick - 1, so that t + 1 below still has a price.
    const auto t = static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % (2 * kMaxTick)) - kMaxTick);
    const U160 lower = price(t), upper = price(t + 1);
    // The remainder keeps the price from lower up to, but not including, upper, so its tick is t.
    const U160 inside = lower + wrapping_cast<U160>(U256(rng()) % wrapping_cast<U256>(upper - lower));
    // The nearby tick is t or a direct neighbour, which can fall just below kMinTick or on
    // kMaxTick.
    cases.push_back({"random", inside, t + static_cast<std::int32_t>(rng() % 3) - 1});
  }
  int failures = 0;
  for (const Case& c : cases) {
    const auto plain = get_tick_at_sqrt_ratio(c.price);
    const auto near = get_tick_at_sqrt_ratio_near(c.price, c.near);
    // Outside the price range both searches must fail, and with the same message.
    const bool same = plain.ok() ? near.ok() && near.value() == plain.value()
                                 : !near.ok() && near.error().message() == plain.error().message();
    if (!same) {
      ADD_FAILURE() << c.name << ": price " << c.price.to_dec() << " near " << c.near;
      if (++failures == 10) return;
    }
  }
}

TEST(UniswapV3TickMathFast, RandomPricesMatchThePlainFormulation) {
  std::mt19937_64 rng(4107);
  const U256 span = wrapping_cast<U256>(MAX_SQRT_RATIO - MIN_SQRT_RATIO);
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 10; ++i) {
    // Uniform in bit length, then uniform below it: every magnitude is met.
    const unsigned bits = 1 + static_cast<unsigned>(rng() % 160);
    // Three random limbs give 192 bits, and the shift leaves at most the chosen number of them.
    U256 v = U256::from_limbs({rng(), rng(), rng(), 0}) >> (192 - bits);
    // Keeps the price below MAX_SQRT_RATIO, which the search refuses.
    v = v % span;
    const U160 price = wrapping_cast<U160>(wrapping_cast<U256>(MIN_SQRT_RATIO) + v);
    const auto got = get_tick_at_sqrt_ratio(price);
    if (!got.ok() || static_cast<std::int32_t>(got.value().low_i64()) != ref_tick(price)) {
      ADD_FAILURE() << "price " << price.to_dec() << ": expected " << ref_tick(price);
      ++failures;
    }
  }
  // The accepted range is half open: the lowest price belongs to it, the highest does not,
  // although kMaxTick itself has a price.
  EXPECT_EQ(get_tick_at_sqrt_ratio(MIN_SQRT_RATIO).value(), MIN_TICK);
  EXPECT_EQ(get_tick_at_sqrt_ratio(MAX_SQRT_RATIO - U160(1u)).value(), I24(kMaxTick - 1));
  EXPECT_FALSE(get_tick_at_sqrt_ratio(MAX_SQRT_RATIO).ok());
  EXPECT_FALSE(get_tick_at_sqrt_ratio(MIN_SQRT_RATIO - U160(1u)).ok());
  EXPECT_FALSE(get_sqrt_ratio_at_tick(I24(kMaxTick + 1)).ok());
  EXPECT_FALSE(get_sqrt_ratio_at_tick(I24(kMinTick - 1)).ok());
}

}  // namespace math_tick_fast_test
