#include "vediduzo/graphql/http_settings.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "serial/utf8.hpp"

namespace dva::vediduzo::graphql {
namespace {

// A whole number from 1 written in plain decimal digits, or nothing.
std::optional<std::uint64_t> positive_number(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  return n;
}

// One setting: its value, or the default with the warning of why.
std::uint64_t read_setting(const EnvLookup& lookup, std::string_view variable, std::string_view label,
                           std::string_view expected, std::uint64_t fallback, std::uint64_t most,
                           std::string_view unit) {
  const char* raw = lookup(std::string(variable).c_str());
  if (raw == nullptr || *raw == '\0') return fallback;
  const std::string tail = "; fallback to " + std::to_string(fallback) + " " + std::string(unit);
  const std::string_view text(raw);
  if (!serial::utf8_valid(text)) {
    DVA_WARN("vovidere_ze::graphql_api",
             {"message", "VEDIDUZO HTTP " + std::string(label) + " error: " + not_unicode_text(text) + tail});
    return fallback;
  }
  const auto n = positive_number(text);
  if (!n || *n > most) {
    DVA_WARN("vovidere_ze::graphql_api", {"message", "Invalid VEDIDUZO HTTP " + std::string(label) + " '" +
                                                         std::string(text) + "': expected " +
                                                         std::string(expected) + tail});
    return fallback;
  }
  return *n;
}

}  // namespace

ClientOptions client_options_from(const EnvLookup& lookup) {
  ClientOptions o;
  // A deadline beyond a year is no deadline; kept to what a millisecond count holds.
  const auto seconds = read_setting(lookup, kDeadlineVariable, "deadline", "whole seconds from 1 to 31622400",
                                    static_cast<std::uint64_t>(o.deadline.count() / 1000), 31'622'400,
                                    "seconds");
  o.deadline = std::chrono::seconds(seconds);
  o.body_limit = static_cast<std::size_t>(read_setting(lookup, kBodyLimitVariable, "body limit", "bytes from 1",
                                                       o.body_limit, SIZE_MAX, "bytes"));
  return o;
}

const ClientOptions& process_client_options() {
  static const ClientOptions options = client_options_from([](const char* name) { return std::getenv(name); });
  return options;
}

}  // namespace dva::vediduzo::graphql
