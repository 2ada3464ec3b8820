// The waits of a database connection on its socket, shared by both clients:
// no stretch without a byte either way longer than the stall timeout, and a
// wake every 50 ms to ask whether the wait is to end (the caller's Ctrl-C,
// clock/interrupt.hpp, or an acquire that has given up on an opening).
//
// The stall timeout is a setting of the process, read once from the
// environment as the HTTP road's bounds are (target "vediduzo::db"):
//
//   VEDIDUZO_DB_STALL_TIMEOUT  whole seconds from 1 to 31622400; no byte to
//                              or from the server for this long ends the
//                              connection's call (120)
//
// Unset or empty: the default, silently. Warnings:
//   "Invalid VEDIDUZO DB stall timeout '<value>': expected whole seconds from 1 to 31622400; fallback to 120 seconds"
//   "VEDIDUZO DB stall timeout error: <not-unicode text>; fallback to 120 seconds"
//
// A connection whose wait failed is broken: its call stopped halfway, so it
// is never given back to the pool.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "vediduzo/cache/settings.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

inline constexpr std::string_view kStallTimeoutVariable = "VEDIDUZO_DB_STALL_TIMEOUT";
inline constexpr std::string_view kDbLogTarget = "vediduzo::db";

struct WireOptions {
  std::chrono::milliseconds stall_timeout{120'000};
};

// The defaults with the variable applied, read through `lookup`.
WireOptions wire_options_from(const EnvLookup& lookup);
// The options of this process: the variable read at the first call.
const WireOptions& process_wire_options();

// Asked at every wake of a wait: true ends it.
using WaitStop = std::function<bool()>;

// The waits of one connection. The stop is asked at least every 50 ms while
// a wait goes on, and at most that often while bytes keep coming, so that a
// peer that drips its answer cannot keep Ctrl-C out.
class WireWatch {
 public:
  WireWatch(std::chrono::milliseconds stall_timeout, WaitStop stop);
  void set_stop(WaitStop stop) { stop_ = std::move(stop); }

  // Waits until `fd` is ready for any of `events` (poll's POLLIN, POLLOUT,
  // POLLPRI): what poll reported, or 0 when `timer` passed first. Failures,
  // each "error communicating with database: " and
  //   "no data for <n> s (VEDIDUZO_DB_STALL_TIMEOUT)"
  //   "interrupted"
  //   the system's text of a failed poll.
  Result<short, QueryError> wait(int fd, short events,
                                 std::optional<std::chrono::steady_clock::time_point> timer = std::nullopt);

 private:
  // Whether the stop asks to end the wait, asked now.
  bool stop_asked();

  std::chrono::milliseconds stall_timeout_;
  WaitStop stop_;
  std::chrono::steady_clock::time_point next_ask_;
};

// "error communicating with database: <reason>", the failure of a connection.
QueryError communication_failure(std::string_view reason);

}  // namespace dva::vediduzo
