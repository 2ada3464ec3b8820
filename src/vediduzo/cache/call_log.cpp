/*
 * Builds the log lines for a call and appends them to the configured destination. log_call_intent
 * and log_call_result do nothing without a log_file setting; otherwise both begin with line_head
 * and end in append_line, which turns a failed write into an error event instead of returning it.
 * Given the same start time, the two lines of one call carry equal heads and can be paired by
 * them.
 */
#include "vediduzo/cache/call_log.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/log.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/cache/cache_file.hpp"

namespace dva::vediduzo {

namespace {

std::string line_head(const CacheLoggerSettings& settings, UtcTime start) {
  std::string out = "[";
  if (settings.correlation_id)
    out += *settings.correlation_id;
  else
    out += std::to_string(static_cast<long>(::getpid()));
  out += "] ";
  append_rfc3339(out, start, Subsec::Millis);
  out += ": ";
  return out;
}

// Needs log_file to be set, since it is dereferenced unchecked; both callers return early without
// it.
void append_line(const CacheLoggerSettings& settings, std::string_view call, const std::string& line) {
  std::optional<std::string> path;
  if (!settings.log_file->empty()) path = *settings.log_file;
  auto r = append_call_log_line(path, line);
  if (!r)
    DVA_ERROR("razoradive::cache_logger", {"message", "Error logging call for " + quoted_call(call) + " in '" +
                                                          *settings.log_file + "': " + r.error()});
}

}  // namespace

Result<void, std::string> append_call_log_line(const std::optional<std::string>& path, std::string_view line) {
  if (!path) {
    DVA_INFO("razoradive::cache_logger", {"message", line});
    return {};
  }
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR) fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return err(os_error_text(errno));
  Result<void, std::string> out;
  // A write may take only part of the line: if 60 of 100 bytes go out, the next pass offers the
  // last 40. An empty line writes nothing and succeeds.
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is turned into text before close can change it, and the loop is left by break so
      // that the descriptor is still closed.
      out = err(os_error_text(errno));
      break;
    }
    // Nothing taken from a non-empty buffer counts as failure; going round again could loop
    // without end.
    if (n == 0) {
      out = err(std::string("failed to write whole buffer"));
      break;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void log_call_intent(const CacheLoggerSettings& settings, UtcTime start, std::string_view call) {
  if (!settings.log_file) return;
  std::string line = line_head(settings, start);
  line += "WILL CALL ";
  line += call_line(call);
  line += '\n';
  append_line(settings, call, line);
}

void log_call_result(const CacheLoggerSettings& settings, UtcTime start, const CacheStatus& status,
                     std::string_view call, const std::optional<std::string>& cache_path,
                     const std::optional<std::string>& error_text) {
  if (!settings.log_file) return;
  const Duration took = UtcTime::now().since(start);
  std::string line = line_head(settings, start);
  line += "CALL ";
  line += call_line(call);
  line += " -> ";
  if (error_text) {
    // Blanks replace line feeds in a copy, so an error text of several lines still fills one log
    // line.
    std::string outcome = *error_text;
    for (char& c : outcome)
      if (c == '\n') c = ' ';
    line += "Failure(";
    line += outcome;
    line += ')';
  } else {
    line += "Success";
  }
  line += " in ";
  line += std::to_string(took.whole_millis());
  line += "_ms";
  // The status is shown only together with a path, as in " [Mismatch(0000BEEF) <path>]"; a call
  // without a cache path ends after its time.
  if (cache_path) {
    line += " [";
    line += cache_status_text(status);
    line += ' ';
    line += serial::utf8_lossy(*cache_path);
    line += ']';
  }
  line += '\n';
  append_line(settings, call, line);
}

}  // namespace dva::vediduzo
