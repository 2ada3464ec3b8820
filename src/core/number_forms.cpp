/*
 * Reads integers of fixed bit widths, unsigned and signed, from text or JSON numbers, and writes
 * some values and errors back as text. A JSON number is turned into text first, so it goes through
 * the same exponent reading as a quoted text; quoted text has the plain reading as a second try.
 * Signed values are read as an unsigned magnitude, checked against the signed range and only then
 * given their sign. Amounts of 64 bits have a narrower reader of their own, for decimal digits
 * only. Refusals come back as an empty optional or an error value, and no state is kept between
 * calls.
 */
#include "core/number_forms.hpp"

#include <cmath>
#include <limits>

#include "base/cut_short.hpp"
#include "base/float_text.hpp"

namespace dva {
namespace {

// Length of the UTF-8 character starting at s[i] (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  // Plain char may be signed, and a byte of 0x80 or more would then compare as negative and count
  // as one-byte text.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A character cut off by the end of the text counts as one byte, so the caller's substr stays
  // inside it.
  return i + n <= s.size() ? n : 1;
}

// Takes a leading 0x, 0o or 0b, in either case, off the caller's view and returns its base;
// otherwise the view is left alone and the base is 10. The test of the third byte keeps the cut
// from landing inside a UTF-8 character.
unsigned base_prefix(std::string_view& text) {
  if (text.size() >= 2 && text[0] == '0' &&
      (text.size() == 2 || (static_cast<unsigned char>(text[2]) & 0xC0) != 0x80)) {
    unsigned base = 0;
    switch (text[1]) {
      case 'x': case 'X': base = 16; break;
      case 'o': case 'O': base = 8; break;
      case 'b': case 'B': base = 2; break;
      default: break;
    }
    if (base != 0) {
      text.remove_prefix(2);
      return base;
    }
  }
  return 10;
}

std::string strip_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '_') out += c;
  return out;
}

// For 24 bits the half is 8388608: -8388608 is accepted, while 8388608 without the sign is
// refused.
template <unsigned N>
bool magnitude_in_range(const UInt<N>& m, bool negative) {
  // Up to 2^(N-1) when negative, 2^(N-1) - 1 otherwise.
  UInt<N> half = UInt<N>::pow2(N - 1);
  return negative ? m <= half : m < half;
}

template <unsigned N>
SInt<N> apply_sign(const UInt<N>& m, bool negative) {
  // A magnitude of 2^(N-1) already becomes the lowest value in this cast, so its negation has to
  // wrap back to itself. Callers check the range first.
  SInt<N> v = wrapping_cast<SInt<N>>(m);
  return negative ? -v : v;
}

// The text is the user's, unbounded (an unquoted integer keeps all its
// digits), so a long one shows cut short.
std::string invalid_number(std::string_view text) { return "Invalid number: " + cut_short(text); }

// A text of decimal digits alone, the form every writer here uses, read
// nineteen digits at a time, each group folded into the limbs with one
// multiply-add; nothing for any other text (the general reading below takes
// it). The value only grows as groups come, so the first group that leaves
// N bits makes the whole text too large, as digit by digit.
enum class DecimalDigits : std::uint8_t { Other, Value, TooLarge };

template <unsigned N>
DecimalDigits read_decimal_digits(std::string_view text, UInt<N>& out) {
  if (text.empty()) return DecimalDigits::Other;
  for (char c : text)
    if (c < '0' || c > '9') return DecimalDigits::Other;
  typename UInt<N>::Limbs limbs{};
  std::size_t i = 0;
  // The odd-sized group comes first so that each later one has exactly 19 digits: 40 digits are
  // read as 2, 19 and 19. Nineteen is the most that works, as 10^19 still fits 64 bits and 10^20
  // does not.
  std::size_t end = text.size() % 19 == 0 ? 19 : text.size() % 19;
  for (; i < text.size(); end += 19) {
    std::uint64_t word = 0;
    std::uint64_t scale = 1;
    for (; i < end; ++i) {
      word = word * 10 + static_cast<std::uint64_t>(text[i] - '0');
      scale *= 10;
    }
    std::uint64_t carry = word;
    for (auto& limb : limbs) {
      // The limbs run from least to most significant, and each passes its high half on. The
      // largest product plus the largest carry still fits 128 bits.
      const unsigned __int128 t = static_cast<unsigned __int128>(limb) * scale + carry;
      limb = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    if (carry != 0) return DecimalDigits::TooLarge;
    // When N is no multiple of 64 the top limb has spare bits, so a value can pass N bits without
    // leaving a carry. With N = 24, 16777216 is caught here.
    if constexpr (N % 64 != 0) {
      if (limbs.back() >> (N % 64)) return DecimalDigits::TooLarge;
    }
  }
  out = UInt<N>::from_limbs(limbs);
  return DecimalDigits::Value;
}

}  // namespace

// Reads digits with an optional base prefix and underscores anywhere between them; a sign is an
// invalid digit. A text with no digits at all, such as an empty one, gives 0. Errors are reported
// in reading order, so an overflow wins over a bad character that follows it.
template <unsigned N>
Result<UInt<N>, std::string> parse_uint_text(std::string_view text) {
  {
    UInt<N> value;
    switch (read_decimal_digits<N>(text, value)) {
      case DecimalDigits::Value: return value;
      case DecimalDigits::TooLarge: return err(std::string("the value is too large to fit the target type"));
      case DecimalDigits::Other: break;
    }
  }
  unsigned base = base_prefix(text);
  UInt<N> acc{};
  // Most texts fit 64 bits: their digits gather in a machine word, and the
  // wide arithmetic starts only at the first digit that would not fit it.
  // From there digits still gather in the word, as many as base^k fits 64
  // bits, and are folded into the wide value once per word, not per digit.
  std::uint64_t word = 0;
  std::uint64_t scale = 1;  // base^(digits in word), once wide
  bool wide = false;
  const auto too_large = [] { return std::string("the value is too large to fit the target type"); };
  // acc * scale + word; false when it does not fit N bits.
  const auto fold = [&]() -> bool {
    // Each gathered digit multiplies scale by the base, so a scale of 1 means nothing is pending.
    if (scale == 1) return true;
    auto m = checked_mul(acc, UInt<N>(scale));
    if (!m) return false;
    auto sum = checked_add(*m, UInt<N>(word));
    if (!sum) return false;
    acc = *sum;
    word = 0;
    scale = 1;
    return true;
  };
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    unsigned v;
    if (c == '_') {
      ++i;
      continue;
    } else if (c >= '0' && c <= '9') {
      v = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      v = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'Z') {
      v = static_cast<unsigned>(c - 'A') + 10;
    } else {
      // Digits before it that already overflow are reported first.
      if (wide && !fold()) return err(too_large());
      // Quotes the whole UTF-8 character, not just its first byte, so the message stays readable
      // text.
      return err("invalid digit: " + std::string(text.substr(i, char_len(text, i))));
    }
    // Letters up to z have a value, so g in a decimal text is reported as digit 16 out of range
    // for base 10, not as an invalid digit.
    if (v >= base) {
      if (wide && !fold()) return err(too_large());
      return err("digit " + std::to_string(v) + " is out of range for base " + std::to_string(base));
    }
    if (!wide) {
      // Tests word * base + v against the 64-bit limit without computing it, since the product
      // itself could wrap.
      if (word <= (std::numeric_limits<std::uint64_t>::max() - v) / base) {
        word = word * base + v;
        // Checking after each digit keeps word below 2^N, so widths under 64 bits never reach the
        // wide arithmetic.
        if constexpr (N < 64) {
          if ((word >> N) != 0) return err(too_large());
        }
        ++i;
        continue;
      }
      // The current digit is not yet used: it falls through and starts the next word. For 0x1
      // followed by 16 zeros, acc takes 2^60, the last zero leaves word 0 and scale 16, and the
      // final fold gives 2^64.
      acc = UInt<N>(word);
      wide = true;
      word = 0;
      scale = 1;
    }
    // Folds before scale itself would overflow, which is after 19 gathered digits in base 10 and
    // 15 in base 16.
    if (scale > std::numeric_limits<std::uint64_t>::max() / base && !fold()) return err(too_large());
    word = word * base + v;
    scale *= base;
    ++i;
  }
  // The last digits are still in word and must be folded in before acc is the result.
  if (wide && !fold()) return err(too_large());
  return wide ? acc : UInt<N>(word);
}

// One sign may come before the base prefix; a second one is refused as an invalid digit. The
// magnitude may use all N bits while being read, so the signed range needs its own check
// afterwards.
template <unsigned N>
Result<SInt<N>, std::string> parse_int_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  DVA_TRY(UInt<N> m, parse_uint_text<N>(text));
  if (!m.is_zero() && !magnitude_in_range(m, negative))
    return err(std::string("number does not fit in the integer size"));
  return apply_sign(m, negative);
}

// Reads a mantissa with an optional power of ten after the first e or E, as in 25e3 for 25000.
// Both parts go through the unsigned reader, so a decimal point or a signed exponent gives
// nothing.
template <unsigned N>
std::optional<UInt<N>> exponent_text_value(std::string_view text) {
  std::string t = strip_underscores(text);
  std::string_view s(t);
  auto e = s.find_first_of("eE");
  auto mant = parse_uint_text<N>(s.substr(0, e));
  if (!mant) return std::nullopt;
  if (e == std::string_view::npos) return mant.value();
  auto exp = parse_uint_text<N>(s.substr(e + 1));
  if (!exp) return std::nullopt;
  // 10^exp by repeated squaring; an exponent of N bits or more always overflows
  // (10^N > 2^N) unless the mantissa is zero, which still needs the power.
  UInt<N> power(std::uint64_t{1});
  UInt<N> base(std::uint64_t{10});
  UInt<N> k = exp.value();
  // Bounds n to 65535, so the loop below takes at most 16 rounds.
  if (k.bit_length() > 16) return std::nullopt;
  std::uint64_t n = k.low_u64();
  while (n != 0) {
    if (n & 1) {
      auto p = checked_mul(power, base);
      if (!p) return std::nullopt;
      power = *p;
    }
    n >>= 1;
    // Squaring after the last bit would be unused and could overflow, refusing a value that fits.
    // For 1e5 in 24 bits, base goes 10, 100, 10000 and power 10, then 100000; one more square,
    // 10^8, would not fit.
    if (n != 0) {
      auto sq = checked_mul(base, base);
      if (!sq) return std::nullopt;
      base = *sq;
    }
  }
  auto v = checked_mul(mant.value(), power);
  if (!v) return std::nullopt;
  return *v;
}

std::string json_integer_text(std::uint64_t v) { return std::to_string(v); }
std::string json_integer_text(std::int64_t v) { return std::to_string(v); }
std::string json_float_text(double v) { return float_json(v); }

std::string JsonNumber::text() const {
  switch (kind) {
    case Kind::Unsigned: return json_integer_text(u);
    case Kind::Signed: return json_integer_text(i);
    case Kind::Float: return json_float_text(f);
  }
  return {};
}

template <unsigned N>
Result<UInt<N>, NumberFormError> sim_uint_from_number(const JsonNumber& n) {
  std::string text = n.text();
  auto v = exponent_text_value<N>(text);
  if (!v) return err(NumberFormError{invalid_number(text)});
  return *v;
}

template <unsigned N>
Result<UInt<N>, NumberFormError> sim_uint_from_text(std::string_view text) {
  if (auto v = exponent_text_value<N>(text)) return *v;
  auto p = parse_uint_text<N>(text);
  if (p) return p.value();
  // The parser's own reason is dropped here; the message quotes the text as given, underscores
  // included.
  return err(NumberFormError{invalid_number(text)});
}

namespace {
template <unsigned N>
std::optional<SInt<N>> signed_exponent_value(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  auto m = exponent_text_value<N>(text);
  if (!m) return std::nullopt;
  if (!m->is_zero() && !magnitude_in_range(*m, negative)) return std::nullopt;
  return apply_sign(*m, negative);
}
}  // namespace

template <unsigned N>
Result<SInt<N>, NumberFormError> sim_int_from_number(const JsonNumber& n) {
  std::string text = n.text();
  if (auto v = signed_exponent_value<N>(text)) return *v;
  return err(NumberFormError{invalid_number(text)});
}

template <unsigned N>
Result<SInt<N>, NumberFormError> sim_int_from_text(std::string_view text) {
  if (auto v = signed_exponent_value<N>(text)) return *v;
  // A leading plus is handled only here: +5 fails the exponent reading and becomes 5, while +1e3
  // fails both.
  auto p = parse_int_text<N>(text);
  if (p) return p.value();
  return err(NumberFormError{invalid_number(text)});
}

// Stricter than the wide readers: no base prefix or sign, and both the mantissa and a started
// exponent need at least one digit, so 1e is refused.
std::optional<std::uint64_t> uint_amount_from_text(std::string_view text) {
  std::string t = strip_underscores(text);
  std::string_view s(t);
  auto e = s.find_first_of("eE");
  std::string_view mant = s.substr(0, e);
  auto digits = [](std::string_view d, std::uint64_t max, std::uint64_t& out) {
    if (d.empty()) return false;
    std::uint64_t v = 0;
    for (char c : d) {
      if (c < '0' || c > '9') return false;
      unsigned dv = static_cast<unsigned>(c - '0');
      if (v > (max - dv) / 10) return false;
      v = v * 10 + dv;
    }
    out = v;
    return true;
  };
  std::uint64_t m = 0;
  if (!digits(mant, UINT64_MAX, m)) return std::nullopt;
  if (e == std::string_view::npos) return m;
  std::uint64_t x = 0;
  if (!digits(s.substr(e + 1), UINT32_MAX, x)) return std::nullopt;
  // 10^19 is the largest power of ten in 64 bits, so p cannot wrap below. This applies to a zero
  // mantissa too: 0e20 is refused.
  if (x > 19) return std::nullopt;
  std::uint64_t p = 1;
  for (std::uint64_t k = 0; k < x; ++k) p *= 10;
  // Dividing first avoids a wrapped product: for 2e19 the quotient is 1, so 2 is refused, while
  // 1e19 passes.
  if (m != 0 && m > UINT64_MAX / p) return std::nullopt;
  return m * p;
}

std::optional<std::uint64_t> uint_amount_from_float(double v) {
  // The bound is 2^64, which a double holds exactly, while the largest 64-bit integer would round
  // up to it. These tests must come before the cast, which is undefined for values out of range.
  // Negative zero passes and gives 0.
  if (!std::isfinite(v) || v < 0 || v >= 18446744073709551616.0 || std::trunc(v) != v) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::string UIntAmount::debug_hex(bool upper) const {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string hex;
  std::uint64_t v = value;
  // Digits are taken from the low end and put in front, so 255 gives UInt64(ff). Testing at the
  // end lets zero still print one digit.
  do {
    hex.insert(hex.begin(), digits[v & 0xf]);
    v >>= 4;
  } while (v != 0);
  return "UInt64(" + hex + ")";
}

std::string Timestamp::debug() const {
  auto t = time();
  // Seconds that time() cannot turn into a date are shown as the bare number.
  return "Timestamp(" + (t ? format_rfc3339(t.value()) : std::to_string(seconds)) + ")";
}

// NaN is tested before the sign, so it is reported as NaN whatever negative says; with neither
// flag set the value is taken as too large.
std::string uint_conversion_error_text(unsigned bits, bool nan, bool negative) {
  std::string n = std::to_string(bits);
  if (nan) return "'Not a number' (NaN) cannot be represented as Uint<" + n + ">";
  if (negative) return "Negative values cannot be represented as Uint<" + n + ">";
  return "Value is too large for Uint<" + n + ">";
}

// The templates are defined in this source file, so other sources can link only against the widths
// instantiated here. A new width needs its own line for each function used with it.
template Result<UInt<24>, std::string> parse_uint_text<24>(std::string_view);
template Result<UInt<128>, std::string> parse_uint_text<128>(std::string_view);
template Result<UInt<160>, std::string> parse_uint_text<160>(std::string_view);
template Result<UInt<256>, std::string> parse_uint_text<256>(std::string_view);
template Result<SInt<24>, std::string> parse_int_text<24>(std::string_view);
template Result<SInt<256>, std::string> parse_int_text<256>(std::string_view);
template std::optional<UInt<24>> exponent_text_value<24>(std::string_view);
template std::optional<UInt<128>> exponent_text_value<128>(std::string_view);
template std::optional<UInt<160>> exponent_text_value<160>(std::string_view);
template std::optional<UInt<256>> exponent_text_value<256>(std::string_view);
template Result<UInt<128>, NumberFormError> sim_uint_from_number<128>(const JsonNumber&);
template Result<UInt<160>, NumberFormError> sim_uint_from_number<160>(const JsonNumber&);
template Result<UInt<128>, NumberFormError> sim_uint_from_text<128>(std::string_view);
template Result<UInt<160>, NumberFormError> sim_uint_from_text<160>(std::string_view);
template Result<SInt<24>, NumberFormError> sim_int_from_number<24>(const JsonNumber&);
template Result<SInt<256>, NumberFormError> sim_int_from_number<256>(const JsonNumber&);
template Result<SInt<24>, NumberFormError> sim_int_from_text<24>(std::string_view);
template Result<SInt<256>, NumberFormError> sim_int_from_text<256>(std::string_view);

}  // namespace dva
