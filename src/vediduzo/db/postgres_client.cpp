// The PostgreSQL client (libpq): a simple query, so one text may hold several
// statements, read in single-row mode so that rows are handed out as they
// arrive. Binary columns arrive in the text form "\x..." and are turned into
// their bytes.
#include <libpq-fe.h>

#include <cmath>

#include "serial/utf8.hpp"
#include "vediduzo/config/connection_url.hpp"
#include "vediduzo/db/client.hpp"

namespace dva::vediduzo {
namespace {

// Type numbers of the built-in types (pg_type.oid).
ColumnInfo column_info(Oid type) {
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
  explicit PgConnection(PGconn* c) : c_(c) {}
  ~PgConnection() override {
    if (res_) ::PQclear(res_);
    ::PQfinish(c_);
  }

  Result<void, QueryError> start(std::string_view sql) override {
    const std::string text(sql);
    if (!::PQsendQuery(c_, text.c_str())) return fail(nullptr);
    // Rows one at a time, as they arrive, for every statement of the text.
    ::PQsetSingleRowMode(c_);
    done_ = false;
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
        for (int i = 0; i < ::PQnfields(res_); ++i) cols->push_back(column_info(::PQftype(res_, i)));
        columns_ = std::move(cols);
        types_.clear();
        for (int i = 0; i < ::PQnfields(res_); ++i) types_.push_back(::PQftype(res_, i));
      }
    }
  }

  bool ping() override {
    if (::PQstatus(c_) != CONNECTION_OK) return false;
    PGresult* r = ::PQexec(c_, "");
    const bool ok = r && ::PQresultStatus(r) == PGRES_EMPTY_QUERY;
    ::PQclear(r);
    return ok;
  }
  bool reusable() const override { return done_ && ::PQstatus(c_) == CONNECTION_OK; }

 private:
  Err<QueryError> fail(PGresult* r) {
    QueryError e = ::PQstatus(c_) != CONNECTION_OK || !r
                       ? QueryError("error communicating with database: " + trimmed(::PQerrorMessage(c_)))
                       : QueryError("error returned from database: " +
                                    trimmed(::PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)));
    // Reads what is left, so that the connection is in step again.
    if (res_) {
      ::PQclear(res_);
      res_ = nullptr;
    }
    while (PGresult* rest = ::PQgetResult(c_)) ::PQclear(rest);
    done_ = true;
    return err(std::move(e));
  }

  // Whether a result's columns are those of the rows before it (each row
  // comes as a result of its own).
  bool same_columns(const PGresult* r) const {
    if (!columns_ || static_cast<int>(types_.size()) != ::PQnfields(r)) return false;
    for (int i = 0; i < ::PQnfields(r); ++i)
      if (types_[static_cast<std::size_t>(i)] != ::PQftype(r, i)) return false;
    return true;
  }

  PGconn* c_;
  PGresult* res_ = nullptr;
  std::vector<Oid> types_;
  int row_ = 0;
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  bool done_ = true;
};

}  // namespace

Result<std::unique_ptr<ClientConnection>, QueryError> connect_postgres(const DBConnectionDescriptor& d,
                                                                         Deadline deadline) {
  const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
  // A second beyond the pool's deadline (and libpq's least of 2 seconds).
  const std::string timeout = std::to_string(left <= 1 ? 2 : static_cast<long>(std::ceil(left)) + 1);
  const std::string host = client_host(d.host);
  const std::string port = std::to_string(d.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), d.user.c_str(), d.password.text.c_str(),
                          d.database.c_str(), timeout.c_str(), nullptr};
  PGconn* c = ::PQconnectdbParams(keys, values, 0);
  if (!c) return err(QueryError("error communicating with database: out of memory"));
  if (::PQstatus(c) != CONNECTION_OK) {
    // A server's refusal (login, database) carries a severity and a message;
    // anything else is the way to the server.
    std::string text = trimmed(::PQerrorMessage(c));
    ::PQfinish(c);
    const std::size_t fatal = text.find("FATAL:  ");
    if (fatal != std::string::npos) return err(QueryError("error returned from database: " + text.substr(fatal + 8)));
    return err(QueryError("error communicating with database: " + text));
  }
  return std::unique_ptr<ClientConnection>(new PgConnection(c));
}

}  // namespace dva::vediduzo
