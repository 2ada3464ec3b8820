// The database servers of `make test` (scripts/test-servers): their ports
// from the env file beside the build. Without them a test skips, except
// under CI=true, where a missing server is a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "vediduzo/config/connection_config.hpp"

namespace dva::vediduzo::test {

inline std::map<std::string, std::string> server_env() {
  const char* path = std::getenv("DVA_TEST_SERVERS_ENV");
  std::ifstream in(path ? std::string(path) : std::string(DVA_BINARY_DIR "/test-servers.env"));
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

inline std::optional<std::uint16_t> server_port(const char* key) {
  const auto env = server_env();
  const auto it = env.find(key);
  if (it == env.end()) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoul(it->second));
}

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

inline DBConnectionDescriptor mariadb(std::uint16_t port, std::string user = "reader", std::string password = "reader-pw") {
  return DBConnectionDescriptor{"127.0.0.1", port, std::move(user), SecretText{std::move(password)}, "dva_test",
                                5, std::nullopt, std::nullopt};
}

inline DBConnectionDescriptor postgres(std::uint16_t port) {
  return DBConnectionDescriptor{"127.0.0.1", port, "postgres", SecretText{""}, "postgres", 5, std::nullopt, std::nullopt};
}

}  // namespace dva::vediduzo::test

// Binds the server's port or leaves the test (a failure under CI=true).
#define DVA_REQUIRE_SERVER(var, key)                                              \
  const auto var##_opt = ::dva::vediduzo::test::server_port(key);                 \
  if (!var##_opt) {                                                               \
    if (::dva::vediduzo::test::in_ci()) FAIL() << key << " is not running";       \
    GTEST_SKIP() << key << " is not running (scripts/test-servers)";              \
  }                                                                               \
  const std::uint16_t var = *var##_opt
