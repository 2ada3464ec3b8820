// The process-wide subscriber: a filter and an output of human-readable lines
// (UTC time, level, enclosing spans, target, fields). It is installed at most
// once per process and stays for the rest of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/log_filter.hpp"
#include "base/result.hpp"

namespace dva::log {

// Receives each finished line (with its final line feed).
using LineWriter = void (*)(void* context, std::string_view line);

struct OutputSettings {
  bool ansi = true;                // colour codes in the lines
  LineWriter writer = nullptr;     // nullptr: standard output
  void* writer_context = nullptr;
};

struct Subscriber {
  Filter filter;
  OutputSettings output;
};

// The installation refused because one is already in place.
struct SetGlobalDefaultError {
  static constexpr std::string_view kText = "a global default trace dispatcher has already been set";
  std::string_view message() const noexcept { return kText; }
};

// Installs the subscriber as the process-wide default, atomically: of two
// concurrent calls exactly one succeeds. A refused subscriber is discarded.
Result<void, SetGlobalDefaultError> set_global_default(std::unique_ptr<Subscriber> subscriber);
bool has_global_default() noexcept;

// The multi-line debug description of a subscriber (filter and output).
std::string describe(const Subscriber& subscriber);

// Installs the default subscriber from the environment: colour unless
// NO_COLOR is non-empty, the filter from kFilterVariable (refused directives
// reported on standard error, one line each), then logs its own description
// at INFO on "dur_avivez::dur_avivez". Fails when one is already installed.
Result<void, SetGlobalDefaultError> activate_log();

}  // namespace dva::log
