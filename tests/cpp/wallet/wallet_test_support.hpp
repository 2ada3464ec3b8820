// Small builders and a log recorder shared by the wallet tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "core/decimal.hpp"
#include "core/token_symbol.hpp"
#include "wallet/holdings_decimals.hpp"

namespace dva::wallet::test {

inline TokenSymbol sym(std::string_view s) { return TokenSymbol::literal(s); }

inline Decimal dec(std::string_view text) {
  auto d = Decimal::parse(text);
  if (!d) throw std::runtime_error("bad decimal in test: " + std::string(text));
  return d.value();
}

inline Amount amount(std::string_view text) { return Amount{dec(text)}; }

struct LogLine {
  log::Level level;
  std::string target;
  std::string message;
};

// Records every event while it lives (events are written as their message).
class LogCapture final : public log::PlainChannel {
 public:
  LogCapture() { log::attach_plain_channel(this); }
  ~LogCapture() override { log::attach_plain_channel(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  log::LevelFilter max_level() const override { return log::LevelFilter::Trace; }
  bool accepts(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view line) override {
    lines.push_back({level, std::string(target), std::string(line)});
  }

  std::vector<LogLine> lines;
};

}  // namespace dva::wallet::test
