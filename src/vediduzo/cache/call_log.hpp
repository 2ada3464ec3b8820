// The call log: "[<id>] <time>: WILL CALL <call>" before a call of the data
// source (on request) and "[<id>] <time>: CALL <call> -> <outcome> in
// <ms>_ms[ [<status> <path>]]" after every call. <id> is the correlation id,
// else the process id; <time> the call's start, RFC 3339 with milliseconds.
// Each line is one write() on a descriptor opened for appending, so lines of
// several threads and processes never interleave. An empty log path sends
// the lines to the logging facility (info, "razoradive::cache_logger"); a
// line that cannot be written is an error event and is lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/settings.hpp"

namespace dva::vediduzo {

void log_call_intent(const CacheLoggerSettings& settings, UtcTime start, std::string_view call);
void log_call_result(const CacheLoggerSettings& settings, UtcTime start, const CacheStatus& status,
                     std::string_view call, const std::optional<std::string>& cache_path,
                     const std::optional<std::string>& error_text);

// Appends the line to the file (created 0o666 less the mask), or without a
// path emits it as an info event. Failure: "<system message> (os error n)" or
// "failed to write whole buffer".
Result<void, std::string> append_call_log_line(const std::optional<std::string>& path, std::string_view line);

}  // namespace dva::vediduzo
