#include "base/wide_int.hpp"

#include <algorithm>
#include <ostream>

#include "base/fault.hpp"

namespace dva {

std::string ConversionError::message() const {
  const std::string width = std::to_string(bits);
  const std::string kind_name = (target_signed ? "Int<" : "Uint<") + width + ">";
  switch (kind) {
    case Kind::Negative:
      return "Negative values cannot be represented as " + kind_name;
    case Kind::NotANumber:
      return "'Not a number' (NaN) cannot be represented as " + kind_name;
    case Kind::TooSmall:
      return "Value is too small for " + kind_name;
    case Kind::TooLarge:
      break;
  }
  return "Value is too large for " + kind_name;
}

std::string_view to_string(ParseIntError e) noexcept {
  switch (e) {
    case ParseIntError::Empty:
      return "cannot parse integer from empty string";
    case ParseIntError::InvalidDigit:
      return "invalid digit found in string";
    case ParseIntError::TooLarge:
      return "number too large to fit in target type";
    case ParseIntError::TooSmall:
      return "number too small to fit in target type";
  }
  return "invalid integer";
}

std::string_view to_string(I24NarrowError e) noexcept {
  return e == I24NarrowError::Underflow ? "Invalid underflow value for I24"
                                        : "Invalid overflow value for I24";
}

void stop_conversion(const ConversionError& e) { stop("Uint conversion error: " + e.message()); }

Result<I24, I24NarrowError> narrow_to_i24(const I256& v) noexcept {
  if (v < I256(-8388608)) return err(I24NarrowError::Underflow);
  if (v > I256(16777215)) return err(I24NarrowError::Overflow);
  return wrapping_cast<I24>(v);
}

namespace wide_detail {

namespace {

// (hi:lo) / d with hi < d: the quotient fits one limb.
inline std::uint64_t div_2by1(std::uint64_t hi, std::uint64_t lo, std::uint64_t d,
                              std::uint64_t* rem) noexcept {
#if defined(__x86_64__)
  std::uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
  *rem = r;
  return q;
#else
  const u128_t n = (static_cast<u128_t>(hi) << 64) | lo;
  const std::uint64_t q = static_cast<std::uint64_t>(n / d);
  *rem = static_cast<std::uint64_t>(n - static_cast<u128_t>(q) * d);
  return q;
#endif
}

// Division by an invariant normalised limb d (top bit set) through its
// reciprocal v = floor((2^128 - 1) / d) - 2^64 (Moller and Granlund): one
// hardware division per divisor, then only multiplications per quotient limb.
struct Reciprocal {
  std::uint64_t d, v;
  explicit Reciprocal(std::uint64_t normalised) noexcept : d(normalised) {
    std::uint64_t unused;
    v = div_2by1(~normalised, ~std::uint64_t{0}, normalised, &unused);
  }
  // (u1:u0) / d with u1 < d.
  std::uint64_t divide(std::uint64_t u1, std::uint64_t u0, std::uint64_t* rem) const noexcept {
    const u128_t p = static_cast<u128_t>(v) * u1 + ((static_cast<u128_t>(u1) << 64) | u0);
    std::uint64_t q1 = static_cast<std::uint64_t>(p >> 64) + 1;
    const std::uint64_t q0 = static_cast<std::uint64_t>(p);
    std::uint64_t r = u0 - q1 * d;
    if (r > q0) {
      --q1;
      r += d;
    }
    if (r >= d) {
      ++q1;
      r -= d;
    }
    *rem = r;
    return q1;
  }
};

// Divides u (m limbs) by a single non-zero limb into q; returns the remainder.
// q may be u.
inline std::uint64_t div_by_limb(const std::uint64_t* u, unsigned m, std::uint64_t d,
                                 std::uint64_t* q) noexcept {
  const unsigned s = countl_zero64(d);
  const Reciprocal rec(d << s);
  std::uint64_t rem = 0;
  if (s == 0) {
    for (unsigned j = m; j-- > 0;) q[j] = rec.divide(rem, u[j], &rem);
    return rem;
  }
  // Shift the dividend on the fly: the top partial limb first.
  rem = u[m - 1] >> (64 - s);
  for (unsigned j = m; j-- > 0;) {
    const std::uint64_t next = (u[j] << s) | (j > 0 ? u[j - 1] >> (64 - s) : 0);
    q[j] = rec.divide(rem, next, &rem);
  }
  return rem >> s;
}

}  // namespace

namespace {

inline std::uint64_t add_carry(std::uint64_t a, std::uint64_t b, bool& carry) noexcept {
  std::uint64_t t;
  const bool c1 = __builtin_add_overflow(a, b, &t);
  const bool c2 = __builtin_add_overflow(t, static_cast<std::uint64_t>(carry), &t);
  carry = c1 | c2;
  return t;
}

// The 3/2 reciprocal of a normalised two-limb divisor (d1 top bit set):
// floor((2^192 - 1) / (d1:d0)) - 2^64, from the 2/1 reciprocal of d1 and two
// corrections (Moller and Granlund, "Improved division by invariant integers").
inline std::uint64_t reciprocal_of_pair(std::uint64_t d1, std::uint64_t d0) noexcept {
  std::uint64_t v = Reciprocal(d1).v;
  std::uint64_t p = d1 * v + d0;
  if (p < d0) {
    --v;
    if (p >= d1) {
      --v;
      p -= d1;
    }
    p -= d1;
  }
  const u128_t t = static_cast<u128_t>(v) * d0;
  const std::uint64_t t1 = static_cast<std::uint64_t>(t >> 64), t0 = static_cast<std::uint64_t>(t);
  p += t1;
  if (p < t1) {
    --v;
    if (p > d1 || (p == d1 && t0 >= d0)) --v;
  }
  return v;
}

// (u2:u1:u0) / (d1:d0) for (u2:u1) < (d1:d0), d normalised, v its 3/2
// reciprocal: the quotient limb, with the two-limb remainder in (*r1:*r0).
inline std::uint64_t divide_3by2(std::uint64_t u2, std::uint64_t u1, std::uint64_t u0, std::uint64_t d1,
                                 std::uint64_t d0, std::uint64_t v, std::uint64_t* r1,
                                 std::uint64_t* r0) noexcept {
  u128_t q = static_cast<u128_t>(v) * u2 + ((static_cast<u128_t>(u2) << 64) | u1);
  std::uint64_t q1 = static_cast<std::uint64_t>(q >> 64);
  const std::uint64_t q0 = static_cast<std::uint64_t>(q);
  const std::uint64_t hi = u1 - q1 * d1;
  const u128_t d = (static_cast<u128_t>(d1) << 64) | d0;
  u128_t r = ((static_cast<u128_t>(hi) << 64) | u0) - static_cast<u128_t>(d0) * q1 - d;
  ++q1;
  if (static_cast<std::uint64_t>(r >> 64) >= q0) {
    --q1;
    r += d;
  }
  if (__builtin_expect(r >= d, 0)) {
    ++q1;
    r -= d;
  }
  *r1 = static_cast<std::uint64_t>(r >> 64);
  *r0 = static_cast<std::uint64_t>(r);
  return q1;
}

// w[0..k) -= q * d[0..k); returns what is still to subtract at w[k].
inline std::uint64_t sub_mul(std::uint64_t* w, const std::uint64_t* d, unsigned k, std::uint64_t q) noexcept {
  std::uint64_t carry = 0;
  for (unsigned i = 0; i < k; ++i) {
    const u128_t p = static_cast<u128_t>(q) * d[i] + carry;
    const std::uint64_t lo = static_cast<std::uint64_t>(p);
    carry = static_cast<std::uint64_t>(p >> 64) + (w[i] < lo ? 1 : 0);
    w[i] -= lo;
  }
  return carry;
}

// Long division by a divisor of exactly N limbs (N >= 2, top limb not zero):
// each quotient limb comes from the top three limbs of the running remainder
// and the top two of the divisor, is at most one too large, and the rest of
// the divisor is subtracted only for the limbs below those two. The fixed
// size lets the inner loops unroll into registers.
// Only the low qn quotient limbs are found: the caller knows u < v * 2^(64 qn)
// (qn <= m - N + 1).
template <unsigned N>
void long_divide(const std::uint64_t* u, unsigned m, const std::uint64_t* v, std::uint64_t* q, std::uint64_t* r,
                 unsigned qn) noexcept {
  std::uint64_t vn[N], un[9];
  const unsigned s = countl_zero64(v[N - 1]);
  if (s == 0) {
    for (unsigned i = 0; i < N; ++i) vn[i] = v[i];
    for (unsigned i = 0; i < m; ++i) un[i] = u[i];
    un[m] = 0;
  } else {
    for (unsigned i = N - 1; i > 0; --i) vn[i] = (v[i] << s) | (v[i - 1] >> (64 - s));
    vn[0] = v[0] << s;
    un[m] = u[m - 1] >> (64 - s);
    for (unsigned i = m - 1; i > 0; --i) un[i] = (u[i] << s) | (u[i - 1] >> (64 - s));
    un[0] = u[0] << s;
  }
  // un[m] < 2^s <= vn[N - 1]: the top window starts below the divisor.
  const std::uint64_t d1 = vn[N - 1], d0 = vn[N - 2];
  const std::uint64_t inv = reciprocal_of_pair(d1, d0);
  for (unsigned j = qn; j-- > 0;) {
    std::uint64_t* w = un + j;  // the N + 1 limbs this step works on
    std::uint64_t qj;
    if (__builtin_expect(w[N] == d1 && w[N - 1] == d0, 0)) {
      // The remainder's top limbs equal the divisor's (possible only for
      // N > 2, with lower limbs below the divisor's): the quotient limb is
      // the largest one, exactly.
      qj = ~std::uint64_t{0};
      const std::uint64_t c = sub_mul(w, vn, N, qj);
      w[N] -= c;
    } else {
      std::uint64_t r1, r0;
      qj = divide_3by2(w[N], w[N - 1], w[N - 2], d1, d0, inv, &r1, &r0);
      const std::uint64_t c = sub_mul(w, vn, N - 2, qj);
      const bool b0 = r0 < c;
      r0 -= c;
      const bool b1 = r1 < static_cast<std::uint64_t>(b0);
      r1 -= static_cast<std::uint64_t>(b0);
      w[N - 2] = r0;
      w[N - 1] = r1;
      w[N] = 0;
      if (__builtin_expect(b1, 0)) {
        // The estimate was one too large: add the divisor back.
        --qj;
        bool cy = false;
        for (unsigned i = 0; i < N; ++i) w[i] = add_carry(w[i], vn[i], cy);
      }
    }
    q[j] = qj;
  }
  if (s == 0) {
    for (unsigned i = 0; i < N; ++i) r[i] = un[i];
  } else {
    for (unsigned i = 0; i < N; ++i) r[i] = (un[i] >> s) | (un[i + 1] << (64 - s));
  }
}

template <unsigned N>
void long_divide_up_to(const std::uint64_t* u, unsigned m, const std::uint64_t* v, unsigned n,
                       std::uint64_t* q, std::uint64_t* r, unsigned qn) noexcept {
  if constexpr (N >= 2) {
    if (n == N) return long_divide<N>(u, m, v, q, r, qn);
    if constexpr (N > 2) return long_divide_up_to<N - 1>(u, m, v, n, q, r, qn);
  }
}

// Division by a two-limb divisor (v[1] != 0), the common shape of the pool
// math: the dividend is shifted on the fly and each quotient limb is one 3/2
// step on a remainder kept in registers. Only the low qn quotient limbs are
// found (u < v * 2^(64 qn), 1 <= qn <= m - 1); r gets two limbs.
inline void divide_by_pair(const std::uint64_t* u, unsigned m, const std::uint64_t* v, std::uint64_t* q,
                           std::uint64_t* r, unsigned qn) noexcept {
  const unsigned s = countl_zero64(v[1]);
  // x >> (64 - s) that gives 0 for s = 0.
  const auto spill = [s](std::uint64_t x) { return (x >> 1) >> (63 - s); };
  const std::uint64_t d1 = (v[1] << s) | spill(v[0]), d0 = v[0] << s;
  const std::uint64_t inv = reciprocal_of_pair(d1, d0);
  // The shifted dividend's limbs 0 ... qn + 1 (<= m).
  std::uint64_t un[9];
  un[0] = u[0] << s;
  for (unsigned k = 1; k <= qn + 1; ++k) un[k] = (k < m ? u[k] << s : 0) | spill(u[k - 1]);
  std::uint64_t r1 = un[qn + 1], r0 = un[qn];
  for (unsigned j = qn; j-- > 0;) q[j] = divide_3by2(r1, r0, un[j], d1, d0, inv, &r1, &r0);
  r[0] = (r0 >> s) | ((r1 << 1) << (63 - s));
  r[1] = r1 >> s;
}

// Division by a three-limb divisor (v[2] != 0): like divide_by_pair, with a
// three-limb remainder in registers; each quotient limb is a 3/2 estimate on
// the top limbs, then the low divisor limb is subtracted, with at most one
// add-back. Only the low qn quotient limbs are found (u < v * 2^(64 qn),
// 1 <= qn <= m - 2); r gets three limbs.
inline void divide_by_triple(const std::uint64_t* u, unsigned m, const std::uint64_t* v, std::uint64_t* q,
                             std::uint64_t* r, unsigned qn) noexcept {
  const unsigned s = countl_zero64(v[2]);
  const auto spill = [s](std::uint64_t x) { return (x >> 1) >> (63 - s); };
  const std::uint64_t d2 = (v[2] << s) | spill(v[1]), d1 = (v[1] << s) | spill(v[0]), d0 = v[0] << s;
  const std::uint64_t inv = reciprocal_of_pair(d2, d1);
  // The shifted dividend's limbs 0 ... qn + 2 (<= m).
  std::uint64_t un[9];
  un[0] = u[0] << s;
  for (unsigned k = 1; k <= qn + 2; ++k) un[k] = (k < m ? u[k] << s : 0) | spill(u[k - 1]);
  std::uint64_t r2 = un[qn + 2], r1 = un[qn + 1], r0 = un[qn];
  for (unsigned j = qn; j-- > 0;) {
    const std::uint64_t u0 = un[j];
    std::uint64_t qj;
    if (__builtin_expect(r2 == d2 && r1 == d1, 0)) {
      // The largest quotient limb, exactly (see long_divide).
      qj = ~std::uint64_t{0};
      std::uint64_t w[4] = {u0, r0, r1, r2};
      const std::uint64_t dd[3] = {d0, d1, d2};
      w[3] -= sub_mul(w, dd, 3, qj);
      r2 = w[2];
      r1 = w[1];
      r0 = w[0];
    } else {
      std::uint64_t s1, s0;
      qj = divide_3by2(r2, r1, r0, d2, d1, inv, &s1, &s0);
      const u128_t t = static_cast<u128_t>(qj) * d0;
      unsigned char borrow = 0;
      const std::uint64_t n0 = sub_limb(u0, static_cast<std::uint64_t>(t), borrow);
      const std::uint64_t n1 = sub_limb(s0, static_cast<std::uint64_t>(t >> 64), borrow);
      const std::uint64_t n2 = sub_limb(s1, 0, borrow);
      r2 = n2;
      r1 = n1;
      r0 = n0;
      if (__builtin_expect(borrow != 0, 0)) {
        // One too large: add the divisor back (the carry out cancels the borrow).
        --qj;
        unsigned char carry = 0;
        r0 = add_limb(r0, d0, carry);
        r1 = add_limb(r1, d1, carry);
        r2 = add_limb(r2, d2, carry);
      }
    }
    q[j] = qj;
  }
  r[0] = (r0 >> s) | ((r1 << 1) << (63 - s));
  r[1] = (r1 >> s) | ((r2 << 1) << (63 - s));
  r[2] = r2 >> s;
}

// u (m = n or n + 1 limbs) / v (n >= 2 limbs) for u < v * 2^64, a quotient
// of one limb: false, with nothing written, when v's top 64 bits are all
// ones. The estimate divides u's matching top bits by v's top 64 bits plus
// one, so it never exceeds the quotient and falls short of it by at most
// two; the exact remainder then settles it, without the divisor's reciprocal
// or a normalised copy of either operand.
inline bool divide_to_one_limb(const std::uint64_t* u, unsigned m, const std::uint64_t* v, unsigned n,
                               std::uint64_t* q, std::uint64_t* r) noexcept {
  const unsigned s = countl_zero64(v[n - 1]);
  // x >> (64 - s) that gives 0 for s = 0.
  const auto spill = [s](std::uint64_t x) { return (x >> 1) >> (63 - s); };
  const std::uint64_t top = (v[n - 1] << s) | spill(v[n - 2]);
  if (top == ~std::uint64_t{0}) return false;
  const std::uint64_t u_top = m > n ? u[n] : 0;
  // u's bits from the same position are below 2^64 * (top + 1) (u < v * 2^64),
  // so one hardware division gives the estimate.
  std::uint64_t unused;
  std::uint64_t estimate =
      div_2by1((u_top << s) | spill(u[n - 1]), (u[n - 1] << s) | spill(u[n - 2]), top + 1, &unused);
  // r = u - estimate * v, not negative; what is left above r's n limbs.
  std::uint64_t carry = 0;
  unsigned char borrow = 0;
  for (unsigned i = 0; i < n; ++i) {
    const u128_t p = static_cast<u128_t>(estimate) * v[i] + carry;
    carry = static_cast<std::uint64_t>(p >> 64);
    r[i] = sub_limb(u[i], static_cast<std::uint64_t>(p), borrow);
  }
  std::uint64_t above = sub_limb(u_top, carry, borrow);
  for (;;) {
    // r >= v: one more.
    if (above == 0) {
      unsigned i = n;
      while (i > 0 && r[i - 1] == v[i - 1]) --i;
      if (i > 0 && r[i - 1] < v[i - 1]) break;
    }
    unsigned char b = 0;
    for (unsigned j = 0; j < n; ++j) r[j] = sub_limb(r[j], v[j], b);
    above -= b;
    ++estimate;
  }
  q[0] = estimate;
  if (m > n) q[1] = 0;
  return true;
}

}  // namespace

void divmod(const std::uint64_t* u, unsigned m, const std::uint64_t* v, unsigned n,
            std::uint64_t* q, std::uint64_t* r) noexcept {
  if (n == 1) {
    r[0] = div_by_limb(u, m, v[0], q);
    return;
  }
  if ((m == n || (m == n + 1 && u[n] < v[n - 1])) && divide_to_one_limb(u, m, v, n, q, r)) return;
  if (n == 2) return divide_by_pair(u, m, v, q, r, m - 1);
  if (n == 3) return divide_by_triple(u, m, v, q, r, m - 2);
  long_divide_up_to<8>(u, m, v, n, q, r, m - n + 1);
}

std::string magnitude_to_dec(const std::uint64_t* limbs, unsigned n, bool negative) {
  constexpr std::uint64_t kChunk = 10000000000000000000ull;  // 10^19
  std::uint64_t work[8];
  unsigned len = n;
  std::copy(limbs, limbs + n, work);
  while (len > 0 && work[len - 1] == 0) --len;
  if (len == 0) return "0";
  std::uint64_t chunks[12];
  unsigned count = 0;
  while (len > 0) {
    chunks[count++] = div_by_limb(work, len, kChunk, work);
    while (len > 0 && work[len - 1] == 0) --len;
  }
  std::string out;
  out.reserve(count * 19 + 1);
  if (negative) out.push_back('-');
  char buf[20];
  for (unsigned c = count; c-- > 0;) {
    std::uint64_t x = chunks[c];
    int i = 20;
    do {
      buf[--i] = static_cast<char>('0' + x % 10);
      x /= 10;
    } while (x != 0);
    if (c + 1 != count)
      while (i > 1) buf[--i] = '0';  // inner chunks keep all 19 digits
    out.append(buf + i, buf + 20);
  }
  return out;
}

std::string magnitude_to_hex(const std::uint64_t* limbs, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  bool started = false;
  for (unsigned i = n; i-- > 0;) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      const unsigned d = static_cast<unsigned>(limbs[i] >> shift) & 0xf;
      if (d != 0) started = true;
      if (started) out.push_back(kDigits[d]);
    }
  }
  if (!started) out.push_back('0');
  return out;
}

bool parse_magnitude(std::string_view digits, unsigned radix, bool skip_underscores, std::uint64_t* out,
                     unsigned n, unsigned max_bits, ParseIntError* error) noexcept {
  for (unsigned i = 0; i < n; ++i) out[i] = 0;
  const auto fail = [error](ParseIntError e) {
    *error = e;
    return false;
  };
  if (radix < 2 || radix > 36) return fail(ParseIntError::InvalidDigit);
  bool any = false;
  for (const char ch : digits) {
    if (ch == '_' && skip_underscores) continue;
    unsigned d;
    if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
    else if (ch >= 'a' && ch <= 'z') d = static_cast<unsigned>(ch - 'a') + 10;
    else if (ch >= 'A' && ch <= 'Z') d = static_cast<unsigned>(ch - 'A') + 10;
    else return fail(ParseIntError::InvalidDigit);
    if (d >= radix) return fail(ParseIntError::InvalidDigit);
    any = true;
  }
  if (!any) return fail(ParseIntError::Empty);
  for (const char ch : digits) {
    if (ch == '_') continue;
    unsigned d;
    if (ch <= '9') d = static_cast<unsigned>(ch - '0');
    else if (ch >= 'a') d = static_cast<unsigned>(ch - 'a') + 10;
    else d = static_cast<unsigned>(ch - 'A') + 10;
    std::uint64_t carry = d;
    for (unsigned i = 0; i < n; ++i) {
      const u128_t t = static_cast<u128_t>(out[i]) * radix + carry;
      out[i] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    if (carry != 0) return fail(ParseIntError::TooLarge);
    if (max_bits % 64 != 0 && (out[n - 1] >> (max_bits % 64)) != 0) return fail(ParseIntError::TooLarge);
  }
  return true;
}

void stop_divide_by_zero() { stop("attempt to divide by zero"); }

void print_to(const std::string& text, std::ostream* os) { *os << text; }

}  // namespace wide_detail

namespace {

inline unsigned used_limbs(const std::uint64_t* x, unsigned n) noexcept {
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// p += x (na limbs) * y (NB limbs), p zero on entry.
template <unsigned NB>
inline void multiply_rows(const std::uint64_t* x, unsigned na, const std::uint64_t* y, std::uint64_t* p) noexcept {
  for (unsigned i = 0; i < na; ++i) {
    std::uint64_t carry = 0;
    for (unsigned j = 0; j < NB; ++j) {
      const u128_t t = static_cast<u128_t>(x[i]) * y[j] + p[i + j] + carry;
      p[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    p[i + NB] = carry;
  }
}

// p = x * y for four-limb operands, column by column with a three-limb
// accumulator: straight-line code for wide operands.
inline void multiply_4x4(const std::uint64_t* x, const std::uint64_t* y, std::uint64_t* p) noexcept {
  std::uint64_t c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 8
  for (unsigned k = 0; k < 7; ++k) {
#pragma GCC unroll 4
    for (unsigned i = 0; i < 4; ++i) {
      if (k < i || k - i > 3) continue;
      const u128_t t = static_cast<u128_t>(x[i]) * y[k - i];
      unsigned char c = 0;
      c0 = wide_detail::add_limb(c0, static_cast<std::uint64_t>(t), c);
      c1 = wide_detail::add_limb(c1, static_cast<std::uint64_t>(t >> 64), c);
      c2 += c;
    }
    p[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  p[7] = c0;
}

// num (m used limbs, m <= 8) divided by d (n used limbs of dl, n >= 1):
// false with *error when the quotient needs more than 256 bits. q and r get 4
// limbs each.
bool div_512_by_256(const std::uint64_t* num, unsigned m, const std::uint64_t* dl, unsigned n, std::uint64_t* q,
                    std::uint64_t* r, ArithError* error) noexcept {
  for (unsigned i = 0; i < 4; ++i) q[i] = r[i] = 0;
  if (m < n) {
    for (unsigned i = 0; i < m; ++i) r[i] = num[i];
    return true;
  }
  // The quotient fits 256 bits exactly when the high half is below d.
  if (m > 4) {
    for (unsigned i = 4; i-- > 0;) {
      if (num[4 + i] != dl[i]) {
        if (num[4 + i] > dl[i]) {
          *error = ArithError::Overflow;
          return false;
        }
        break;
      }
      if (i == 0) {
        *error = ArithError::Overflow;
        return false;
      }
    }
  }
  // A power-of-two divisor (2^96, 2^128 in the pool math) is a shift.
  const std::uint64_t top = dl[n - 1];
  if ((top & (top - 1)) == 0 && used_limbs(dl, n - 1) == 0) {
    const unsigned k = (n - 1) * 64 + wide_detail::countr_zero64(top);
    const unsigned ls = k / 64, bs = k % 64;
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned src = i + ls;
      const std::uint64_t lo = src < m ? num[src] : 0;
      const std::uint64_t hi = src + 1 < m ? num[src + 1] : 0;
      q[i] = bs == 0 ? lo : (lo >> bs) | (hi << (64 - bs));
    }
    for (unsigned i = 0; i < ls && i < m; ++i) r[i] = num[i];
    if (bs != 0 && ls < m) r[ls] = num[ls] & ((std::uint64_t{1} << bs) - 1);
    return true;
  }
  if (m <= 2) {
    // Both fit 128 bits: one built-in division.
    const u128_t x = (static_cast<u128_t>(num[1]) << 64) | num[0];
    const u128_t y = (static_cast<u128_t>(dl[1]) << 64) | dl[0];
    const u128_t qq = x / y, rr = x - qq * y;
    q[0] = static_cast<std::uint64_t>(qq);
    q[1] = static_cast<std::uint64_t>(qq >> 64);
    r[0] = static_cast<std::uint64_t>(rr);
    r[1] = static_cast<std::uint64_t>(rr >> 64);
    return true;
  }
  if (n == 1) {
    // One hardware division per quotient limb: for these short quotients
    // cheaper than first finding the divisor's reciprocal. The quotient is
    // known to fit four limbs, so the remainder starts with the limbs above.
    const std::uint64_t d = dl[0];
    const unsigned qn = std::min(m, 4u);
    std::uint64_t rem = 0;
    for (unsigned i = m; i > qn;) rem = num[--i];  // at most one limb, below d
    for (unsigned j = qn; j-- > 0;) q[j] = wide_detail::div_2by1(rem, num[j], d, &rem);
    r[0] = rem;
    return true;
  }
  // The quotient is known to fit four limbs: higher ones are not computed.
  if (n == 2) {
    wide_detail::divide_by_pair(num, m, dl, q, r, std::min(m - 1, 4u));
    return true;
  }
  if (n == 3) {
    wide_detail::divide_by_triple(num, m, dl, q, r, std::min(m - 2, 4u));
    return true;
  }
  wide_detail::long_divide_up_to<4>(num, m, dl, n, q, r, std::min(m - n + 1, 4u));
  return true;
}

}  // namespace

bool mul_div_512(const U256& a, const U256& b, const U256& d, bool round_up, U256* out,
                 ArithError* error) noexcept {
  const std::uint64_t* x = a.limbs().data();
  const std::uint64_t* y = b.limbs().data();
  const std::uint64_t* dl = d.limbs().data();
  if ((x[1] | x[2] | x[3] | y[1] | y[2] | y[3] | dl[1] | dl[2] | dl[3]) == 0 && dl[0] != 0) {
    // One-limb operands (an amount and the fee's parts in the pool math):
    // the product's high limb, then one hardware division for the rest. The
    // quotient fits two limbs, so neither it nor its rounding overflows.
    const u128_t p = static_cast<u128_t>(x[0]) * y[0];
    const std::uint64_t hi = static_cast<std::uint64_t>(p >> 64), lo = static_cast<std::uint64_t>(p);
    const std::uint64_t q1 = hi < dl[0] ? 0 : hi / dl[0];
    std::uint64_t rem;
    const std::uint64_t q0 = wide_detail::div_2by1(hi - q1 * dl[0], lo, dl[0], &rem);
    u128_t q = (static_cast<u128_t>(q1) << 64) | q0;
    if (round_up && rem != 0) ++q;
    *out = U256(q);
    return true;
  }
  const unsigned n = used_limbs(dl, 4);
  if (n == 0) {
    *error = ArithError::DivisionByZero;
    return false;
  }
  // Pool operands are mostly one to three limbs wide: only the used limbs
  // are multiplied.
  const unsigned na = used_limbs(x, 4), nb = used_limbs(y, 4);
  std::uint64_t p[9] = {};  // one spare zero limb for the shifts below
  if (na + nb >= 6) {
    multiply_4x4(x, y, p);
  } else if (nb == 1) {
    multiply_rows<1>(x, na, y, p);
  } else if (nb == 2) {
    multiply_rows<2>(x, na, y, p);
  } else if (nb == 3) {
    multiply_rows<3>(x, na, y, p);
  } else if (nb == 4) {
    multiply_rows<4>(x, na, y, p);
  }
  std::uint64_t q[4], r[4];
  const std::uint64_t top = dl[n - 1];
  if ((top & (top - 1)) == 0 && used_limbs(dl, n - 1) == 0) {
    // A power-of-two divisor 2^k (2^96 and 2^128 in the pool math): the
    // quotient is the product shifted, the remainder its low k bits.
    const unsigned k = (n - 1) * 64 + wide_detail::countr_zero64(top);
    const unsigned ls = k / 64, bs = k % 64;
    // x << (64 - bs), 0 for bs = 0.
    const auto spill = [bs](std::uint64_t v) { return (v << 1) << (63 - bs); };
    // Limb by limb, each read once: the product was just stored limb by limb,
    // and wider (vector) reads of it would stall.
    std::uint64_t cur = p[ls];
    for (unsigned i = 0; i < 4; ++i) {
      const std::uint64_t next = p[i + ls + 1];
      q[i] = (cur >> bs) | spill(next);
      cur = next;
    }
    for (unsigned i = ls + 4; i < 8; ++i) {
      if ((i == ls + 4 ? p[i] >> bs : p[i]) != 0) {
        *error = ArithError::Overflow;
        return false;
      }
    }
    std::uint64_t low = bs == 0 ? 0 : p[ls] & ((std::uint64_t{1} << bs) - 1);
    for (unsigned i = 0; i < ls; ++i) low |= p[i];
    r[0] = low;  // only whether it is zero matters here
    r[1] = r[2] = r[3] = 0;
  } else if (!div_512_by_256(p, used_limbs(p, na + nb), dl, n, q, r, error)) {
    return false;
  }
  if (round_up && (r[0] | r[1] | r[2] | r[3]) != 0) {
    bool carry = true;
    for (unsigned i = 0; i < 4; ++i) {
      q[i] += static_cast<std::uint64_t>(carry);
      carry = carry && q[i] == 0;
    }
    if (carry) {
      *error = ArithError::Overflow;
      return false;
    }
  }
  *out = U256::from_limbs({q[0], q[1], q[2], q[3]});
  return true;
}

Result<U256, ArithError> mul_div_512(const U256& a, const U256& b, const U256& d) noexcept {
  U256 out;
  ArithError e;
  if (!mul_div_512(a, b, d, false, &out, &e)) return err(e);
  return out;
}

Result<U256, ArithError> mul_div_512_rounding_up(const U256& a, const U256& b, const U256& d) noexcept {
  U256 out;
  ArithError e;
  if (!mul_div_512(a, b, d, true, &out, &e)) return err(e);
  return out;
}

}  // namespace dva
