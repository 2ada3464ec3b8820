/*
 * Turns a schema's "format" name into an enumerator and judges text against it with small
 * hand-written parsers. schema_format does the naming and format_matches dispatches on its result.
 * The parsers share no mutable state and build on one another: a date-time is cut into a date and
 * a time, an email domain goes to the hostname or IPv4 check, and IPv6 hands a dotted tail to the
 * IPv4 check. A name not listed becomes Unknown, which accepts any text.
 */
#include "serial/schema/formats.hpp"

#include <cctype>
#include <string>

#include "serial/schema/regex.hpp"

namespace dva::serial {

namespace {

// Reads exactly n decimal digits at pos; signs and spaces fail. On failure out may be unset or
// half built, so callers use it only after a true result.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool full_date(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be within 1 to 12 before it indexes the table below.
  if (m < 1 || m > 12 || d < 1) return false;
  // 2000 divides by 400, so February runs to 29; 1900 divides by 100 but not by 400, so it stops
  // at 28.
  int max = days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  return d <= max;
}

// hh:mm:ss[.frac](Z|(+|-)hh:mm); a leap second only where it falls on
// 23:59:60 UTC.
bool full_time(std::string_view s) {
  int h, mi, sec;
  // Nine characters is the shortest form, hh:mm:ssZ, and makes the fixed offsets readable.
  if (s.size() < 9 || s[2] != ':' || s[5] != ':') return false;
  if (!digits(s, 0, 2, h) || !digits(s, 3, 2, mi) || !digits(s, 6, 2, sec)) return false;
  std::size_t i = 8;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i >= s.size()) return false;
  int oh = 0, om = 0, sign = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    if (i + 1 != s.size()) return false;
  } else if (s[i] == '+' || s[i] == '-') {
    sign = s[i] == '+' ? 1 : -1;
    // The exact length is tested first, so that s[i + 3] exists and nothing follows the offset.
    if (s.size() != i + 6 || s[i + 3] != ':' || !digits(s, i + 1, 2, oh) || !digits(s, i + 4, 2, om)) return false;
    if (oh > 23 || om > 59) return false;
  } else {
    return false;
  }
  if (h > 23 || mi > 59 || sec > 60) return false;
  // Local time minus offset gives UTC minutes. 15:59:60-08:00 is 959 + 480 = 1439, which is 23:59
  // and passes; 00:29:60+00:30 gives -1, which wraps to 1439 as well.
  if (sec == 60) {
    int utc = ((h * 60 + mi) - sign * (oh * 60 + om)) % (24 * 60);
    if (utc < 0) utc += 24 * 60;
    if (utc != 23 * 60 + 59) return false;
  }
  return true;
}

// Four decimal parts of 0 to 255 without leading zeros. The digit loop stops after four digits, so
// a long run is refused by its length before v could overflow.
bool ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4) v = v * 10 + (s[i++] - '0');
    std::size_t n = i - start;
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) break;
    // A dot after the fourth part fails here, as does a character other than a dot.
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

bool hexdigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Counts 16-bit groups from left to right; "::" may occur once, at the start, inside or at the
// end.
bool ipv6(std::string_view s) {
  if (s.empty()) return false;
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (s.rfind("::", 0) == 0) {
    compressed = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && hexdigit(s[i])) ++i;
    std::size_t n = i - start;
    if (i < s.size() && s[i] == '.') {
      // An embedded IPv4 address ends the text and counts as two groups.
      if (!ipv4(s.substr(start))) return false;
      groups += 2;
      i = s.size();
      break;
    }
    if (n == 0 || n > 4) return false;
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;
    }
  }
  return compressed ? groups < 8 : groups == 8;
}

bool hostname(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label also covers a leading, doubled or trailing dot.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool email(std::string_view s) {
  // Splitting at the last '@' keeps the domain free of that character; the tests below make both
  // halves non-empty before front() and back() are called.
  auto at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) return false;
  std::string_view local = s.substr(0, at), domain = s.substr(at + 1);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  if (domain.front() == '[' && domain.back() == ']') return ipv4(domain.substr(1, domain.size() - 2));
  return hostname(domain);
}

// The empty pointer is valid and means the whole document; '~' may only begin the escapes ~0 and
// ~1.
bool json_pointer(std::string_view s) {
  if (s.empty()) return true;
  if (s[0] != '/') return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '~' && (i + 1 >= s.size() || (s[i + 1] != '0' && s[i + 1] != '1'))) return false;
  return true;
}

// A count without leading zeros, then "#" or a JSON pointer, which may be empty: "0", "1/a" and
// "2#" pass, "01" does not.
bool relative_json_pointer(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == 0 || (i > 1 && s[0] == '0')) return false;
  std::string_view rest = s.substr(i);
  return rest == "#" || json_pointer(rest);
}

}  // namespace

// Names are compared exactly, case included.
SchemaFormat schema_format(std::string_view n) {
  if (n == "date-time") return SchemaFormat::DateTime;
  if (n == "date") return SchemaFormat::Date;
  if (n == "time") return SchemaFormat::Time;
  if (n == "ipv4") return SchemaFormat::Ipv4;
  if (n == "ipv6") return SchemaFormat::Ipv6;
  if (n == "email") return SchemaFormat::Email;
  if (n == "hostname") return SchemaFormat::Hostname;
  if (n == "json-pointer") return SchemaFormat::JsonPointer;
  if (n == "relative-json-pointer") return SchemaFormat::RelativeJsonPointer;
  if (n == "regex") return SchemaFormat::Regex;
  return SchemaFormat::Unknown;
}

bool format_matches(SchemaFormat f, std::string_view s) {
  switch (f) {
    case SchemaFormat::Unknown:
      return true;
    case SchemaFormat::DateTime: {
      // 20 is a date of 10, the separator and the shortest time of 9.
      if (s.size() < 20 || (s[10] != 'T' && s[10] != 't')) return false;
      return full_date(s.substr(0, 10)) && full_time(s.substr(11));
    }
    case SchemaFormat::Date:
      return full_date(s);
    case SchemaFormat::Time:
      return full_time(s);
    case SchemaFormat::Ipv4:
      return ipv4(s);
    case SchemaFormat::Ipv6:
      return ipv6(s);
    case SchemaFormat::Email:
      return email(s);
    case SchemaFormat::Hostname:
      return hostname(s);
    case SchemaFormat::JsonPointer:
      return json_pointer(s);
    case SchemaFormat::RelativeJsonPointer:
      return relative_json_pointer(s);
    case SchemaFormat::Regex:
      return Regex::compile(s).ok();
  }
  return true;
}

}  // namespace dva::serial
