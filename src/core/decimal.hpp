// Decimal: NaN, or a sign, a 96-bit mantissa m and a scale s in 0..28 standing
// for (-1)^sign * m * 10^-s. The scale is part of the value's text ("1.50").
// Arithmetic never fails loudly: overflow, a zero divisor or an unrepresentable
// result gives NaN, and NaN propagates. Results with more digits than fit are
// rounded half to even. Plain value type, no heap.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace dva {

class SipHasher13;

struct DecimalParseError {
  enum class Kind : std::uint8_t {
    Empty,             // no text at all
    InvalidText,       // not a number in plain or scientific notation
    Overflow,          // the integer part does not fit in 96 bits
  };
  Kind kind;
  std::string message() const;
  friend bool operator==(const DecimalParseError&, const DecimalParseError&) = default;
};

// The failures of try_to_u128, numbered as the variants are.
enum class DecimalToU128Error : std::uint8_t {
  ValueTooLarge = 0,
  Negative = 1,
  NonInteger = 2,
  NaN = 3,
};
std::string_view decimal_to_u128_error_text(DecimalToU128Error e) noexcept;

class Decimal {
 public:
  static constexpr std::uint32_t kMaxScale = 28;
  static constexpr unsigned __int128 kMantissaLimit = static_cast<unsigned __int128>(1) << 96;

  // Normal 0 (scale 0).
  constexpr Decimal() noexcept = default;
  static constexpr Decimal nan() noexcept {
    Decimal d;
    d.flags_ = kNanFlag;
    return d;
  }
  static constexpr Decimal zero() noexcept { return Decimal(); }
  static Decimal from_i64(std::int64_t v) noexcept;
  static Decimal from_u64(std::uint64_t v) noexcept;
  // Nothing when the mantissa needs more than 96 bits or the scale is above 28.
  static std::optional<Decimal> from_parts(unsigned __int128 mantissa, std::uint32_t scale, bool negative) noexcept;

  // Through the float's shortest round-trip digits, so 0.1 gives exactly 0.1;
  // NaN, infinities and magnitudes beyond 96 bits give NaN.
  static Decimal from_f64(double v) noexcept;
  // The same conversion, always through the shortest digits' text: the road
  // from_f64 takes for every double it cannot build from its bits directly.
  static Decimal from_f64_text(double v) noexcept;

  // "nan" in any case gives NaN; then plain, then scientific notation; then the
  // same again with every "_" removed.
  static Result<Decimal, DecimalParseError> parse(std::string_view text) noexcept;
  // As parse, with digits beyond what the decimal holds cut toward zero
  // instead of rounded: a written amount cut to a token's smallest unit then
  // gives the cut of the written figure for any token of up to 28 decimals
  // (a figure that loses digits above that place is 2^96 units or more).
  static Result<Decimal, DecimalParseError> parse_cut(std::string_view text) noexcept;
  // Plain notation, then scientific notation: no "nan", no "_" removal.
  static Result<Decimal, DecimalParseError> parse_plain_or_scientific(std::string_view text) noexcept;

  bool is_nan() const noexcept { return flags_ & kNanFlag; }
  bool is_normal() const noexcept { return !is_nan(); }
  bool is_negative() const noexcept { return flags_ & kSignFlag; }  // negative zero included
  bool is_zero() const noexcept { return !is_nan() && lo_ == 0 && hi_ == 0; }
  std::uint32_t scale() const noexcept { return (flags_ >> 16) & 0xFF; }
  unsigned __int128 mantissa() const noexcept {
    return static_cast<unsigned __int128>(hi_) << 64 | lo_;
  }

  // NaN prints "NaN"; otherwise "-" for a negative value, the integer digits
  // and, for a scale above 0, "." and exactly scale digits.
  std::string to_string() const;
  // Writes the text into buf (at least kMaxTextSize bytes); returns its length.
  static constexpr std::size_t kMaxTextSize = 48;
  std::size_t write(char* buf) const noexcept;
  // "NaN" or "Normal(<text>)".
  std::string debug() const;

  // The nearest double; NaN for NaN.
  double to_f64() const noexcept;

  // Trailing fractional zeros removed, negative zero made positive.
  Decimal normalized() const noexcept;
  Decimal operator-() const noexcept;
  Decimal abs() const noexcept;

  friend Decimal operator+(Decimal a, Decimal b) noexcept;
  friend Decimal operator-(Decimal a, Decimal b) noexcept;
  friend Decimal operator*(Decimal a, Decimal b) noexcept;
  friend Decimal operator/(Decimal a, Decimal b) noexcept;
  Decimal& operator+=(Decimal b) noexcept { return *this = *this + b; }
  Decimal& operator-=(Decimal b) noexcept { return *this = *this - b; }
  Decimal& operator*=(Decimal b) noexcept { return *this = *this * b; }
  Decimal& operator/=(Decimal b) noexcept { return *this = *this / b; }

  // 10^exp, NaN when it does not fit (exp above 28).
  static Decimal pow10(std::uint32_t exp) noexcept;
  // Integer power by repeated squaring; NaN on overflow, a zero base with a
  // negative exponent, or NaN input.
  Decimal powi(std::int64_t exp) const noexcept;

  // Power with a decimal exponent, checked: exponent 0 gives 1; base 0 gives
  // 0; base 1 gives 1; exponent 1 gives the base; an exponent that is a whole
  // number of 32 bits is applied by repeated squaring (a negative one as
  // 1 / base^|exponent|); any other exponent gives exp(exponent * ln|base|)
  // with the sign of the base, computed in double precision. NaN on failure.
  Decimal pow(Decimal exponent) const noexcept;

  // Elementary functions, computed in double precision and brought back
  // through from_f64 (so about 15 significant digits). NaN for NaN input, a
  // result beyond the decimal range, and outside the domain: sqrt of a value
  // whose sign is set (negative zero included), ln and log10 of zero or a
  // negative value. sqrt(0) is 0; exp(0) is 1; exp of a large negative value
  // underflows to 0.
  Decimal sqrt() const noexcept;
  Decimal exp() const noexcept;
  Decimal ln() const noexcept;
  Decimal log10() const noexcept;

  Result<unsigned __int128, DecimalToU128Error> try_to_u128() const noexcept;

  // Numeric comparison of two Normal values whatever their scales; NaN is
  // unordered with everything (a NaN operand gives "unordered").
  friend std::partial_ordering compare(Decimal a, Decimal b) noexcept;
  // Equality as a value: NaN equals NaN; Normal values by number (1.5 == 1.50).
  friend bool operator==(Decimal a, Decimal b) noexcept;
  // A total order for sorting and keys: NaN first, then Normal by number.
  friend std::weak_ordering operator<=>(Decimal a, Decimal b) noexcept;
  // Same representation (value and scale and sign) or both NaN.
  bool identical(Decimal o) const noexcept { return lo_ == o.lo_ && hi_ == o.hi_ && flags_ == o.flags_; }

  // The variant number as a 64-bit value, then, for Normal, the normalised
  // value, so that equal values of different scales hash alike.
  void hash_into(SipHasher13& h) const noexcept;

 private:
  static constexpr std::uint32_t kNanFlag = 1;
  static constexpr std::uint32_t kSignFlag = 0x80000000u;
  constexpr Decimal(std::uint64_t lo, std::uint32_t hi, std::uint32_t flags) noexcept
      : lo_(lo), hi_(hi), flags_(flags) {}
  static Decimal make(unsigned __int128 m, std::uint32_t scale, bool neg) noexcept {
    return Decimal(static_cast<std::uint64_t>(m), static_cast<std::uint32_t>(m >> 64),
                   (scale << 16) | (neg ? kSignFlag : 0));
  }
  friend struct DecimalOps;

  std::uint64_t lo_ = 0;
  std::uint32_t hi_ = 0;
  std::uint32_t flags_ = 0;  // bit 31 sign, bits 16..23 scale, bit 0 NaN
};

static_assert(sizeof(Decimal) == 16);

std::ostream& operator<<(std::ostream& os, const Decimal& d);

// The expression language's name for the same value (NaN or Normal).
using DecimalValue = Decimal;

// The float value of an amount counted in smallest units, in whole tokens:
// amount / 10^decimals; NaN when the amount is NaN, decimals is above 28 or
// the division fails.
double to_unscaled_f64(Decimal amount, std::uint8_t decimals) noexcept;

// The range check of configuration and action values: NaN passes; otherwise
// the value as a double must not be below the lower bound ("lower than <lo>")
// nor above the upper bound ("greater than <hi>"). Absent bounds are the
// lowest and highest finite doubles. Nothing when the check passes.
std::optional<std::string> decimal_range_check(Decimal v, std::optional<double> lower,
                                               std::optional<double> upper);

// Unit markers of typed amounts.
// `path` is the full name the debug form shows inside PhantomData<...>.
struct Scaled {
  static constexpr std::string_view name = "Scaled";
  static constexpr std::string_view path = "simulator::wallet::holdings_decimals::Scaled";
};
struct Unscaled {
  static constexpr std::string_view name = "Unscaled";
  static constexpr std::string_view path = "simulator::wallet::holdings_decimals::Unscaled";
};

template <class Unit>
struct TypedDecimal {
  Decimal inner;

  std::string debug() const {
    return "TypedDecimal { inner: " + inner.debug() + ", _marker: PhantomData<" + std::string(Unit::path) + "> }";
  }
  friend bool operator==(const TypedDecimal& a, const TypedDecimal& b) noexcept { return a.inner == b.inner; }
};

// The stored form of a typed amount: the unit travels with the value.
struct SerializedDecimal {
  enum class Unit : std::uint8_t { Scaled = 0, Unscaled = 1 };
  Unit unit;
  Decimal value;
  friend bool operator==(const SerializedDecimal&, const SerializedDecimal&) = default;
};

}  // namespace dva
