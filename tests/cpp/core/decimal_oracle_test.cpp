// Decimal arithmetic, text and float conversions against the cases computed
// by tests/fixtures/core/gen_decimal_cases.py with Python's decimal module.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/decimal.hpp"

namespace dva {
namespace decimal_oracle_test {

// A text that does not parse is reported but yields NaN, so the caller can carry on with the
// remaining cases.
Decimal dec(const std::string& t) {
  auto r = Decimal::parse(t);
  EXPECT_TRUE(r.ok()) << t;
  return r.ok() ? r.value() : Decimal::nan();
}

double parse_double(const std::string& t) {
  double v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  EXPECT_EQ(res.ec, std::errc()) << t;
  return v;
}

TEST(DecimalOracle, AllFixtureCasesAgree) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/core/decimal_cases.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int n = 0, failures = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    // Fields are split at whitespace: the operation first, its operands next and the expected
    // result last.
    for (std::string w; ls >> w;) f.push_back(w);
    ASSERT_GE(f.size(), 3u) << line;
    const std::string& op = f[0];
    std::string got;
    const std::string& want = f.back();
    if (op == "parse") {
      auto r = Decimal::parse(f[1]);
      // The fixture writes a rejected text as NaN, so a failed parse is mapped to the same word.
      got = r.ok() ? r->to_string() : "NaN";
    } else if (op == "from_f64") {
      got = Decimal::from_f64(parse_double(f[1])).to_string();
    } else if (op == "to_f64") {
      double d = dec(f[1]).to_f64();
      double w = parse_double(want);
      // Since 0.0 == -0.0, the sign bit is compared separately. A match copies the expected text,
      // so the spelling of the double cannot fail the string comparison below.
      got = d == w && std::signbit(d) == std::signbit(w) ? want : "mismatch";
    } else {
      Decimal a = dec(f[1]), b = dec(f[2]);
      // Results are compared as text, so the scale counts too: 1.5 does not match 1.50.
      if (op == "add") got = (a + b).to_string();
      else if (op == "sub") got = (a - b).to_string();
      else if (op == "mul") got = (a * b).to_string();
      else if (op == "div") got = (a / b).to_string();
      else if (op == "cmp") {
        auto c = compare(a, b);
        // An unordered result, as from a NaN operand, is neither below nor above zero and so reads
        // as "0".
        got = c < 0 ? "-1" : (c > 0 ? "1" : "0");
      } else FAIL() << "unknown op " << op;
    }
    ++n;
    // Mismatches are all counted, but only the first 30 are printed.
    if (got != want && ++failures <= 30) ADD_FAILURE() << line << "  got " << got;
  }
  EXPECT_EQ(failures, 0);
  // A truncated or empty fixture would otherwise pass with no failures.
  EXPECT_GT(n, 10000);
}

}  // namespace decimal_oracle_test
}  // namespace dva
