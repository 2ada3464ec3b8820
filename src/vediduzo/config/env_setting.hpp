// A whole-number setting of the data library's roads, read from one
// environment variable: unset or empty gives its default silently; a value
// that is not UTF-8, or not a whole number from 1 to its bound written in
// plain decimal digits, gives the default and the warning the road logs on
// its own target:
//   "Invalid <label> '<value>': expected <expected>; fallback to <default> <unit>"
//   "<label> error: <not-unicode text>; fallback to <default> <unit>"
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vediduzo/cache/settings.hpp"

namespace dva::vediduzo {

struct EnvSetting {
  std::string_view variable;  // "VEDIDUZO_HTTP_DEADLINE"
  std::string_view label;     // "VEDIDUZO HTTP deadline"
  std::string_view expected;  // "whole seconds from 1 to 31622400"
  std::uint64_t fallback;
  std::uint64_t most;
  std::string_view unit;      // "seconds"
};

struct EnvSettingValue {
  std::uint64_t value;
  std::optional<std::string> warning;
};

EnvSettingValue read_env_setting(const EnvLookup& lookup, const EnvSetting& setting);

// The most seconds a time bound takes: a bound beyond a year is no bound,
// and a year of milliseconds fits every clock's count.
inline constexpr std::uint64_t kMostBoundSeconds = 31'622'400;

// A bound as messages show it: "600 s" for whole seconds, else "1500 ms".
std::string duration_text(std::chrono::milliseconds d);

}  // namespace dva::vediduzo
