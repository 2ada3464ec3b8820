#include "uniswap_v3/math/tick_math.hpp"

#include <limits>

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
constexpr U128Pair mul_128(u128_t a, u128_t b) {
  const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
  const u128_t p00 = static_cast<u128_t>(a0) * b0, p01 = static_cast<u128_t>(a0) * b1;
  const u128_t p10 = static_cast<u128_t>(a1) * b0, p11 = static_cast<u128_t>(a1) * b1;
  const u128_t mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
  return {p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64),
          (mid << 64) | static_cast<std::uint64_t>(p00)};
}

// The top 129 bits of r * r (r < 2^128), as r * r >> 127.
inline U128Pair square_top(u128_t r) {
  const std::uint64_t r0 = static_cast<std::uint64_t>(r), r1 = static_cast<std::uint64_t>(r >> 64);
  const u128_t p00 = static_cast<u128_t>(r0) * r0, p01 = static_cast<u128_t>(r0) * r1;
  const u128_t p11 = static_cast<u128_t>(r1) * r1;
  // r^2 = p11 * 2^128 + 2 p01 * 2^64 + p00
  const u128_t mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p01);
  return {p11 + (p01 >> 64) + (p01 >> 64) + (mid >> 64), (mid << 64) | static_cast<std::uint64_t>(p00)};
}

// The running ratio after the factors of the low kTableBits tick bits, for
// every value of those bits: the chain of truncating products only ever
// depends on the bits applied so far, so its start can be looked up. 0 stands
// for "no factor yet" (exactly 2^128).
constexpr unsigned kTableBits = 8;
struct LowBitRatios {
  u128_t ratio[1u << kTableBits];
};
constexpr LowBitRatios make_low_bit_ratios() {
  LowBitRatios t{};
  for (unsigned v = 0; v < (1u << kTableBits); ++v) {
    u128_t ratio = 0;
    bool is_one = true;
    for (unsigned bit = 0; bit < kTableBits; ++bit) {
      if (!((v >> bit) & 1)) continue;
      ratio = is_one ? kTickFactors[bit] : mul_128(ratio, kTickFactors[bit]).hi;
      is_one = false;
    }
    t.ratio[v] = ratio;
  }
  return t;
}
constexpr LowBitRatios kLowBitRatios = make_low_bit_ratios();

// The remaining tick bits go through the factors one product at a time.
inline u128_t apply_high_bits(u128_t ratio, bool is_one, std::uint64_t high_bits) {
  std::uint64_t bits = high_bits;
  if (is_one && bits != 0) {
    const unsigned b = static_cast<unsigned>(__builtin_ctzll(bits));
    ratio = kTickFactors[b];
    bits &= bits - 1;
  }
  while (bits != 0) {
    const unsigned b = static_cast<unsigned>(__builtin_ctzll(bits));
    ratio = mul_128(ratio, kTickFactors[b]).hi;
    bits &= bits - 1;
  }
  return ratio;
}

// A tick estimate beyond 24 bits (impossible for prices in range) stops the
// program as the conversion of the wide value would; the final stop is never
// reached.
[[noreturn]] void stop_tick_range(const i128_t& t) {
  cast_or_stop<I24>(I256(t));
  stop("tick out of range");
}

inline std::int32_t to_tick(i128_t t) {
  if (t < -(i128_t{1} << 23) || t >= (i128_t{1} << 23)) stop_tick_range(t);
  return static_cast<std::int32_t>(t);
}

// The price of a tick within the range (|t| <= 887272).
U160 sqrt_ratio_in_range(std::int64_t t) {
  const std::uint64_t abs_tick = static_cast<std::uint64_t>(t < 0 ? -t : t);

  // The running ratio stays below 2^128 once a factor is applied; before that
  // it is exactly 2^128, which multiplying by a factor turns into the factor.
  const std::uint64_t low = abs_tick & ((1u << kTableBits) - 1);
  const u128_t start = kLowBitRatios.ratio[low];
  const u128_t ratio = apply_high_bits(start, low == 0, abs_tick & ~std::uint64_t{(1u << kTableBits) - 1});
  const bool is_one = abs_tick == 0;

  // r = ratio, or 2^256 - 1 divided by it for a positive tick; the result is
  // r >> 32 rounded up.
  std::uint64_t r[4];
  if (t > 0) {
    static constexpr std::uint64_t kAllOnes[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    const std::uint64_t d[2] = {static_cast<std::uint64_t>(ratio), static_cast<std::uint64_t>(ratio >> 64)};
    std::uint64_t q[4] = {0, 0, 0, 0}, rem[2];
    // ratio < 2^128 here (a positive tick applies at least one factor).
    if (d[1] != 0) {
      wide_detail::divmod(kAllOnes, 4, d, 2, q, rem);
    } else {
      wide_detail::divmod(kAllOnes, 4, d, 1, q, rem);
    }
    for (unsigned i = 0; i < 4; ++i) r[i] = q[i];
  } else if (is_one) {
    r[0] = r[1] = r[3] = 0;
    r[2] = 1;
  } else {
    r[0] = static_cast<std::uint64_t>(ratio);
    r[1] = static_cast<std::uint64_t>(ratio >> 64);
    r[2] = r[3] = 0;
  }
  const bool round = (r[0] & 0xffffffffull) != 0;
  std::uint64_t out[4] = {(r[0] >> 32) | (r[1] << 32), (r[1] >> 32) | (r[2] << 32), (r[2] >> 32) | (r[3] << 32),
                          r[3] >> 32};
  if (round) {
    for (unsigned i = 0; i < 4 && ++out[i] == 0; ++i) {
      // the increment carried into the next limb
    }
  }
  if (out[3] != 0 || (out[2] >> 32) != 0) {
    cast_or_stop<U160>(U256::from_limbs({out[0], out[1], out[2], out[3]}));
  }
  return U160::from_limbs({out[0], out[1], out[2]});
}

// The prices of recently asked ticks, one memo per thread. A swap asks for
// the same few ticks again and again (the bounds of the current tick, the
// next initialised ticks), and each costs a chain of 128-bit products and,
// above tick 0, a wide division. Each slot keeps the tick it holds, so a tick
// sharing a slot is computed afresh, never mistaken.
struct PriceMemo {
  static constexpr std::int32_t kEmpty = std::numeric_limits<std::int32_t>::min();
  static constexpr unsigned kSlotBits = 8;
  struct Slot {
    std::int32_t tick = kEmpty;
    U160 price;
  };
  Slot slots[1u << kSlotBits];

  static unsigned slot_of(std::int32_t tick) noexcept {
    return (static_cast<std::uint32_t>(tick) * 0x9e3779b1u) >> (32 - kSlotBits);
  }
};
constinit thread_local PriceMemo price_memo{};

// The price of a tick within the range, through the memo.
const U160& remembered_sqrt_ratio(std::int32_t t) {
  PriceMemo::Slot& slot = price_memo.slots[PriceMemo::slot_of(t)];
  if (slot.tick != t) {
    slot.price = sqrt_ratio_in_range(t);
    slot.tick = t;
  }
  return slot.price;
}

}  // namespace

Result<U160, PoolError> get_sqrt_ratio_at_tick(const I24& tick) {
  const std::int64_t t = tick.low_i64();
  if (t < kMinTick || t > kMaxTick) return err(PoolError::reason("T"));
  return remembered_sqrt_ratio(static_cast<std::int32_t>(t));
}

U160 sqrt_ratio_at_tick_in_range(std::int32_t tick) {
  if (tick < kMinTick || tick > kMaxTick) stop("tick out of range");
  return remembered_sqrt_ratio(tick);
}

Result<I24, PoolError> get_tick_at_sqrt_ratio_near(const U160& sqrt_price_x96, std::int32_t near) {
  if (near >= kMinTick && near < kMaxTick && !(sqrt_price_x96 < remembered_sqrt_ratio(near)) &&
      sqrt_price_x96 < remembered_sqrt_ratio(near + 1)) {
    return I24(near);
  }
  return get_tick_at_sqrt_ratio(sqrt_price_x96);
}

Result<I24, PoolError> get_tick_at_sqrt_ratio(const U160& sqrt_price_x96) {
  if (sqrt_price_x96 < MIN_SQRT_RATIO || !(sqrt_price_x96 < MAX_SQRT_RATIO))
    return err(PoolError::reason("R"));

  // ratio = price << 32 (at most 192 bits), normalised so that its top bit is
  // bit 127.
  const std::uint64_t p0 = sqrt_price_x96.limb(0), p1 = sqrt_price_x96.limb(1), p2 = sqrt_price_x96.limb(2);
  const std::uint64_t l0 = p0 << 32, l1 = (p1 << 32) | (p0 >> 32), l2 = (p2 << 32) | (p1 >> 32);
  unsigned msb;
  u128_t r;
  if (l2 != 0) {
    msb = 191 - wide_detail::countl_zero64(l2);
    const unsigned shift = msb - 127;  // 1 ... 64
    const u128_t hi = (static_cast<u128_t>(l2) << 64) | l1;
    r = shift == 64 ? hi : (hi << (64 - shift)) | (l0 >> shift);
  } else {
    const u128_t v = (static_cast<u128_t>(l1) << 64) | l0;
    const std::uint64_t top = l1 != 0 ? l1 : l0;
    msb = (l1 != 0 ? 127 : 63) - wide_detail::countl_zero64(top);
    r = v << (127 - msb);
  }

  // The fraction bits 63 ... 50 of the base-2 logarithm, one squaring each.
  std::uint64_t fraction = 0;
#pragma GCC unroll 14
  for (int bit = 63; bit >= 50; --bit) {
    const U128Pair sq = square_top(r);  // r * r >> 127 has at most 129 bits
    const std::uint64_t f = static_cast<std::uint64_t>(sq.hi >> 127);
    fraction |= f << bit;
    r = f ? sq.hi : (sq.hi << 1) | (sq.lo >> 127);
  }
  const i128_t log_2 =
      static_cast<i128_t>(static_cast<u128_t>(static_cast<i128_t>(static_cast<std::int64_t>(msb) - 128)) << 64) |
      static_cast<i128_t>(fraction);

  // log_sqrt10001 = log_2 * constant as a 256-bit two's complement (hi:lo).
  const bool negative = log_2 < 0;
  U128Pair prod = mul_128(negative ? static_cast<u128_t>(-log_2) : static_cast<u128_t>(log_2), kLog2ToLogSqrt10001);
  if (negative) {
    prod.lo = ~prod.lo + 1;
    prod.hi = ~prod.hi + (prod.lo == 0 ? 1 : 0);
  }
  // The ticks are the arithmetic shifts by 128 of the offset products: their high halves.
  const u128_t low_hi = prod.hi - (prod.lo < kTickLowOffset ? 1 : 0);
  const u128_t high_lo = prod.lo + kTickHighOffset;
  const u128_t high_hi = prod.hi + (high_lo < prod.lo ? 1 : 0);
  const std::int32_t tick_low = to_tick(static_cast<i128_t>(low_hi));
  const std::int32_t tick_high = to_tick(static_cast<i128_t>(high_hi));
  if (tick_low == tick_high) return I24(tick_low);
  auto at_high = get_sqrt_ratio_at_tick(I24(tick_high));
  if (!at_high.ok()) return err(std::move(at_high).error());
  return at_high.value() <= sqrt_price_x96 ? I24(tick_high) : I24(tick_low);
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
