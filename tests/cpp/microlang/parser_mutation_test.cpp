// The parser on 100,000 texts derived from valid conditions by random edits:
// every text either parses or fails with an error (never a stop, in
// particular never the "nondeterministic" one), and every syntax error points
// inside the text.
#include <gtest/gtest.h>

#include <random>

#include "core/peg_error.hpp"
#include "microlang/parser.hpp"

namespace dva::microlang {
namespace parser_mutation_test {

const char* const kSeeds[] = {
    "a.b.c > 1 AND x.y < 2",
    "(p.q - 1) * 2 >= max(r.s, 0.5)",
    "mean of a.b between t=t-days(7) and t > 0 OR NOT c.d <= 2 ^ 3 ** 0.5",
    "sum of @agent.uniswap_v3.fees:{token=USDC, \"x\"} between t=t-1/365 and last_update = 1.5e3",
    "max of p.0x00112233445566778899aabbccddeeff00112233.v between t=0.5 and t=t-weeks(2) < +2",
    "f() > 1 and (true OR false) and not (a > 1)",
};

// Pieces the edits insert: the grammar's tokens and a few troublemakers.
const char* const kPieces[] = {"(", ")", " ", "\n", "\r", "\t", ".", ",", ":{", "}", "\"", "=", "<", ">", "@",
                               "+", "-", "*", "**", "^", "/", "0", "9", "e", "E", "x", "t=", "t=t-", "days(",
                               "of", "between", "and", "AND", "OR", "NOT", "true", "\xc3\xa9", "0x",
                               "99999999999999999999", "1e40"};

TEST(ConditionParser, SurvivesRandomEditsOfValidConditions) {
  std::mt19937_64 rng(20240601);
  std::size_t parsed = 0, syntax = 0, other = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string text = kSeeds[rng() % std::size(kSeeds)];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, kPieces[rng() % std::size(kPieces)]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1 + rng() % 3);
          break;
        default:
          if (at < text.size()) text[at] = static_cast<char>(rng() % 128);
      }
    }
    auto r = parse_bool_expr(text);
    if (r.ok()) {
      ++parsed;
      continue;
    }
    if (const PegSyntaxError* e = r.error().find<PegSyntaxError>()) {
      ++syntax;
      ASSERT_LE(e->offset, text.size()) << text;
      ASSERT_EQ(r.error().message().rfind("error at ", 0), 0u) << text;
    } else {
      ++other;
      ASSERT_FALSE(r.error().message().empty()) << text;
    }
  }
  // The edits reach all three outcomes.
  EXPECT_GT(parsed, 1000u);
  EXPECT_GT(syntax, 10000u);
  EXPECT_GT(other, 10u);
}

}  // namespace parser_mutation_test
}  // namespace dva::microlang
