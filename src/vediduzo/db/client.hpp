// One open connection of either client, as the pool holds it: a text query
// (never prepared, so it may hold several statements) whose rows are pulled
// one at a time, and a ping for the pool's health check. Connecting is the
// clients' own (mysql_client.cpp, postgres_client.cpp).
//
// Failure texts: "error communicating with database: " + the client's text
// when the connection cannot be opened or breaks; "error returned from
// database: " + the server's message when the server refuses a login or a
// statement.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

class ClientConnection {
 public:
  virtual ~ClientConnection() = default;
  // Sends the text; its rows come from next_row().
  virtual Result<void, QueryError> start(std::string_view sql) = 0;
  // The next row of any statement of the text, nothing after the last, or
  // the first failure (after which the query is over).
  virtual Result<std::optional<DatabaseRow>, QueryError> next_row() = 0;
  virtual bool ping() = 0;
  // False once the connection cannot serve another query.
  virtual bool reusable() const = 0;
};

using Deadline = std::chrono::steady_clock::time_point;

// Opens a connection before the deadline (a blocking call; the pool runs it
// where the deadline can abandon it). Both set the timeouts they have to the
// time left.
Result<std::unique_ptr<ClientConnection>, QueryError> connect_mysql(const DBConnectionDescriptor& d, Deadline deadline);
Result<std::unique_ptr<ClientConnection>, QueryError> connect_postgres(const DBConnectionDescriptor& d,
                                                                         Deadline deadline);

}  // namespace dva::vediduzo
