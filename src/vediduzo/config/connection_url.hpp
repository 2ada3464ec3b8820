// The connection URL of a database descriptor: the pools' identity in
// messages, and the check that host and port make a valid address. The
// clients themselves connect with the descriptor's fields, so a user name or
// password reaches the server exactly as configured.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

// Which configured database a connection is: the `postgres` table (a
// PostgreSQL pool) or the `starrocks` table (a MySQL-protocol pool).
enum class DatabaseDriver : std::uint8_t { Postgres, StarRocks };

// "postgres" or "mysql".
std::string_view url_scheme(DatabaseDriver driver) noexcept;

// scheme "://" [user [":" password] "@"] host ":" port "/" database, the user
// and password percent-encoded for the user-info part (an empty user with an
// empty password leaves the user-info out; an empty password leaves out the
// colon). Host and database are written as given. Failures (the whole
// message): "empty host"; "invalid IPv6 address" for a bracketed host that
// is not one; "invalid port number" for an unbracketed host holding a colon
// (an IPv6 address must be bracketed); "invalid domain character" for a host
// holding a blank, a control character or one of < > @ [ ] \ ^ |.
Result<std::string, QueryError> build_connection_url(const DBConnectionDescriptor& d, DatabaseDriver driver);

// The host as the clients take it: a bracketed IPv6 address without its
// brackets, any other host unchanged.
std::string client_host(std::string_view host);

}  // namespace dva::vediduzo
