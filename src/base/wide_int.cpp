#include "base/wide_int.hpp"

#include <algorithm>
#include <ostream>

#include "base/fault.hpp"

namespace dva {

std::string ConversionError::message() const {
  const std::string width = std::to_string(bits);
  if (!target_signed) {
    if (kind == Kind::Negative) return "Negative values cannot be represented as Uint<" + width + ">";
    return "Value is too large for Uint<" + width + ">";
  }
  if (kind == Kind::TooSmall) return "Value is too small for Int<" + width + ">";
  return "Value is too large for Int<" + width + ">";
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

// Divides u (m limbs) in place by a single limb; returns the remainder.
inline std::uint64_t div_by_limb(const std::uint64_t* u, unsigned m, std::uint64_t d,
                                 std::uint64_t* q) noexcept {
  std::uint64_t rem = 0;
  for (unsigned j = m; j-- > 0;) q[j] = div_2by1(rem, u[j], d, &rem);
  return rem;
}

}  // namespace

void divmod(const std::uint64_t* u, unsigned m, const std::uint64_t* v, unsigned n,
            std::uint64_t* q, std::uint64_t* r) noexcept {
  if (n == 1) {
    r[0] = div_by_limb(u, m, v[0], q);
    return;
  }
  // Knuth's algorithm D on normalised operands.
  constexpr unsigned kMax = 8;
  std::uint64_t vn[kMax], un[kMax + 1];
  const unsigned s = countl_zero64(v[n - 1]);
  if (s == 0) {
    for (unsigned i = 0; i < n; ++i) vn[i] = v[i];
    for (unsigned i = 0; i < m; ++i) un[i] = u[i];
    un[m] = 0;
  } else {
    for (unsigned i = n - 1; i > 0; --i) vn[i] = (v[i] << s) | (v[i - 1] >> (64 - s));
    vn[0] = v[0] << s;
    un[m] = u[m - 1] >> (64 - s);
    for (unsigned i = m - 1; i > 0; --i) un[i] = (u[i] << s) | (u[i - 1] >> (64 - s));
    un[0] = u[0] << s;
  }
  const std::uint64_t vtop = vn[n - 1], vnext = vn[n - 2];
  for (unsigned j = m - n + 1; j-- > 0;) {
    std::uint64_t qhat, rhat;
    bool rhat_big = false;
    if (un[j + n] >= vtop) {
      // The estimate would not fit a limb: start from the largest limb.
      qhat = ~std::uint64_t{0};
      const u128_t rr = ((static_cast<u128_t>(un[j + n]) << 64) | un[j + n - 1]) -
                        static_cast<u128_t>(qhat) * vtop;
      rhat_big = (rr >> 64) != 0;
      rhat = static_cast<std::uint64_t>(rr);
    } else {
      qhat = div_2by1(un[j + n], un[j + n - 1], vtop, &rhat);
    }
    while (!rhat_big &&
           static_cast<u128_t>(qhat) * vnext > ((static_cast<u128_t>(rhat) << 64) | un[j + n - 2])) {
      --qhat;
      const std::uint64_t before = rhat;
      rhat += vtop;
      rhat_big = rhat < before;
    }
    // un[j .. j+n] -= qhat * vn
    std::uint64_t borrow = 0, carry = 0;
    for (unsigned i = 0; i < n; ++i) {
      const u128_t p = static_cast<u128_t>(qhat) * vn[i] + carry;
      carry = static_cast<std::uint64_t>(p >> 64);
      const std::uint64_t plo = static_cast<std::uint64_t>(p);
      const u128_t d = static_cast<u128_t>(un[i + j]) - plo - borrow;
      un[i + j] = static_cast<std::uint64_t>(d);
      borrow = static_cast<std::uint64_t>(d >> 64) & 1;
    }
    const u128_t d = static_cast<u128_t>(un[j + n]) - carry - borrow;
    un[j + n] = static_cast<std::uint64_t>(d);
    if ((d >> 64) & 1) {
      // The estimate was one too large: add the divisor back.
      --qhat;
      std::uint64_t c = 0;
      for (unsigned i = 0; i < n; ++i) {
        const u128_t t = static_cast<u128_t>(un[i + j]) + vn[i] + c;
        un[i + j] = static_cast<std::uint64_t>(t);
        c = static_cast<std::uint64_t>(t >> 64);
      }
      un[j + n] += c;
    }
    q[j] = qhat;
  }
  if (s == 0) {
    for (unsigned i = 0; i < n; ++i) r[i] = un[i];
  } else {
    for (unsigned i = 0; i < n; ++i) r[i] = (un[i] >> s) | (un[i + 1] << (64 - s));
  }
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

ParseIntError parse_magnitude(std::string_view digits, unsigned radix, bool skip_underscores,
                              std::uint64_t* out, unsigned n, unsigned max_bits, bool* ok) noexcept {
  *ok = false;
  for (unsigned i = 0; i < n; ++i) out[i] = 0;
  if (radix < 2 || radix > 36) return ParseIntError::InvalidDigit;
  bool any = false;
  for (const char ch : digits) {
    if (ch == '_' && skip_underscores) continue;
    unsigned d;
    if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
    else if (ch >= 'a' && ch <= 'z') d = static_cast<unsigned>(ch - 'a') + 10;
    else if (ch >= 'A' && ch <= 'Z') d = static_cast<unsigned>(ch - 'A') + 10;
    else return ParseIntError::InvalidDigit;
    if (d >= radix) return ParseIntError::InvalidDigit;
    any = true;
  }
  if (!any) return ParseIntError::Empty;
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
    if (carry != 0) return ParseIntError::TooLarge;
    if (max_bits % 64 != 0 && (out[n - 1] >> (max_bits % 64)) != 0) return ParseIntError::TooLarge;
  }
  *ok = true;
  return ParseIntError::Empty;
}

void stop_divide_by_zero() { stop("attempt to divide by zero"); }

void print_to(const std::string& text, std::ostream* os) { *os << text; }

}  // namespace wide_detail

U512 full_mul(const U256& a, const U256& b) noexcept {
  U512::Limbs w{};
  const auto& x = a.limbs();
  const auto& y = b.limbs();
  for (unsigned i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (unsigned j = 0; j < 4; ++j) {
      const u128_t t = static_cast<u128_t>(x[i]) * y[j] + w[i + j] + carry;
      w[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    w[i + 4] = carry;
  }
  return U512::from_limbs(w);
}

Result<DivRem256, ArithError> div_rem_512(const U512& num, const U256& d) noexcept {
  const auto& dl = d.limbs();
  unsigned n = 4;
  while (n > 0 && dl[n - 1] == 0) --n;
  if (n == 0) return err(ArithError::DivisionByZero);
  const auto& ul = num.limbs();
  unsigned m = 8;
  while (m > 0 && ul[m - 1] == 0) --m;
  U256::Limbs q{}, r{};
  if (m < n) {
    for (unsigned i = 0; i < m; ++i) r[i] = ul[i];
    return DivRem256{U256(), U256::from_limbs(r)};
  }
  // The quotient fits 256 bits exactly when the high half is below d.
  if (m > 4) {
    const U256 high = U256::from_limbs({ul[4], ul[5], ul[6], ul[7]});
    if (!(high < d)) return err(ArithError::Overflow);
  }
  std::uint64_t qq[9] = {}, rr[4] = {};
  wide_detail::divmod(ul.data(), m, dl.data(), n, qq, rr);
  for (unsigned i = 0; i < 4; ++i) q[i] = qq[i];
  for (unsigned i = 0; i < n; ++i) r[i] = rr[i];
  return DivRem256{U256::from_limbs(q), U256::from_limbs(r)};
}

Result<U256, ArithError> mul_div_512(const U256& a, const U256& b, const U256& d) noexcept {
  auto qr = div_rem_512(full_mul(a, b), d);
  if (!qr.ok()) return err(qr.error());
  return qr.value().quotient;
}

Result<U256, ArithError> mul_div_512_rounding_up(const U256& a, const U256& b, const U256& d) noexcept {
  auto qr = div_rem_512(full_mul(a, b), d);
  if (!qr.ok()) return err(qr.error());
  const DivRem256& v = qr.value();
  if (v.remainder.is_zero()) return v.quotient;
  if (v.quotient == U256::max()) return err(ArithError::Overflow);
  return v.quotient + U256(1u);
}

}  // namespace dva
