// Matching a metric name's options to the options a field declares: a name
// written twice holds its last text, the least name nobody took is the one
// refused, and a name of very many options (the written form has no bound
// on their number) is matched as one of few.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/composed_identifier.hpp"
#include "fields/options.hpp"

namespace dva::fields {
namespace option_matching_test {

// A name with the options given, in their order.
std::string written(const std::vector<std::string>& named) {
  std::string out = "agent.pool.wallet_holdings:{";
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i) out += ',';
    out += named[i];
  }
  return out + "}";
}

// "<prefix><i>=<text>" for i from 0 below n.
std::vector<std::string> numbered(std::size_t n, const char* name_prefix, const char* text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string option(name_prefix);
    option += std::to_string(i);
    option += '=';
    option += text;
    out.push_back(std::move(option));
  }
  return out;
}

// The field takes `token` (by name or at position 0) and `window` by name:
// "token=<text> window=<text>", or the first error.
std::string matched(const std::string& name) {
  const ComposedIdentifier id = parse_composed_identifier(name).value();
  OptionMatcher m(id);
  auto token = m.take("token", true, 0);
  if (!token.ok()) return token.error().message();
  auto window = m.take("window", false, 0);
  if (!window.ok()) return window.error().message();
  auto rest = m.finish();
  if (!rest.ok()) return rest.error().message();
  return "token=" + std::string(token.value().value_or("-")) + " window=" + std::string(window.value().value_or("-"));
}

TEST(OptionMatching, TakesTheLastTextOfANameAndRefusesTheLeastNameLeft) {
  std::vector<std::string> repeated = {"token=A"};
  for (int i = 0; i < 100'000; ++i) repeated.push_back(i % 2 ? "token=B" : "token=C");
  repeated.push_back("window=W");
  std::vector<std::string> many_unknown = numbered(100'000, "t", "x");  // t0 .. t99999, least "t0"
  many_unknown.push_back("token=USDC");
  std::vector<std::string> many_reversed(many_unknown.rbegin(), many_unknown.rend());
  std::vector<std::string> all_twice = numbered(50'000, "a", "1");
  for (const std::string& o : numbered(50'000, "a", "2")) all_twice.push_back(o);
  all_twice.push_back("token=T");
  const struct {
    const char* name;
    std::string written;
    std::string expected;
  } cases[] = {
      {"each once", "agent.pool.wallet_holdings:{token=USDC, window=W}", "token=USDC window=W"},
      {"a name again", "agent.pool.wallet_holdings:{token=USDC, window=W, token=WETH}", "token=WETH window=W"},
      {"by position", "agent.pool.wallet_holdings:{USDC}", "token=USDC window=-"},
      {"by name and position", "agent.pool.wallet_holdings:{USDC, token=WETH}",
       "Duplicate parameter token: WETH and USDC at position 0"},
      {"two unknown, the lesser last", "agent.pool.wallet_holdings:{zeta=1, alpha=2, token=T}",
       "Unknown named parameter alpha: 2"},
      {"an unknown written twice", "agent.pool.wallet_holdings:{b=1, b=2, token=T}", "Unknown named parameter b: 2"},
      {"a surplus position", "agent.pool.wallet_holdings:{USDC, WETH}", "Unknown positional parameter 1: WETH"},
      {"one name 100,002 times", written(repeated), "token=B window=W"},
      {"100,000 unknown names", written(many_unknown), "Unknown named parameter t0: x"},
      {"100,000 unknown names written backwards", written(many_reversed), "Unknown named parameter t0: x"},
      {"50,000 unknown names each twice", written(all_twice), "Unknown named parameter a0: 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(matched(c.written), c.expected) << c.name;
}

}  // namespace option_matching_test
}  // namespace dva::fields
