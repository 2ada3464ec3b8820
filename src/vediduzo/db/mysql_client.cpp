// The MySQL-protocol client (MariaDB Connector/C): TCP always (a host named
// "localhost" would otherwise mean the server's socket file and ignore the
// port), multi-statement texts on, rows read as they arrive, every call that
// meets the server made through the client's non-blocking interface so that
// its waits are ours (wire.hpp).
#include <mysql.h>

#include <poll.h>

#include <chrono>
#include <mutex>

#include "clock/interrupt.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/config/connection_url.hpp"
#include "vediduzo/db/client.hpp"

namespace dva::vediduzo {
namespace {

// Field types of the wire protocol that the getters tell apart.
ColumnInfo column_info(const MYSQL_FIELD& f) {
  constexpr unsigned kBinaryCharset = 63;
  switch (f.type) {
    case MYSQL_TYPE_TINY: return {SqlType::Integer, "TINYINT"};
    case MYSQL_TYPE_SHORT: return {SqlType::Integer, "SMALLINT"};
    case MYSQL_TYPE_INT24: return {SqlType::Integer, "MEDIUMINT"};
    case MYSQL_TYPE_LONG: return {SqlType::Integer, "INT"};
    case MYSQL_TYPE_LONGLONG: return {SqlType::Integer, "BIGINT"};
    case MYSQL_TYPE_YEAR: return {SqlType::Integer, "YEAR"};
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return {SqlType::Decimal, "DECIMAL"};
    case MYSQL_TYPE_FLOAT: return {SqlType::Float, "FLOAT"};
    case MYSQL_TYPE_DOUBLE: return {SqlType::Float, "DOUBLE"};
    case MYSQL_TYPE_DATETIME: return {SqlType::DateTime, "DATETIME"};
    case MYSQL_TYPE_TIMESTAMP: return {SqlType::DateTime, "TIMESTAMP"};
    case MYSQL_TYPE_DATE: return {SqlType::Other, "DATE"};
    case MYSQL_TYPE_TIME: return {SqlType::Other, "TIME"};
    case MYSQL_TYPE_JSON: return {SqlType::Json, "JSON"};
    case MYSQL_TYPE_NULL: return {SqlType::Other, "NULL"};
    case MYSQL_TYPE_BIT: return {SqlType::Other, "BIT"};
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: {
      const bool blob = f.type != MYSQL_TYPE_VARCHAR && f.type != MYSQL_TYPE_VAR_STRING && f.type != MYSQL_TYPE_STRING;
      if (f.charsetnr == kBinaryCharset) return {SqlType::Bytes, blob ? "BLOB" : "VARBINARY"};
      return {SqlType::Text, blob ? "TEXT" : (f.type == MYSQL_TYPE_STRING ? "CHAR" : "VARCHAR")};
    }
    default: return {SqlType::Other, "UNKNOWN"};
  }
}

// Client-side codes (2000 and up) mean the connection; lower codes are the
// server's answer. The texts are the peer's bytes, which need not be UTF-8:
// those that are not are shown as U+FFFD.
QueryError mysql_error_of(MYSQL* m) {
  const unsigned code = ::mysql_errno(m);
  if (code >= 2000) return QueryError("error communicating with database: " + serial::utf8_lossy(::mysql_error(m)));
  return QueryError("error returned from database: " + std::to_string(code) + " (" +
                    serial::utf8_lossy(::mysql_sqlstate(m)) + "): " + serial::utf8_lossy(::mysql_error(m)));
}

constexpr std::size_t kNonBlockingStack = std::size_t{256} << 10;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ::mysql_library_init(0, nullptr, nullptr); });
}

// Which of the client's waits poll reported as ready (none: its timer).
int ready_status(short revents) {
  int status = 0;
  if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) status |= MYSQL_WAIT_READ;
  if (revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) status |= MYSQL_WAIT_WRITE;
  if (revents & POLLPRI) status |= MYSQL_WAIT_EXCEPT;
  return status == 0 ? MYSQL_WAIT_TIMEOUT : status;
}

class MySqlConnection final : public ClientConnection {
 public:
  MySqlConnection(MYSQL* m, const WireOptions& options, WaitStop stop) : m_(m), watch_(options.stall_timeout, std::move(stop)) {}
  ~MySqlConnection() override {
    // A result left before its end would be read to its end by
    // mysql_free_result, and a silent server would hold the goodbye of a
    // broken connection: the connection is cut first.
    if ((res_ && !done_) || broken_) cut();
    if (res_) ::mysql_free_result(res_);
    ::mysql_close(m_);
  }

  // The login, on the opening's thread; then the caller's Ctrl-C ends waits.
  Result<void, QueryError> log_in(const DBConnectionDescriptor& d) {
    const std::string host = client_host(d.host);
    MYSQL* connected = nullptr;
    DVA_CHECK(drive([&] {
      return ::mysql_real_connect_start(&connected, m_, host.c_str(), d.user.c_str(), d.password.text.c_str(),
                                        d.database.c_str(), d.port, nullptr,
                                        CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS);
    }, [&](int ready) { return ::mysql_real_connect_cont(&connected, m_, ready); }));
    if (!connected) return err(mysql_error_of(m_));
    watch_.set_stop(&clock::interrupt_requested);
    return {};
  }

  Result<void, QueryError> start(std::string_view sql) override {
    int failed = 0;
    if (auto sent = drive([&] { return ::mysql_real_query_start(&failed, m_, sql.data(), sql.size()); },
                          [&](int ready) { return ::mysql_real_query_cont(&failed, m_, ready); });
        !sent)
      return ended(std::move(sent).error());
    if (failed != 0) return fail();
    return open_result();
  }

  Result<std::optional<DatabaseRow>, QueryError> next_row() override {
    while (true) {
      if (done_) return std::optional<DatabaseRow>();
      if (res_) {
        MYSQL_ROW r = nullptr;
        if (auto fetched = drive([&] { return ::mysql_fetch_row_start(&r, res_); },
                                 [&](int ready) { return ::mysql_fetch_row_cont(&r, res_, ready); });
            !fetched)
          return ended(std::move(fetched).error());
        if (r) {
          const unsigned long* lengths = ::mysql_fetch_lengths(res_);
          std::vector<std::optional<std::string>> cells(columns_->size());
          for (std::size_t i = 0; i < cells.size(); ++i)
            if (r[i]) cells[i].emplace(r[i], lengths[i]);
          return std::optional<DatabaseRow>(DatabaseRow(DatabaseDriver::StarRocks, columns_, std::move(cells)));
        }
        if (::mysql_errno(m_) != 0) return fail();
        ::mysql_free_result(res_);  // read to its end: nothing left on the wire
        res_ = nullptr;
      }
      // The next statement's result, if any.
      int status = -1;
      if (::mysql_more_results(m_)) {
        if (auto next = next_result(status); !next) return ended(std::move(next).error());
      }
      if (status > 0) return fail();
      if (status < 0) {
        done_ = true;
        continue;
      }
      DVA_CHECK(open_result());
    }
  }

  bool ping() override {
    if (broken_) return false;
    int failed = 0;
    const auto pinged = drive([&] { return ::mysql_ping_start(&failed, m_); },
                              [&](int ready) { return ::mysql_ping_cont(&failed, m_, ready); });
    return pinged.ok() && failed == 0;
  }
  // A query left before its end keeps unread results on the wire.
  bool reusable() const override { return !broken_ && done_; }

 private:
  // Runs one call of the client's non-blocking interface to its end, waiting
  // on the socket whenever it asks. A failed wait leaves the call halfway:
  // the connection is cut and the call run out on the dead socket, so that
  // nothing of it stays suspended, and the connection is broken.
  template <class Start, class Cont>
  Result<void, QueryError> drive(Start start, Cont cont) {
    int status = start();
    while (status != 0) {
      short events = 0;
      if (status & MYSQL_WAIT_READ) events |= POLLIN;
      if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
      if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
      std::optional<std::chrono::steady_clock::time_point> timer;
      if (status & MYSQL_WAIT_TIMEOUT)
        timer = std::chrono::steady_clock::now() + std::chrono::milliseconds(::mysql_get_timeout_value_ms(m_));
      auto ready = watch_.wait(static_cast<int>(::mysql_get_socket(m_)), events, timer);
      if (!ready) {
        cut();
        // On a cut socket every read and write fails at once.
        for (int i = 0; status != 0 && i < kRunOutSteps; ++i) status = cont(status);
        return err(std::move(ready).error());
      }
      status = cont(ready_status(ready.value()));
    }
    return {};
  }

  Result<void, QueryError> next_result(int& status) {
    return drive([&] { return ::mysql_next_result_start(&status, m_); },
                 [&](int ready) { return ::mysql_next_result_cont(&status, m_, ready); });
  }

  // Ends the query with a failed wait's error.
  Err<QueryError> ended(QueryError e) {
    broken_ = true;
    if (res_) {
      ::mysql_free_result(res_);
      res_ = nullptr;
    }
    done_ = true;
    return err(std::move(e));
  }

  void cut() {
    broken_ = true;
    if (::mysql_get_socket(m_) != MARIADB_INVALID_SOCKET) ::mariadb_cancel(m_);
  }

  Err<QueryError> fail() {
    QueryError e = mysql_error_of(m_);
    // After a server error the connection stays in step; after a client
    // error it does not.
    if (::mysql_errno(m_) >= 2000) broken_ = true;
    if (res_) {
      ::mysql_free_result(res_);
      res_ = nullptr;
    }
    // Reads the results of the statements after the failed one.
    int status = 0;
    while (!broken_ && ::mysql_more_results(m_) && next_result(status).ok() && status == 0) {
      // Freed either way: a failed wait runs the call out on the cut socket.
      if (MYSQL_RES* r = ::mysql_use_result(m_))
        (void)drive([&] { return ::mysql_free_result_start(r); },
                    [&](int ready) { return ::mysql_free_result_cont(r, ready); });
    }
    done_ = true;
    return err(std::move(e));
  }

  Result<void, QueryError> open_result() {
    done_ = false;
    res_ = ::mysql_use_result(m_);
    if (!res_) {
      if (::mysql_field_count(m_) != 0) return fail();
      return {};  // a statement without rows
    }
    auto cols = std::make_shared<std::vector<ColumnInfo>>();
    const unsigned n = ::mysql_num_fields(res_);
    const MYSQL_FIELD* fields = ::mysql_fetch_fields(res_);
    for (unsigned i = 0; i < n; ++i) {
      cols->push_back(column_info(fields[i]));
      cols->back().name.assign(fields[i].name, fields[i].name_length);
    }
    columns_ = std::move(cols);
    return {};
  }

  // Enough for any call to fail its way out on a cut socket.
  static constexpr int kRunOutSteps = 64;

  MYSQL* m_;
  WireWatch watch_;
  MYSQL_RES* res_ = nullptr;
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  bool done_ = true;
  bool broken_ = false;
};

}  // namespace

Result<std::unique_ptr<ClientConnection>, QueryError> connect_mysql(const DBConnectionDescriptor& d,
                                                                      const WireOptions& options,
                                                                      const WaitStop& abandoned) {
  init_library();
  MYSQL* m = ::mysql_init(nullptr);
  if (!m) return err(QueryError("error communicating with database: out of memory"));
  auto conn = std::make_unique<MySqlConnection>(m, options, abandoned);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  ::mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  // The stack the client's non-blocking calls run on: room for a login
  // through TLS and its authentication plugins.
  std::size_t stack = kNonBlockingStack;
  if (::mysql_options(m, MYSQL_OPT_NONBLOCK, &stack) != 0)
    return err(QueryError("error communicating with database: out of memory"));
  DVA_CHECK(conn->log_in(d));
  return std::unique_ptr<ClientConnection>(std::move(conn));
}

}  // namespace dva::vediduzo
