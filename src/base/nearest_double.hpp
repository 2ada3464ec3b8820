// Exact figures rounded once to the nearest double, ties to even: the one
// road from an exact rational (an amount over a power of ten, a squared
// square-root price, a point on a line, a product of prices) to a published
// double. Every result is the double Python's `float(Fraction(...))` gives,
// subnormals and infinity included.
//
// Integers are little-endian 64-bit limbs. Values of up to kInlineLimbs limbs
// live on the stack; only wider ones (a product of prices whose exponents lie
// thousands of bits apart) take the heap.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

namespace dva {

// The double nearest +-num / den * 2^exponent, ties to even; +-0 for a zero
// numerator, +-infinity beyond the double range. Stops on a zero denominator
// ("attempt to divide by zero").
double nearest_double(std::span<const std::uint64_t> num, std::span<const std::uint64_t> den, int exponent = 0,
                      bool negative = false);

// The double nearest sqrt(num / den) * 2^exponent (never on a tie unless the
// root is exact). Stops on a zero denominator.
double nearest_double_of_sqrt(std::span<const std::uint64_t> num, std::span<const std::uint64_t> den,
                              int exponent = 0);

// The double nearest (q + f) * 2^exponent for a whole q of at least 55
// significant bits (below 2^64) and a fraction f in [0, 1) that is not zero
// when `inexact`: the rounding step of the two above, for callers that have
// their quotient already.
double round_to_double(std::uint64_t q, bool inexact, int exponent, bool negative) noexcept;

// An unsigned integer of any width: kInlineLimbs limbs on the stack, more on
// the heap. No zero limb at the top, so zero has no limbs.
class ExactNatural {
 public:
  static constexpr unsigned kInlineLimbs = 40;

  ExactNatural() noexcept = default;
  explicit ExactNatural(std::uint64_t v) noexcept {
    if (v != 0) push(v);
  }
  explicit ExactNatural(unsigned __int128 v) noexcept {
    push(static_cast<std::uint64_t>(v));
    push(static_cast<std::uint64_t>(v >> 64));
    trim();
  }
  // An unsigned fixed-width integer (base/wide_int.hpp), limb by limb.
  template <class Wide>
    requires(Wide::kLimbs > 0 && !Wide::kSigned)
  explicit ExactNatural(const Wide& v) noexcept {
    for (unsigned i = 0; i < Wide::kLimbs; ++i) push(v.limb(i));
    trim();
  }
  ExactNatural(const ExactNatural& o) { assign(o.limbs()); }
  ExactNatural& operator=(const ExactNatural& o) {
    if (this != &o) assign(o.limbs());
    return *this;
  }

  std::span<const std::uint64_t> limbs() const noexcept { return {data(), size_}; }
  bool is_zero() const noexcept { return size_ == 0; }
  unsigned bit_length() const noexcept;

  // this *= m, this *= 10^k, this <<= bits; this += o, this -= o (o <= this).
  void mul_small(std::uint64_t m);
  void mul_pow10(unsigned k);
  void shift_left(unsigned bits);
  void add(const ExactNatural& o);
  void sub(const ExactNatural& o);
  friend ExactNatural operator*(const ExactNatural& a, const ExactNatural& b);
  friend std::strong_ordering compare(const ExactNatural& a, const ExactNatural& b) noexcept;

 private:
  const std::uint64_t* data() const noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
  std::uint64_t* data() noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
  void reserve(unsigned limbs);
  void push(std::uint64_t v) {
    reserve(size_ + 1);
    data()[size_++] = v;
  }
  void trim() noexcept {
    while (size_ > 0 && data()[size_ - 1] == 0) --size_;
  }
  void assign(std::span<const std::uint64_t> l);

  std::array<std::uint64_t, kInlineLimbs> inline_;  // left unset beyond size_
  std::vector<std::uint64_t> heap_;
  unsigned size_ = 0;
};

// +-num / den * 2^exponent, kept exact through products and inverses; den
// is never zero.
struct ExactRatio {
  ExactNatural num;
  ExactNatural den{std::uint64_t{1}};
  int exponent = 0;
  bool negative = false;

  // A finite double's own value.
  static ExactRatio of_double(double x);
  // 1 / this (this not zero), a product.
  ExactRatio inverse() const;
  friend ExactRatio operator*(const ExactRatio& a, const ExactRatio& b);
  // The double nearest the figure.
  double nearest() const { return nearest_double(num.limbs(), den.limbs(), exponent, negative); }
};

}  // namespace dva
