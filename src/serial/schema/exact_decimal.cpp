#include "serial/schema/exact_decimal.hpp"

#include <gmp.h>

#include <charconv>

#include "base/float_text.hpp"

namespace dva::serial {

namespace {

// Reads a JSON number text (sign, digits, fraction, exponent); exponents
// beyond any double's or any kept text's length saturate.
ExactDecimal read_decimal(std::string_view t) {
  ExactDecimal d;
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') {
    d.negative = true;
    ++i;
  }
  std::int64_t point_shift = 0;
  bool after_point = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      after_point = true;
      continue;
    }
    if (d.digits.empty() && t[i] == '0') {
      if (after_point) --point_shift;
      continue;
    }
    d.digits.push_back(t[i]);
    if (after_point) --point_shift;
  }
  std::int64_t exp = 0;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    for (; i < t.size(); ++i)
      if (exp < (std::int64_t{1} << 40)) exp = exp * 10 + (t[i] - '0');
    if (neg) exp = -exp;
  }
  std::size_t zeros = 0;
  while (zeros < d.digits.size() && d.digits[d.digits.size() - 1 - zeros] == '0') ++zeros;
  d.digits.resize(d.digits.size() - zeros);
  d.exponent = d.digits.empty() ? 0 : exp + point_shift + static_cast<std::int64_t>(zeros);
  if (d.digits.empty()) d.negative = false;
  return d;
}

// (digits x 10^k) mod m for m below 10^18, without allocating: the
// products stay below 10^36 < 2^128.
std::uint64_t remainder_below_1e18(const std::string& digits, std::uint64_t k, std::uint64_t m) {
  using u128 = unsigned __int128;
  std::uint64_t r = 0;
  for (char c : digits) r = static_cast<std::uint64_t>((u128{r} * 10 + static_cast<unsigned>(c - '0')) % m);
  std::uint64_t base = 10 % m;
  for (; k != 0 && r != 0; k >>= 1) {
    if (k & 1) r = static_cast<std::uint64_t>(u128{r} * base % m);
    base = static_cast<std::uint64_t>(u128{base} * base % m);
  }
  return r;
}

struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  ~Mpz() { mpz_clear(z); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

}  // namespace

std::optional<ExactDecimal> exact_decimal(const Value& v) {
  char buf[24];
  switch (v.kind()) {
    case Kind::UInt: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      return read_decimal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }
    case Kind::Int: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      return read_decimal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }
    case Kind::Float: {
      if (v.flags() & Value::kNumberText) return read_decimal(v.text());
      std::string text;
      if (!append_float_json(text, v.as_float())) return std::nullopt;
      return read_decimal(text);
    }
    default:
      return std::nullopt;
  }
}

bool is_multiple_of(const ExactDecimal& x, const ExactDecimal& m) {
  if (x.digits.empty()) return true;
  // x / m = (X / M) x 10^(a - b). With no zeros at the ends of X and M, a
  // negative power of ten is never cancelled by X / M, so a < b fails; else
  // the question is whether M divides X x 10^(a - b).
  if (x.exponent < m.exponent) return false;
  auto k = static_cast<std::uint64_t>(x.exponent - m.exponent);
  if (m.digits.size() <= 18) return remainder_below_1e18(x.digits, k, std::stoull(m.digits)) == 0;
  Mpz big_x, big_m, scale;
  mpz_set_str(big_x.z, x.digits.c_str(), 10);
  mpz_set_str(big_m.z, m.digits.c_str(), 10);
  mpz_mod(big_x.z, big_x.z, big_m.z);
  if (mpz_sgn(big_x.z) == 0) return true;
  // Beyond 18 digits of M, in arbitrary precision. The power of ten is taken
  // modulo M in both ways, so a huge exponent costs its bits only.
  Mpz ten;
  mpz_set_ui(ten.z, 10);
  mpz_powm_ui(scale.z, ten.z, static_cast<unsigned long>(k), big_m.z);
  mpz_mul(big_x.z, big_x.z, scale.z);
  return mpz_divisible_p(big_x.z, big_m.z) != 0;
}

int compare(const ExactDecimal& a, const ExactDecimal& b) {
  int sign_a = a.digits.empty() ? 0 : a.negative ? -1 : 1;
  int sign_b = b.digits.empty() ? 0 : b.negative ? -1 : 1;
  if (sign_a != sign_b) return sign_a < sign_b ? -1 : 1;
  if (sign_a == 0) return 0;
  // Magnitudes: first by the place of the leading digit, then digit by digit;
  // with no zeros at the end, the longer of two equal prefixes is larger.
  auto lead = [](const ExactDecimal& d) { return static_cast<std::int64_t>(d.digits.size()) + d.exponent; };
  int magnitude = 0;
  if (lead(a) != lead(b)) {
    magnitude = lead(a) < lead(b) ? -1 : 1;
  } else {
    int c = a.digits.compare(b.digits);
    magnitude = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return sign_a * magnitude;
}

}  // namespace dva::serial
