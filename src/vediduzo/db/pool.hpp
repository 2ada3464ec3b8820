// ConnectionPool: the one pool of both clients. Lazy (no connection until the
// first acquire), at most `max_connections` open, waiters served in arrival
// order, an idle connection pinged before it is handed out, connections
// idle longer than the idle timeout or older than 30 minutes closed instead
// of reused (checked on acquire and release). Opening a connection (name
// resolution, connect, login) runs on a thread of its own that the acquire
// abandons at the acquire timeout: "pool timed out while waiting for an open
// connection". A refused or unreachable server fails at once with the
// client's error, followed by " (the database at <host>, port <port>)" (a
// client may name the host alone). An acquire that takes longer than 2 seconds is logged at
// warning level.
//
// Row streams (box_row_stream) and fetch_query_rows run one text query on a
// pooled connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vediduzo/db/client.hpp"

namespace dva::vediduzo {

inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";

struct PoolSettings {
  std::uint32_t max_connections = 5;
  std::chrono::seconds acquire_timeout{30};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
};

class ConnectionPool;

// A connection lent by the pool; given back when dropped.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<ClientConnection> conn,
                   std::chrono::steady_clock::time_point opened);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = default;
  ~PooledConnection();
  ClientConnection& operator*() const { return *conn_; }
  ClientConnection* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<ClientConnection> conn_;
  std::chrono::steady_clock::time_point opened_;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Opens one connection; `abandoned` answers true once the acquire that
  // asked for it has given up.
  using Connector = std::function<Result<std::unique_ptr<ClientConnection>, QueryError>(const WaitStop& abandoned)>;

  // "`max-connections` must be at least 1" for a pool that could never lend.
  static Result<std::shared_ptr<ConnectionPool>, QueryError> create(PoolSettings settings, Connector connector);
  ~ConnectionPool();

  Result<PooledConnection, QueryError> acquire();
  const PoolSettings& settings() const noexcept { return settings_; }
  // Connections open now (lent or idle).
  std::size_t open_count() const;

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<ClientConnection> conn;
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point since;
  };
  ConnectionPool(PoolSettings settings, Connector connector);
  void give_back(std::unique_ptr<ClientConnection> conn, std::chrono::steady_clock::time_point opened);
  Result<PooledConnection, QueryError> open_one(Deadline deadline);

  PoolSettings settings_;
  Connector connector_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Idle> idle_;
  std::deque<std::uint64_t> waiters_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t changes_ = 0;  // counts the wake-ups of changed_
  std::size_t open_ = 0;
};

// The pool of one opened database, tagged with its client.
struct DatabaseBackend {
  DatabaseDriver driver;
  std::shared_ptr<ConnectionPool> pool;
};

// The settings of a descriptor: the given values, else 5 connections, 30 s
// and 600 s.
PoolSettings pool_settings(const DBConnectionDescriptor& d);
// Builds the URL (its failure returned unchanged) and the lazy pool; no
// connection is opened.
Result<DatabaseBackend, QueryError> create_postgres_pool(const DBConnectionDescriptor& d,
                                                         const WireOptions& options = process_wire_options());
Result<DatabaseBackend, QueryError> create_starrocks_pool(const DBConnectionDescriptor& d,
                                                          const WireOptions& options = process_wire_options());

// The rows of one text query, pulled one at a time: the first pull acquires
// a connection and sends the text; then each row, in the server's order,
// until nothing (the end) or one failure (after which the stream is over).
// Dropped before its end, the stream closes its connection rather than read
// what is left.
class RowStream {
 public:
  RowStream(std::shared_ptr<ConnectionPool> pool, std::string sql);
  RowStream(RowStream&&) noexcept = default;
  ~RowStream();
  std::optional<Result<DatabaseRow, QueryError>> next();

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::string sql_;
  std::optional<PooledConnection> conn_;
  bool finished_ = false;
};

RowStream box_row_stream(const DatabaseBackend& backend, std::string sql);

// Every row, or the first failure (rows read before it are dropped).
Result<std::vector<DatabaseRow>, QueryError> fetch_query_rows(const DatabaseBackend& backend, std::string_view sql);

}  // namespace dva::vediduzo
