#include "core/decimal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

#include "base/float_text.hpp"
#include "base/nearest_double.hpp"
#include "base/powers_of_ten.hpp"
#include "base/siphash.hpp"

namespace dva {

using u128 = unsigned __int128;
using u64 = std::uint64_t;

namespace {

constexpr u128 kLimit = static_cast<u128>(1) << 96;

constexpr u128 pow10_128(int k) noexcept {
  return k < 20 ? static_cast<u128>(kPow10u64[k]) : static_cast<u128>(kPow10u64[19]) * kPow10u64[k - 19];
}

// 128-by-64 division whose quotient fits in 64 bits (requires hi(n) < d).
inline u64 div_128_64(u128 n, u64 d, u64& rem) noexcept {
#if defined(__x86_64__)
  u64 lo = static_cast<u64>(n), hi = static_cast<u64>(n >> 64), q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
  rem = r;
  return q;
#else
  rem = static_cast<u64>(n % d);
  return static_cast<u64>(n / d);
#endif
}

// u128 by u64, any quotient size.
inline u128 divmod_u128_u64(u128 n, u64 d, u64& rem) noexcept {
  u64 hi = static_cast<u64>(n >> 64);
  u64 qh = hi / d;
  u64 rh = hi % d;
  u64 ql = div_128_64(static_cast<u128>(rh) << 64 | static_cast<u64>(n), d, rem);
  return static_cast<u128>(qh) << 64 | ql;
}

// Unsigned 256-bit intermediate, little-endian 64-bit limbs.
struct Magnitude256 {
  u64 w[4] = {0, 0, 0, 0};

  static Magnitude256 of(u128 v) noexcept {
    Magnitude256 r;
    r.w[0] = static_cast<u64>(v);
    r.w[1] = static_cast<u64>(v >> 64);
    return r;
  }
  bool below_limit() const noexcept { return w[3] == 0 && w[2] == 0 && (w[1] >> 32) == 0; }
  bool is_zero() const noexcept { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  u128 low128() const noexcept { return static_cast<u128>(w[1]) << 64 | w[0]; }
  int bit_length() const noexcept {
    for (int i = 3; i >= 0; --i)
      if (w[i]) return 64 * i + 64 - __builtin_clzll(w[i]);
    return 0;
  }
  // Divides in place by d (non-zero), returns the remainder.
  u64 divmod(u64 d) noexcept {
    u64 rem = 0;
    for (int i = 3; i >= 0; --i) w[i] = div_128_64(static_cast<u128>(rem) << 64 | w[i], d, rem);
    return rem;
  }
  void add(const Magnitude256& o) noexcept {
    u128 carry = 0;
    for (int i = 0; i < 4; ++i) {
      u128 s = static_cast<u128>(w[i]) + o.w[i] + carry;
      w[i] = static_cast<u64>(s);
      carry = s >> 64;
    }
  }
  // Requires *this >= o.
  void sub(const Magnitude256& o) noexcept {
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
      u128 d = static_cast<u128>(w[i]) - o.w[i] - borrow;
      w[i] = static_cast<u64>(d);
      borrow = static_cast<u64>(d >> 64) & 1;
    }
  }
  int cmp(const Magnitude256& o) const noexcept {
    for (int i = 3; i >= 0; --i)
      if (w[i] != o.w[i]) return w[i] < o.w[i] ? -1 : 1;
    return 0;
  }
};

Magnitude256 mul_128(u128 a, u128 b) noexcept {
  u64 a0 = static_cast<u64>(a), a1 = static_cast<u64>(a >> 64);
  u64 b0 = static_cast<u64>(b), b1 = static_cast<u64>(b >> 64);
  u128 p00 = static_cast<u128>(a0) * b0;
  u128 p01 = static_cast<u128>(a0) * b1;
  u128 p10 = static_cast<u128>(a1) * b0;
  u128 p11 = static_cast<u128>(a1) * b1;
  Magnitude256 r;
  r.w[0] = static_cast<u64>(p00);
  u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
  r.w[1] = static_cast<u64>(mid);
  u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<u64>(p11);
  r.w[2] = static_cast<u64>(high);
  r.w[3] = static_cast<u64>((high >> 64) + (p11 >> 64));
  return r;
}

// 2^96 / 10 rounded: the mantissa that a value just below 2^96 units rounds to
// one scale step lower.
constexpr u128 kLimitTenth = (kLimit + 5) / 10;

}  // namespace

struct DecimalOps {
  // Brings mag * 10^-scale into the model: at most 28 fractional digits and a
  // mantissa below 2^96, dropping as few digits as needed, rounding half to
  // even (toward zero when `cut`). `sticky` says that non-zero digits below
  // mag were already dropped.
  static Decimal fit(Magnitude256 mag, long scale, bool neg, bool sticky = false, bool cut = false) noexcept {
    if (scale <= static_cast<long>(Decimal::kMaxScale) && mag.below_limit() && !sticky && scale >= 0)
      return Decimal::make(mag.low128(), static_cast<std::uint32_t>(scale), neg);
    if (scale > static_cast<long>(Decimal::kMaxScale) && scale - static_cast<long>(Decimal::kMaxScale) <= 19 &&
        (mag.w[1] | mag.w[2] | mag.w[3]) == 0) {
      // One word losing at most 19 digits to the scale limit (a converted
      // double's usual case): the rounding below, in 64-bit steps.
      const u64 unit = kPow10u64[scale - static_cast<long>(Decimal::kMaxScale)];
      u64 m = mag.w[0] / unit;
      const u64 rem = mag.w[0] % unit;
      const u64 half = unit / 2;
      if (!cut && (rem > half || (rem == half && (sticky || (m & 1))))) ++m;
      return Decimal::make(m, Decimal::kMaxScale, neg);
    }
    long dropped = 0;
    u64 rem = 0, half = 0;  // remainder of the last division and half its divisor
    bool any = false;
    auto drop = [&](long digits) {
      while (digits > 0) {
        int k = digits > 19 ? 19 : static_cast<int>(digits);
        if (any) sticky |= rem != 0;
        rem = mag.divmod(kPow10u64[k]);
        half = kPow10u64[k] / 2;
        any = true;
        digits -= k;
        dropped += k;
      }
    };
    if (scale > static_cast<long>(Decimal::kMaxScale)) drop(scale - static_cast<long>(Decimal::kMaxScale));
    if (!mag.below_limit()) {
      int b = mag.bit_length();
      if (b >= 98) drop(static_cast<long>(b - 97) * 30103 / 100000);
      while (!mag.below_limit()) drop(1);
    }
    long new_scale = scale - dropped;
    if (new_scale < 0) return Decimal::nan();
    u128 m = mag.low128();
    if (!cut && any && (rem > half || (rem == half && (sticky || (m & 1))))) ++m;
    if (m == kLimit) {
      if (new_scale == 0) return Decimal::nan();
      m = kLimitTenth;
      --new_scale;
    }
    return Decimal::make(m, static_cast<std::uint32_t>(new_scale), neg);
  }

  static Decimal add(Decimal a, Decimal b, bool negate_b) noexcept {
    if (a.is_nan() || b.is_nan()) return Decimal::nan();
    bool na = a.is_negative();
    bool nb = b.is_negative() != negate_b;
    u128 ma = a.mantissa(), mb = b.mantissa();
    std::uint32_t sa = a.scale(), sb = b.scale();
    if (sa == sb) {
      if (na == nb) {
        u128 s = ma + mb;
        if (s < kLimit) return Decimal::make(s, sa, na);
        return fit(Magnitude256::of(s), sa, na);
      }
      if (ma >= mb) return Decimal::make(ma - mb, sa, ma == mb ? false : na);
      return Decimal::make(mb - ma, sa, nb);
    }
    std::uint32_t s = sa > sb ? sa : sb;
    std::uint32_t gap = sa > sb ? sa - sb : sb - sa;
    if (gap <= 9) {
      // Both sides fit in 128 bits after rescaling (below 2^96 * 10^9 < 2^126).
      u128 xa = sa == s ? ma : ma * kPow10u64[gap];
      u128 xb = sb == s ? mb : mb * kPow10u64[gap];
      if (na == nb) {
        u128 sum = xa + xb;
        if (sum < kLimit) return Decimal::make(sum, s, na);
        return fit(Magnitude256::of(sum), s, na);
      }
      if (xa == xb) return Decimal::make(0, s, false);
      if (xa > xb) return xa - xb < kLimit ? Decimal::make(xa - xb, s, na) : fit(Magnitude256::of(xa - xb), s, na);
      return xb - xa < kLimit ? Decimal::make(xb - xa, s, nb) : fit(Magnitude256::of(xb - xa), s, nb);
    }
    Magnitude256 xa = sa == s ? Magnitude256::of(ma) : mul_128(ma, pow10_128(static_cast<int>(s - sa)));
    Magnitude256 xb = sb == s ? Magnitude256::of(mb) : mul_128(mb, pow10_128(static_cast<int>(s - sb)));
    if (na == nb) {
      xa.add(xb);
      return fit(xa, s, na);
    }
    int c = xa.cmp(xb);
    if (c == 0) return Decimal::make(0, s, false);
    if (c > 0) {
      xa.sub(xb);
      return fit(xa, s, na);
    }
    xb.sub(xa);
    return fit(xb, s, nb);
  }

  static Decimal mul(Decimal a, Decimal b) noexcept {
    if (a.is_nan() || b.is_nan()) return Decimal::nan();
    bool neg = a.is_negative() != b.is_negative();
    u128 ma = a.mantissa(), mb = b.mantissa();
    std::uint32_t s = a.scale() + b.scale();
    if ((ma >> 64) == 0 && (mb >> 64) == 0) {
      u128 p = ma * mb;
      if (p < kLimit && s <= Decimal::kMaxScale) return Decimal::make(p, s, neg);
      return fit(Magnitude256::of(p), s, neg);
    }
    return fit(mul_128(ma, mb), s, neg);
  }

  // q*10^k + (r*10^k)/d with r < d; the new remainder goes back into r.
  static u128 extend(u128 q, u128& r, u128 d, int k) noexcept {
    u128 n = r * kPow10u64[k];  // r < 2^96 and k <= 9: fits
    u128 qd;
    if ((d >> 64) == 0) {
      u64 rr;
      qd = div_128_64(n, static_cast<u64>(d), rr);  // hi(n) < d since r < d
      r = rr;
    } else {
      qd = n / d;
      r = n % d;
    }
    return q * kPow10u64[k] + qd;
  }

  static Decimal div(Decimal a, Decimal b) noexcept {
    if (a.is_nan() || b.is_nan() || b.is_zero()) return Decimal::nan();
    bool neg = a.is_negative() != b.is_negative();
    u128 ma = a.mantissa(), mb = b.mantissa();
    long sa = a.scale(), sb = b.scale();
    long s0 = sa - sb > 0 ? sa - sb : 0;
    u128 q, r;
    if ((mb >> 64) == 0) {
      u64 rr;
      q = divmod_u128_u64(ma, static_cast<u64>(mb), rr);
      r = rr;
    } else {
      q = ma / mb;
      r = ma % mb;
    }
    // Up to scale s0 the digits are required: an overflow there is a failure.
    for (long need = sb - sa; need > 0;) {
      int k = need > 9 ? 9 : static_cast<int>(need);
      q = extend(q, r, mb, k);
      if (q >= kLimit) return Decimal::nan();
      need -= k;
    }
    if (q >= kLimit) return Decimal::nan();
    long s = s0;
    // Further digits while the quotient is inexact, the scale allows and the
    // mantissa still fits.
    while (r != 0 && s < static_cast<long>(Decimal::kMaxScale)) {
      long room = static_cast<long>(Decimal::kMaxScale) - s;
      int k = room > 9 ? 9 : static_cast<int>(room);
      u128 r2 = r;
      u128 q2 = extend(q, r2, mb, k);
      if (q2 < kLimit) {
        q = q2, r = r2, s += k;
        continue;
      }
      // Not all k digits fit: take them one at a time.
      while (r != 0) {
        u128 r1 = r;
        u128 q1 = extend(q, r1, mb, 1);
        if (q1 >= kLimit) break;
        q = q1, r = r1, ++s;
      }
      break;
    }
    if (r != 0) {
      u128 twice = r << 1;  // r < 2^96
      if (twice > mb || (twice == mb && (q & 1))) ++q;
      if (q == kLimit) {
        if (s == s0) return Decimal::nan();
        q = kLimitTenth;
        --s;
      }
    } else {
      // Exact: the first scale at which it became exact (never below s0).
      while (s > s0 && q % 10 == 0) q /= 10, --s;
    }
    return Decimal::make(q, static_cast<std::uint32_t>(s), neg);
  }

  static int cmp_magnitude(Decimal a, Decimal b) noexcept {
    u128 ma = a.mantissa(), mb = b.mantissa();
    std::uint32_t sa = a.scale(), sb = b.scale();
    if (sa == sb) return ma == mb ? 0 : (ma < mb ? -1 : 1);
    if (sa < sb) {
      Magnitude256 x = mul_128(ma, pow10_128(static_cast<int>(sb - sa)));
      return x.cmp(Magnitude256::of(mb));
    }
    Magnitude256 y = mul_128(mb, pow10_128(static_cast<int>(sa - sb)));
    return Magnitude256::of(ma).cmp(y);
  }

  static int cmp(Decimal a, Decimal b) noexcept {
    bool za = a.is_zero(), zb = b.is_zero();
    if (za && zb) return 0;
    bool na = a.is_negative() && !za, nb = b.is_negative() && !zb;
    if (na != nb) return na ? -1 : 1;
    int c = cmp_magnitude(a, b);
    return na ? -c : c;
  }

  // `cut`: digits beyond what the decimal holds are cut toward zero, not
  // rounded.
  static Result<Decimal, DecimalParseError> parse_number(std::string_view text, bool cut = false) noexcept;
  // m * 10^-scale, where digits were dropped after m's (`dropped`), a
  // non-zero one among them when `sticky`.
  static Result<Decimal, DecimalParseError> from_digits(u128 m, long scale, bool dropped, bool sticky, bool neg,
                                                        bool cut = false) noexcept;
};

// ---- text -------------------------------------------------------------------

namespace {

inline bool is_decimal_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Writes the decimal digits of m right-aligned ending at end; returns the start.
char* write_u128_digits(char* end, u128 m) noexcept {
  char* p = end;
  auto put64 = [&](u64 v) {
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
  };
  if ((m >> 64) == 0) {
    put64(static_cast<u64>(m));
    return p;
  }
  u64 low;
  u128 high = divmod_u128_u64(m, kPow10u64[19], low);
  for (int i = 0; i < 19; ++i) {
    *--p = static_cast<char>('0' + low % 10);
    low /= 10;
  }
  put64(static_cast<u64>(high));  // m < 2^96, so high < 2^64
  return p;
}

}  // namespace

std::string DecimalParseError::message() const {
  switch (kind) {
    case Kind::Empty: return "cannot parse a decimal from an empty text";
    case Kind::InvalidText: return "invalid decimal text";
    case Kind::Overflow: return "decimal value beyond the 96-bit range";
  }
  return "invalid decimal text";
}

std::size_t Decimal::write(char* buf) const noexcept {
  if (is_nan()) {
    std::memcpy(buf, "NaN", 3);
    return 3;
  }
  char tmp[kMaxTextSize];
  char* end = tmp + sizeof tmp;
  char* p = write_u128_digits(end, mantissa());
  std::size_t nd = static_cast<std::size_t>(end - p);
  std::uint32_t s = scale();
  std::size_t len = 0;
  if (is_negative()) buf[len++] = '-';
  if (s == 0) {
    std::memcpy(buf + len, p, nd);
    return len + nd;
  }
  if (nd <= s) {
    buf[len++] = '0';
    buf[len++] = '.';
    for (std::size_t i = nd; i < s; ++i) buf[len++] = '0';
    std::memcpy(buf + len, p, nd);
    return len + nd;
  }
  std::size_t int_digits = nd - s;
  std::memcpy(buf + len, p, int_digits);
  len += int_digits;
  buf[len++] = '.';
  std::memcpy(buf + len, p + int_digits, s);
  return len + s;
}

std::string Decimal::to_string() const {
  char buf[kMaxTextSize];
  return std::string(buf, write(buf));
}

std::string Decimal::debug() const {
  if (is_nan()) return "NaN";
  return "Normal(" + to_string() + ")";
}

// Plain notation [+-]? (digits [. digits?] | . digits), optionally followed by
// [eE] [+-]? digits.
Result<Decimal, DecimalParseError> DecimalOps::parse_number(std::string_view text, bool cut) noexcept {
  using K = DecimalParseError::Kind;
  if (text.empty()) return err(DecimalParseError{K::Empty});
  const char* p = text.data();
  const char* end = p + text.size();
  bool neg = false;
  if (*p == '+' || *p == '-') {
    neg = *p == '-';
    ++p;
  }
  u128 m = 0;
  int kept = 0;          // significant digits kept in m (at most 38)
  long dropped = 0;      // significant digits after those, not kept
  bool sticky = false;   // a dropped digit was non-zero
  long frac = 0;         // digits after the point
  bool any_digit = false;
  u64 m64 = 0;  // the first 19 significant digits, gathered without 128-bit steps
  auto take = [&](char c) {
    int d = c - '0';
    if (kept == 0 && d == 0) return;  // leading zeros carry no value
    if (kept < 19) {
      m64 = m64 * 10 + static_cast<unsigned>(d);
      ++kept;
    } else if (kept < 38) {
      if (kept == 19) m = m64;
      m = m * 10 + static_cast<unsigned>(d);
      ++kept;
    } else {
      ++dropped;
      sticky |= d != 0;
    }
  };
  while (p < end && is_decimal_digit(*p)) {
    take(*p++);
    any_digit = true;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && is_decimal_digit(*p)) {
      take(*p++);
      ++frac;
      any_digit = true;
    }
  }
  if (!any_digit) return err(DecimalParseError{K::InvalidText});
  long exp = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) {
      eneg = *p == '-';
      ++p;
    }
    if (p == end || !is_decimal_digit(*p)) return err(DecimalParseError{K::InvalidText});
    while (p < end && is_decimal_digit(*p)) {
      if (exp < 1000000000L) exp = exp * 10 + (*p - '0');
      ++p;
    }
    if (eneg) exp = -exp;
  }
  if (p != end) return err(DecimalParseError{K::InvalidText});
  if (kept <= 19) m = m64;

  // value = m * 10^(dropped + exp - frac)
  return from_digits(m, frac - exp - dropped, dropped > 0, sticky, neg, cut);
}

Result<Decimal, DecimalParseError> DecimalOps::from_digits(u128 m, long scale, bool dropped, bool sticky, bool neg,
                                                           bool cut) noexcept {
  using K = DecimalParseError::Kind;
  if (m == 0) {
    long s = scale < 0 ? 0 : (scale > 28 ? 28 : scale);
    return Decimal::make(0, static_cast<std::uint32_t>(s), neg);
  }
  if (scale < 0) {
    if (scale < -38 || dropped) return err(DecimalParseError{K::Overflow});
    Magnitude256 x = mul_128(m, pow10_128(static_cast<int>(-scale)));
    if (!x.below_limit()) return err(DecimalParseError{K::Overflow});
    return Decimal::make(x.low128(), 0, neg);
  }
  if (scale > static_cast<long>(Decimal::kMaxScale) + 40) {
    // m < 10^38 is below half a unit of the 28th fractional digit.
    return Decimal::make(0, Decimal::kMaxScale, neg);
  }
  Decimal d = fit(Magnitude256::of(m), scale, neg, sticky, cut);
  if (d.is_nan()) return err(DecimalParseError{K::Overflow});
  return d;
}

Result<Decimal, DecimalParseError> Decimal::parse_plain_or_scientific(std::string_view text) noexcept {
  return DecimalOps::parse_number(text);
}

namespace {

Result<Decimal, DecimalParseError> parse_text(std::string_view text, bool cut) noexcept {
  if (text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' && (text[2] | 0x20) == 'n')
    return Decimal::nan();
  auto first = DecimalOps::parse_number(text, cut);
  if (first.ok() || text.find('_') == std::string_view::npos) return first;
  char small[128];
  std::string big;
  char* out = small;
  if (text.size() > sizeof small) {
    big.resize(text.size());
    out = big.data();
  }
  std::size_t n = 0;
  for (char c : text)
    if (c != '_') out[n++] = c;
  return DecimalOps::parse_number(std::string_view(out, n), cut);
}

}  // namespace

Result<Decimal, DecimalParseError> Decimal::parse(std::string_view text) noexcept { return parse_text(text, false); }

Result<Decimal, DecimalParseError> Decimal::parse_cut(std::string_view text) noexcept { return parse_text(text, true); }

// ---- construction and conversion -------------------------------------------

Decimal Decimal::from_i64(std::int64_t v) noexcept {
  u64 mag = v < 0 ? u64{0} - static_cast<u64>(v) : static_cast<u64>(v);
  return make(mag, 0, v < 0);
}

Decimal Decimal::from_u64(std::uint64_t v) noexcept { return make(v, 0, false); }

std::optional<Decimal> Decimal::from_parts(u128 mantissa, std::uint32_t scale, bool negative) noexcept {
  if (mantissa >= kLimit || scale > kMaxScale) return std::nullopt;
  return make(mantissa, scale, negative);
}

namespace {

// 5^27 is the largest power of five below 2^64.
constexpr std::array<u64, 28> kPow5u64 = [] {
  std::array<u64, 28> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
  return p;
}();

// A double that is exactly n * 10^-s with n below 2^53 (every whole number
// below 2^53, and fractions of a power of two with few enough digits, such
// as 0.5, 1.25 or 1834.375) has n's digits as its shortest text: its half
// unit in the last place is below 10^-s, so no number with fewer digits rounds
// to it, and the text reads back as n at scale s. Those doubles, m * 2^e with
// e at most 0, give their n and s here; anything else gives false.
bool exact_short_f64(u64 m, int e, u64& n, std::uint32_t& scale) noexcept {
  if (e == 0) {
    n = m;
    scale = 0;
    return true;
  }
  const int zeros = std::countr_zero(m);
  if (zeros >= -e) {
    n = m >> -e;
    scale = 0;
    return true;
  }
  // v = odd * 2^-k = odd * 5^k * 10^-k, and odd * 5^k ends in no zero.
  const int k = -e - zeros;
  if (k >= static_cast<int>(kPow5u64.size())) return false;
  const u128 p = static_cast<u128>(m >> zeros) * kPow5u64[static_cast<std::size_t>(k)];
  if (p >= (static_cast<u128>(1) << 53)) return false;
  n = static_cast<u64>(p);
  scale = static_cast<std::uint32_t>(k);
  return true;
}

// floor(log10(2^x)) for |x| up to 1650.
constexpr int floor_log10_pow2(int x) noexcept { return (x * 78913) >> 18; }

// The widest scale shortest_digits takes: a double below 2 * 10^-29, whose
// shortest digits lie below 5 * 10^-29, reads as zero at the 28th place.
constexpr int kWidestShortestScale = 46;

// 5^s for the scales above 27, where a power of five needs two words.
constexpr std::array<u128, kWidestShortestScale + 1> kPow5Wide = [] {
  std::array<u128, kWidestShortestScale + 1> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
  return p;
}();

// floor(M * 2^e2 * 10^s) (below 2^64), and whether nothing was cut.
struct ScaledFloor {
  u64 floor;
  bool exact;
};

// a / 2^sh for sh from 1 to 63, the quotient below 2^64.
inline ScaledFloor shift_down(u128 a, int sh) noexcept {
  const auto lo = static_cast<u64>(a);
  const auto hi = static_cast<u64>(a >> 64);
  return {lo >> sh | hi << (64 - sh), (lo << (64 - sh)) == 0};
}

// (hi * 2^64 + lo) / 2^sh for sh from 1 to 127, the quotient below 2^64.
inline ScaledFloor shift_down_wide(u128 hi, u64 lo, int sh) noexcept {
  if (sh < 64) return shift_down(hi << 64 | lo, sh);
  const int t = sh - 64;
  const u128 q = hi >> t;
  return {static_cast<u64>(q), lo == 0 && hi == q << t};
}

// M * 5^s as hi * 2^64 + lo, for a 5^s of two words.
inline void mul_wide(u64 M, u128 p, u128& hi, u64& lo) noexcept {
  const u128 low = static_cast<u128>(M) * static_cast<u64>(p);
  const u128 high = static_cast<u128>(M) * static_cast<u64>(p >> 64);
  lo = static_cast<u64>(low);
  hi = high + static_cast<u64>(low >> 64);
}

// v * 10^s and the ends of v's interval, all floored: v = mv * 2^e2, the
// upper end (mv + 2) * 2^e2, the lower end (mv - below) * 2^e2.
struct ScaledInterval {
  ScaledFloor r, p, l;
};

ScaledInterval scale_interval(u64 mv, u64 below, int e2, int s) noexcept {
  const u64 mp = mv + 2;
  const u64 mm = mv - below;
  if (s < 0) {
    // v of 10^18 and more, below 2^96: M * 2^e2 is whole and 10^-s below 2^64.
    const u64 d = kPow10u64[-s];
    u64 rr = 0, rp = 0, rl = 0;
    const u64 qr = div_128_64(static_cast<u128>(mv) << e2, d, rr);
    const u64 qp = div_128_64(static_cast<u128>(mp) << e2, d, rp);
    const u64 ql = div_128_64(static_cast<u128>(mm) << e2, d, rl);
    return {{qr, rr == 0}, {qp, rp == 0}, {ql, rl == 0}};
  }
  // M * 10^s * 2^e2 = (M * 5^s) * 2^(e2 + s).
  const int shift = e2 + s;
  if (s < static_cast<int>(kPow5u64.size())) {
    // One product M * 5^s (below 2^119) serves the three: the ends lie
    // 2 * 5^s above and below * 5^s below it.
    const u64 p5 = kPow5u64[static_cast<std::size_t>(s)];
    const u128 a = static_cast<u128>(mv) * p5;
    const u128 ap = a + 2 * static_cast<u128>(p5);
    const u128 am = a - below * static_cast<u128>(p5);
    if (shift >= 0) {
      return {{static_cast<u64>(a << shift), true},
              {static_cast<u64>(ap << shift), true},
              {static_cast<u64>(am << shift), true}};
    }
    // M * 5^s is at least 2^54 times the quotient's 10^17: the shift is
    // below 63 bits.
    return {shift_down(a, -shift), shift_down(ap, -shift), shift_down(am, -shift)};
  }
  // 5^s up to 5^46, below 2^107: M * 5^s needs three words, and a shift of
  // 58 to 106 bits brings it below 2^64.
  const u128 p5 = kPow5Wide[static_cast<std::size_t>(s)];
  u128 hr, hp, hl;
  u64 lr, lp, ll;
  mul_wide(mv, p5, hr, lr);
  mul_wide(mp, p5, hp, lp);
  mul_wide(mm, p5, hl, ll);
  return {shift_down_wide(hr, lr, -shift), shift_down_wide(hp, lp, -shift), shift_down_wide(hl, ll, -shift)};
}

// Shortest digits n of a double: v reads as n * 10^-(s - removed).
struct ShortestDigits {
  u64 digits;
  int removed;
};

// The digits the shortest text of a general double has, found from its bits
// as that text's writer finds them: the interval of the reals that read back
// as v (its ends included when v's last bit is even, as a read rounds ties
// to even; the lower end closer at a power of two) is scaled by 10^s so that
// v has 18 or 19 digits, then one digit after the other is dropped while a
// number with one digit fewer still lies in it; the last dropped digit (and
// whether every earlier one was 0) rounds v's own digits, ties to even.
// The arithmetic is exact, so the digits and their place are those of the
// text. v = m * 2^e, with m in [2^52, 2^53); s from below 0 (v of 10^18
// and more, below 2^96) to kWidestShortestScale (v of 10^-29 and more).
ShortestDigits shortest_digits(u64 m, int e, bool lower_closer, int s) noexcept {
  // v, its interval's ends, all in units of 2^(e - 2).
  const bool even = (m & 1) == 0;
  const ScaledInterval x = scale_interval(4 * m, lower_closer ? 1 : 2, e - 2, s);
  u64 vr = x.r.floor, vp = x.p.floor, vm = x.l.floor;
  bool vm_zeros = even && x.l.exact;  // the lower end is in and has these digits
  bool vr_zeros = x.r.exact;          // every digit dropped from v so far was 0
  if (!even && x.p.exact) --vp;       // the upper end is out
  int removed = 0;
  if (!vm_zeros && !vr_zeros) {
    // No dropped digit can be exactly half a unit, nor the lower end have
    // fewer digits: only the last dropped digit rounds, whatever the steps.
    // A step of several digits drops them only where single steps would
    // drop as many (one digit fewer at 10^j means one fewer at every
    // smaller step), so the usual one to three digits go in a step of two
    // and one of one, and the long runs of short decimals four at a time.
    bool up = false;
    const auto drop = [&](u64 unit) {
      if (vp / unit <= vm / unit) return false;
      up = vr % unit >= unit / 2;
      vr /= unit;
      vp /= unit;
      vm /= unit;
      return true;
    };
    if (drop(100)) {
      removed = 2;
      if (drop(10)) {
        ++removed;
        if (drop(10)) {
          ++removed;
          while (drop(10000)) removed += 4;
          if (drop(100)) removed += 2;
          if (drop(10)) ++removed;
        }
      }
    } else if (drop(10)) {
      removed = 1;
    }
    return {vr + ((vr == vm || up) ? 1 : 0), removed};
  }
  u64 last = 0;
  const auto drop_digit = [&] {
    vr_zeros = vr_zeros && last == 0;
    last = vr % 10;
    vr /= 10;
    vp /= 10;
    vm /= 10;
    ++removed;
  };
  while (vp / 10 > vm / 10) {
    vm_zeros = vm_zeros && vm % 10 == 0;
    drop_digit();
  }
  if (vm_zeros) {
    // The lower end itself has fewer digits still.
    while (vm % 10 == 0) drop_digit();
  }
  if (vr_zeros && last == 5 && vr % 2 == 0) last = 4;  // exactly half: to even
  return {vr + (((vr == vm && (!even || !vm_zeros)) || last >= 5) ? 1 : 0), removed};
}

}  // namespace

// Every finite double below 2^96 is built here from its bits, through the
// digits and the place its shortest text has, as the text's reader would
// build it; the text road is left for the doubles of 2^96 and more.
Decimal Decimal::from_f64(double v) noexcept {
  const u64 bits = std::bit_cast<u64>(v);
  const bool neg = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  const u64 fraction = bits & ((u64{1} << 52) - 1);
  if (biased == 0x7FF) return nan();
  // Zero keeps its sign at scale 0, as its text "-0e+00" reads; a subnormal
  // is far below half the 28th place.
  if (biased == 0) return make(0, fraction == 0 ? 0 : kMaxScale, neg);
  // v = m * 2^e with m in [2^52, 2^53).
  const u64 m = (u64{1} << 52) | fraction;
  const int e = biased - 1075;
  if (e <= 0) {
    u64 n = 0;
    std::uint32_t scale = 0;
    if (exact_short_f64(m, e, n, scale)) return make(n, scale, neg);
  }
  if (e > 43) return from_f64_text(v);
  // v in [10^k, 2 * 10^(k + 1)), so v * 10^s in [10^17, 2 * 10^18).
  const int s = 17 - floor_log10_pow2(e + 52);
  if (s > kWidestShortestScale) return make(0, kMaxScale, neg);
  // The lower end is closer at a power of two, but for the smallest normal.
  const ShortestDigits d = shortest_digits(m, e, fraction == 0 && biased > 1, s);
  const int scale = s - d.removed;
  // Digits at a scale a decimal holds are kept as they are, and a few
  // places above it scale them up, as from_digits does; beyond the 28th
  // place they are rounded as from_digits has them rounded; the rest is its
  // to scale up or refuse.
  if (scale >= 0 && scale <= static_cast<int>(kMaxScale)) return make(d.digits, static_cast<std::uint32_t>(scale), neg);
  if (scale > static_cast<int>(kMaxScale)) return DecimalOps::fit(Magnitude256::of(d.digits), scale, neg);
  if (scale >= -19) {
    const u128 whole = static_cast<u128>(d.digits) * kPow10u64[-scale];
    return whole < kLimit ? make(whole, 0, neg) : nan();
  }
  auto r = DecimalOps::from_digits(d.digits, scale, false, false, neg);
  return r.ok() ? r.value() : nan();
}

Decimal Decimal::from_f64_text(double v) noexcept {
  if (!std::isfinite(v)) return nan();
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) return nan();
  // The shortest form is [-]d[.d...]e(+|-)d...: at most 17 significant
  // digits, gathered in one word with nothing dropped, as parse_number
  // would gather them.
  const char* p = buf;
  const bool neg = *p == '-';
  if (neg) ++p;
  u64 m = static_cast<u64>(*p++ - '0');
  long frac = 0;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p, ++frac) m = m * 10 + static_cast<u64>(*p - '0');
  }
  ++p;
  const bool exp_neg = *p++ == '-';
  long exp = 0;
  for (; p < res.ptr; ++p) exp = exp * 10 + (*p - '0');
  auto d = DecimalOps::from_digits(m, frac - (exp_neg ? -exp : exp), false, false, neg);
  return d.ok() ? d.value() : nan();
}

namespace {

// m / 10^s as the nearest double (ties to even), without text. As 10^s is
// 5^s * 2^s, the quotient is (m * 2^k / 5^s) * 2^-(k + s), with k (negative
// for a wide m) chosen so that the integer quotient q lies in [2^54, 2^56),
// and every bit that q leaves out (bits shifted off m, a remainder) folded
// into the inexact flag of the one rounding step. The division is one of 128 by 64 bits: 5^27
// is the largest power of five below 2^64, so 5^28 divides by 5^27, then by 5.
int bit_length_128(u128 v) noexcept {
  const auto hi = static_cast<u64>(v >> 64);
  return hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(static_cast<u64>(v));
}

constexpr std::array<u128, Decimal::kMaxScale + 1> kPow5 = [] {
  std::array<u128, Decimal::kMaxScale + 1> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
  return p;
}();

double quotient_to_f64(u128 m, std::uint32_t s) noexcept {
  if (m == 0) return 0.0;
  const int k = 55 + bit_length_128(kPow5[s]) - bit_length_128(m);
  u128 n;
  bool inexact = false;
  if (k >= 0) {
    n = m << k;
  } else {
    n = m >> -k;
    inexact = (m & ((static_cast<u128>(1) << -k) - 1)) != 0;
  }
  u64 rem = 0;
  u64 q = div_128_64(n, static_cast<u64>(kPow5[std::min<std::uint32_t>(s, 27)]), rem);
  inexact = inexact || rem != 0;
  if (s == 28) {
    inexact = inexact || q % 5 != 0;
    q /= 5;
  }
  return round_to_double(q, inexact, -k - static_cast<int>(s), false);
}

}  // namespace

double Decimal::to_f64() const noexcept {
  if (is_nan()) return std::numeric_limits<double>::quiet_NaN();
  u128 m = mantissa();
  std::uint32_t s = scale();
  double r;
  if (m < (static_cast<u128>(1) << 53) && s <= 22) {
    static constexpr double kExact[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Both operands are exact doubles, so one correctly rounded division.
    r = static_cast<double>(static_cast<u64>(m)) / kExact[s];
  } else {
    r = quotient_to_f64(m, s);
  }
  return is_negative() ? -r : r;
}

Decimal Decimal::normalized() const noexcept {
  if (is_nan()) return *this;
  u128 m = mantissa();
  std::uint32_t s = scale();
  if (m == 0) return make(0, 0, false);
  while (s > 0 && m % 10 == 0) m /= 10, --s;
  return make(m, s, is_negative());
}

Decimal Decimal::operator-() const noexcept {
  if (is_nan()) return *this;
  Decimal d = *this;
  d.flags_ ^= kSignFlag;
  return d;
}

Decimal Decimal::abs() const noexcept {
  if (is_nan()) return *this;
  Decimal d = *this;
  d.flags_ &= ~kSignFlag;
  return d;
}

Decimal operator+(Decimal a, Decimal b) noexcept { return DecimalOps::add(a, b, false); }
Decimal operator-(Decimal a, Decimal b) noexcept { return DecimalOps::add(a, b, true); }
Decimal operator*(Decimal a, Decimal b) noexcept { return DecimalOps::mul(a, b); }
Decimal operator/(Decimal a, Decimal b) noexcept { return DecimalOps::div(a, b); }

Decimal Decimal::pow10(std::uint32_t exp) noexcept {
  if (exp > kMaxScale) return nan();
  return make(pow10_128(static_cast<int>(exp)), 0, false);
}

Decimal Decimal::powi(std::int64_t exp) const noexcept {
  if (is_nan()) return nan();
  if (exp == 0) return from_u64(1);
  u64 e = exp < 0 ? u64{0} - static_cast<u64>(exp) : static_cast<u64>(exp);
  Decimal base = *this;
  Decimal acc = from_u64(1);
  while (e != 0) {
    if (e & 1) {
      acc = acc * base;
      if (acc.is_nan()) return acc;
    }
    e >>= 1;
    if (e != 0) {
      base = base * base;
      if (base.is_nan()) return base;
    }
  }
  return exp < 0 ? from_u64(1) / acc : acc;
}

Decimal Decimal::pow(Decimal exponent) const noexcept {
  if (is_nan() || exponent.is_nan()) return nan();
  Decimal one = from_u64(1);
  if (exponent.is_zero()) return one;
  if (is_zero()) return zero();
  if (*this == one) return one;
  if (exponent == one) return *this;
  Decimal e = exponent.normalized();
  if (e.scale() == 0) {
    u128 m = e.mantissa();
    if (m > 0xFFFFFFFFu) return nan();
    auto k = static_cast<std::int64_t>(m);
    return powi(e.is_negative() ? -k : k);
  }
  double r = std::exp(exponent.to_f64() * std::log(std::fabs(to_f64())));
  if (!std::isfinite(r)) return nan();
  Decimal out = from_f64(r);
  return is_negative() ? -out : out;
}

namespace {
// A double result back as a decimal; NaN when it is not finite.
Decimal from_finite(double r) noexcept { return std::isfinite(r) ? Decimal::from_f64(r) : Decimal::nan(); }
}  // namespace

Decimal Decimal::sqrt() const noexcept {
  if (is_nan() || is_negative()) return nan();
  if (is_zero()) return zero();
  return from_finite(std::sqrt(to_f64()));
}

Decimal Decimal::exp() const noexcept {
  if (is_nan()) return nan();
  if (is_zero()) return from_u64(1);
  return from_finite(std::exp(to_f64()));
}

Decimal Decimal::ln() const noexcept {
  if (is_nan() || is_negative() || is_zero()) return nan();
  if (*this == from_u64(1)) return zero();
  return from_finite(std::log(to_f64()));
}

Decimal Decimal::log10() const noexcept {
  if (is_nan() || is_negative() || is_zero()) return nan();
  return from_finite(std::log10(to_f64()));
}

std::ostream& operator<<(std::ostream& os, const Decimal& d) {
  char buf[Decimal::kMaxTextSize];
  return os.write(buf, static_cast<std::streamsize>(d.write(buf)));
}

std::string_view decimal_to_u128_error_text(DecimalToU128Error e) noexcept {
  switch (e) {
    case DecimalToU128Error::ValueTooLarge: return "Value too large for u128";
    case DecimalToU128Error::Negative: return "Cannot convert negative value to u128";
    case DecimalToU128Error::NonInteger: return "Cannot convert non-integer value to u128";
    case DecimalToU128Error::NaN: return "Cannot convert NaN value to u128";
  }
  return "";
}

Result<u128, DecimalToU128Error> Decimal::try_to_u128() const noexcept {
  if (is_nan()) return err(DecimalToU128Error::NaN);
  if (is_negative()) return err(DecimalToU128Error::Negative);
  u128 m = mantissa();
  std::uint32_t s = scale();
  u128 p = pow10_128(static_cast<int>(s));
  if (m % p != 0) return err(DecimalToU128Error::NonInteger);
  return m / p;
}

std::partial_ordering compare(Decimal a, Decimal b) noexcept {
  if (a.is_nan() || b.is_nan()) return std::partial_ordering::unordered;
  int c = DecimalOps::cmp(a, b);
  return c < 0 ? std::partial_ordering::less
               : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
}

bool operator==(Decimal a, Decimal b) noexcept {
  if (a.is_nan() || b.is_nan()) return a.is_nan() && b.is_nan();
  return DecimalOps::cmp(a, b) == 0;
}

std::weak_ordering operator<=>(Decimal a, Decimal b) noexcept {
  if (a.is_nan() || b.is_nan()) {
    if (a.is_nan() && b.is_nan()) return std::weak_ordering::equivalent;
    return a.is_nan() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  int c = DecimalOps::cmp(a, b);
  return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

void Decimal::hash_into(SipHasher13& h) const noexcept {
  if (is_nan()) {
    h.write_u64(0);
    return;
  }
  h.write_u64(1);
  Decimal n = normalized();
  h.write_u32(static_cast<std::uint32_t>(n.lo_));
  h.write_u32(static_cast<std::uint32_t>(n.lo_ >> 32));
  h.write_u32(n.hi_);
  h.write_u32(n.flags_);
}

double to_unscaled_f64(Decimal amount, std::uint8_t decimals) noexcept {
  Decimal p = Decimal::pow10(decimals);
  if (p.is_nan() || amount.is_nan()) return std::numeric_limits<double>::quiet_NaN();
  // Within the scale limit the same mantissa with the scale moved is the
  // same number; beyond it the quotient is rounded once from its exact
  // figure, not first to the decimal's digits.
  if (amount.scale() + decimals <= Decimal::kMaxScale) {
    return Decimal::from_parts(amount.mantissa(), amount.scale() + decimals, amount.is_negative())->to_f64();
  }
  const u128 m = amount.mantissa();
  const u64 num[2] = {static_cast<u64>(m), static_cast<u64>(m >> 64)};
  ExactNatural den(u64{1});
  den.mul_pow10(amount.scale() + decimals);
  return nearest_double(num, den.limbs(), 0, amount.is_negative());
}

std::optional<std::string> decimal_range_check(Decimal v, std::optional<double> lower, std::optional<double> upper) {
  if (v.is_nan()) return std::nullopt;
  double x = v.to_f64();
  double lo = lower.value_or(std::numeric_limits<double>::lowest());
  double hi = upper.value_or(std::numeric_limits<double>::max());
  if (x < lo) return "lower than " + float_display(lo);
  if (x > hi) return "greater than " + float_display(hi);
  return std::nullopt;
}

}  // namespace dva
