// The written forms of the configuration's and the actions' numbers, read
// once here for every user: fixed-width integers (SimUint of 128 or 160 bits,
// SimInt of 24 or 256 bits) from JSON numbers, integer texts in bases 2, 8,
// 10 and 16 with "_" separators, and decimal texts with an exponent; unsigned
// 64-bit counts (UIntAmount); amounts and ratios (decimals); timestamps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"
#include "base/wide_int.hpp"
#include "core/decimal.hpp"

namespace dva {

// The integer's own text form: an optional "0x"/"0X", "0o"/"0O" or "0b"/"0B"
// prefix picks the base (else 10); "_" is skipped anywhere; letters stand for
// 10..35; no digits at all read as 0. Failures: "invalid digit: <c>", "digit
// <v> is out of range for base <b>", "the value is too large to fit the
// target type".
template <unsigned N>
Result<UInt<N>, std::string> parse_uint_text(std::string_view text);

// One leading "-" (negative) or "+" then the unsigned form; a value outside
// the signed range is "number does not fit in the integer size".
template <unsigned N>
Result<SInt<N>, std::string> parse_int_text(std::string_view text);

// The exponent reading: "_" removed, split at the first "e"/"E", mantissa
// and exponent read by the integer's own text form, mantissa * 10^exponent in
// N bits. Nothing when any step fails or overflows.
template <unsigned N>
std::optional<UInt<N>> exponent_text_value(std::string_view text);

// The text a JSON number is read through: integers as their digits (with "-"
// when negative), floats as the JSON writer writes them ("1500.0", "1e18").
std::string json_integer_text(std::uint64_t v);
std::string json_integer_text(std::int64_t v);
std::string json_float_text(double v);

// Errors of the readers: the message of a custom reading error, or one of the
// untagged-choice messages.
struct NumberFormError {
  std::string message;
  friend bool operator==(const NumberFormError&, const NumberFormError&) = default;
};

// A JSON or YAML number as the reader classed it.
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string text() const;
};

// The conversions of the recognised forms (number, integer form, text) into a
// SimUint/SimInt of width N; every failure is "Invalid number: <text>".
template <unsigned N>
Result<UInt<N>, NumberFormError> sim_uint_from_number(const JsonNumber& n);
template <unsigned N>
Result<UInt<N>, NumberFormError> sim_uint_from_text(std::string_view text);
template <unsigned N>
Result<SInt<N>, NumberFormError> sim_int_from_number(const JsonNumber& n);
template <unsigned N>
Result<SInt<N>, NumberFormError> sim_int_from_text(std::string_view text);

// UIntAmount text: "_" removed, decimal digits, optionally "e"/"E" and the
// exponent's digits; nothing when it is not such a text or does not fit.
std::optional<std::uint64_t> uint_amount_from_text(std::string_view text);
// A float that is a whole number within 0..2^64-1.
std::optional<std::uint64_t> uint_amount_from_float(double v);

template <unsigned N>
struct SimUint {
  UInt<N> value{};
  std::string debug() const { return "SimUint(" + value.to_dec() + ")"; }
  friend bool operator==(const SimUint&, const SimUint&) = default;
};

template <unsigned N>
struct SimInt {
  SInt<N> value{};
  std::string debug() const { return "SimInt(" + value.to_dec() + ")"; }
  friend bool operator==(const SimInt&, const SimInt&) = default;
};

// The configuration's unsigned 64-bit number; its debug text names it
// "UInt64(42)", in hexadecimal where a debug form asks for it ("UInt64(2a)").
struct UIntAmount {
  std::uint64_t value = 0;
  std::string debug() const { return "UInt64(" + std::to_string(value) + ")"; }
  std::string debug_hex(bool upper) const;
  friend bool operator==(const UIntAmount&, const UIntAmount&) = default;
};

struct BlockNumber {
  std::uint64_t value = 0;
  std::string debug() const { return "BlockNumber(" + std::to_string(value) + ")"; }
  friend bool operator==(const BlockNumber&, const BlockNumber&) = default;
};

struct Amount {
  Decimal value = Decimal::from_f64(0.0);
  std::string debug() const { return "Amount(" + value.debug() + ")"; }
  friend bool operator==(const Amount&, const Amount&) = default;
};

// A price process's number (a custom path's point, the parameters of gbm, ou
// and wgn): an amount the decimal holds, its digits past the 28th place cut
// toward zero as a document's amounts are. A number beyond the 28 digits a
// decimal holds, NaN, or one not 0 that the cut makes 0 is refused where it
// is read: as NaN it would price every block at NaN and pass every check
// below or above a bound, as 0 it would hold a level at 0 for the whole run.
struct ProcessAmount : Amount {};

struct AmountRatio {
  Decimal value = Decimal::from_f64(0.0);
  std::string debug() const { return "AmountRatio(" + value.debug() + ")"; }
  friend bool operator==(const AmountRatio&, const AmountRatio&) = default;
};

// A UTC instant to the second, written as signed seconds since 1970.
struct Timestamp {
  std::int64_t seconds = 0;
  Result<UtcTime, TimeError> time() const noexcept { return UtcTime::from_unix(seconds); }
  // Timestamp(<RFC 3339 text>), or the seconds when they name no instant.
  std::string debug() const;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// "Value is too large for Uint<N>" and friends, for numbers converted into
// fixed-width unsigned integers.
std::string uint_conversion_error_text(unsigned bits, bool nan, bool negative);

extern template Result<UInt<24>, std::string> parse_uint_text<24>(std::string_view);
extern template Result<UInt<128>, std::string> parse_uint_text<128>(std::string_view);
extern template Result<UInt<160>, std::string> parse_uint_text<160>(std::string_view);
extern template Result<UInt<256>, std::string> parse_uint_text<256>(std::string_view);
extern template Result<SInt<24>, std::string> parse_int_text<24>(std::string_view);
extern template Result<SInt<256>, std::string> parse_int_text<256>(std::string_view);

}  // namespace dva
