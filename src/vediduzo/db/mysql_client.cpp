// The MySQL-protocol client (MariaDB Connector/C): TCP always (a host named
// "localhost" would otherwise mean the server's socket file and ignore the
// port), multi-statement texts on, rows read as they arrive.
#include <mysql.h>

#include <cmath>
#include <mutex>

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

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ::mysql_library_init(0, nullptr, nullptr); });
}

class MySqlConnection final : public ClientConnection {
 public:
  explicit MySqlConnection(MYSQL* m) : m_(m) {}
  ~MySqlConnection() override {
    // A result left before its end would be read to its end by
    // mysql_free_result: the connection is cut first.
    if (res_ && !done_) ::mariadb_cancel(m_);
    if (res_) ::mysql_free_result(res_);
    ::mysql_close(m_);
  }

  Result<void, QueryError> start(std::string_view sql) override {
    if (::mysql_real_query(m_, sql.data(), sql.size()) != 0) return fail();
    return open_result();
  }

  Result<std::optional<DatabaseRow>, QueryError> next_row() override {
    while (true) {
      if (done_) return std::optional<DatabaseRow>();
      if (res_) {
        if (MYSQL_ROW r = ::mysql_fetch_row(res_)) {
          const unsigned long* lengths = ::mysql_fetch_lengths(res_);
          std::vector<std::optional<std::string>> cells(columns_->size());
          for (std::size_t i = 0; i < cells.size(); ++i)
            if (r[i]) cells[i].emplace(r[i], lengths[i]);
          return std::optional<DatabaseRow>(DatabaseRow(DatabaseDriver::StarRocks, columns_, std::move(cells)));
        }
        if (::mysql_errno(m_) != 0) return fail();
        ::mysql_free_result(res_);
        res_ = nullptr;
      }
      // The next statement's result, if any.
      const int status = ::mysql_more_results(m_) ? ::mysql_next_result(m_) : -1;
      if (status > 0) return fail();
      if (status < 0) {
        done_ = true;
        continue;
      }
      DVA_CHECK(open_result());
    }
  }

  bool ping() override { return !broken_ && ::mysql_ping(m_) == 0; }
  // A query left before its end keeps unread results on the wire.
  bool reusable() const override { return !broken_ && done_; }

 private:
  Err<QueryError> fail() {
    QueryError e = mysql_error_of(m_);
    // After a server error the connection stays in step; after a client
    // error it does not.
    if (::mysql_errno(m_) >= 2000) broken_ = true;
    while (!broken_ && ::mysql_more_results(m_) && ::mysql_next_result(m_) == 0) {
      if (MYSQL_RES* r = ::mysql_use_result(m_)) ::mysql_free_result(r);
    }
    if (res_) {
      ::mysql_free_result(res_);
      res_ = nullptr;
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
    for (unsigned i = 0; i < n; ++i) cols->push_back(column_info(fields[i]));
    columns_ = std::move(cols);
    return {};
  }

  MYSQL* m_;
  MYSQL_RES* res_ = nullptr;
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  bool done_ = true;
  bool broken_ = false;
};

}  // namespace

Result<std::unique_ptr<ClientConnection>, QueryError> connect_mysql(const DBConnectionDescriptor& d, Deadline deadline) {
  init_library();
  MYSQL* m = ::mysql_init(nullptr);
  if (!m) return err(QueryError("error communicating with database: out of memory"));
  // A second beyond the pool's deadline: the pool, not the client, decides
  // when an acquire has waited long enough.
  const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
  unsigned timeout = (left <= 0 ? 0u : static_cast<unsigned>(std::ceil(left))) + 1;
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  ::mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  ::mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  const std::string host = client_host(d.host);
  if (!::mysql_real_connect(m, host.c_str(), d.user.c_str(), d.password.text.c_str(), d.database.c_str(), d.port,
                            nullptr, CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) {
    QueryError e = mysql_error_of(m);
    ::mysql_close(m);
    return err(std::move(e));
  }
  return std::unique_ptr<ClientConnection>(new MySqlConnection(m));
}

}  // namespace dva::vediduzo
