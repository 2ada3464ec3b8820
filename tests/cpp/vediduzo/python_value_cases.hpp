// Cache values written by Python's msgpack and json (the generators beside
// the fixtures in tests/fixtures/vediduzo): per case, optionally the value's
// kind on its own line, then its MessagePack bytes as hex, then its indented
// JSON text, ended by a "----" line.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/serial.hpp"
#include "test_support.hpp"

namespace dva::vediduzo::test {

struct PythonValueCase {
  std::string kind;  // empty in a fixture without kind lines
  std::string packed;
  std::string json;
};

inline std::vector<PythonValueCase> read_python_value_cases(const std::string& fixture, bool with_kinds) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/" + fixture);
  std::vector<PythonValueCase> out;
  std::string line;
  while (std::getline(in, line)) {
    PythonValueCase c;
    if (with_kinds) {
      c.kind = line;
      std::getline(in, line);
    }
    c.packed = test_support::unhex(line);
    while (std::getline(in, line) && line != "----") c.json += (c.json.empty() ? "" : "\n") + line;
    out.push_back(std::move(c));
  }
  return out;
}

// The token and block rows of token_block_rows.txt of one kind: "token",
// "tokens" or "blocks".
inline std::vector<PythonValueCase> python_value_cases(const std::string& kind) {
  auto cases = read_python_value_cases("token_block_rows.txt", true);
  std::erase_if(cases, [&](const PythonValueCase& c) { return c.kind != kind; });
  return cases;
}

// The Compound V2 rows of compound_v2_rows.txt of one kind: "snapshot",
// "markets", "borrow_index" or "globals".
inline std::vector<PythonValueCase> compound_v2_cases(const std::string& kind) {
  auto cases = read_python_value_cases("compound_v2_rows.txt", true);
  std::erase_if(cases, [&](const PythonValueCase& c) { return c.kind != kind; });
  return cases;
}

// Each case's MessagePack bytes and JSON text read as one value of T, which
// writes both back byte for byte (MessagePack rows as arrays, JSON indented).
template <class T>
void expect_python_round_trips(const std::vector<PythonValueCase>& cases) {
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    auto from_packed = serial::from_msgpack<T>(c.packed);
    ASSERT_TRUE(from_packed) << from_packed.error().text() << "\n" << c.json;
    auto from_json = serial::from_json<T>(c.json);
    ASSERT_TRUE(from_json) << from_json.error().text() << "\n" << c.json;
    EXPECT_EQ(from_packed.value(), from_json.value()) << c.json;
    EXPECT_EQ(test_support::hex(serial::to_msgpack(from_json.value(), true)), test_support::hex(c.packed)) << c.json;
    EXPECT_EQ(serial::to_json_text(from_packed.value(), serial::Layout::Pretty), c.json);
  }
}

}  // namespace dva::vediduzo::test
