/*
 * Builds the bounds of a GraphQL request from the ClientOptions defaults and two environment
 * settings. Each setting passes through read_setting, which logs a warning if there is one and
 * still yields a usable value, so building the options cannot fail.
 */
#include "vediduzo/graphql/http_settings.hpp"

#include <cstdlib>
#include <string>

#include "base/log.hpp"
#include "vediduzo/config/env_setting.hpp"

namespace dva::vediduzo::graphql {
namespace {

// One setting: its value, or the default with the warning of why.
std::uint64_t read_setting(const EnvLookup& lookup, const EnvSetting& setting) {
  EnvSettingValue v = read_env_setting(lookup, setting);
  if (v.warning) DVA_WARN("vovidere_ze::graphql_api", {"message", std::move(*v.warning)});
  return v.value;
}

}  // namespace

ClientOptions client_options_from(const EnvLookup& lookup) {
  ClientOptions o;
  // The default is held in milliseconds but the setting counts seconds: 600000 / 1000 = 600 goes
  // in, and the assignment below converts back.
  const auto seconds = read_setting(
      lookup, {kDeadlineVariable, "VEDIDUZO HTTP deadline", "whole seconds from 1 to 31622400",
               static_cast<std::uint64_t>(o.deadline.count() / 1000), kMostBoundSeconds, "seconds"});
  o.deadline = std::chrono::seconds(seconds);
  o.body_limit = static_cast<std::size_t>(
      read_setting(lookup, {kBodyLimitVariable, "VEDIDUZO HTTP body limit", "bytes from 1", o.body_limit, SIZE_MAX,
                            "bytes"}));
  return o;
}

const ClientOptions& process_client_options() {
  // Initialised once, even with concurrent first callers; later changes to the environment have no
  // effect.
  static const ClientOptions options = client_options_from([](const char* name) { return std::getenv(name); });
  return options;
}

}  // namespace dva::vediduzo::graphql
