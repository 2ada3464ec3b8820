// One open connection of either client, as the pool holds it: a text query
// (never prepared, so it may hold several statements) whose rows are pulled
// one at a time, and a ping for the pool's health check. Connecting is the
// clients' own (mysql_client.cpp, postgres_client.cpp). Both speak to the
// server without blocking and wait on its socket through wire.hpp.
//
// Failure texts: "error communicating with database: " + the client's text
// when the connection cannot be opened or breaks; "error returned from
// database: " + the server's message when the server refuses a login or a
// statement; the wait failures of wire.hpp, after which the connection is
// not reusable.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/db/wire.hpp"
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

// Opens a connection: name resolution, connect and login (a blocking call;
// the pool runs it on a thread of its own and tells it through `abandoned`
// when the acquire that started it has given up). Every wait on the server,
// there and in the connection's later calls, is bounded by the options'
// stall timeout (wire.hpp); the later calls end at the caller's Ctrl-C.
Result<std::unique_ptr<ClientConnection>, QueryError> connect_mysql(const DBConnectionDescriptor& d,
                                                                      const WireOptions& options,
                                                                      const WaitStop& abandoned);
Result<std::unique_ptr<ClientConnection>, QueryError> connect_postgres(const DBConnectionDescriptor& d,
                                                                         const WireOptions& options,
                                                                         const WaitStop& abandoned);

}  // namespace dva::vediduzo
