/*
 * Reads a whole-number setting through the caller's lookup and returns the default whenever the
 * value can't be used, with a warning unless it was unset or empty. positive_number decides what
 * counts as a number; the setting's upper bound is applied after it.
 */
#include "vediduzo/config/env_setting.hpp"

#include <charconv>
#include <optional>

#include "serial/utf8.hpp"

namespace dva::vediduzo {
namespace {

// A whole number from 1 written in plain decimal digits, or nothing.
std::optional<std::uint64_t> positive_number(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Refuses 30s (text left over), 0, and 18446744073709551616, which overflows 64 bits; 007 passes
  // as 7.
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  return n;
}

}  // namespace

EnvSettingValue read_env_setting(const EnvLookup& lookup, const EnvSetting& s) {
  const char* raw = lookup(std::string(s.variable).c_str());
  if (raw == nullptr || *raw == '\0') return {s.fallback, std::nullopt};
  const std::string tail = "; fallback to " + std::to_string(s.fallback) + " " + std::string(s.unit);
  const std::string_view text(raw);
  // Checked before the other warning quotes the value as it stands.
  if (!serial::utf8_valid(text)) return {s.fallback, std::string(s.label) + " error: " + not_unicode_text(text) + tail};
  const auto n = positive_number(text);
  if (!n || *n > s.most)
    return {s.fallback,
            "Invalid " + std::string(s.label) + " '" + std::string(text) + "': expected " + std::string(s.expected) + tail};
  return {*n, std::nullopt};
}

// 90000 ms gives 90 s, and zero gives 0 s.
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace dva::vediduzo
