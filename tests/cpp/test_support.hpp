// Helpers shared by the test binaries: bytes in hexadecimal, whole files and
// stops with their texts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/fault.hpp"

namespace dva::test_support {

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline std::string hex(std::string_view bytes) {
  return hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Pairs of hexadecimal digits (either case) back to bytes; blanks between
// pairs are passed over.
inline std::string unhex(std::string_view h) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(digit(h[i]) * 16 + digit(h[i + 1])));
    i += 2;
  }
  return out;
}

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Checks that a checked-in fixture holds exactly `text`, the generator's
// output; with DVA_WRITE_SCHEMA_FIXTURES set, writes it instead.
inline void expect_generated_fixture(const std::filesystem::path& path, const std::string& text) {
  if (std::getenv("DVA_WRITE_SCHEMA_FIXTURES") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(read_file(path), text) << path << " differs from the generator's output";
}

// Fails the test unless `statement` stops with exactly `text`.
inline void expect_stop(const std::function<void()>& statement, std::string_view text) {
  try {
    statement();
    ADD_FAILURE() << "no stop, expected: " << text;
  } catch (const InternalFault& fault) {
    EXPECT_EQ(std::string_view(fault.what()), text);
  }
}

}  // namespace dva::test_support
