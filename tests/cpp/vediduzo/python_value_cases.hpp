// Cache values written by Python's msgpack and json (the generators beside
// the fixtures in tests/fixtures/vediduzo): per case, optionally the value's
// kind on its own line, then its MessagePack bytes as hex, then its indented
// JSON text, ended by a "----" line.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace dva::vediduzo::test
