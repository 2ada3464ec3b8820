/*
 * Turns a double into text in two layouts, plain decimal and exponent form, both built from the
 * same shortest round-trip digits. The public functions pick a layout and decide what happens to
 * NaN and the infinities. They must settle those before calling a layout helper, because the digit
 * extraction expects a finite value. The append functions extend the caller's string, and the
 * others wrap them around a fresh one.
 */
#include "base/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dva {
namespace {

// Shortest round-trip digits of |v| (v finite, non-zero) and the decimal
// exponent of the first digit: v = 0.d1d2d3... * 10^(point).
struct Digits {
  char d[24];
  int n = 0;
  int point = 0;  // position of the decimal point relative to the first digit
};

// Splits the scientific text into digits and exponent: 1500.5 prints as 1.5005e+03, giving digits
// 15005 and point 4. Callers handle zero first.
Digits shortest(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  Digits out;
  const char* p = buf;
  const char* e = p;
  while (e < r.ptr && *e != 'e') ++e;
  for (const char* q = p; q < e; ++q)
    if (*q != '.') out.d[out.n++] = *q;
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exp);
  while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
  out.point = exp + 1;
  return out;
}

// Decimal notation without exponent; min_frac fractional digits at least.
void append_plain(std::string& out, double v, int min_frac) {
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) {
    out.push_back('0');
    if (min_frac) out.append(".0");
    return;
  }
  Digits g = shortest(v);
  // The point lies before the digits: 0.00015 has digits 15 and point -3, so three zeros follow
  // "0.".
  if (g.point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-g.point), '0');
    // The point lies at or after the last digit: 2000 has digit 2 and point 4, so three zeros are
    // added.
    out.append(g.d, static_cast<size_t>(g.n));
  } else if (g.point >= g.n) {
    out.append(g.d, static_cast<size_t>(g.n));
    out.append(static_cast<size_t>(g.point - g.n), '0');
    if (min_frac) out.append(".0");
  } else {
    out.append(g.d, static_cast<size_t>(g.point));
    out.push_back('.');
    out.append(g.d + g.point, static_cast<size_t>(g.n - g.point));
  }
}

void append_general(std::string& out, double v) {
  double a = std::fabs(v);
  if (a == 0 || (a >= 1e-4 && a < 1e16)) {
    append_plain(out, v, 1);
    return;
  }
  if (std::signbit(v)) out.push_back('-');
  Digits g = shortest(v);
  out.push_back(g.d[0]);
  if (g.n > 1) {
    out.push_back('.');
    out.append(g.d + 1, static_cast<size_t>(g.n - 1));
  }
  out.push_back('e');
  char eb[8];
  // The exponent form puts one digit before the point, hence point - 1: 1.5e-7 has point -6 and
  // writes -7.
  auto r = std::to_chars(eb, eb + sizeof eb, g.point - 1);
  out.append(eb, r.ptr);
}

bool append_non_finite(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN");
    return true;
  }
  if (std::isinf(v)) {
    out.append(v < 0 ? "-inf" : "inf");
    return true;
  }
  return false;
}

}  // namespace

bool append_float_json(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  append_general(out, v);
  return true;
}

std::string float_json(double v) {
  std::string s;
  if (!append_float_json(s, v)) s = "null";
  return s;
}

void append_float_debug(std::string& out, double v) {
  if (!append_non_finite(out, v)) append_general(out, v);
}

void append_float_display(std::string& out, double v) {
  if (!append_non_finite(out, v)) append_plain(out, v, 0);
}

void append_float_message(std::string& out, double v) {
  if (!append_non_finite(out, v)) append_plain(out, v, 1);
}

std::string float_debug(double v) {
  std::string s;
  append_float_debug(s, v);
  return s;
}

std::string float_display(double v) {
  std::string s;
  append_float_display(s, v);
  return s;
}

std::string float_message(double v) {
  std::string s;
  append_float_message(s, v);
  return s;
}

}  // namespace dva
