// Division and multiply-divide against a plain shift-and-subtract division,
// on operands of every limb count and on the limb patterns that drive the
// rare corrections of long division. The fast paths of the multiply-divide
// (small products, one- and two-limb divisors, powers of two) and the general
// path meet at limb-count boundaries that these operands cross on both sides.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "base/wide_int.hpp"

namespace wide_int_division_test {

using namespace dva;

using Limbs8 = std::array<std::uint64_t, 8>;

// floor(n / d) and n mod d, one bit at a time (d != 0).
struct RefDiv {
  Limbs8 q{}, r{};
};
RefDiv ref_divide(const Limbs8& n, const Limbs8& d) {
  RefDiv out;
  std::array<std::uint64_t, 9> rem{};  // one spare limb: rem < 2d before the subtraction
  for (int bit = 511; bit >= 0; --bit) {
    for (int i = 8; i > 0; --i) rem[i] = (rem[i] << 1) | (rem[i - 1] >> 63);
    rem[0] = (rem[0] << 1) | ((n[bit / 64] >> (bit % 64)) & 1);
    bool ge = rem[8] != 0;
    if (!ge) {
      ge = true;
      for (int i = 7; i >= 0; --i) {
        if (rem[i] != d[i]) {
          ge = rem[i] > d[i];
          break;
        }
      }
    }
    if (ge) {
      unsigned __int128 borrow = 0;
      for (int i = 0; i < 9; ++i) {
        const unsigned __int128 t = static_cast<unsigned __int128>(rem[i]) - (i < 8 ? d[i] : 0) - borrow;
        rem[i] = static_cast<std::uint64_t>(t);
        borrow = (t >> 64) & 1;
      }
      out.q[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  for (int i = 0; i < 8; ++i) out.r[i] = rem[i];
  return out;
}

Limbs8 ref_product(const U256& a, const U256& b) {
  Limbs8 p{};
  for (unsigned i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned __int128 t =
          static_cast<unsigned __int128>(a.limb(i)) * b.limb(j) + p[i + j] + carry;
      p[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    p[i + 4] = carry;
  }
  return p;
}

Limbs8 widen(const U256& v) { return {v.limb(0), v.limb(1), v.limb(2), v.limb(3), 0, 0, 0, 0}; }
U256 low_half(const Limbs8& l) { return U256::from_limbs({l[0], l[1], l[2], l[3]}); }
bool high_half_zero(const Limbs8& l) { return (l[4] | l[5] | l[6] | l[7]) == 0; }

class Operands {
 public:
  explicit Operands(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t limb() {
    static constexpr std::uint64_t kPatterns[] = {0,
                                                  1,
                                                  2,
                                                  std::uint64_t{1} << 63,
                                                  (std::uint64_t{1} << 63) - 1,
                                                  ~std::uint64_t{0},
                                                  ~std::uint64_t{0} - 1,
                                                  std::uint64_t{1000000}};
    if (rng_() % 3 == 0) return kPatterns[rng_() % 8];
    const std::uint64_t x = rng_();
    return x >> (rng_() % 64);  // short limbs as well as full ones
  }

  // A value of exactly `limbs` limbs (top limb not zero), or 0 for none.
  template <std::size_t N>
  std::array<std::uint64_t, N> value(unsigned limbs) {
    std::array<std::uint64_t, N> v{};
    for (unsigned i = 0; i < limbs; ++i) v[i] = limb();
    if (limbs > 0 && v[limbs - 1] == 0) v[limbs - 1] = 1 + (rng_() >> 1);
    return v;
  }
  U256 u256(unsigned limbs) { return U256::from_limbs(value<4>(limbs)); }
  U256 u256() { return u256(static_cast<unsigned>(rng_() % 5)); }
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

 private:
  std::mt19937_64 rng_;
};

TEST(WideIntDivision, QuotientAndRemainderMatchBitwiseDivision) {
  Operands gen(20261213);
  int failures = 0;
  for (int round = 0; round < 20000 && failures < 10; ++round) {
    // 512-bit by 512-bit (divisors of one to eight limbs).
    const U512 n = U512::from_limbs(gen.value<8>(gen.pick(9)));
    U512 d = U512::from_limbs(gen.value<8>(1 + gen.pick(8)));
    const RefDiv want = ref_divide(n.limbs(), d.limbs());
    const auto got = divmod(n, d);
    if (got.quot.limbs() != want.q || got.rem.limbs() != want.r) {
      ADD_FAILURE() << n.to_dec() << " / " << d.to_dec() << ": got " << got.quot.to_dec() << " r "
                    << got.rem.to_dec();
      ++failures;
    }
    // 256-bit.
    const U256 a = gen.u256(), b = gen.u256(1 + gen.pick(4));
    const RefDiv w = ref_divide(widen(a), widen(b));
    if ((a / b) != low_half(w.q) || (a % b) != low_half(w.r)) {
      ADD_FAILURE() << a.to_dec() << " / " << b.to_dec();
      ++failures;
    }
  }
}

// Dividend and divisor of the same length, or a dividend one limb longer whose
// top limb is below the divisor's (a one-limb quotient either way), take their
// own short route, which gives way to long division when the divisor's top 64
// bits are all ones; the rows drive its estimate to fall short by zero, one
// and two, on every length.
TEST(WideIntDivision, SameLengthDivisionMatchesBitwiseDivision) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0}, kHigh = std::uint64_t{1} << 63;
  struct Row {
    const char* name;
    std::uint64_t u_top, u_next, v_top, v_next;
  };
  const Row rows[] = {
      {"equal", 5, 7, 5, 7},
      {"one below the divisor", 5, 6, 5, 7},
      {"divisor's top bits all ones", kMax, kMax, kMax, kMax},
      {"divisor's top bits all ones, unshifted", kMax, 3, kMax, kMax - 1},
      {"divisor's top bits all ones, shifted", 1, kMax, 1, kMax},
      {"largest quotient of a normalised divisor", kMax, kMax, kHigh, 0},
      {"divisor just above a power of two", kMax, kMax, kHigh, 1},
      {"divisor with a low part near its top bit's next", kMax, kMax, kHigh, kMax},
      {"shifted divisor", kMax, kMax, 1, 0},
      {"shifted divisor with a full low part", kMax, 1, 1, kMax},
      {"dividend of one top bit", 1, 0, 1, kMax},
  };
  Operands gen(31337);
  int failures = 0;
  // One division: n-limb divisor, the dividend's limb above them (0 for none),
  // and zero, full or random limbs below the top two.
  const auto check = [&](const Row& row, unsigned n, std::uint64_t above, int low) {
    std::array<std::uint64_t, 8> u{}, v{};
    for (unsigned i = 0; i + 2 < n; ++i) {
      u[i] = low == 0 ? 0 : low == 1 ? kMax : gen.limb();
      v[i] = low == 0 ? 0 : low == 1 ? kMax : gen.limb();
    }
    u[n - 1] = row.u_top, u[n - 2] = row.u_next, v[n - 1] = row.v_top, v[n - 2] = row.v_next;
    if (n < 8) u[n] = above;
    const U512 a = U512::from_limbs(u), b = U512::from_limbs(v);
    const RefDiv want = ref_divide(a.limbs(), b.limbs());
    const auto got = divmod(a, b);
    if (got.quot.limbs() != want.q || got.rem.limbs() != want.r) {
      ADD_FAILURE() << row.name << ", " << n << " limbs, limb above " << above << ", low limbs " << low << ": "
                    << a.to_dec() << " / " << b.to_dec();
      ++failures;
    }
  };
  for (unsigned n = 2; n <= 8 && failures < 10; ++n) {
    for (const Row& row : rows) {
      for (int low = 0; low < 3; ++low) {
        check(row, n, 0, low);
        // A limb above, below the divisor's top limb: the quotient still fits one limb.
        if (n < 8 && row.v_top >= 2) {
          check(row, n, row.v_top - 1, low);
          check(row, n, row.v_top / 2, low);
        }
      }
    }
  }
}

// The exact expected outcome of mul_div, both roundings.
void expect_mul_div(const U256& a, const U256& b, const U256& d, int* failures) {
  const auto down = mul_div_512(a, b, d);
  const auto up = mul_div_512_rounding_up(a, b, d);
  const auto describe = [&] { return a.to_dec() + " * " + b.to_dec() + " / " + d.to_dec(); };
  if (d.is_zero()) {
    if (down.ok() || down.error() != ArithError::DivisionByZero || up.ok() ||
        up.error() != ArithError::DivisionByZero) {
      ADD_FAILURE() << describe() << ": expected division by zero";
      ++*failures;
    }
    return;
  }
  const RefDiv want = ref_divide(ref_product(a, b), widen(d));
  if (!high_half_zero(want.q)) {
    if (down.ok() || down.error() != ArithError::Overflow || up.ok() || up.error() != ArithError::Overflow) {
      ADD_FAILURE() << describe() << ": expected overflow";
      ++*failures;
    }
    return;
  }
  const U256 q = low_half(want.q);
  const bool exact = low_half(want.r).is_zero();
  if (!down.ok() || down.value() != q) {
    ADD_FAILURE() << describe() << ": rounding down gave "
                  << (down.ok() ? down.value().to_dec() : std::string("an error")) << ", expected " << q.to_dec();
    ++*failures;
  }
  if (!exact && q == U256::max()) {
    if (up.ok() || up.error() != ArithError::Overflow) {
      ADD_FAILURE() << describe() << ": rounding up should overflow";
      ++*failures;
    }
  } else {
    const U256 q_up = exact ? q : q + U256(1u);
    if (!up.ok() || up.value() != q_up) {
      ADD_FAILURE() << describe() << ": rounding up gave "
                    << (up.ok() ? up.value().to_dec() : std::string("an error")) << ", expected " << q_up.to_dec();
      ++*failures;
    }
  }
}

TEST(WideIntDivision, MulDivMatchesBitwiseDivisionOnEveryShape) {
  Operands gen(77);
  int failures = 0;
  for (int round = 0; round < 40000 && failures < 10; ++round) {
    const U256 a = gen.u256(), b = gen.u256();
    U256 d;
    switch (gen.pick(4)) {
      case 0:  // a power of two, as the Q96 and Q128 divisors of the pool math
        d = U256::pow2(gen.pick(256));
        break;
      case 1:  // one below or above a limb boundary
        d = U256::pow2(64 * (1 + gen.pick(3)));
        d = gen.pick(2) ? d - U256(1u) : d + U256(1u);
        break;
      default:
        d = gen.u256();
        break;
    }
    expect_mul_div(a, b, d, &failures);
    // A divisor just above or at the high half of the product: the quotient
    // is at the overflow boundary.
    const Limbs8 p = ref_product(a, b);
    const U256 high = U256::from_limbs({p[4], p[5], p[6], p[7]});
    expect_mul_div(a, b, high, &failures);
    if (high != U256::max()) expect_mul_div(a, b, high + U256(1u), &failures);
    // A divisor that divides the product exactly: no rounding up.
    if (!b.is_zero()) expect_mul_div(a, b, b, &failures);
  }
}

// One-limb operands take their own short route (the pool's fee arithmetic):
// products below, at and above the divisor times 2^64, exact and inexact.
TEST(WideIntDivision, OneLimbMulDivMatchesBitwiseDivision) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  struct Case {
    std::uint64_t a, b, d;
  };
  const Case cases[] = {
      {1000000000000, 997000, 1000000},  // an amount less its fee
      {999, 3000, 997000},               // a fee rounded up
      {kMax, kMax, kMax},                // exact, the quotient is a
      {kMax, kMax, 1},                   // a two-limb quotient
      {kMax, kMax, 2},                   // the high limb at the divisor
      {kMax, 2, 3},
      {0, 5, 7},
      {1, 1, kMax},
      {std::uint64_t{1} << 63, 4, (std::uint64_t{1} << 63) + 1},
  };
  int failures = 0;
  for (const Case& c : cases) expect_mul_div(U256(c.a), U256(c.b), U256(c.d), &failures);
  Operands gen(9001);
  for (int round = 0; round < 20000 && failures < 10; ++round) {
    expect_mul_div(gen.u256(1), gen.u256(1), gen.u256(1), &failures);
  }
}

// Sums and differences take a different route when evaluated at compile
// time; both must give the same limbs, carries and borrows included.
TEST(WideIntDivision, CompileTimeSumsMatchRunTimeSums) {
  constexpr U256 kMax = U256::max();
  constexpr U256 kWrapped = kMax + U256(2u);
  static_assert(kWrapped == U256(1u));
  constexpr U256 kBorrow = U256::pow2(192) - U256(1u);
  static_assert(kBorrow.limb(2) == ~std::uint64_t{0} && kBorrow.limb(3) == 0);
  constexpr I24 kTick = I24(-8388608) - I24(1);
  static_assert(kTick == I24(8388607));
  volatile unsigned two = 2, one = 1;
  EXPECT_EQ(U256::max() + U256(two), kWrapped);
  EXPECT_EQ(U256::pow2(192) - U256(one), kBorrow);
  EXPECT_EQ(I24(-8388608) - I24(static_cast<int>(one)), kTick);
}

}  // namespace wide_int_division_test
