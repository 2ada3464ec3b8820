#include "vediduzo/db/wire.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"
#include "clock/interrupt.hpp"
#include "vediduzo/config/env_setting.hpp"

namespace dva::vediduzo {

WireOptions wire_options_from(const EnvLookup& lookup) {
  WireOptions o;
  EnvSettingValue v = read_env_setting(
      lookup, {kStallTimeoutVariable, "VEDIDUZO DB stall timeout", "whole seconds from 1 to 31622400",
               static_cast<std::uint64_t>(o.stall_timeout.count() / 1000), kMostBoundSeconds, "seconds"});
  if (v.warning) DVA_WARN(kDbLogTarget, {"message", std::move(*v.warning)});
  o.stall_timeout = std::chrono::seconds(v.value);
  return o;
}

const WireOptions& process_wire_options() {
  static const WireOptions options = wire_options_from([](const char* name) { return std::getenv(name); });
  return options;
}

QueryError communication_failure(std::string_view reason) {
  return QueryError("error communicating with database: " + std::string(reason));
}

WireWatch::WireWatch(std::chrono::milliseconds stall_timeout, WaitStop stop)
    : stall_timeout_(stall_timeout), stop_(std::move(stop)), next_ask_(std::chrono::steady_clock::now()) {}

bool WireWatch::stop_asked() {
  next_ask_ = std::chrono::steady_clock::now() + clock::kInterruptWake;
  return stop_ && stop_();
}

Result<short, QueryError> WireWatch::wait(int fd, short events, std::optional<std::chrono::steady_clock::time_point> timer) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto stalled_at = start + stall_timeout_;
  if (start >= next_ask_ && stop_asked()) return err(communication_failure(clock::kInterrupted));
  // The caller's host is let go from the first poll that has to wait to the
  // wait's end, and taken back once: a socket that is ready at once, as it
  // mostly is while rows stream in, costs no hand-over, and a thread the host
  // no longer runs (a daemon thread at the interpreter's exit) is not woken
  // into it at every wake.
  std::optional<clock::WhileBlocked> blocked;
  while (true) {
    const auto now = Clock::now();
    if (timer && now >= *timer) return short{0};
    if (now >= stalled_at)
      return err(communication_failure("no data for " + duration_text(stall_timeout_) + " (" +
                                       std::string(kStallTimeoutVariable) + ")"));
    auto wake = std::min(stalled_at, now + clock::kInterruptWake);
    if (timer) wake = std::min(wake, *timer);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, blocked ? static_cast<int>(ms) : 0);
    if (n == 0 && !blocked) {
      blocked.emplace();
      n = ::poll(&p, 1, static_cast<int>(ms));
    }
    const int error = errno;
    if (n > 0) return p.revents;
    if (n < 0 && error != EINTR) return err(communication_failure(std::strerror(error)));
    if (stop_asked()) return err(communication_failure(clock::kInterrupted));
  }
}

}  // namespace dva::vediduzo
