// The databases of one data-library call: a pool per configured database,
// the edition of the analytical database found by its probe, and the
// profiling switch. Nothing outlives the call: every call builds new pools,
// probes again and reads REDOZUDO_VOZEVUVAR again.
//
// The edition rule: "SELECT version FROM ethereum_common.version" answers
// with a text, which makes provider "community" and id that text; every
// other outcome (no connection, no schema, no table, no row) is "celerdata"
// with an empty id. A first column that is not a text (an integer, a NULL)
// fails the opening with its decode error.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "serial/record.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/db/pool.hpp"

namespace dva::vediduzo {

inline constexpr std::string_view kEditionProbe = "SELECT version FROM ethereum_common.version";

struct DBVersion {
  std::string provider;  // "celerdata" or "community"; empty for PostgreSQL
  std::string id;        // the probe's text for "community"; empty otherwise
  friend bool operator==(const DBVersion&, const DBVersion&) = default;
};

struct DatabaseConnection {
  DatabaseBackend backend;
  DBConnectionDescriptor descriptor;
  DBVersion db_version;
  DatabaseDriver driver;
};

struct ConnectionSet {
  std::optional<DatabaseConnection> postgres;
  std::optional<DatabaseConnection> starrocks;
  bool profiling = false;
};

// PostgreSQL first (a pool, no statement), then the analytical database (a
// pool and the probe); the first failure ends the opening. A descriptor
// with neither gives an empty set.
Result<ConnectionSet, QueryError> connect_analytical_database(const DirectConnectionDescriptor& d);
Result<DatabaseConnection, QueryError> probe_database_version(const DBConnectionDescriptor& d, DatabaseDriver driver);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::DBVersion);
