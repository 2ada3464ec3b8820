/*
 * Lends database connections from a bounded pool and pulls the rows of queries over them. An
 * acquire queues a ticket; at the front of the queue it takes an idle connection or reserves a
 * slot and has a new one opened on a detached thread. The destructor of the lent handle returns
 * the connection, which is then kept as idle or closed. One mutex guards the queue, the idle list
 * and the counters, and is let go around pings and openings. A row stream acquires at its first
 * pull, starts its text, and drops the handle at the end or at a failure.
 */
#include "vediduzo/db/pool.hpp"

#include <atomic>
#include <thread>

#include "base/cut_short.hpp"
#include "base/log.hpp"
#include "clock/interrupt.hpp"
#include "vediduzo/config/connection_url.hpp"

namespace dva::vediduzo {
namespace {

using Clock = std::chrono::steady_clock;

// What the opening thread hands over; the acquire that started it may have
// gone by then (its deadline, Ctrl-C), which the opening's waits learn at
// their next wake, and the connection is then closed by the thread.
struct Opening {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<std::unique_ptr<ClientConnection>, QueryError>> outcome;
  // Atomic because the connector polls it without the mutex; it is set under the mutex, so the
  // thread's last check and its hand-over cannot interleave with giving up.
  std::atomic<bool> abandoned{false};
};

}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<ClientConnection> conn,
                                   std::chrono::steady_clock::time_point opened)
    : pool_(std::move(pool)), conn_(std::move(conn)), opened_(opened) {}

PooledConnection::~PooledConnection() {
  // A moved-from handle holds null pointers, so only the last owner gives the connection back.
  if (pool_ && conn_) pool_->give_back(std::move(conn_), opened_);
}

ConnectionPool::ConnectionPool(PoolSettings settings, Connector connector)
    : settings_(settings), connector_(std::move(connector)) {}

ConnectionPool::~ConnectionPool() = default;

Result<std::shared_ptr<ConnectionPool>, QueryError> ConnectionPool::create(PoolSettings settings, Connector connector) {
  // With 0 the test `open_ < max_connections` could not pass, and an acquire would wait out its
  // whole timeout.
  if (settings.max_connections == 0) return err(QueryError("`max-connections` must be at least 1"));
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(settings, std::move(connector)));
}

std::size_t ConnectionPool::open_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An opening still in progress is counted too, since its slot is reserved before the connect
  // starts.
  return open_;
}

void ConnectionPool::give_back(std::unique_ptr<ClientConnection> conn, Clock::time_point opened) {
  const auto now = Clock::now();
  // With a lifetime of 1800 s, a connection aged 1799 s is kept and one aged 1800 s is closed.
  const bool keep = conn->reusable() && now - opened < settings_.max_lifetime;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep) {
      idle_.push_back(Idle{std::move(conn), opened, now});
    } else {
      --open_;
    }
    ++changes_;
  }
  // Wakes all waiters, since only the front ticket may act and a single wake could reach another
  // one.
  changed_.notify_all();
  // A connection that is not kept is closed here, outside the lock.
}

Result<PooledConnection, QueryError> ConnectionPool::open_one(Deadline deadline) {
  auto opening = std::make_shared<Opening>();
  // The thread captures the shared state and a copy of the connector, not the pool, so it can
  // outlive both the acquire and the pool.
  std::thread([opening, connector = connector_] {
    auto r = connector([&opening] { return opening->abandoned.load(); });
    std::lock_guard<std::mutex> lock(opening->mutex);
    if (opening->abandoned) return;  // r, and its connection, are dropped here
    opening->outcome.emplace(std::move(r));
    opening->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(opening->mutex);
  const clock::WaitEnd end = clock::wait_until_asking_for_interrupts(
      opening->done, lock, deadline, [&] { return opening->outcome.has_value(); });
  if (end != clock::WaitEnd::Done) {
    opening->abandoned = true;
    return err(end == clock::WaitEnd::Interrupted ? QueryError(std::string(clock::kInterrupted))
                                                  : QueryError(std::string(kPoolTimedOut)));
  }
  auto r = std::move(*opening->outcome);
  if (!r.ok()) return err(std::move(r).error());
  return PooledConnection(shared_from_this(), std::move(r).value(), Clock::now());
}

Result<PooledConnection, QueryError> ConnectionPool::acquire() {
  const auto start = Clock::now();
  // One deadline covers queueing and opening: after 10 s in the queue, a 30 s timeout leaves 20 s
  // for the opening.
  const Deadline deadline = start + settings_.acquire_timeout;
  // Logs from its destructor, so failed acquires are measured too; declared before the lock, it
  // runs after the mutex is released.
  struct Warn {
    Clock::time_point start;
    ~Warn() {
      const auto took = std::chrono::duration<double>(Clock::now() - start).count();
      if (took > 2.0) DVA_WARN(kDbLogTarget, {"message", "acquiring a pooled connection took " + std::to_string(took) + " s"});
    }
  } warn{start};

  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiters_.push_back(ticket);
  // Call with the mutex held. It erases by value because a waiter that gives up may stand
  // mid-queue; the notification lets the next ticket find itself at the front.
  auto leave = [&] {
    std::erase(waiters_, ticket);
    ++changes_;
    changed_.notify_all();
  };
  while (true) {
    // The queue is not empty here: this ticket stays in it until leave(), and each path that calls
    // leave() returns.
    const bool first = waiters_.front() == ticket;
    if (first && !idle_.empty()) {
      Idle idle = std::move(idle_.front());
      idle_.pop_front();
      const auto now = Clock::now();
      if (now - idle.since > settings_.idle_timeout || now - idle.opened > settings_.max_lifetime) {
        --open_;
        // Closes outside the lock. The ticket keeps its place, so the next round tries another
        // idle connection or uses the freed slot.
        lock.unlock();
        idle.conn.reset();
        lock.lock();
        continue;
      }
      // The ping talks to the server, so the mutex is released; the connection is already out of
      // `idle_` but still counted in `open_`.
      lock.unlock();
      const bool alive = idle.conn->ping();
      lock.lock();
      if (!alive) {
        --open_;
        lock.unlock();
        idle.conn.reset();
        lock.lock();
        continue;
      }
      leave();
      return PooledConnection(shared_from_this(), std::move(idle.conn), idle.opened);
    }
    if (first && open_ < settings_.max_connections) {
      // Reserves the slot before unlocking: with a limit of 5 and 4 open, this makes 5 and the
      // next waiter has to wait. Leaving the queue first lets other acquires proceed during the
      // opening.
      ++open_;
      leave();
      lock.unlock();
      auto r = open_one(deadline);
      if (!r.ok()) {
        lock.lock();
        // A failed opening returns its slot and wakes the waiters, one of which may now open its
        // own.
        --open_;
        ++changes_;
        changed_.notify_all();
      }
      return r;
    }
    // Woken by any change; the loop looks again at what it can take.
    const std::uint64_t seen = changes_;
    // The counter was read under the same lock the wait releases, so a change made in between is
    // not missed and a spurious wake does not end the wait.
    const clock::WaitEnd end =
        clock::wait_until_asking_for_interrupts(changed_, lock, deadline, [&] { return changes_ != seen; });
    if (end != clock::WaitEnd::Done) {
      // A ticket left behind would block all later ones from reaching the front.
      leave();
      return err(end == clock::WaitEnd::Interrupted ? QueryError(std::string(clock::kInterrupted))
                                                    : QueryError(std::string(kPoolTimedOut)));
    }
  }
}

PoolSettings pool_settings(const DBConnectionDescriptor& d) {
  PoolSettings s;
  // A given 0 is passed on and refused by create(); `max_lifetime` keeps its default.
  if (d.max_connections) s.max_connections = *d.max_connections;
  if (d.acquire_timeout) s.acquire_timeout = std::chrono::seconds(*d.acquire_timeout);
  if (d.idle_timeout) s.idle_timeout = std::chrono::seconds(*d.idle_timeout);
  return s;
}

namespace {

// Every failure to open a connection, whichever client's, says which server
// it was opening (a client may name the host alone): "... (the database at
// <host>, port <port>)". One the caller's interrupt ended is the interrupt's.
QueryError with_server_place(QueryError e, const DBConnectionDescriptor& d) {
  const std::string& text = e.message();
  // Matches the end of the text, since a prefix may stand before it; the size test keeps the
  // subtraction from wrapping below zero.
  if (text.size() >= clock::kInterrupted.size() &&
      text.compare(text.size() - clock::kInterrupted.size(), std::string::npos, clock::kInterrupted) == 0)
    return e;
  return QueryError(text + " (the database at " + cut_short(d.host) + ", port " + std::to_string(d.port) + ")");
}

Result<DatabaseBackend, QueryError> create_pool(const DBConnectionDescriptor& d, DatabaseDriver driver,
                                                const WireOptions& options) {
  DVA_CHECK(build_connection_url(d, driver));
  // Captures copies, because the connector runs at later acquires, on other threads.
  auto connector = [d, driver, options](const WaitStop& abandoned) {
    auto opened = driver == DatabaseDriver::Postgres ? connect_postgres(d, options, abandoned)
                                                     : connect_mysql(d, options, abandoned);
    if (opened) return opened;
    // Names the type so that both returns of the lambda agree.
    return decltype(opened)(err(with_server_place(std::move(opened).error(), d)));
  };
  DVA_TRY(auto pool, ConnectionPool::create(pool_settings(d), std::move(connector)));
  return DatabaseBackend{driver, std::move(pool)};
}
}  // namespace

Result<DatabaseBackend, QueryError> create_postgres_pool(const DBConnectionDescriptor& d, const WireOptions& options) {
  return create_pool(d, DatabaseDriver::Postgres, options);
}
Result<DatabaseBackend, QueryError> create_starrocks_pool(const DBConnectionDescriptor& d, const WireOptions& options) {
  return create_pool(d, DatabaseDriver::StarRocks, options);
}

RowStream::RowStream(std::shared_ptr<ConnectionPool> pool, std::string sql) : pool_(std::move(pool)), sql_(std::move(sql)) {}

RowStream::~RowStream() = default;  // an unfinished query leaves its connection unusable: the pool closes it

std::optional<Result<DatabaseRow, QueryError>> RowStream::next() {
  if (finished_) return std::nullopt;
  if (!conn_) {
    auto c = pool_->acquire();
    if (!c.ok()) {
      finished_ = true;
      return Result<DatabaseRow, QueryError>(err(std::move(c).error()));
    }
    conn_.emplace(std::move(c).value());
    auto started = (*conn_)->start(sql_);
    if (!started.ok()) {
      finished_ = true;
      // Dropping the handle lets give_back() decide: a connection that is still reusable is kept,
      // a broken one closed.
      conn_.reset();
      return Result<DatabaseRow, QueryError>(err(std::move(started).error()));
    }
  }
  auto row = (*conn_)->next_row();
  if (!row.ok() || !row.value()) {
    finished_ = true;
    conn_.reset();  // back to the pool
    if (!row.ok()) return Result<DatabaseRow, QueryError>(err(std::move(row).error()));
    return std::nullopt;
  }
  return Result<DatabaseRow, QueryError>(std::move(*row.value()));
}

RowStream box_row_stream(const DatabaseBackend& backend, std::string sql) { return RowStream(backend.pool, std::move(sql)); }

Result<std::vector<DatabaseRow>, QueryError> fetch_query_rows(const DatabaseBackend& backend, std::string_view sql) {
  RowStream stream(backend.pool, std::string(sql));
  std::vector<DatabaseRow> rows;
  // A failure is also an engaged item, so it enters the loop and returns there; only the end of
  // the rows stops it.
  while (auto item = stream.next()) {
    if (!item->ok()) return err(std::move(*item).error());
    rows.push_back(std::move(*item).value());
  }
  return rows;
}

}  // namespace dva::vediduzo
