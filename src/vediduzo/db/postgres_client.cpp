// The PostgreSQL client (libpq): a simple query, so one text may hold several
// statements, read in single-row mode so that rows are handed out as they
// arrive. Binary columns arrive in the text form "\x..." and are turned into
// their bytes. The connection is non-blocking from its start: every wait on
// the server is ours (wire.hpp).
#include <libpq-fe.h>

#include <poll.h>

#include "clock/interrupt.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/config/connection_url.hpp"
#include "vediduzo/db/client.hpp"

namespace dva::vediduzo {
namespace {

// Type numbers of the built-in types (pg_type.oid).
ColumnInfo postgres_column_info(Oid type) {
  switch (type) {
    case 16: return {SqlType::Bool, "BOOL"};
    case 17: return {SqlType::Bytes, "BYTEA"};
    case 19: return {SqlType::Text, "NAME"};
    case 20: return {SqlType::Integer, "INT8"};
    case 21: return {SqlType::Integer, "INT2"};
    case 23: return {SqlType::Integer, "INT4"};
    case 25: return {SqlType::Text, "TEXT"};
    case 114: return {SqlType::Json, "JSON"};
    case 700: return {SqlType::Float, "FLOAT4"};
    case 701: return {SqlType::Float, "FLOAT8"};
    case 1042: return {SqlType::Text, "BPCHAR"};
    case 1043: return {SqlType::Text, "VARCHAR"};
    case 1114: return {SqlType::DateTime, "TIMESTAMP"};
    case 1184: return {SqlType::DateTime, "TIMESTAMPTZ"};
    case 1700: return {SqlType::Decimal, "NUMERIC"};
    case 3802: return {SqlType::Json, "JSONB"};
    default: return {SqlType::Other, "OID " + std::to_string(type)};
  }
}

// A message of libpq or the server without its final line feeds and blanks.
// Its bytes need not be UTF-8 (a server's encoding decides them): those that
// are not are shown as U+FFFD.
std::string trimmed(const char* text) {
  std::string s = serial::utf8_lossy(text ? text : "");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string bytea_bytes(const char* text, std::size_t n) {
  std::string out;
  if (n < 2 || text[0] != '\\' || text[1] != 'x') return std::string(text, n);
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 2; i + 1 < n; i += 2) out.push_back(static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1])));
  return out;
}

class PgConnection final : public ClientConnection {
 public:
  PgConnection(PGconn* c, const WireOptions& options, WaitStop stop) : c_(c), watch_(options.stall_timeout, std::move(stop)) {}
  ~PgConnection() override {
    if (res_) ::PQclear(res_);
    // Non-blocking: the goodbye is dropped rather than waited for.
    ::PQfinish(c_);
  }

  // The login, on the opening's thread; then the caller's Ctrl-C ends waits.
  Result<void, QueryError> log_in() {
    // As the client asks: first as if it had answered "writing".
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (st != PGRES_POLLING_OK) {
      if (st == PGRES_POLLING_FAILED) return err(login_failure());
      DVA_CHECK(watch_.wait(::PQsocket(c_), st == PGRES_POLLING_READING ? POLLIN : POLLOUT));
      st = ::PQconnectPoll(c_);
    }
    if (::PQsetnonblocking(c_, 1) != 0) return err(communication_failure(trimmed(::PQerrorMessage(c_))));
    watch_.set_stop(&clock::interrupt_requested);
    return {};
  }

  Result<void, QueryError> start(std::string_view sql) override {
    const std::string text(sql);
    if (!::PQsendQuery(c_, text.c_str())) return fail(nullptr);
    // Rows one at a time, as they arrive, for every statement of the text.
    ::PQsetSingleRowMode(c_);
    done_ = false;
    if (auto sent = flush(); !sent) return ended(std::move(sent).error());
    return {};
  }

  Result<std::optional<DatabaseRow>, QueryError> next_row() override {
    while (true) {
      if (done_) return std::optional<DatabaseRow>();
      if (res_ && row_ < ::PQntuples(res_)) {
        const int n = ::PQnfields(res_);
        std::vector<std::optional<std::string>> cells(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
          if (::PQgetisnull(res_, row_, i)) continue;
          const char* v = ::PQgetvalue(res_, row_, i);
          const auto len = static_cast<std::size_t>(::PQgetlength(res_, row_, i));
          cells[static_cast<std::size_t>(i)] =
              (*columns_)[static_cast<std::size_t>(i)].type == SqlType::Bytes ? bytea_bytes(v, len) : std::string(v, len);
        }
        ++row_;
        return std::optional<DatabaseRow>(DatabaseRow(DatabaseDriver::Postgres, columns_, std::move(cells)));
      }
      if (res_) {
        ::PQclear(res_);
        res_ = nullptr;
      }
      if (auto arrived = await_result(); !arrived) return ended(std::move(arrived).error());
      res_ = ::PQgetResult(c_);
      if (!res_) {
        done_ = true;
        continue;
      }
      const ExecStatusType st = ::PQresultStatus(res_);
      if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) return fail(res_);
      row_ = 0;
      if (!same_columns(res_)) {
        auto cols = std::make_shared<std::vector<ColumnInfo>>();
        for (int i = 0; i < ::PQnfields(res_); ++i) {
          cols->push_back(postgres_column_info(::PQftype(res_, i)));
          cols->back().name = ::PQfname(res_, i);
        }
        columns_ = std::move(cols);
        types_.clear();
        for (int i = 0; i < ::PQnfields(res_); ++i) types_.push_back(::PQftype(res_, i));
      }
    }
  }

  bool ping() override {
    if (broken_ || ::PQstatus(c_) != CONNECTION_OK) return false;
    if (!::PQsendQuery(c_, "") || !flush()) return false;
    bool ok = false;
    while (true) {
      if (!await_result()) return false;
      PGresult* r = ::PQgetResult(c_);
      if (!r) return ok;
      ok = ::PQresultStatus(r) == PGRES_EMPTY_QUERY;
      ::PQclear(r);
    }
  }
  bool reusable() const override { return !broken_ && done_ && ::PQstatus(c_) == CONNECTION_OK; }

 private:
  // Sends what the client holds back, reading meanwhile what arrives (the
  // server may answer before it has read the whole text).
  Result<void, QueryError> flush() {
    while (true) {
      const int left = ::PQflush(c_);
      if (left == 0) return {};
      if (left < 0) return err(broken(communication_failure(trimmed(::PQerrorMessage(c_)))));
      auto ready = watch_.wait(::PQsocket(c_), POLLIN | POLLOUT);
      if (!ready) return err(broken(std::move(ready).error()));
      if ((ready.value() & POLLIN) && !::PQconsumeInput(c_))
        return err(broken(communication_failure(trimmed(::PQerrorMessage(c_)))));
    }
  }

  // Reads until the next result is whole, so that PQgetResult does not block.
  Result<void, QueryError> await_result() {
    while (::PQisBusy(c_)) {
      auto ready = watch_.wait(::PQsocket(c_), POLLIN);
      if (!ready) return err(broken(std::move(ready).error()));
      if (!::PQconsumeInput(c_)) return err(broken(communication_failure(trimmed(::PQerrorMessage(c_)))));
    }
    return {};
  }

  QueryError broken(QueryError e) {
    broken_ = true;
    return e;
  }

  // Ends the query with a failure of the connection.
  Err<QueryError> ended(QueryError e) {
    if (res_) {
      ::PQclear(res_);
      res_ = nullptr;
    }
    done_ = true;
    return err(std::move(e));
  }

  Err<QueryError> fail(PGresult* r) {
    QueryError e = ::PQstatus(c_) != CONNECTION_OK || !r
                       ? communication_failure(trimmed(::PQerrorMessage(c_)))
                       : QueryError("error returned from database: " +
                                    trimmed(::PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)));
    if (res_) {
      ::PQclear(res_);
      res_ = nullptr;
    }
    // Reads what is left, so that the connection is in step again.
    while (await_result().ok()) {
      PGresult* rest = ::PQgetResult(c_);
      if (!rest) break;
      ::PQclear(rest);
    }
    done_ = true;
    return err(std::move(e));
  }

  // A login the server refused carries a severity and a message; anything
  // else is the way to the server.
  QueryError login_failure() const {
    const std::string text = trimmed(::PQerrorMessage(c_));
    const std::size_t fatal = text.find("FATAL:  ");
    if (fatal != std::string::npos) return QueryError("error returned from database: " + text.substr(fatal + 8));
    return communication_failure(text);
  }

  // Whether a result's columns are those of the rows before it (each row
  // comes as a result of its own): their types and names.
  bool same_columns(const PGresult* r) const {
    if (!columns_ || static_cast<int>(types_.size()) != ::PQnfields(r)) return false;
    for (int i = 0; i < ::PQnfields(r); ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (types_[at] != ::PQftype(r, i) || (*columns_)[at].name != ::PQfname(r, i)) return false;
    }
    return true;
  }

  PGconn* c_;
  WireWatch watch_;
  PGresult* res_ = nullptr;
  std::vector<Oid> types_;
  int row_ = 0;
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  bool done_ = true;
  bool broken_ = false;
};

}  // namespace

Result<std::unique_ptr<ClientConnection>, QueryError> connect_postgres(const DBConnectionDescriptor& d,
                                                                         const WireOptions& options,
                                                                         const WaitStop& abandoned) {
  const std::string host = client_host(d.host);
  const std::string port = std::to_string(d.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), d.user.c_str(), d.password.text.c_str(), d.database.c_str(),
                          nullptr};
  PGconn* c = ::PQconnectStartParams(keys, values, 0);
  if (!c) return err(QueryError("error communicating with database: out of memory"));
  auto conn = std::make_unique<PgConnection>(c, options, abandoned);
  if (::PQstatus(c) == CONNECTION_BAD) return err(communication_failure(trimmed(::PQerrorMessage(c))));
  DVA_CHECK(conn->log_in());
  return std::unique_ptr<ClientConnection>(std::move(conn));
}

}  // namespace dva::vediduzo
