#include "uniswap_v3/math/tick_math.hpp"

#include "base/fault.hpp"

namespace dva::uv3 {

namespace {

constexpr u128_t k(std::uint64_t hi, std::uint64_t lo) { return (static_cast<u128_t>(hi) << 64) | lo; }

// ratio multipliers of the tick bits 0 ... 19: 2^128 / sqrt(1.0001)^(2^k)
constexpr u128_t kTickFactors[20] = {
    k(0xfffcb933bd6fad37ull, 0xaa2d162d1a594001ull), k(0xfff97272373d4132ull, 0x59a46990580e213aull),
    k(0xfff2e50f5f656932ull, 0xef12357cf3c7fdccull), k(0xffe5caca7e10e4e6ull, 0x1c3624eaa0941cd0ull),
    k(0xffcb9843d60f6159ull, 0xc9db58835c926644ull), k(0xff973b41fa98c081ull, 0x472e6896dfb254c0ull),
    k(0xff2ea16466c96a38ull, 0x43ec78b326b52861ull), k(0xfe5dee046a99a2a8ull, 0x11c461f1969c3053ull),
    k(0xfcbe86c7900a88aeull, 0xdcffc83b479aa3a4ull), k(0xf987a7253ac41317ull, 0x6f2b074cf7815e54ull),
    k(0xf3392b0822b70005ull, 0x940c7a398e4b70f3ull), k(0xe7159475a2c29b74ull, 0x43b29c7fa6e889d9ull),
    k(0xd097f3bdfd2022b8ull, 0x845ad8f792aa5825ull), k(0xa9f746462d870fdfull, 0x8a65dc1f90e061e5ull),
    k(0x70d869a156d2a1b8ull, 0x90bb3df62baf32f7ull), k(0x31be135f97d08fd9ull, 0x81231505542fcfa6ull),
    k(0x09aa508b5b7a84e1ull, 0xc677de54f3e99bc9ull), k(0x005d6af8dedb8119ull, 0x6699c329225ee604ull),
    k(0x00002216e584f5faull, 0x1ea926041bedfe98ull), k(0x00000000048a1703ull, 0x91f7dc42444e8fa2ull),
};

constexpr u128_t kLog2ToLogSqrt10001 = k(0x0000000000003627ull, 0xa301d71055774c85ull);
constexpr u128_t kTickLowOffset = k(0x028f6481ab7f045aull, 0x5af012a19d003aaaull);
constexpr u128_t kTickHighOffset = k(0xdb2df09e81959a81ull, 0x455e260799a0632full);

struct U128Pair {
  u128_t hi, lo;
};

// The 256-bit product of two 128-bit numbers.
inline U128Pair mul_128(u128_t a, u128_t b) {
  const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
  const u128_t p00 = static_cast<u128_t>(a0) * b0, p01 = static_cast<u128_t>(a0) * b1;
  const u128_t p10 = static_cast<u128_t>(a1) * b0, p11 = static_cast<u128_t>(a1) * b1;
  const u128_t mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
  return {p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64),
          (mid << 64) | static_cast<std::uint64_t>(p00)};
}

}  // namespace

Result<U160, PoolError> get_sqrt_ratio_at_tick(const I24& tick) {
  const std::uint64_t abs_tick = tick.unsigned_abs().low_u64();
  if (abs_tick > static_cast<std::uint64_t>(kMaxTick)) return err(PoolError::reason("T"));

  // The running ratio stays below 2^128 once a factor is applied; before that
  // it is exactly 2^128, which multiplying by a factor turns into the factor.
  bool is_one = true;
  u128_t ratio = 0;
  for (unsigned bit = 0; bit < 20; ++bit) {
    if (!((abs_tick >> bit) & 1)) continue;
    ratio = is_one ? kTickFactors[bit] : mul_128(ratio, kTickFactors[bit]).hi;
    is_one = false;
  }
  U256 r = is_one ? Q128 : U256(ratio);
  if (tick > I24(0)) r = U256::max() / r;
  U256 result = r >> 32;
  if ((r.low_u64() & 0xffffffffull) != 0) result += U256(1u);
  return cast_or_stop<U160>(result);
}

Result<I24, PoolError> get_tick_at_sqrt_ratio(const U160& sqrt_price_x96) {
  if (sqrt_price_x96 < MIN_SQRT_RATIO || !(sqrt_price_x96 < MAX_SQRT_RATIO))
    return err(PoolError::reason("R"));

  const U256 ratio = wrapping_cast<U256>(sqrt_price_x96) << 32;
  const unsigned msb = ratio.bit_length() - 1;
  const U256 normalised = msb >= 128 ? ratio >> (msb - 127) : ratio << (127 - msb);
  u128_t r = normalised.low_u128();

  i128_t log_2 = static_cast<i128_t>(static_cast<std::int64_t>(msb) - 128) * (static_cast<i128_t>(1) << 64);
  for (int bit = 63; bit >= 50; --bit) {
    const U128Pair sq = mul_128(r, r);  // r * r >> 127 has at most 129 bits
    const unsigned f = static_cast<unsigned>(sq.hi >> 127);
    log_2 |= static_cast<i128_t>(f) << bit;
    r = f ? sq.hi : (sq.hi << 1) | (sq.lo >> 127);
  }

  const I256 log_sqrt10001 = I256(log_2) * I256(kLog2ToLogSqrt10001);
  const I24 tick_low = cast_or_stop<I24>((log_sqrt10001 - I256(kTickLowOffset)) >> 128);
  const I24 tick_high = cast_or_stop<I24>((log_sqrt10001 + I256(kTickHighOffset)) >> 128);
  if (tick_low == tick_high) return tick_low;
  auto at_high = get_sqrt_ratio_at_tick(tick_high);
  if (!at_high.ok()) return err(std::move(at_high).error());
  return at_high.value() <= sqrt_price_x96 ? tick_high : tick_low;
}

U128 tick_spacing_to_max_liquidity_per_tick(const I24& tick_spacing) {
  const std::int64_t s = tick_spacing.low_i64();
  if (s == 0) stop("attempt to divide by zero");
  const std::int64_t min_tick = (kMinTick / s) * s;
  const std::int64_t max_tick = (kMaxTick / s) * s;
  // The count of usable ticks is a 24-bit number in the published contract.
  const std::uint64_t num_ticks = (static_cast<std::uint64_t>((max_tick - min_tick) / s) + 1) & 0xffffffull;
  if (num_ticks == 0) stop("attempt to divide by zero");
  return U128::max() / U128(num_ticks);
}

}  // namespace dva::uv3
