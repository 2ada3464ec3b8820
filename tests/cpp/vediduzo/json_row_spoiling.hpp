// JSON rows spoilt at random, for tests that read them on two roads (straight
// from the text and through a tree) and compare.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace dva::test_support {

// Bytes a reader of the plainest form must weigh: punctuation, digits and
// the letters of numbers and literals, blanks, controls, DEL, an escape.
inline constexpr char kJsonRowTrialBytes[] = "{}[]\",:0123456789-+.eEtrufalsn\\ \t\r\n\x01\x1f\x7fxZ";

// The text with one to three bytes changed, added or dropped, a stretch
// repeated (a member given twice, say), or cut short.
inline std::string spoil_json_rows(std::string text, std::mt19937_64& rng) {
  for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0 && !text.empty(); --edits) {
    const std::size_t at = rng() % text.size();
    const char byte = kJsonRowTrialBytes[rng() % (sizeof(kJsonRowTrialBytes) - 1)];
    switch (rng() % 5) {
      case 0: text[at] = byte; break;
      case 1: text.insert(at, 1, byte); break;
      case 2: text.erase(at, 1); break;
      case 3: text.insert(at, text.substr(at, 1 + rng() % 40)); break;
      default: text.resize(at); break;
    }
  }
  return text;
}

}  // namespace dva::test_support
