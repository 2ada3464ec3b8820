// Small builders and a log recorder shared by the wallet tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/token_symbol.hpp"
#include "log_recorder.hpp"
#include "wallet/holdings_decimals.hpp"

namespace dva::wallet::test {

inline TokenSymbol sym(std::string_view s) { return TokenSymbol::literal(s); }

// Text that does not parse throws, so a mistyped number stops the test here instead of reaching an
// assertion.
inline Decimal dec(std::string_view text) {
  auto d = Decimal::parse(text);
  // The view is copied into a std::string because operator+ cannot join a string literal to a
  // string_view.
  if (!d) throw std::runtime_error("bad decimal in test: " + std::string(text));
  return d.value();
}

// Parsing goes through dec, so bad text throws before an Amount is built.
inline Amount amount(std::string_view text) { return Amount{dec(text)}; }

using LogLine = test_support::LogLine;
using LogCapture = test_support::LogRecorder;

}  // namespace dva::wallet::test
