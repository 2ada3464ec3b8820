/*
 * Rounds exact ratios of big integers, and square roots of such ratios, to the nearest double,
 * ties to even, with a single rounding. Numbers are spans of 64-bit limbs, lowest first, with a
 * separate power of two. nearest_double and nearest_double_of_sqrt scale the input so that
 * shifted_quotient yields a few more bits than a double holds, fold everything below into one
 * inexact flag, and leave the rounding to round_to_double. ExactNatural and ExactRatio do
 * arithmetic on such numbers without rounding.
 */
#include "base/nearest_double.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/wide_int.hpp"

namespace dva {

namespace {

using u128 = unsigned __int128;

unsigned bits_of(std::span<const std::uint64_t> l) noexcept {
  std::size_t n = l.size();
  while (n > 0 && l[n - 1] == 0) --n;
  if (n == 0) return 0;
  return static_cast<unsigned>(64 * n) - wide_detail::countl_zero64(l[n - 1]);
}

// Needed before shifted_quotient, whose one-limb path and long division both take the divisor's
// last limb as a top limb that is not zero.
std::span<const std::uint64_t> trimmed(std::span<const std::uint64_t> l) noexcept {
  std::size_t n = l.size();
  while (n > 0 && l[n - 1] == 0) --n;
  return l.first(n);
}

// Scratch limbs: on the stack up to kInline, else on the heap.
class Scratch {
 public:
  static constexpr std::size_t kInline = 64;
  explicit Scratch(std::size_t n) : size_(n) {
    if (n > kInline) heap_.assign(n, 0);
    else std::fill_n(inline_.data(), n, 0);
  }
  std::uint64_t* data() noexcept { return size_ > kInline ? heap_.data() : inline_.data(); }
  std::size_t size() const noexcept { return size_; }

 private:
  std::array<std::uint64_t, kInline> inline_;
  std::vector<std::uint64_t> heap_;
  std::size_t size_;
};

// u (m limbs, m >= n) over v (n >= 2 limbs, the top one not zero): the
// quotient's m - n + 1 limbs into q, and whether a remainder is left. Long
// division limb by limb, each quotient limb estimated from the top two limbs
// of the rest over the divisor's top limb, shifted so that its top bit is
// set: the estimate is then at most two too large.
bool long_divide_limbs(std::uint64_t* u, std::size_t m, std::span<const std::uint64_t> v, std::uint64_t* q) {
  const std::size_t n = v.size();
  // Scaling both numbers by the same power of two leaves the quotient as it is, and a remainder
  // stays zero or nonzero. A shift of 0 is handled apart, since shifting a limb by 64 is
  // undefined.
  const unsigned shift = wide_detail::countl_zero64(v[n - 1]);
  Scratch vs(n);
  Scratch us(m + 1);
  std::uint64_t* vn = vs.data();
  std::uint64_t* un = us.data();
  for (std::size_t i = n; i-- > 0;)
    vn[i] = shift == 0 ? v[i] : (v[i] << shift) | (i > 0 ? v[i - 1] >> (64 - shift) : 0);
  un[m] = shift == 0 ? 0 : u[m - 1] >> (64 - shift);
  for (std::size_t i = m; i-- > 0;) un[i] = shift == 0 ? u[i] : (u[i] << shift) | (i > 0 ? u[i - 1] >> (64 - shift) : 0);
  const u128 base = static_cast<u128>(1) << 64;
  for (std::size_t j = m - n + 1; j-- > 0;) {
    const u128 top = static_cast<u128>(un[j + n]) << 64 | un[j + n - 1];
    u128 qhat = top / vn[n - 1];
    u128 rhat = top % vn[n - 1];
    // The divisor's second limb corrects the estimate. The product is evaluated only once qhat is
    // below base, which keeps it within 128 bits, and the loop ends when rhat reaches base, where
    // rhat << 64 would overflow.
    while (qhat >= base || qhat * vn[n - 2] > (rhat << 64 | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= base) break;
    }
    // un[j .. j + n] -= qhat * vn.
    std::uint64_t carry = 0;
    unsigned char borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const u128 p = qhat * vn[i] + carry;
      carry = static_cast<std::uint64_t>(p >> 64);
      un[i + j] = wide_detail::sub_limb(un[i + j], static_cast<std::uint64_t>(p), borrow);
    }
    un[j + n] = wide_detail::sub_limb(un[j + n], carry, borrow);
    if (borrow != 0) {
      // One too many: add the divisor back.
      --qhat;
      unsigned char c = 0;
      for (std::size_t i = 0; i < n; ++i) un[i + j] = wide_detail::add_limb(un[i + j], vn[i], c);
      un[j + n] += c;
    }
    q[j] = static_cast<std::uint64_t>(qhat);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (un[i] != 0) return true;
  return false;
}

// The quotient floor(num * 2^shift / den) (shift of either sign) and whether
// it is inexact, for a quotient known to fit 128 bits. floor(x / 2^k / d) is
// floor(floor(x / 2^k) / d), so a negative shift drops the numerator's low
// bits (into the inexact flag) before dividing.
u128 shifted_quotient(std::span<const std::uint64_t> num, std::span<const std::uint64_t> den, int shift,
                      bool& inexact) {
  // Cleared on entry, so nearest_double_of_sqrt can call again with the same flag and get the
  // result of the second call alone.
  inexact = false;
  const std::size_t limb_shift = static_cast<std::size_t>(std::abs(shift)) / 64;
  const unsigned bit_shift = static_cast<unsigned>(std::abs(shift)) % 64;
  std::size_t m;
  Scratch n(shift >= 0 ? num.size() + limb_shift + 1 : num.size() + 1);
  std::uint64_t* u = n.data();
  if (shift >= 0) {
    for (std::size_t i = 0; i < num.size(); ++i) {
      u[i + limb_shift] |= bit_shift == 0 ? num[i] : num[i] << bit_shift;
      if (bit_shift != 0) u[i + limb_shift + 1] |= num[i] >> (64 - bit_shift);
    }
    m = num.size() + limb_shift + 1;
  } else {
    for (std::size_t i = 0; i < limb_shift && i < num.size(); ++i) inexact = inexact || num[i] != 0;
    if (bit_shift != 0 && limb_shift < num.size())
      inexact = inexact || (num[limb_shift] & ((std::uint64_t{1} << bit_shift) - 1)) != 0;
    m = num.size() > limb_shift ? num.size() - limb_shift : 0;
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint64_t lo = num[i + limb_shift];
      const std::uint64_t hi = i + limb_shift + 1 < num.size() ? num[i + limb_shift + 1] : 0;
      u[i] = bit_shift == 0 ? lo : (lo >> bit_shift) | (hi << (64 - bit_shift));
    }
  }
  while (m > 0 && u[m - 1] == 0) --m;
  if (m == 0) return 0;
  if (den.size() == 1) {
    // One limb of divisor: schoolbook from the top, the common case.
    const std::uint64_t d = den[0];
    u128 q = 0;
    std::uint64_t rem = 0;
    for (std::size_t i = m; i-- > 0;) {
      const u128 cur = static_cast<u128>(rem) << 64 | u[i];
      const u128 qi = cur / d;
      rem = static_cast<std::uint64_t>(cur % d);
      q = q << 64 | qi;
    }
    inexact = inexact || rem != 0;
    return q;
  }
  if (m < den.size()) {
    inexact = true;
    return 0;
  }
  Scratch q(m - den.size() + 1);
  const bool rest = long_divide_limbs(u, m, den, q.data());
  inexact = inexact || rest;
  const std::uint64_t q0 = q.data()[0];
  const std::uint64_t q1 = q.size() > 1 ? q.data()[1] : 0;
  return static_cast<u128>(q1) << 64 | q0;
}

[[noreturn]] void stop_zero_denominator() { wide_detail::stop_divide_by_zero(); }

}  // namespace

// When inexact is set, q must have more than 53 bits, because the branch that drops no bits
// ignores the flag. Both callers here pass 55 or 56.
double round_to_double(std::uint64_t q, bool inexact, int exponent, bool negative) noexcept {
  const int bits = 64 - static_cast<int>(wide_detail::countl_zero64(q));
  // The double's precision at this magnitude: 53 bits, fewer below 2^-1022
  // where the last place stays at 2^-1074.
  const int top = bits - 1 + exponent;
  // At top = -1022 all 53 bits are kept, at -1023 only 52, and at -1075 none, where the value can
  // still round up to the smallest double.
  const int keep = top >= -1022 ? 53 : top + 1075;
  const int drop = bits - keep;
  double r;
  if (drop <= 0) {
    r = std::ldexp(static_cast<double>(q), exponent);
  } else if (drop > bits) {
    r = 0.0;  // below half the last place
  } else {
    std::uint64_t mantissa = drop == 64 ? 0 : q >> drop;
    const std::uint64_t rest = drop == 64 ? q : q & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    // With drop = 2, half is 2: a rest of 1 goes down, 3 goes up, and 2 goes to the even mantissa
    // unless inexact shows that the value lies above the tie. A mantissa that grows to 2^53 is
    // still exact as a double.
    if (rest > half || (rest == half && (inexact || (mantissa & 1) != 0))) ++mantissa;
    r = std::ldexp(static_cast<double>(mantissa), exponent + drop);
  }
  return negative ? -r : r;
}

double nearest_double(std::span<const std::uint64_t> num, std::span<const std::uint64_t> den, int exponent,
                      bool negative) {
  num = trimmed(num);
  den = trimmed(den);
  if (den.empty()) stop_zero_denominator();
  if (num.empty()) return negative ? -0.0 : 0.0;
  // A quotient of 55 or 56 bits: two below the last kept place, the rest in
  // the inexact flag.
  const int shift = 55 + static_cast<int>(bits_of(den)) - static_cast<int>(bits_of(num));
  bool inexact = false;
  // For 1/3 the sizes are 1 and 2 bits, so shift is 56 and q is floor(2^56 / 3) =
  // 24019198012642645, 55 bits with inexact set. round_to_double then drops two bits, a rest of 1,
  // and rounds down.
  const u128 q = shifted_quotient(num, den, shift, inexact);
  return round_to_double(static_cast<std::uint64_t>(q), inexact, exponent - shift, negative);
}

double nearest_double_of_sqrt(std::span<const std::uint64_t> num, std::span<const std::uint64_t> den, int exponent) {
  num = trimmed(num);
  den = trimmed(den);
  if (den.empty()) stop_zero_denominator();
  if (num.empty()) return 0.0;
  // x = floor(num * 4^s / den) of 110 to 112 bits, whose root floor(sqrt(x))
  // is that of the exact figure scaled by 2^s: 55 or 56 bits.
  int s = (111 + static_cast<int>(bits_of(den)) - static_cast<int>(bits_of(num))) / 2;
  bool inexact = false;
  u128 x = shifted_quotient(num, den, 2 * s, inexact);
  // The halving above truncates toward zero, so an odd negative sum rounds s up: sizes of 115 and
  // 1 bits give -3 / 2 = -1, and 2 * s is -2 instead of -3.
  if (x >> 112 != 0) {
    // One bit too many at odd sizes: a quarter of the scale.
    --s;
    x = shifted_quotient(num, den, 2 * s, inexact);
  }
  // A double carries only 53 bits while the root has 55 or 56, so this is a first guess, which the
  // two loops move to the exact floor.
  std::uint64_t root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
  while (static_cast<u128>(root) * root > x) --root;
  while (static_cast<u128>(root + 1) * (root + 1) <= x) ++root;
  inexact = inexact || static_cast<u128>(root) * root != x;
  // exponent applies to the root, not to the ratio under it. For 4/1, s is 54, x is 2^110 and root
  // is 2^55, which gives 2.
  return round_to_double(root, inexact, exponent - s, false);
}

// ---- ExactNatural -------------------------------------------------------------

unsigned ExactNatural::bit_length() const noexcept { return bits_of(limbs()); }

// Can move the limbs to a new heap block, so pointers from data() must be taken after it. Limbs
// above size_ may hold old values, and whoever extends the number must write them first. At least
// doubling the size keeps repeated growth cheap.
void ExactNatural::reserve(unsigned limbs) {
  if (limbs <= kInlineLimbs || limbs <= heap_.size()) return;
  std::vector<std::uint64_t> grown(std::max<std::size_t>(limbs, 2 * std::max<std::size_t>(size_, kInlineLimbs)), 0);
  std::memcpy(grown.data(), data(), size_ * sizeof(std::uint64_t));
  heap_ = std::move(grown);
}

void ExactNatural::assign(std::span<const std::uint64_t> l) {
  size_ = 0;
  reserve(static_cast<unsigned>(l.size()));
  if (!l.empty()) std::memcpy(data(), l.data(), l.size() * sizeof(std::uint64_t));
  size_ = static_cast<unsigned>(l.size());
}

void ExactNatural::mul_small(std::uint64_t m) {
  if (size_ == 0) return;
  if (m == 0) {
    size_ = 0;
    return;
  }
  std::uint64_t carry = 0;
  std::uint64_t* d = data();
  for (unsigned i = 0; i < size_; ++i) {
    const u128 p = static_cast<u128>(d[i]) * m + carry;
    d[i] = static_cast<std::uint64_t>(p);
    carry = static_cast<std::uint64_t>(p >> 64);
  }
  if (carry != 0) push(carry);
}

void ExactNatural::mul_pow10(unsigned k) {
  // 10^19 is the largest power of ten that fits 64 bits. k = 40 multiplies by it twice, then by
  // 10^2.
  constexpr std::uint64_t kTen19 = 10000000000000000000ull;
  for (; k >= 19; k -= 19) mul_small(kTen19);
  std::uint64_t p = 1;
  while (k-- > 0) p *= 10;
  mul_small(p);
}

void ExactNatural::shift_left(unsigned bits) {
  if (size_ == 0 || bits == 0) return;
  const unsigned limbs = bits / 64;
  const unsigned b = bits % 64;
  const unsigned old = size_;
  reserve(old + limbs + 1);
  std::uint64_t* d = data();
  d[old + limbs] = 0;
  // Goes from the top down because the shift is in place: each limb is read before the result of a
  // lower one lands on it.
  for (unsigned i = old; i-- > 0;) {
    const std::uint64_t v = d[i];
    if (b == 0) {
      d[i + limbs] = v;
    } else {
      d[i + limbs + 1] |= v >> (64 - b);
      d[i + limbs] = v << b;
    }
  }
  for (unsigned i = 0; i < limbs; ++i) d[i] = 0;
  size_ = old + limbs + 1;
  trim();
}

void ExactNatural::add(const ExactNatural& o) {
  const unsigned n = std::max(size_, o.size_);
  reserve(n + 1);
  std::uint64_t* d = data();
  for (unsigned i = size_; i < n + 1; ++i) d[i] = 0;
  // Taken after reserve, so that adding a number to itself reads the moved limbs.
  const std::uint64_t* s = o.data();
  unsigned char carry = 0;
  for (unsigned i = 0; i < n; ++i) d[i] = wide_detail::add_limb(d[i], i < o.size_ ? s[i] : 0, carry);
  d[n] = carry;
  size_ = n + 1;
  trim();
}

// Needs o to be no larger than this number: a borrow left after the last limb is dropped.
void ExactNatural::sub(const ExactNatural& o) {
  std::uint64_t* d = data();
  const std::uint64_t* s = o.data();
  unsigned char borrow = 0;
  for (unsigned i = 0; i < size_; ++i) d[i] = wide_detail::sub_limb(d[i], i < o.size_ ? s[i] : 0, borrow);
  trim();
}

ExactNatural operator*(const ExactNatural& a, const ExactNatural& b) {
  ExactNatural out;
  if (a.size_ == 0 || b.size_ == 0) return out;
  const unsigned n = a.size_ + b.size_;
  out.reserve(n);
  std::uint64_t* d = out.data();
  std::fill_n(d, n, 0);
  const std::uint64_t* x = a.data();
  const std::uint64_t* y = b.data();
  for (unsigned i = 0; i < a.size_; ++i) {
    std::uint64_t carry = 0;
    for (unsigned j = 0; j < b.size_; ++j) {
      const u128 p = static_cast<u128>(x[i]) * y[j] + d[i + j] + carry;
      d[i + j] = static_cast<std::uint64_t>(p);
      carry = static_cast<std::uint64_t>(p >> 64);
    }
    // Earlier rows reach only up to d[i + b.size_ - 1], so this limb is still zero and can simply
    // be set.
    d[i + b.size_] = carry;
  }
  out.size_ = n;
  out.trim();
  return out;
}

std::strong_ordering compare(const ExactNatural& a, const ExactNatural& b) noexcept {
  // Comparing sizes first is right only for trimmed numbers, whose top limb is not zero.
  if (a.size_ != b.size_) return a.size_ <=> b.size_;
  const std::uint64_t* x = a.data();
  const std::uint64_t* y = b.data();
  for (unsigned i = a.size_; i-- > 0;) {
    if (x[i] != y[i]) return x[i] <=> y[i];
  }
  return std::strong_ordering::equal;
}

// ---- ExactRatio ---------------------------------------------------------------

ExactRatio ExactRatio::of_double(double x) {
  ExactRatio r;
  r.negative = std::signbit(x);
  if (x == 0.0) return r;
  int e = 0;
  // x must be finite. frexp gives a fraction in [0.5, 1), which 53 more bits turn into an integer
  // without rounding: 1.5 is 0.75 * 2^1, stored as 6755399441055744 with exponent -52.
  const double m = std::frexp(std::fabs(x), &e);
  r.num = ExactNatural(static_cast<std::uint64_t>(std::ldexp(m, 53)));
  r.exponent = e - 53;
  return r;
}

// The inverse of zero is not refused here: it gets a zero denominator, on which nearest_double
// stops.
ExactRatio ExactRatio::inverse() const {
  ExactRatio r;
  r.num = den;
  r.den = num;
  r.exponent = -exponent;
  r.negative = negative;
  return r;
}

ExactRatio operator*(const ExactRatio& a, const ExactRatio& b) {
  ExactRatio r;
  r.num = a.num * b.num;
  r.den = a.den * b.den;
  r.exponent = a.exponent + b.exponent;
  r.negative = a.negative != b.negative;
  return r;
}

}  // namespace dva
