// A database that goes silent behind a proxy, for both clients on the real
// servers: in the handshake, after the query has gone out, and in the middle
// of the rows. The call ends at the stall timeout with the message naming
// its setting, or soon after Ctrl-C, and the broken connection never goes
// back to the pool: the next query opens a new one. A server that keeps the
// socket ready cannot keep Ctrl-C out. A wait lets the caller's host go once,
// from its first poll that has to wait. The stall timeout's setting takes its
// value or falls back with its warning.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blocking_recorder.hpp"
#include "log_recorder.hpp"
#include "scheduled_interrupt.hpp"
#include "servers.hpp"
#include "stalling_proxy.hpp"
#include "vediduzo/db/pool.hpp"

namespace dva::vediduzo {
namespace db_silent_peer_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kMarker = "/*goes silent*/";

struct Database {
  const char* name;
  DatabaseDriver driver;
  std::uint16_t port;
  // Some 200 KB of rows, far more than the proxy lets through mid-rows.
  std::string many_rows;
};

struct Silence {
  const char* name;
  std::string trigger;  // empty: counted from the connection's first byte
  std::size_t budget;   // bytes of the server's that still pass
  bool rows_first;      // whether rows arrive before the silence
};

const std::vector<Silence>& silences() {
  static const std::vector<Silence> all = {
      {"in the handshake", "", 20, false},
      {"after the query", kMarker, 0, false},
      {"in the middle of the rows", kMarker, 4000, true},
  };
  return all;
}

DatabaseBackend backend_through(const Database& db, const test::StallingProxy& proxy, const WireOptions& options) {
  DBConnectionDescriptor d = db.driver == DatabaseDriver::Postgres ? test::postgres(proxy.port())
                                                                  : test::mariadb(proxy.port());
  d.acquire_timeout = 30;
  return (db.driver == DatabaseDriver::Postgres ? create_postgres_pool(d, options) : create_starrocks_pool(d, options))
      .value();
}

struct Outcome {
  std::size_t rows = 0;
  std::optional<std::string> error;
  Clock::duration took{};
};

Outcome run_query(const DatabaseBackend& backend, const std::string& sql) {
  Outcome out;
  const auto start = Clock::now();
  RowStream stream = box_row_stream(backend, sql);
  while (auto item = stream.next()) {
    if (!item->ok()) {
      out.error = item->error().message();
      break;
    }
    ++out.rows;
  }
  out.took = Clock::now() - start;
  return out;
}

#define DVA_REQUIRE_BOTH_DATABASES(databases)                                                                   \
  DVA_REQUIRE_SERVER(mariadb_port, "DVA_MARIADB_PORT");                                                       \
  DVA_REQUIRE_SERVER(postgres_port, "DVA_POSTGRES_PORT");                                                     \
  const Database databases[] = {                                                                               \
      {"MariaDB", DatabaseDriver::StarRocks, mariadb_port,                                                     \
       std::string("SELECT ") + kMarker + " REPEAT('x', 100) AS filler FROM seq_1_to_2000"},                    \
      {"PostgreSQL", DatabaseDriver::Postgres, postgres_port,                                                  \
       std::string("SELECT ") + kMarker + " repeat('x', 100) AS filler FROM generate_series(1, 2000)"},         \
  }

TEST(DatabaseSilentPeer, AStallEndsTheCallAtItsBoundAndTheBrokenConnectionIsClosed) {
  DVA_REQUIRE_BOTH_DATABASES(databases);
  for (const Database& db : databases) {
    for (const Silence& s : silences()) {
      const std::string name = std::string(db.name) + ", " + s.name;
      const test::StallingProxy proxy(db.port, s.trigger, s.budget);
      const DatabaseBackend backend = backend_through(db, proxy, WireOptions{1s});
      const Outcome silent = run_query(backend, db.many_rows);
      // A connection that stalls while it opens says which server it was opening.
      const std::string opening = s.trigger.empty() ? " (the database at 127.0.0.1, port " +
                                                          std::to_string(proxy.port()) + ")"
                                                    : "";
      EXPECT_EQ(silent.error, "error communicating with database: no data for 1 s (VEDIDUZO_DB_STALL_TIMEOUT)" + opening)
          << name;
      EXPECT_EQ(silent.rows > 0, s.rows_first) << name << ": " << silent.rows << " rows";
      EXPECT_GE(silent.took, 1s) << name;
      EXPECT_LT(silent.took, 20s) << name;
      EXPECT_EQ(backend.pool->open_count(), 0u) << name;
      // The proxy passes the next connection whole.
      const Outcome next = run_query(backend, db.many_rows);
      EXPECT_EQ(next.error, std::nullopt) << name;
      EXPECT_EQ(next.rows, 2000u) << name;
      EXPECT_EQ(backend.pool->open_count(), 1u) << name;
    }
  }
}

TEST(DatabaseSilentPeer, CtrlCEndsTheWaitSoonAndTheBrokenConnectionIsClosed) {
  DVA_REQUIRE_BOTH_DATABASES(databases);
  test_support::ScheduledInterrupt interrupt(1h);
  for (const Database& db : databases) {
    for (const Silence& s : silences()) {
      const std::string name = std::string(db.name) + ", " + s.name;
      const test::StallingProxy proxy(db.port, s.trigger, s.budget);
      const DatabaseBackend backend = backend_through(db, proxy, WireOptions{120s});
      interrupt.arm(500ms);
      const Outcome silent = run_query(backend, db.many_rows);
      // The acquire's wait for the opening, or the connection's own.
      const char* error = s.trigger.empty() ? "interrupted" : "error communicating with database: interrupted";
      EXPECT_EQ(silent.error, error) << name;
      EXPECT_EQ(silent.rows > 0, s.rows_first) << name << ": " << silent.rows << " rows";
      EXPECT_LT(silent.took, 10s) << name;
      EXPECT_EQ(backend.pool->open_count(), 0u) << name;
      interrupt.arm(1h);
      const Outcome next = run_query(backend, db.many_rows);
      EXPECT_EQ(next.error, std::nullopt) << name;
      EXPECT_EQ(next.rows, 2000u) << name;
    }
  }
}

TEST(DatabaseSilentPeer, APeerThatKeepsTheSocketReadyCannotKeepCtrlCOut) {
  // A byte never read keeps the socket ready at every wait, as a server that
  // drips its answer does.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  std::atomic<bool> stop{false};
  WireWatch watch(120s, [&stop] { return stop.load(); });
  ASSERT_TRUE(watch.wait(fds[0], POLLIN).ok());
  stop = true;
  const auto start = Clock::now();
  std::optional<std::string> ended;
  while (!ended && Clock::now() - start < 5s) {
    auto ready = watch.wait(fds[0], POLLIN);
    if (!ready.ok()) ended = ready.error().message();
  }
  EXPECT_EQ(ended, "error communicating with database: interrupted");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(DatabaseWire, OnlyAPollThatHasToWaitLetsTheHostGo) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  WireWatch watch(120s, {});
  const test_support::BlockingRecorder host;
  // A byte there already: the wait returns without a hand-over.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(watch.wait(fds[0], POLLIN).ok());
  EXPECT_EQ(host.let_go(), 0);
  char byte = 0;
  ASSERT_EQ(::read(fds[0], &byte, 1), 1);
  // Nothing there: the wait lets go at its first poll and takes back once,
  // when the byte has come, however often it woke meanwhile.
  std::thread writer([&] {
    std::this_thread::sleep_for(200ms);
    (void)::write(fds[1], "y", 1);
  });
  EXPECT_TRUE(watch.wait(fds[0], POLLIN).ok());
  writer.join();
  EXPECT_EQ(host.let_go(), 1);
  EXPECT_EQ(host.taken_back(), 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A wait that ends in failure, at its stall bound or stopped, has taken the
// host back once all the same, before its caller reads the failure.
TEST(DatabaseWire, AFailedWaitTakesTheHostBack) {
  struct Case {
    const char* name;
    std::chrono::milliseconds stall;
    bool stopped;  // the stop is asked for 200 ms in
    const char* error;
  };
  const Case cases[] = {
      {"at the stall bound", 300ms, false, "error communicating with database: no data for 300 ms (VEDIDUZO_DB_STALL_TIMEOUT)"},
      {"stopped", 120s, true, "error communicating with database: interrupted"},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::atomic<bool> stop{false};
    WireWatch watch(c.stall, [&stop] { return stop.load(); });
    const test_support::BlockingRecorder host;
    std::thread stopper([&] {
      if (!c.stopped) return;
      std::this_thread::sleep_for(200ms);
      stop = true;
    });
    auto ready = watch.wait(fds[0], POLLIN);
    stopper.join();
    ASSERT_FALSE(ready.ok()) << c.name;
    EXPECT_EQ(ready.error().message(), c.error) << c.name;
    EXPECT_EQ(host.let_go(), 1) << c.name;
    EXPECT_EQ(host.taken_back(), 1) << c.name;
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

TEST(DatabaseWireSettings, TheStallTimeoutTakesItsValueOrFallsBackWithItsWarning) {
  const std::string tail = "; fallback to 120 seconds";
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::chrono::milliseconds stall;
    std::optional<std::string> warning;
  } cases[] = {
      {"unset", std::nullopt, 120s, std::nullopt},
      {"empty", "", 120s, std::nullopt},
      {"whole seconds", "5", 5s, std::nullopt},
      {"a year of seconds", "31622400", 31622400s, std::nullopt},
      {"zero", "0", 120s, "Invalid VEDIDUZO DB stall timeout '0': expected whole seconds from 1 to 31622400" + tail},
      {"beyond a year", "31622401", 120s,
       "Invalid VEDIDUZO DB stall timeout '31622401': expected whole seconds from 1 to 31622400" + tail},
      {"a fraction with its unit", "1.5s", 120s,
       "Invalid VEDIDUZO DB stall timeout '1.5s': expected whole seconds from 1 to 31622400" + tail},
      {"bytes that are not UTF-8", "1\xff", 120s,
       "VEDIDUZO DB stall timeout error: environment variable was not valid unicode: \"1\\xFF\"" + tail},
  };
  for (const Case& c : cases) {
    test_support::LogRecorder rec(log::LevelFilter::Trace);
    const WireOptions o = wire_options_from([&c](const char* name) -> const char* {
      return c.value && std::string(name) == "VEDIDUZO_DB_STALL_TIMEOUT" ? c.value->c_str() : nullptr;
    });
    EXPECT_EQ(o.stall_timeout, c.stall) << c.name;
    std::vector<test_support::LogLine> want;
    if (c.warning) want.push_back({log::Level::Warn, "vediduzo::db", *c.warning});
    EXPECT_EQ(rec.lines, want) << c.name;
  }
}

}  // namespace db_silent_peer_test
}  // namespace dva::vediduzo
