// Fixed-width integers of 8 to 512 bits on 64-bit limbs, for the exact pool
// arithmetic and the 256-bit configuration numbers.
//
// Semantics follow the EVM: operators wrap modulo 2^Bits (two's complement for
// the signed kinds), signed division truncates toward zero and MIN / -1 wraps to
// MIN. Division by zero through an operator is a broken invariant and stops the
// program ("attempt to divide by zero"); callers that can meet a zero divisor on
// real input use the checked forms. Explicit construction from a built-in
// integer wraps like a Solidity cast; checked_cast() reports what does not fit.
//
// Everything here lives on the stack: no allocation except for the text forms.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"

namespace dva {

using u128_t = unsigned __int128;
using i128_t = __int128;

template <unsigned Bits, bool Signed>
class WideInt;

template <unsigned Bits>
using UInt = WideInt<Bits, false>;
template <unsigned Bits>
using SInt = WideInt<Bits, true>;

using U8 = UInt<8>;
using U16 = UInt<16>;
using U24 = UInt<24>;
using U32 = UInt<32>;
using U64 = UInt<64>;
using U128 = UInt<128>;
using U160 = UInt<160>;
using U256 = UInt<256>;
using U512 = UInt<512>;
using I24 = SInt<24>;
using I56 = SInt<56>;
using I64 = SInt<64>;
using I128 = SInt<128>;
using I256 = SInt<256>;

// Why a value does not fit the kind it is converted to.
struct ConversionError {
  // NotANumber: a floating-point NaN offered to an integer kind.
  enum class Kind : std::uint8_t { TooLarge, Negative, TooSmall, NotANumber };
  Kind kind;
  std::uint16_t bits;  // width of the target kind
  bool target_signed;

  // "Value is too large for Uint<160>", "Negative values cannot be represented
  // as Uint<128>", "'Not a number' (NaN) cannot be represented as Uint<128>";
  // for signed targets "Value is too large for Int<24>" and "Value is too
  // small for Int<24>".
  std::string message() const;
  friend bool operator==(const ConversionError&, const ConversionError&) = default;
};

// Why a text is not an integer of the requested kind.
enum class ParseIntError : std::uint8_t { Empty, InvalidDigit, TooLarge, TooSmall };
std::string_view to_string(ParseIntError e) noexcept;

// The two failures of a checked divide or multiply-divide.
enum class ArithError : std::uint8_t { DivisionByZero, Overflow };

namespace wide_detail {

template <class T>
struct builtin_int : std::false_type {};
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct builtin_int<T> : std::true_type {
  static constexpr bool is_signed = std::is_signed_v<T>;
  static constexpr unsigned digits = std::numeric_limits<T>::digits;
};
template <>
struct builtin_int<u128_t> : std::true_type {
  static constexpr bool is_signed = false;
  static constexpr unsigned digits = 128;
};
template <>
struct builtin_int<i128_t> : std::true_type {
  static constexpr bool is_signed = true;
  static constexpr unsigned digits = 127;
};

template <class T>
concept Builtin = builtin_int<std::remove_cv_t<T>>::value;

// Out-of-line helpers (wide_int.cpp). Limbs are little-endian.
// Divides u (m limbs) by v (n limbs, v[n-1] != 0, m >= n): q gets m - n + 1
// limbs, r gets n limbs.
void divmod(const std::uint64_t* u, unsigned m, const std::uint64_t* v, unsigned n,
            std::uint64_t* q, std::uint64_t* r) noexcept;
std::string magnitude_to_dec(const std::uint64_t* limbs, unsigned n, bool negative);
std::string magnitude_to_hex(const std::uint64_t* limbs, unsigned n);
// Parses digits of the radix into out (n limbs); false, with *error set,
// when a digit is not of the radix or the value needs more than max_bits bits.
bool parse_magnitude(std::string_view digits, unsigned radix, bool skip_underscores, std::uint64_t* out,
                     unsigned n, unsigned max_bits, ParseIntError* error) noexcept;
[[noreturn]] void stop_divide_by_zero();
void print_to(const std::string& text, std::ostream* os);

// One limb of a sum or difference with the carry or borrow in and out. The
// x86-64 carry builtins compile to a plain add/adc (sub/sbb) chain, which the
// 128-bit formulation does not.
constexpr std::uint64_t add_limb(std::uint64_t a, std::uint64_t b, unsigned char& carry) noexcept {
#if defined(__x86_64__)
  if (!std::is_constant_evaluated()) {
    unsigned long long out;
    carry = __builtin_ia32_addcarryx_u64(carry, a, b, &out);
    return static_cast<std::uint64_t>(out);
  }
#endif
  const u128_t s = static_cast<u128_t>(a) + b + carry;
  carry = static_cast<unsigned char>(s >> 64);
  return static_cast<std::uint64_t>(s);
}
constexpr std::uint64_t sub_limb(std::uint64_t a, std::uint64_t b, unsigned char& borrow) noexcept {
#if defined(__x86_64__)
  if (!std::is_constant_evaluated()) {
    unsigned long long out;
    borrow = __builtin_ia32_sbb_u64(borrow, a, b, &out);
    return static_cast<std::uint64_t>(out);
  }
#endif
  const u128_t d = static_cast<u128_t>(a) - b - borrow;
  borrow = static_cast<unsigned char>((d >> 64) & 1);
  return static_cast<std::uint64_t>(d);
}

constexpr unsigned countl_zero64(std::uint64_t x) noexcept {
  return x == 0 ? 64u : static_cast<unsigned>(__builtin_clzll(x));
}
constexpr unsigned countr_zero64(std::uint64_t x) noexcept {
  return x == 0 ? 64u : static_cast<unsigned>(__builtin_ctzll(x));
}

}  // namespace wide_detail

template <unsigned Bits, bool Signed>
class WideInt {
  static_assert(Bits >= 8 && Bits <= 512, "widths from 8 to 512 bits");

 public:
  static constexpr unsigned kBits = Bits;
  static constexpr bool kSigned = Signed;
  static constexpr unsigned kLimbs = (Bits + 63) / 64;
  using Limbs = std::array<std::uint64_t, kLimbs>;
  using Unsigned = WideInt<Bits, false>;

 private:
  template <class T>
  static constexpr bool lossless_from() {
    using I = wide_detail::builtin_int<std::remove_cv_t<T>>;
    if constexpr (!Signed) return !I::is_signed && I::digits <= Bits;
    else return I::digits + 1 <= Bits;
  }

 public:
  constexpr WideInt() noexcept : limbs_{} {}

  // Implicit when every value of T fits; explicit (wrapping, as a Solidity
  // cast) otherwise.
  template <wide_detail::Builtin T>
  constexpr explicit(!lossless_from<T>()) WideInt(T v) noexcept : limbs_{} {
    using I = wide_detail::builtin_int<std::remove_cv_t<T>>;
    std::uint64_t fill = 0;
    if constexpr (I::is_signed) fill = v < 0 ? ~std::uint64_t{0} : 0;
    if constexpr (I::digits > 64) {
      limbs_[0] = static_cast<std::uint64_t>(v);
      if constexpr (kLimbs > 1) limbs_[1] = static_cast<std::uint64_t>(static_cast<u128_t>(v) >> 64);
      for (unsigned i = 2; i < kLimbs; ++i) limbs_[i] = fill;
    } else {
      limbs_[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
      if constexpr (!I::is_signed) limbs_[0] = static_cast<std::uint64_t>(v);
      for (unsigned i = 1; i < kLimbs; ++i) limbs_[i] = fill;
    }
    normalize();
  }

  static constexpr WideInt from_limbs(const Limbs& limbs) noexcept {
    WideInt r;
    r.limbs_ = limbs;
    r.normalize();
    return r;
  }
  static constexpr WideInt zero() noexcept { return WideInt(); }
  static constexpr WideInt one() noexcept { return from_limbs(Limbs{1}); }
  static constexpr WideInt max() noexcept {
    Limbs l{};
    for (auto& x : l) x = ~std::uint64_t{0};
    if constexpr (Signed) l[kLimbs - 1] = top_fill(false);
    return from_limbs(l);
  }
  static constexpr WideInt min() noexcept {
    if constexpr (!Signed) {
      return WideInt();
    } else {
      Limbs l{};
      l[kLimbs - 1] = top_fill(true);
      return from_limbs(l);
    }
  }
  // 2^k, wrapping to 0 (or MIN for signed k = Bits - 1) as a shift would.
  static constexpr WideInt pow2(unsigned k) noexcept { return one() << k; }

  constexpr const Limbs& limbs() const noexcept { return limbs_; }
  constexpr std::uint64_t limb(unsigned i) const noexcept { return limbs_[i]; }

  constexpr bool is_zero() const noexcept {
    for (auto x : limbs_)
      if (x != 0) return false;
    return true;
  }
  constexpr bool is_negative() const noexcept {
    if constexpr (Signed) return static_cast<std::int64_t>(limbs_[kLimbs - 1]) < 0;
    else return false;
  }
  constexpr bool bit(unsigned i) const noexcept {
    if (i >= Bits) return is_negative();
    return (limbs_[i / 64] >> (i % 64)) & 1;
  }
  // Number of bits needed for the value read as unsigned (0 for zero).
  constexpr unsigned bit_length() const noexcept {
    const Unsigned u = Unsigned::from_limbs(limbs_);
    for (unsigned i = kLimbs; i-- > 0;)
      if (u.limbs_[i] != 0) return i * 64 + 64 - wide_detail::countl_zero64(u.limbs_[i]);
    return 0;
  }
  // Index of the lowest set bit; Bits for zero.
  constexpr unsigned trailing_zeros() const noexcept {
    for (unsigned i = 0; i < kLimbs; ++i)
      if (limbs_[i] != 0) {
        const unsigned r = i * 64 + wide_detail::countr_zero64(limbs_[i]);
        return r < Bits ? r : Bits;
      }
    return Bits;
  }
  // Lowest 64 or 128 bits (two's complement for negative values).
  constexpr std::uint64_t low_u64() const noexcept { return limbs_[0]; }
  constexpr std::int64_t low_i64() const noexcept { return static_cast<std::int64_t>(limbs_[0]); }
  constexpr u128_t low_u128() const noexcept {
    u128_t r = limbs_[0];
    if constexpr (kLimbs > 1) r |= static_cast<u128_t>(limbs_[1]) << 64;
    else if constexpr (Signed) r |= static_cast<u128_t>(is_negative() ? ~std::uint64_t{0} : 0) << 64;
    return r;
  }

  // Magnitude of the value; |MIN| = 2^(Bits-1) fits the unsigned kind.
  constexpr Unsigned unsigned_abs() const noexcept {
    if (is_negative()) return Unsigned::from_limbs((-*this).limbs_);
    return Unsigned::from_limbs(limbs_);
  }

  // ---- arithmetic, wrapping -------------------------------------------------
  friend constexpr WideInt operator+(const WideInt& a, const WideInt& b) noexcept {
    WideInt r;
    unsigned char carry = 0;
    for (unsigned i = 0; i < kLimbs; ++i) r.limbs_[i] = wide_detail::add_limb(a.limbs_[i], b.limbs_[i], carry);
    r.normalize();
    return r;
  }
  friend constexpr WideInt operator-(const WideInt& a, const WideInt& b) noexcept {
    WideInt r;
    unsigned char borrow = 0;
    for (unsigned i = 0; i < kLimbs; ++i) r.limbs_[i] = wide_detail::sub_limb(a.limbs_[i], b.limbs_[i], borrow);
    r.normalize();
    return r;
  }
  friend constexpr WideInt operator-(const WideInt& a) noexcept { return WideInt() - a; }
  friend constexpr WideInt operator*(const WideInt& a, const WideInt& b) noexcept {
    WideInt r;
    if constexpr (kLimbs == 1) {
      r.limbs_[0] = a.limbs_[0] * b.limbs_[0];
    } else {
      for (unsigned i = 0; i < kLimbs; ++i) {
        std::uint64_t carry = 0;
        if (a.limbs_[i] == 0) continue;
        for (unsigned j = 0; i + j < kLimbs; ++j) {
          const u128_t t = static_cast<u128_t>(a.limbs_[i]) * b.limbs_[j] + r.limbs_[i + j] + carry;
          r.limbs_[i + j] = static_cast<std::uint64_t>(t);
          carry = static_cast<std::uint64_t>(t >> 64);
        }
      }
    }
    r.normalize();
    return r;
  }
  // Truncating division (toward zero for signed; MIN / -1 wraps to MIN).
  // A zero divisor stops the program.
  friend WideInt operator/(const WideInt& a, const WideInt& b) {
    WideInt q, r;
    divmod_impl(a, b, q, r);
    return q;
  }
  // Quotient and remainder from one division (same rules as / and %).
  struct QuotRem {
    WideInt quot, rem;
  };
  friend QuotRem divmod(const WideInt& a, const WideInt& b) {
    QuotRem r;
    divmod_impl(a, b, r.quot, r.rem);
    return r;
  }
  // Remainder with the dividend's sign.
  friend WideInt operator%(const WideInt& a, const WideInt& b) {
    WideInt q, r;
    divmod_impl(a, b, q, r);
    return r;
  }
  friend constexpr WideInt operator~(const WideInt& a) noexcept {
    WideInt r;
    for (unsigned i = 0; i < kLimbs; ++i) r.limbs_[i] = ~a.limbs_[i];
    r.normalize();
    return r;
  }
  friend constexpr WideInt operator&(const WideInt& a, const WideInt& b) noexcept {
    WideInt r;
    for (unsigned i = 0; i < kLimbs; ++i) r.limbs_[i] = a.limbs_[i] & b.limbs_[i];
    return r;
  }
  friend constexpr WideInt operator|(const WideInt& a, const WideInt& b) noexcept {
    WideInt r;
    for (unsigned i = 0; i < kLimbs; ++i) r.limbs_[i] = a.limbs_[i] | b.limbs_[i];
    return r;
  }
  friend constexpr WideInt operator^(const WideInt& a, const WideInt& b) noexcept {
    WideInt r;
    for (unsigned i = 0; i < kLimbs; ++i) r.limbs_[i] = a.limbs_[i] ^ b.limbs_[i];
    return r;
  }
  // Shifts by Bits or more give 0 (or -1 for a negative value shifted right),
  // as the EVM's SHL, SHR and SAR.
  friend constexpr WideInt operator<<(const WideInt& a, unsigned s) noexcept {
    WideInt r;
    if (s >= Bits) return r;
    const unsigned ls = s / 64, bs = s % 64;
    for (unsigned i = kLimbs; i-- > ls;) {
      std::uint64_t v = a.limbs_[i - ls] << bs;
      if (bs != 0 && i - ls > 0) v |= a.limbs_[i - ls - 1] >> (64 - bs);
      r.limbs_[i] = v;
    }
    r.normalize();
    return r;
  }
  friend constexpr WideInt operator>>(const WideInt& a, unsigned s) noexcept {
    const std::uint64_t fill = a.is_negative() ? ~std::uint64_t{0} : 0;
    WideInt r;
    if (s >= Bits) {
      for (auto& x : r.limbs_) x = fill;
      return r;
    }
    const unsigned ls = s / 64, bs = s % 64;
    for (unsigned i = 0; i < kLimbs; ++i) {
      const unsigned src = i + ls;
      const std::uint64_t lo = src < kLimbs ? a.limbs_[src] : fill;
      const std::uint64_t hi = src + 1 < kLimbs ? a.limbs_[src + 1] : fill;
      r.limbs_[i] = bs == 0 ? lo : (lo >> bs) | (hi << (64 - bs));
    }
    r.normalize();
    return r;
  }

  // In place, limb by limb: a sum built aside and copied in whole would be
  // read back in wider pieces than its limbs were just stored in, which the
  // processor cannot forward from its store buffer. b may be *this.
  constexpr WideInt& operator+=(const WideInt& b) noexcept {
    unsigned char carry = 0;
    for (unsigned i = 0; i < kLimbs; ++i) limbs_[i] = wide_detail::add_limb(limbs_[i], b.limbs_[i], carry);
    normalize();
    return *this;
  }
  constexpr WideInt& operator-=(const WideInt& b) noexcept {
    unsigned char borrow = 0;
    for (unsigned i = 0; i < kLimbs; ++i) limbs_[i] = wide_detail::sub_limb(limbs_[i], b.limbs_[i], borrow);
    normalize();
    return *this;
  }
  // *this = a - *this, in place as -=.
  constexpr WideInt& subtract_from(const WideInt& a) noexcept {
    unsigned char borrow = 0;
    for (unsigned i = 0; i < kLimbs; ++i) limbs_[i] = wide_detail::sub_limb(a.limbs_[i], limbs_[i], borrow);
    normalize();
    return *this;
  }
  constexpr WideInt& operator*=(const WideInt& b) noexcept { return *this = *this * b; }
  WideInt& operator/=(const WideInt& b) { return *this = *this / b; }
  WideInt& operator%=(const WideInt& b) { return *this = *this % b; }
  constexpr WideInt& operator&=(const WideInt& b) noexcept { return *this = *this & b; }
  constexpr WideInt& operator|=(const WideInt& b) noexcept { return *this = *this | b; }
  constexpr WideInt& operator^=(const WideInt& b) noexcept { return *this = *this ^ b; }
  constexpr WideInt& operator<<=(unsigned s) noexcept { return *this = *this << s; }
  constexpr WideInt& operator>>=(unsigned s) noexcept { return *this = *this >> s; }

  // ---- comparison -----------------------------------------------------------
  friend constexpr bool operator==(const WideInt& a, const WideInt& b) noexcept {
    std::uint64_t diff = 0;
    for (unsigned i = 0; i < kLimbs; ++i) diff |= a.limbs_[i] ^ b.limbs_[i];
    return diff == 0;
  }
  friend constexpr std::strong_ordering operator<=>(const WideInt& a, const WideInt& b) noexcept {
    if constexpr (Signed) {
      const auto ta = static_cast<std::int64_t>(a.limbs_[kLimbs - 1]);
      const auto tb = static_cast<std::int64_t>(b.limbs_[kLimbs - 1]);
      if (ta != tb) return ta <=> tb;
    } else {
      if (a.limbs_[kLimbs - 1] != b.limbs_[kLimbs - 1])
        return a.limbs_[kLimbs - 1] <=> b.limbs_[kLimbs - 1];
    }
    for (unsigned i = kLimbs - 1; i-- > 0;)
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    return std::strong_ordering::equal;
  }

  // Exact comparison with a built-in integer (no wrapping on either side):
  // U256(5u) == 5, I24(-1) < 0, U8(255u) < 256.
  template <wide_detail::Builtin T>
    requires(Bits <= 256)
  friend constexpr bool operator==(const WideInt& a, T b) noexcept {
    return (a <=> b) == 0;
  }
  template <wide_detail::Builtin T>
    requires(Bits <= 256)
  friend constexpr std::strong_ordering operator<=>(const WideInt& a, T b) noexcept {
    constexpr unsigned kWide = (Bits > 128 ? Bits : 128) + 1;
    using Wide = WideInt<kWide, true>;
    typename Wide::Limbs l{};
    const std::uint64_t fill = a.is_negative() ? ~std::uint64_t{0} : 0;
    for (unsigned i = 0; i < Wide::kLimbs; ++i) l[i] = i < kLimbs ? a.limbs_[i] : fill;
    return Wide::from_limbs(l) <=> Wide(b);
  }

  // ---- checked arithmetic ---------------------------------------------------
  friend constexpr std::optional<WideInt> checked_add(const WideInt& a, const WideInt& b) noexcept {
    const WideInt r = a + b;
    if constexpr (Signed) {
      if (a.is_negative() == b.is_negative() && r.is_negative() != a.is_negative()) return std::nullopt;
    } else {
      if (r < a) return std::nullopt;
    }
    return r;
  }
  friend constexpr std::optional<WideInt> checked_sub(const WideInt& a, const WideInt& b) noexcept {
    const WideInt r = a - b;
    if constexpr (Signed) {
      if (a.is_negative() != b.is_negative() && r.is_negative() != a.is_negative()) return std::nullopt;
    } else {
      if (b > a) return std::nullopt;
    }
    return r;
  }
  friend constexpr std::optional<WideInt> checked_mul(const WideInt& a, const WideInt& b) noexcept {
    const Unsigned ua = a.unsigned_abs(), ub = b.unsigned_abs();
    std::uint64_t wide[2 * kLimbs] = {};
    for (unsigned i = 0; i < kLimbs; ++i) {
      std::uint64_t carry = 0;
      for (unsigned j = 0; j < kLimbs; ++j) {
        const u128_t t = static_cast<u128_t>(ua.limbs_[i]) * ub.limbs_[j] + wide[i + j] + carry;
        wide[i + j] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
      }
      wide[i + kLimbs] = carry;
    }
    for (unsigned i = kLimbs; i < 2 * kLimbs; ++i)
      if (wide[i] != 0) return std::nullopt;
    Unsigned mag;
    for (unsigned i = 0; i < kLimbs; ++i) mag.limbs_[i] = wide[i];
    if constexpr (Bits % 64 != 0) {
      if (wide[kLimbs - 1] >> (Bits % 64)) return std::nullopt;
    }
    if constexpr (!Signed) {
      return mag;
    } else {
      const bool neg = a.is_negative() != b.is_negative();
      const Unsigned limit = Unsigned::one() << (Bits - 1);  // |MIN|
      if (neg ? mag > limit : mag >= limit) return std::nullopt;
      const WideInt r = from_limbs(mag.limbs_);
      return neg ? -r : r;
    }
  }
  // Fails on a zero divisor and on MIN / -1.
  friend Result<WideInt, ArithError> checked_div(const WideInt& a, const WideInt& b) {
    if (b.is_zero()) return err(ArithError::DivisionByZero);
    if constexpr (Signed) {
      if (a == min() && b == WideInt(-1)) return err(ArithError::Overflow);
    }
    return a / b;
  }

  // ---- text -----------------------------------------------------------------
  // Decimal, with "-" before a negative value.
  std::string to_dec() const {
    const Unsigned m = unsigned_abs();
    return wide_detail::magnitude_to_dec(m.limbs_.data(), kLimbs, is_negative());
  }
  // "0x" and lower-case hexadecimal digits without leading zeros ("0x0").
  std::string to_hex() const
    requires(!Signed)
  {
    return wide_detail::magnitude_to_hex(limbs_.data(), kLimbs);
  }

  // Reads digits of the radix (2 to 36, either letter case) with no prefix; a
  // signed kind also takes one leading "+" or "-". With skip_underscores, "_"
  // may stand anywhere among the digits.
  static Result<WideInt, ParseIntError> parse(std::string_view text, unsigned radix = 10,
                                              bool skip_underscores = false) {
    bool negative = false;
    if constexpr (Signed) {
      if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
      }
    }
    Unsigned mag;
    ParseIntError e{};
    if (!wide_detail::parse_magnitude(text, radix, skip_underscores, mag.limbs_.data(), kLimbs, Bits, &e)) {
      if constexpr (Signed) {
        if (e == ParseIntError::TooLarge && negative) return err(ParseIntError::TooSmall);
      }
      return err(e);
    }
    if constexpr (!Signed) {
      return mag;
    } else {
      const Unsigned limit = Unsigned::one() << (Bits - 1);
      if (negative ? mag > limit : mag >= limit)
        return err(negative ? ParseIntError::TooSmall : ParseIntError::TooLarge);
      const WideInt r = from_limbs(mag.limbs_);
      return negative ? -r : r;
    }
  }
  // Reads the stored text of an unsigned kind: "0x" (or "0X") and hexadecimal digits.
  static Result<WideInt, ParseIntError> parse_hex_prefixed(std::string_view text)
    requires(!Signed)
  {
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
      return err(ParseIntError::InvalidDigit);
    return parse(text.substr(2), 16);
  }

  // ---- bytes ----------------------------------------------------------------
  // Bits / 8 bytes, most significant first.
  constexpr std::array<std::uint8_t, Bits / 8> to_be_bytes() const noexcept
    requires(Bits % 8 == 0)
  {
    std::array<std::uint8_t, Bits / 8> out{};
    for (unsigned i = 0; i < Bits / 8; ++i)
      out[Bits / 8 - 1 - i] = static_cast<std::uint8_t>(limbs_[i / 8] >> (8 * (i % 8)));
    return out;
  }
  static constexpr WideInt from_be_bytes(const std::array<std::uint8_t, Bits / 8>& in) noexcept
    requires(Bits % 8 == 0)
  {
    Limbs l{};
    for (unsigned i = 0; i < Bits / 8; ++i)
      l[i / 8] |= static_cast<std::uint64_t>(in[Bits / 8 - 1 - i]) << (8 * (i % 8));
    return from_limbs(l);
  }

  friend void PrintTo(const WideInt& v, std::ostream* os) { wide_detail::print_to(v.to_dec(), os); }

 private:
  template <unsigned, bool>
  friend class WideInt;

  static constexpr std::uint64_t top_fill(bool negative) noexcept {
    // The top limb of MAX (negative = false) or MIN (negative = true) of a signed kind.
    constexpr unsigned top_bits = Bits - (kLimbs - 1) * 64;
    const std::uint64_t sign = std::uint64_t{1} << (top_bits - 1);
    if (!negative) return sign - 1;
    return ~(sign - 1);
  }

  constexpr void normalize() noexcept {
    if constexpr (Bits % 64 != 0) {
      constexpr unsigned shift = 64 - Bits % 64;
      std::uint64_t& top = limbs_[kLimbs - 1];
      if constexpr (Signed) top = static_cast<std::uint64_t>(static_cast<std::int64_t>(top << shift) >> shift);
      else top &= ~std::uint64_t{0} >> shift;
    }
  }

  static void divmod_impl(const WideInt& a, const WideInt& b, WideInt& q, WideInt& r) {
    if (b.is_zero()) wide_detail::stop_divide_by_zero();
    const Unsigned ua = a.unsigned_abs(), ub = b.unsigned_abs();
    Unsigned uq, ur;
    if constexpr (kLimbs == 1) {
      uq.limbs_[0] = ua.limbs_[0] / ub.limbs_[0];
      ur.limbs_[0] = ua.limbs_[0] % ub.limbs_[0];
    } else if constexpr (kLimbs == 2) {
      const u128_t x = ua.low_u128(), y = ub.low_u128();
      const u128_t qq = x / y, rr = x % y;
      uq.limbs_ = {static_cast<std::uint64_t>(qq), static_cast<std::uint64_t>(qq >> 64)};
      ur.limbs_ = {static_cast<std::uint64_t>(rr), static_cast<std::uint64_t>(rr >> 64)};
    } else {
      unsigned m = kLimbs, n = kLimbs;
      while (m > 0 && ua.limbs_[m - 1] == 0) --m;
      while (ub.limbs_[n - 1] == 0) --n;
      if (m >= n) {
        std::uint64_t qq[kLimbs + 1] = {}, rr[kLimbs] = {};
        wide_detail::divmod(ua.limbs_.data(), m, ub.limbs_.data(), n, qq, rr);
        for (unsigned i = 0; i < kLimbs; ++i) uq.limbs_[i] = qq[i];
        for (unsigned i = 0; i < n; ++i) ur.limbs_[i] = rr[i];
      } else {
        ur = ua;
      }
    }
    q = from_limbs(uq.limbs_);
    r = from_limbs(ur.limbs_);
    if constexpr (Signed) {
      if (a.is_negative() != b.is_negative()) q = -q;
      if (a.is_negative()) r = -r;
    }
  }

  Limbs limbs_;
};

// ---- conversions between kinds -----------------------------------------------

namespace wide_detail {
template <class T>
struct as_wide {
  using type = T;
};
template <Builtin T>
struct as_wide<T> {
  using type = WideInt<builtin_int<T>::digits + (builtin_int<T>::is_signed ? 1 : 0),
                       builtin_int<T>::is_signed>;
};
template <class T>
using as_wide_t = typename as_wide<std::remove_cv_t<T>>::type;

template <class To, class From>
constexpr To wrap(const From& v) noexcept {
  const std::uint64_t fill = v.is_negative() ? ~std::uint64_t{0} : 0;
  typename To::Limbs l{};
  for (unsigned i = 0; i < To::kLimbs; ++i) l[i] = i < From::kLimbs ? v.limbs()[i] : fill;
  return To::from_limbs(l);
}
}  // namespace wide_detail

// Two's complement truncation or extension, as a Solidity explicit cast.
template <class To, class From>
constexpr To wrapping_cast(const From& v) noexcept {
  using WT = wide_detail::as_wide_t<To>;
  using WF = wide_detail::as_wide_t<From>;
  const WT r = wide_detail::wrap<WT>(WF(v));
  if constexpr (wide_detail::Builtin<To>) {
    return static_cast<To>(r.low_u128());
  } else {
    return r;
  }
}

// The same value in another kind, or why it does not fit.
template <class To, class From>
Result<To, ConversionError> checked_cast(const From& v) noexcept {
  using WT = wide_detail::as_wide_t<To>;
  using WF = wide_detail::as_wide_t<From>;
  const WF w(v);
  const bool neg = w.is_negative();
  if constexpr (!WT::kSigned) {
    if (neg) return err(ConversionError{ConversionError::Kind::Negative, WT::kBits, false});
  }
  // Every bit from position k up must repeat the sign.
  constexpr unsigned k = WT::kBits - (WT::kSigned ? 1 : 0);
  const std::uint64_t fill = neg ? ~std::uint64_t{0} : 0;
  for (unsigned i = 0; i < WF::kLimbs; ++i) {
    if ((i + 1) * 64 <= k) continue;
    const std::uint64_t mask = i * 64 >= k ? ~std::uint64_t{0} : ~std::uint64_t{0} << (k - i * 64);
    if (((w.limbs()[i] ^ fill) & mask) != 0)
      return err(ConversionError{neg ? ConversionError::Kind::TooSmall : ConversionError::Kind::TooLarge,
                                 WT::kBits, WT::kSigned});
  }
  return wrapping_cast<To>(w);
}

// A conversion that cannot fail on meaningful input: a failure stops the
// program with "Uint conversion error: " and the reason.
[[noreturn]] void stop_conversion(const ConversionError& e);
template <class To, class From>
To cast_or_stop(const From& v) {
  auto r = checked_cast<To>(v);
  if (!r.ok()) stop_conversion(r.error());
  return r.value();
}

// Narrows a signed value to 24 bits the way recorded tick arguments are read:
// values from 2^23 to 2^24 - 1 are taken as the 24-bit pattern.
enum class I24NarrowError : std::uint8_t { Underflow, Overflow };
std::string_view to_string(I24NarrowError e) noexcept;  // "Invalid underflow value for I24", ...
Result<I24, I24NarrowError> narrow_to_i24(const I256& v) noexcept;

// ---- 512-bit multiply-divide -------------------------------------------------
// floor(a * b / d) with the full 512-bit product.
Result<U256, ArithError> mul_div_512(const U256& a, const U256& b, const U256& d) noexcept;
// ceil(a * b / d); a rounded result of 2^256 is an overflow.
Result<U256, ArithError> mul_div_512_rounding_up(const U256& a, const U256& b, const U256& d) noexcept;
// The same without a Result, for hot callers: false (with *error set) on failure.
bool mul_div_512(const U256& a, const U256& b, const U256& d, bool round_up, U256* out,
                 ArithError* error) noexcept;

}  // namespace dva

template <unsigned Bits, bool Signed>
struct std::hash<dva::WideInt<Bits, Signed>> {
  std::size_t operator()(const dva::WideInt<Bits, Signed>& v) const noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (auto x : v.limbs()) {
      h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};
