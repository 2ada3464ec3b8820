// Cache values written by Python's msgpack and json
// (tests/fixtures/vediduzo/token_block_rows_gen.py): per case the value's
// shape, its MessagePack bytes and its indented JSON text.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace dva::vediduzo::test {

struct PythonValueCase {
  std::string kind;  // "token", "tokens" or "blocks"
  std::string packed;
  std::string json;
};

inline std::vector<PythonValueCase> python_value_cases(const std::string& kind) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/token_block_rows.txt");
  std::vector<PythonValueCase> out;
  std::string line;
  while (std::getline(in, line)) {
    PythonValueCase c{line, "", ""};
    std::getline(in, line);
    c.packed = test_support::unhex(line);
    while (std::getline(in, line) && line != "----") c.json += (c.json.empty() ? "" : "\n") + line;
    if (c.kind == kind) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace dva::vediduzo::test
