// A log channel that records the plain lines written while it is attached
// (from its making to its end), up to a level.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace dva::test_support {

struct LogLine {
  log::Level level;
  std::string target;
  std::string text;
  bool operator==(const LogLine&) const = default;
  friend void PrintTo(const LogLine& l, std::ostream* os) {
    *os << log::level_name(l.level) << " " << l.target << ": " << l.text;
  }
};

class LogRecorder final : public log::PlainChannel {
 public:
  explicit LogRecorder(log::LevelFilter max = log::LevelFilter::Trace) : max_(max) { log::attach_plain_channel(this); }
  ~LogRecorder() override { log::attach_plain_channel(nullptr); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  log::LevelFilter max_level() const override { return max_; }
  bool accepts(log::Level level, std::string_view) const override { return log::allows(max_, level); }
  void write(log::Level level, std::string_view target, std::string_view line) override {
    lines.push_back({level, std::string(target), std::string(line)});
  }

  std::vector<LogLine> lines;

 private:
  log::LevelFilter max_;
};

}  // namespace dva::test_support
